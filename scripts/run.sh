#!/usr/bin/env bash
# Installs what is missing, builds, starts the local generation service and opens the
# THUMPFORGE-Beta standalone app. The service stops again when the app closes.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/setup.sh run
scripts/build.sh Thumpforge_Standalone thumpforge-service

build_dir="${THUMPFORGE_BUILD_DIR:-build}"
app="$build_dir/Thumpforge_artefacts/RelWithDebInfo/Standalone/THUMPFORGE-Beta"
service="$build_dir/service/thumpforge-service"
data_dir="${THUMPFORGE_SERVICE_DATA:-$HOME/.local/share/thumpforge-service}"
port="${THUMPFORGE_SERVICE_PORT:-8765}"

if [ -z "${DISPLAY:-}" ]; then
    echo "No display: set DISPLAY (for example run under 'xvfb-run') to open the window." >&2
    exit 1
fi

# First run: the app needs an account on the local service.
if ! "$service" --data-dir "$data_dir" --has-users; then
    echo "No THUMPFORGE account yet on this machine."
    if [ -t 0 ]; then
        read -r -p "E-mail for your account: " email
        "$service" --data-dir "$data_dir" --add-user "$email"
    else
        echo "Create one with CREATE ACCOUNT in the app (http://127.0.0.1:$port/accounts/signup/),"
        echo "or: $service --data-dir $data_dir --add-user you@example.com"
    fi
fi

service_pid=""
if (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null; then
    echo "A service already answers on port $port; using it."
else
    mkdir -p "$data_dir"
    "$service" --data-dir "$data_dir" --port "$port" >>"$data_dir/service.log" 2>&1 &
    service_pid=$!
    trap '[ -n "$service_pid" ] && kill "$service_pid" 2>/dev/null || true' EXIT
    for _ in $(seq 50); do
        (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null && break
        sleep 0.1
    done
    echo "Local generation service: http://127.0.0.1:$port/api/ (log: $data_dir/service.log)"
fi
echo "Sign in with the e-mail and password of your local account."

"$app"
