#!/bin/bash
# Lists the mutable objects at namespace scope or function-static in the tool's own
# libraries (test and bench code left out), one line each: library, object.
# Usage: scripts/module-state.sh [BUILD_DIR]   (a built tree; default build/)
set -euo pipefail
build="${1:-build}"
# The libraries, and the entry points' own objects (compiled into the programs).
units=$(find "$build" \( -name 'libventrik_*.a' -o -path '*/app/CMakeFiles/*.dir/*.o' \) \
  -not -path '*/tests/*' -not -path '*/bench/*' | sort)
for lib in $units; do
  name=$(basename "$lib"); name=${name#lib}; name=${name%.a}; name=${name%.cpp.o}
  objdump -t -C "$lib" 2>/dev/null |
    awk -v lib="$name" '$0 ~ / O / {
      sec = ""; for (i = 1; i <= NF; i++) if ($i ~ /^\./) { sec = $i; break }
      if (sec !~ /^\.(bss|data|tbss|tdata)/ || sec ~ /^\.data\.rel\.ro/) next
      line = $0; sub(/^.*\t[0-9a-f]+ +/, "", line); sub(/^\.hidden /, "", line)
      if (line ~ /^(guard variable|vtable|typeinfo|VTT|construction vtable|DW\.ref)/) next
      print lib "\t" line }'
done | sort -u |
  # Third-party headers' own objects, and constants built at start-up (named kName).
  grep -vP '\t(CLI::|nlohmann::|std::|qt_|\(anonymous namespace\)::qt_|.*::k[A-Z])' || true
