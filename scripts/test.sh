#!/usr/bin/env bash
# Installs what is needed, builds everything and runs every test. This is also what CI runs, so the
# build is set up for a fast one-off build: unity batches, line-table debug information only, no
# benchmark programs (and, as in every build, the test programs' own code at -Og and lld as the
# linker where it is installed; see CMakeLists.txt and tests/CMakeLists.txt). Precompiled headers
# stay off: with unity batches GCC spends about as long loading them as they save; they pay in the
# file-by-file development build (see README).
# Extra arguments go to the CMake configure step after these settings, so they win.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_UNITY_BUILD=ON -DSOLVANE_PCH=OFF -DSOLVANE_LINE_DEBUG_INFO=ON -DSOLVANE_BUILD_BENCH=OFF "$@"
cmake --build build
export QT_QPA_PLATFORM=offscreen
ctest --test-dir build --output-on-failure -j "$(nproc)"
