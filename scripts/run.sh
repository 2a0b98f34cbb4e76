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
# The same rules as the service's: one "@" with text on both sides, no blanks, quotes or <>.
valid_email() {
    local e="$1"
    [ "${#e}" -le 254 ] && [[ "$e" == ?*@?* ]] && [[ "$e" != *[[:space:]\<\>\"\']* ]]
}
# The password goes through a pipe, never on a command line.
create_account() {
    printf '%s\n' "$2" | "$service" --data-dir "$data_dir" --add-user "$1"
}

if ! "$service" --data-dir "$data_dir" --has-users; then
    echo "No THUMPFORGE account yet on this machine."
    password="${THUMPFORGE_PASSWORD:-}"
    if [ -n "${THUMPFORGE_PASSWORD_FILE:-}" ]; then
        [ -r "$THUMPFORGE_PASSWORD_FILE" ] || { echo "Cannot read THUMPFORGE_PASSWORD_FILE ($THUMPFORGE_PASSWORD_FILE)." >&2; exit 1; }
        IFS= read -r password <"$THUMPFORGE_PASSWORD_FILE" || true
    fi
    if [ -n "${THUMPFORGE_EMAIL:-}" ]; then
        valid_email "$THUMPFORGE_EMAIL" || { echo "THUMPFORGE_EMAIL is not an e-mail address: $THUMPFORGE_EMAIL" >&2; exit 1; }
        [ "${#password}" -ge 8 ] || { echo "Set THUMPFORGE_PASSWORD_FILE (or THUMPFORGE_PASSWORD) to a password of at least 8 characters." >&2; exit 1; }
        create_account "$THUMPFORGE_EMAIL" "$password" || exit 1
    elif [ -t 0 ]; then
        while true; do
            read -r -p "E-mail for your account: " email
            if ! valid_email "$email"; then
                echo "That is not an e-mail address (for example you@example.com); try again."
                continue
            fi
            read -r -s -p "Password (at least 8 characters): " password; echo
            if [ "${#password}" -lt 8 ]; then
                echo "Too short; try again."
                continue
            fi
            read -r -s -p "The same password again: " again; echo
            if [ "$password" != "$again" ]; then
                echo "The two passwords differ; try again."
                continue
            fi
            create_account "$email" "$password" && break
            echo "Try again."
        done
        unset password again
    else
        echo "Standard input is not a terminal, so no account was created. Either:"
        echo "  - run again with THUMPFORGE_EMAIL=you@example.com and THUMPFORGE_PASSWORD_FILE=<file holding the password>"
        echo "    (or THUMPFORGE_PASSWORD=...), or"
        echo "  - press CREATE ACCOUNT on the app's sign-in screen (http://127.0.0.1:$port/accounts/signup/), or"
        echo "  - printf '%s\\n' 'your password' | $service --data-dir $data_dir --add-user you@example.com"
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
