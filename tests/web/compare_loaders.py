"""The firmware loaders give the same facts and the same image natively and as the page's
WebAssembly engine, on every fixture file and every way of reading it: each format by its
content, Intel HEX as asked, binary at two offsets, an offset that is no address and one
beyond the reach of the record lines.

    python3 compare_loaders.py --native PROGRAM --engine ENGINE_JS --node NODE --work DIR FOLDER...
"""

import argparse
import filecmp
import json
import pathlib
import shutil
import subprocess
import sys

HERE = pathlib.Path(__file__).resolve().parent

# (format of the page's list, offset text) for every file.
READINGS = [(0, "0x0"), (1, "0x0"), (2, "0x0"), (3, "0x0"), (4, "0"), (4, "0x1000"), (4, "12k"), (4, "0xFFFF0")]


def run(command):
    finished = subprocess.run(command, capture_output=True, text=True)
    if finished.returncode != 0:
        sys.exit(f"{command[0]} failed ({finished.returncode}):\n{finished.stdout}{finished.stderr}")


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--native", required=True)
    parser.add_argument("--engine", required=True)
    parser.add_argument("--node", required=True)
    parser.add_argument("--work", required=True)
    parser.add_argument("folders", nargs="+")
    arguments = parser.parse_args()
    files = sorted(p.resolve() for folder in arguments.folders for p in pathlib.Path(folder).iterdir() if p.is_file())
    files.append(pathlib.Path(arguments.work).resolve() / "missing.hex")
    cases = [(str(format_), offset, str(path)) for path in files for format_, offset in READINGS]
    work = pathlib.Path(arguments.work)
    outputs = {}
    for side in ("native", "wasm"):
        outputs[side] = work / side
        shutil.rmtree(outputs[side], ignore_errors=True)
        outputs[side].mkdir(parents=True)
    flat = [item for case in cases for item in case]
    run([arguments.native, str(outputs["native"]), *flat])
    run([arguments.node, str(HERE / "file_facts_wasm.js"), arguments.engine, str(outputs["wasm"]), *flat])

    loaded = 0
    differing = []
    for i, case in enumerate(cases):
        for suffix in (".json", ".image"):
            native, wasm = outputs["native"] / f"{i}{suffix}", outputs["wasm"] / f"{i}{suffix}"
            if native.exists() != wasm.exists() or (native.exists() and not filecmp.cmp(native, wasm, shallow=False)):
                differing.append(f"{case}: the {suffix[1:]} differs")
        facts = json.loads((outputs["native"] / f"{i}.json").read_text())
        if facts["result"] == "loaded" and facts["highestAddress"] > 0:
            loaded += 1
    print(f"{len(cases)} readings of {len(files)} files, {loaded} of them loaded an image")
    for line in differing:
        print(line)
    # Most readings refuse the file (a format it is not in); those that load must be many.
    if loaded < len(files) // 2:
        sys.exit(f"only {loaded} readings loaded an image: the fixtures are missing")
    return 1 if differing else 0


if __name__ == "__main__":
    sys.exit(main())
