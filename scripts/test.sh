#!/usr/bin/env bash
# Installs what is needed, builds everything and runs every test.
# Extra arguments go to the CMake configure step after the defaults below, so they win; CI passes
# its settings for a faster one-off build this way (see .ci/run).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_UNITY_BUILD=OFF -DSOLVANE_PCH=ON -DSOLVANE_LINE_DEBUG_INFO=OFF -DSOLVANE_BUILD_BENCH=ON "$@"
cmake --build build
export QT_QPA_PLATFORM=offscreen
ctest --test-dir build --output-on-failure -j "$(nproc)"
