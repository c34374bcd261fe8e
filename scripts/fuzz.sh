#!/usr/bin/env bash
# Builds every libFuzzer target (tests/fuzz/*_fuzz.cpp) with clang in build-fuzz/ and runs
# each for a bounded time. Fails when a target finds a crash, a leak or undefined behaviour.
#   scripts/fuzz.sh [seconds per target, default 60]
set -euo pipefail

seconds="${1:-60}"
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${VENTRIK_FUZZ_BUILD:-$root/build-fuzz}"
jobs="${VENTRIK_FUZZ_JOBS:-2}"

CC=clang CXX=clang++ cmake -S "$root" -B "$build" -G Ninja \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVENTRIK_FUZZ=ON -DVENTRIK_BUILD_GUI=OFF >/dev/null

targets=()
for source in "$root"/tests/fuzz/*_fuzz.cpp; do
  [ -e "$source" ] || continue
  targets+=("$(basename "$source" .cpp)")
done
if [ ${#targets[@]} -eq 0 ]; then
  echo "fuzz: no targets in tests/fuzz" >&2
  exit 1
fi
cmake --build "$build" -j "$jobs" --target "${targets[@]}"

failed=0
ran=0
for exe in "$build"/tests/fuzz/*_fuzz; do
  [ -x "$exe" ] || continue
  name="$(basename "$exe")"
  corpus="$build/corpus/$name"
  artifacts="$build/artifacts/$name"
  mkdir -p "$corpus" "$artifacts"
  # Seeds kept in the tree: any folder tests/*/<target>_corpus.
  seeds=()
  for seed in "$root"/tests/*/"${name}_corpus"; do
    [ -d "$seed" ] && seeds+=("$seed")
  done
  echo "fuzz: $name for ${seconds}s"
  if "$exe" -max_total_time="$seconds" -timeout=25 -rss_limit_mb=2048 -print_final_stats=1 \
      -artifact_prefix="$artifacts/" "$corpus" "${seeds[@]}" >"$build/$name.log" 2>&1; then
    tail -n 12 "$build/$name.log" | grep -E '^(stat::number_of_executed_units|Done)' || true
  else
    failed=$((failed + 1))
    echo "fuzz: $name FAILED; see $build/$name.log and $artifacts/" >&2
    tail -n 40 "$build/$name.log" >&2
  fi
  ran=$((ran + 1))
done

echo "fuzz: $ran target(s) run, $failed failed"
[ "$failed" -eq 0 ] && [ "$ran" -gt 0 ]
