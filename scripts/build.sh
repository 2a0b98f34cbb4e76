#!/usr/bin/env bash
# Configures and builds everything into build/ (two jobs: a JUCE unit needs ~1.2 GB).
set -euo pipefail
cd "$(dirname "$0")/.."

build_dir="${THUMPFORGE_BUILD_DIR:-build}"
jobs="${THUMPFORGE_JOBS:-2}"

cmake -S . -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo "$@"
cmake --build "$build_dir" -j "$jobs"
