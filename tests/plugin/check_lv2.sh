#!/usr/bin/env bash
# The LV2 bundle as a host sees it: an instrument with MIDI in and two audio outputs.
set -euo pipefail
lv2_dir="$1"
uri="$2"

# Hosts that are not ours load the plug-in; in a sanitizer build it is instrumented, so they
# run with the sanitizer's runtime first (their own leaks are not ours). A prefix, not a
# function, so a host started in the background is the process whose pid we keep.
host=()
if [ -n "${THUMPFORGE_SANITIZER_PRELOAD:-}" ]; then
    host=(env LD_PRELOAD="$THUMPFORGE_SANITIZER_PRELOAD" ASAN_OPTIONS="${ASAN_OPTIONS:-}:detect_leaks=0")
fi
info=$(LV2_PATH="$lv2_dir" "${host[@]}" lv2info "$uri")
fail() { echo "FAIL: $*"; echo "$info"; exit 1; }

audio_out=$(echo "$info" | awk '/^\tPort [0-9]+:/{p=1; a=0; o=0} /AudioPort/{a=1} /OutputPort/{o=1} /Symbol:/{ if (p && a && o) n++; p=0 } END{print n+0}')
[ "$audio_out" -eq 2 ] || fail "expected 2 audio outputs, found $audio_out"
echo "$info" | grep -q 'audio_in' && fail "the plug-in must have no audio input"

ttl="$lv2_dir/THUMPFORGE-Beta.lv2/dsp.ttl"
grep -q 'lv2:InstrumentPlugin' "$ttl" || fail "not described as an instrument"
grep -q 'midi:MidiEvent' "$ttl" || fail "no MIDI input"
grep -q "<$uri>" "$lv2_dir/THUMPFORGE-Beta.lv2/manifest.ttl" || fail "manifest does not carry the URI"
if grep -q 'file://' "$ttl"; then fail "description carries file paths"; fi
echo "LV2 description OK"
