#!/usr/bin/env bash
# Installs what is needed, builds the program and starts it on its default book.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build build --target solvane-novel
exec ./build/app/solvane-novel "$@"
