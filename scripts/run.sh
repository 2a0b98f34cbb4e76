#!/usr/bin/env bash
# Installs what is missing, builds, and opens the THUMPFORGE-Beta standalone app.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/setup.sh run
scripts/build.sh Thumpforge_Standalone

app="${THUMPFORGE_BUILD_DIR:-build}/Thumpforge_artefacts/RelWithDebInfo/Standalone/THUMPFORGE-Beta"
if [ -z "${DISPLAY:-}" ]; then
    echo "No display: set DISPLAY (for example run under 'xvfb-run') to open the window." >&2
    exit 1
fi
exec "$app"
