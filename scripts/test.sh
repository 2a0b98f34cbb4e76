#!/usr/bin/env bash
# Installs what is missing, builds everything and runs every test.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/setup.sh test
scripts/build.sh
ctest --test-dir "${THUMPFORGE_BUILD_DIR:-build}" --output-on-failure -j 2
