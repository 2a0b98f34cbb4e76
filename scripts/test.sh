#!/usr/bin/env bash
# Installs what is missing, builds everything and runs every test.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/setup.sh test
scripts/build.sh
ctest --test-dir "${THUMPFORGE_BUILD_DIR:-build}" --output-on-failure -j 2
# The DSP and the code that reads outside input (api, service, the library's models, their fuzz
# corpora) once more under ASan+UBSan: an over-read passes unseen in the build above.
# THUMPFORGE_QUICK_ASAN=0 leaves it out.
if [ "${THUMPFORGE_QUICK_ASAN:-1}" != 0 ]; then
    scripts/check.sh asan-quick
fi
