#!/usr/bin/env bash
# Checks that every source file and every header of the program compiles on its own, so that a file
# which only compiled thanks to what its unity batch-mates or a precompiled header brought in is
# caught before someone builds file by file. Each .cpp that the build compiles (also through a unity
# batch) and each .h under app/ and tests/ is parsed with -fsyntax-only and the very flags of its
# target, taken from the build's compile_commands.json; precompiled headers are left out.
#
#   bash scripts/check-includes.sh [build folder, default build] [-j N]
#
# Run it after the build (the generated moc headers must exist). Fails, naming each file and
# printing the compiler's errors, when any file does not compile on its own.
set -euo pipefail
cd "$(dirname "$0")/.."
build=build
jobs="$(nproc)"
while [ $# -gt 0 ]; do
  case "$1" in
    -j) jobs="$2"; shift 2 ;;
    -j*) jobs="${1#-j}"; shift ;;
    *) build="$1"; shift ;;
  esac
done
exec python3 - "$PWD" "$build" "$jobs" <<'PY'
import concurrent.futures
import json
import os
import re
import shlex
import subprocess
import sys

root, build, jobs = os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2]), int(sys.argv[3])
with open(os.path.join(build, "compile_commands.json"), encoding="utf-8") as f:
    commands = json.load(f)

UNITY_INCLUDE = re.compile(r'^#include "(.+)"$', re.M)


def own_flags(entry):
    """The entry's compiler and flags without its input, output and precompiled header."""
    args = shlex.split(entry["command"]) if "command" in entry else list(entry["arguments"])
    kept, skip = [], False
    for i, arg in enumerate(args):
        if skip:
            skip = False
            continue
        if arg in ("-o", "-c"):
            skip = True
            continue
        if arg == "-include" and args[i + 1].endswith((".hxx", ".hxx.gch")) and "cmake_pch" in args[i + 1]:
            skip = True
            continue
        if arg == "-Winvalid-pch" or arg.startswith("-g"):
            continue
        if arg == "-Xclang" and i + 1 < len(args) and args[i + 1] in ("-include-pch", "-include"):
            skip = True  # clang's form: -Xclang -include-pch -Xclang <file>
            continue
        if i > 0 and args[i - 1] == "-Xclang" and ("cmake_pch" in arg or arg in ("-include-pch", "-include")):
            continue
        kept.append(arg)
    return kept


def in_tree(path):
    path = os.path.abspath(path)
    return path.startswith(root + os.sep) and not path.startswith(build + os.sep)


sources = {}        # source -> flags
folder_flags = {}   # folder of a source -> flags of one of its sources, for the headers
for entry in commands:
    flags = own_flags(entry)
    file = os.path.normpath(os.path.join(entry.get("directory", build), entry["file"]))
    if os.path.basename(file).startswith("unity_") and file.endswith(".cxx"):
        with open(file, encoding="utf-8") as f:
            members = UNITY_INCLUDE.findall(f.read())
    else:
        members = [file]
    for member in members:
        if in_tree(member) and member.endswith(".cpp"):
            sources.setdefault(member, flags)
            folder_flags.setdefault(os.path.dirname(member), flags)


def flags_for_header(header):
    folder = os.path.dirname(header)
    while folder.startswith(root):
        if folder in folder_flags:
            return folder_flags[folder]
        folder = os.path.dirname(folder)
    return None


headers = {}
for top in ("app", "tests"):
    for folder, _, files in os.walk(os.path.join(root, top)):
        for name in files:
            if name.endswith(".h"):
                header = os.path.join(folder, name)
                flags = flags_for_header(header)
                if flags is not None:
                    headers[header] = flags

jobs_list = [(path, flags + ["-fsyntax-only", "-c", path], None) for path, flags in sorted(sources.items())]
for path, flags in sorted(headers.items()):
    # Through a one-line file that includes it: GCC warns about #pragma once in a main file.
    relative = os.path.relpath(path, root)
    jobs_list.append((path, flags + ["-fsyntax-only", "-x", "c++", "-"], f'#include "{relative}"\n'))


def check(job):
    path, args, stdin = job
    done = subprocess.run(args, input=stdin, capture_output=True, text=True, cwd=build)
    return path, done.returncode, done.stderr


failed = []
with concurrent.futures.ThreadPoolExecutor(max_workers=max(1, jobs)) as pool:
    for path, code, errors in pool.map(check, jobs_list):
        if code != 0:
            failed.append(path)
            print(f"--- {os.path.relpath(path, root)} does not compile on its own:\n{errors}", file=sys.stderr)

print(f"check-includes: {len(sources)} sources and {len(headers)} headers, {len(failed)} failing")
sys.exit(1 if failed else 0)
PY
