#!/usr/bin/env bash
# Installs the Debian packages the project needs, and nothing when they are all present.
# Usage: scripts/setup.sh [run|test|fuzz]
set -euo pipefail

purpose="${1:-test}"

packages=(
    g++ cmake ninja-build pkg-config
    juce-modules-source
    libcurl4-openssl-dev libflac-dev libvorbis-dev libogg-dev
    libasound2-dev libfreetype-dev libfontconfig1-dev libpng-dev libjpeg-dev
    libx11-dev libxext-dev libxrandr-dev libxinerama-dev libxcursor-dev libxcomposite-dev
    libcpp-httplib-dev libsqlite3-dev libssl-dev
    libegl-dev libopengl-dev libegl-mesa0 libgl1-mesa-dri
)
if [ "$purpose" = "fuzz" ]; then
    # libFuzzer harnesses (scripts/fuzz.sh): clang and its fuzzer runtime.
    packages+=(clang-14 libclang-rt-14-dev)
fi
if [ "$purpose" = "test" ]; then
    # Unit tests, benchmarks, the plug-in checks under a virtual display, the real LV2
    # host (jalv on JACK's dummy driver, with JACK's example clients to play and record), the
    # offline-bounce host (built on lilv), and the Standalone session driven through the X
    # server (xdotool; screenshots with xwd).
    packages+=(libgtest-dev libgmock-dev libbenchmark-dev lilv-utils liblilv-dev xvfb xdotool x11-utils x11-apps jalv jackd2 python3)
fi

missing=()
for p in "${packages[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
        missing+=("$p")
    fi
done

if [ "${#missing[@]}" -eq 0 ]; then
    exit 0
fi

echo "Installing: ${missing[*]}"
sudo_cmd=()
if [ "$(id -u)" -ne 0 ]; then
    sudo_cmd=(sudo)
fi
export DEBIAN_FRONTEND=noninteractive
"${sudo_cmd[@]}" apt-get update -qq
"${sudo_cmd[@]}" apt-get install -y -qq "${missing[@]}"
