#!/usr/bin/env bash
# Checks that every source file and every header of the program compiles on its own, so that a file
# which only compiled thanks to what its unity batch-mates or a precompiled header brought in is
# caught before someone builds file by file. Each .cpp that the build compiles (also through a unity
# batch) is parsed with -fsyntax-only and the very flags of its target, taken from the build's
# compile_commands.json; precompiled headers are left out. Each .h under app/, tests/ and bench/ is
# parsed with the flags of a source that includes it (its own .cpp first, then one of its folder,
# then one without Qt Widgets), since a folder may hold a logic and a widget library with different
# flags. A header that only other headers include takes the flags of such a header; one that nothing
# includes takes those of the .cpp of its name, else of a source of its folder (a widget one first).
# The output names those headers.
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


INCLUDE = re.compile(r'^[ \t]*#[ \t]*include[ \t]*"([^"]+)"', re.M)


def direct_includes(file):
    """The files of the tree that `file` names in its #include "..." lines."""
    try:
        with open(file, encoding="utf-8") as f:
            text = f.read()
    except OSError:
        return []
    found = []
    for name in INCLUDE.findall(text):
        for base in (root, os.path.dirname(file)):
            path = os.path.normpath(os.path.join(base, name))
            if os.path.isfile(path) and in_tree(path):
                found.append(path)
                break
    return found


def links_widgets(flags):
    return any(arg.endswith(os.sep + "QtWidgets") for arg in flags)


def stem(path):
    return os.path.splitext(os.path.basename(path))[0]


sources = {}  # source -> flags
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

all_headers = sorted(
    os.path.join(folder, name)
    for top in ("app", "tests", "bench")
    for folder, _, files in os.walk(os.path.join(root, top))
    for name in files
    if name.endswith(".h"))

# Who includes each header directly: the sources first, then the headers (for a header that only
# other headers include).
included_by = {}
for file in list(sources) + all_headers:
    for target in direct_includes(file):
        if target.endswith(".h"):
            included_by.setdefault(target, []).append(file)


def rank(header, includer):
    """Prefer the header's own .cpp, then a source of its folder, then one without Qt Widgets (so
    that a widget include in a logic header fails), then by path, for a stable choice."""
    return (stem(includer) != stem(header), os.path.dirname(includer) != os.path.dirname(header),
            links_widgets(sources[includer]), includer)


def fallback_source(header):
    """For a header no source includes: the source of the same base name in its folder, else a
    source of its folder (or the nearest folder above) whose target links Qt Widgets, else any."""
    folder = os.path.dirname(header)
    same_stem = os.path.join(folder, stem(header) + ".cpp")
    if same_stem in sources:
        return same_stem
    while folder.startswith(root + os.sep):
        near = sorted((not links_widgets(flags), path) for path, flags in sources.items()
                      if os.path.dirname(path) == folder)
        if near:
            return near[0][1]
        folder = os.path.dirname(folder)
    return None


# header -> (the source whose flags it is parsed with, how it was chosen: None when that source
# includes it, the header it is included through, or FALLBACK)
flag_source = {}
FALLBACK = "fallback"
resolving = set()


def source_for_header(header):
    if header in flag_source:
        return flag_source[header]
    resolving.add(header)
    including_sources = [f for f in included_by.get(header, []) if f in sources]
    found = None
    if including_sources:
        found = (min(including_sources, key=lambda f: rank(header, f)), None)
    else:
        # Only other headers include it: the flags of one that a source includes, directly if any.
        includers = [f for f in included_by.get(header, []) if f not in resolving]
        for includer in sorted(includers, key=lambda f: (f in not_included_directly, f)):
            source, how = source_for_header(includer)
            if source is not None and how != FALLBACK:
                found = (source, includer)
                break
    if found is None:
        found = (fallback_source(header), FALLBACK)
    resolving.discard(header)
    flag_source[header] = found
    return found


not_included_directly = {h for h in all_headers
                         if not any(f in sources for f in included_by.get(h, []))}
headers = {}
unincluded = []  # (header, how its flags were chosen) for the headers no source includes
skipped = []
for header in all_headers:
    source, how = source_for_header(header)
    if source is None:
        skipped.append(header)  # no source of the build near it (bench/ when the benchmarks are off)
        continue
    headers[header] = sources[source]
    if header in not_included_directly:
        unincluded.append((header, f"with the flags of {os.path.relpath(source, root)}" if how == FALLBACK
                           else f"through {os.path.relpath(how, root)}"))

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

if unincluded:
    print(f"check-includes: {len(unincluded)} headers that no source includes directly, each parsed")
    for header, how in unincluded:
        print(f"  {os.path.relpath(header, root)}  {how}")
if skipped:
    print(f"check-includes: {len(skipped)} headers not parsed, no source of this build near them (e.g. "
          f"{os.path.relpath(skipped[0], root)})")
print(f"check-includes: {len(sources)} sources and {len(headers)} headers, {len(failed)} failing")
sys.exit(1 if failed else 0)
PY
