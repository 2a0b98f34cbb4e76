#!/usr/bin/env bash
# Configures and builds into build/ (two jobs: a JUCE unit needs ~1.2 GB).
# Usage: scripts/build.sh [target ...]   (no target: everything)
set -euo pipefail
cd "$(dirname "$0")/.."

build_dir="${THUMPFORGE_BUILD_DIR:-build}"
jobs="${THUMPFORGE_JOBS:-2}"

cmake -S . -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
if [ "$#" -gt 0 ]; then
    cmake --build "$build_dir" -j "$jobs" --target "$@"
else
    cmake --build "$build_dir" -j "$jobs"
fi
