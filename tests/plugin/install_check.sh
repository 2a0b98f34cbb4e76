#!/usr/bin/env bash
# cmake --install into a staging root: the three formats land where Linux hosts look for
# them, stripped of their debug information.
set -euo pipefail
build_dir="$1"; vst3_dir="$2"; lv2_dir="$3"; bin_dir="$4"

stage=$(mktemp -d)
trap 'rm -rf "$stage"' EXIT
fail() { echo "FAIL: $*"; exit 1; }

DESTDIR="$stage" cmake --install "$build_dir" >"$stage/install.log" 2>&1 || { cat "$stage/install.log"; fail "cmake --install failed"; }
for binary in "$vst3_dir/THUMPFORGE-Beta.vst3/Contents/x86_64-linux/THUMPFORGE-Beta.so" \
              "$lv2_dir/THUMPFORGE-Beta.lv2/libTHUMPFORGE-Beta.so" \
              "$bin_dir/THUMPFORGE-Beta"; do
    [ -f "$stage$binary" ] || fail "not installed: $binary"
    if LC_ALL=C readelf -S "$stage$binary" | grep -q '\.debug_info'; then fail "not stripped: $binary"; fi
done
[ -x "$stage$bin_dir/THUMPFORGE-Beta" ] || fail "the app is not executable"
# The local service beside the app, stripped, with a systemd user unit that runs that very binary.
[ -x "$stage$bin_dir/thumpforge-service" ] || fail "the local service is not installed"
if LC_ALL=C readelf -S "$stage$bin_dir/thumpforge-service" | grep -q '\.debug_info'; then fail "not stripped: thumpforge-service"; fi
unit=$(find "$stage" -name thumpforge-service.service | head -n 1)
[ -n "$unit" ] || fail "no systemd user unit for the service"
grep -qx "ExecStart=$bin_dir/thumpforge-service --quiet" "$unit" || fail "the unit does not run the installed service: $(grep ExecStart "$unit")"
[ -f "$stage$lv2_dir/THUMPFORGE-Beta.lv2/manifest.ttl" ] || fail "the LV2 bundle lacks its description"
echo "Install OK: $(du -sh "$stage$vst3_dir" | cut -f1) VST3, $(du -sh "$stage$lv2_dir" | cut -f1) LV2, $(du -sh "$stage$bin_dir/THUMPFORGE-Beta" | cut -f1) app"
