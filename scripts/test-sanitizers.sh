#!/usr/bin/env bash
# Builds the program and every test with the address and undefined-behaviour sanitizers in a folder
# of its own (build-san) and runs the tests there. Any sanitizer report stops the test that made it,
# so the run passes only when no test fails and nothing was reported. Too slow for CI; run it before
# handing in a change.
#   bash scripts/test-sanitizers.sh            all tests
#   bash scripts/test-sanitizers.sh -R Chapter  only the tests ctest's -R selects
#   AREAS="chapters ui" bash scripts/test-sanitizers.sh
#                                               builds and runs only the tests of those areas
#                                               (tests/<area>: quicker when a change is local)
# JOBS sets the build and test parallelism (default 2: the machine is shared, and each sanitized
# test takes several times the memory of a plain one).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh

jobs="${JOBS:-2}"
san="-fsanitize=address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer"

# The test programs also run while building (to list their tests), so the options hold for both.
# halt_on_error: the first report ends the program with a failure instead of scrolling past.
# Stack use after return and initialisation order are off by default and cheap enough to check.
export ASAN_OPTIONS="halt_on_error=1:abort_on_error=0:detect_leaks=1:detect_stack_use_after_return=1:check_initialization_order=1:strict_init_order=1:print_summary=1${ASAN_OPTIONS:+:$ASAN_OPTIONS}"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1:print_summary=1${UBSAN_OPTIONS:+:$UBSAN_OPTIONS}"
export LSAN_OPTIONS="suppressions=$PWD/scripts/lsan-suppressions.txt:print_suppressions=0${LSAN_OPTIONS:+:$LSAN_OPTIONS}"
export QT_QPA_PLATFORM=offscreen

# -O1 keeps the build short and the stacks readable; unity batches and no precompiled headers as in
# the CI build, line tables for the reports' file and line.
cmake -S . -B build-san -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O1 -g1 -DNDEBUG" \
  -DCMAKE_CXX_FLAGS="$san" \
  -DCMAKE_EXE_LINKER_FLAGS="$san" -DCMAKE_SHARED_LINKER_FLAGS="$san" \
  -DCMAKE_UNITY_BUILD=ON -DSOLVANE_PCH=OFF -DSOLVANE_BUILD_BENCH=OFF -DSOLVANE_BUILD_FUZZ=OFF
read -r -a areas <<< "${AREAS:-}"
if [ ${#areas[@]} -gt 0 ]; then
  # Each area's tests carry the area as their label.
  cmake --build build-san -j "$jobs" --target "${areas[@]/#/test_}"
  labels="^($(IFS='|'; echo "${areas[*]}"))\$"
  ctest --test-dir build-san --output-on-failure -j "$jobs" -L "$labels" "$@"
else
  cmake --build build-san -j "$jobs"
  ctest --test-dir build-san --output-on-failure -j "$jobs" "$@"
fi
