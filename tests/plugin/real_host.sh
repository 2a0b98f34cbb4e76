#!/usr/bin/env bash
# The LV2 bundle in real hosts:
#  - lilv (lv2info) reads 60 named parameters without units and the program "Default Kick";
#  - jalv on JACK's dummy driver plays the default kick on the first notes, without a
#    generation, and leaves no instance folder behind;
#  - a saved state in the form a host keeps it (state.ttl with the plug-in's state string),
#    loaded into a fresh jalv, brings back a parameter and the cached sample.
# Every wait is on a condition with a generous deadline; nothing depends on the machine's speed.
# Exits 77 (skipped) when a tool is missing: scripts/setup.sh test installs them.
set -euo pipefail
lv2_dir="$1"
uri="$2"

missing=()
for tool in jackd jalv jack_midiseq jack_rec jack_connect jack_lsp lv2info python3; do
    command -v "$tool" >/dev/null 2>&1 || missing+=("$tool")
done
if [ "${#missing[@]}" -gt 0 ]; then
    echo "SKIPPED: ${missing[*]} not installed (scripts/setup.sh test installs jalv, jackd2 and lilv-utils)"
    exit 77
fi

# Hosts that are not ours load the plug-in; in a sanitizer build it is instrumented, so they
# run with the sanitizer's runtime first (their own leaks are not ours). A prefix, not a
# function, so a host started in the background is the process whose pid we keep.
host=()
if [ -n "${THUMPFORGE_SANITIZER_PRELOAD:-}" ]; then
    host=(env LD_PRELOAD="$THUMPFORGE_SANITIZER_PRELOAD" ASAN_OPTIONS="${ASAN_OPTIONS:-}:detect_leaks=0")
fi

work=$(mktemp -d)
pids=() # in start order: the JACK server first, its clients after it
# stop_pid PID: SIGTERM, then SIGKILL after a short grace; never waits on a process that
# ignores both (a JACK client whose server is gone may ignore SIGTERM).
stop_pid() {
    local pid="$1" tries
    kill -0 "$pid" 2>/dev/null || { wait "$pid" 2>/dev/null || true; return 0; }
    kill -TERM "$pid" 2>/dev/null || true
    for tries in $(seq 30); do
        kill -0 "$pid" 2>/dev/null || break
        sleep 0.1
    done
    if kill -0 "$pid" 2>/dev/null; then
        echo "process $pid ignored SIGTERM; killing it"
        kill -KILL "$pid" 2>/dev/null || true
        for tries in $(seq 30); do
            kill -0 "$pid" 2>/dev/null || break
            sleep 0.1
        done
    fi
    kill -0 "$pid" 2>/dev/null || wait "$pid" 2>/dev/null || true
}
cleanup() {
    exec 7>&- 2>/dev/null || true
    # Clients before the server, the newest first.
    local i
    for (( i = ${#pids[@]} - 1; i >= 0; i-- )); do stop_pid "${pids[i]}"; done
    rm -rf "$work"
}
trap cleanup EXIT
fail() {
    echo "FAIL: $*"
    for log in "$work"/*.log; do [ -f "$log" ] && { echo "--- $(basename "$log")"; tail -n 25 "$log"; }; done
    exit 1
}
# wait_for SECONDS COMMAND...: polls until the command succeeds.
wait_for() {
    local deadline=$(( SECONDS + $1 ))
    shift
    until "$@"; do
        [ "$SECONDS" -lt "$deadline" ] || return 1
        sleep 0.2
    done
}

export HOME="$work/home" XDG_CONFIG_HOME="$work/home/.config" LV2_PATH="$lv2_dir"
export JACK_DEFAULT_SERVER="thumpforge-test-$$" JACK_NO_START_SERVER=1 JACK_NO_AUDIO_RESERVATION=1
mkdir -p "$HOME"
instances="$XDG_CONFIG_HOME/THUMPFORGE/instances"

# 1. What lilv reads from the bundle.
"${host[@]}" lv2info "$uri" >"$work/lv2info.log" 2>&1 || fail "lv2info cannot read the plug-in"
sed -n '/Presets:/,/Port 0:/p' "$work/lv2info.log" | grep -q 'Default Kick' || fail "lv2info shows no program \"Default Kick\""
ttl="$lv2_dir/THUMPFORGE-Beta.lv2/dsp.ttl"
count=$(grep -c 'a lv2:Parameter' "$ttl" || true)
[ "$count" -eq 60 ] || fail "expected 60 parameters, found $count"
for name in "EQ Bell 1 Freq" "Amplitude" "Compressor Attack" "Drive LP" "Shape Enabled" "Output Level" "A/B Compare"; do
    grep -q "rdfs:label \"$name\"" "$ttl" || fail "parameter \"$name\" is not named"
done
unnamed=$(awk '/a lv2:Parameter/{p=1} p && /rdfs:label ""/{n++} /\.$/{p=0} END{print n+0}' "$ttl")
[ "$unnamed" -eq 0 ] || fail "$unnamed parameters have an empty name"
# Units belong to the value texts; the description carries none for parameters.
awk '/a lv2:Parameter/{p=1} p && /units:unit/{exit 1} /\.$/{p=0}' "$ttl" || fail "a parameter declares a unit"

# 2. A JACK server on the dummy driver: real time, no sound card. JACK keeps a registry of
# servers in shared memory that killed servers never leave, and it refuses to start once that
# fills up; with no server running at all, the leftovers are removed first.
if ! pgrep -x jackd >/dev/null 2>&1 && ! pgrep -x jackdbus >/dev/null 2>&1; then
    find /dev/shm -maxdepth 1 -user "$(id -u)" \( -name 'jack-shm-registry' -o -name 'jack-[0-9]*' \
        -o -name 'jack_sem.*' -o -name 'jack_db-*' \) -exec rm -rf {} + 2>/dev/null || true
fi
jackd -r -n "$JACK_DEFAULT_SERVER" -d dummy -r 48000 -p 512 >"$work/jackd.log" 2>&1 &
pids+=($!)
wait_for 60 timeout -k 2 10 jack_lsp >/dev/null 2>&1 || fail "jackd did not start"
jack_midiseq seq 24000 0 36 12000 >"$work/seq.log" 2>&1 & # note 36 every half second
pids+=($!)
has_port() { timeout -k 2 10 jack_lsp 2>/dev/null | grep -qx "$1"; }
wait_for 60 has_port "seq:out" || fail "the MIDI sequencer did not start"

jalv_pid=""
# start_jalv NAME [STATE_DIR]: a jalv whose console stays open until stop_jalv.
start_jalv() {
    local name="$1" state=()
    [ -n "${2:-}" ] && state=(-l "$2")
    rm -f "$work/console"
    mkfifo -m 600 "$work/console"
    "${host[@]}" jalv -n "$name" -x "${state[@]}" "$uri" <"$work/console" >"$work/$name.log" 2>&1 &
    jalv_pid=$!
    pids+=("$jalv_pid")
    exec 7>"$work/console"
    wait_for 120 has_port "$name:audio_out_1" || fail "jalv did not load the plug-in"
    wait_for 60 grep -q "prepareToPlay" "$work/$name.log" || fail "the plug-in was not prepared"
    timeout -k 2 30 jack_connect seq:out "$name:in" || fail "cannot connect MIDI to $name"
}
stop_jalv() {
    exec 7>&- # end of the console: jalv quits and frees the plug-in
    wait_for 60 bash -c "! kill -0 $jalv_pid 2>/dev/null" || true
    stop_pid "$jalv_pid"
}
# record NAME FILE: three seconds of the plug-in's output (counted in frames by jack_rec).
record() {
    timeout -k 5 60 jack_rec -f "$2" -d 3 -b 16 "$1:audio_out_1" "$1:audio_out_2" >"$work/rec.log" 2>&1 || fail "jack_rec failed"
    [ -s "$2" ] || fail "nothing recorded"
}
# measure FILE: "peak frequency" of the loudest note: its peak level and the rate of its
# zero crossings in the 100 ms after the onset.
measure() {
    python3 - "$1" <<'EOF'
import struct, sys, wave
w = wave.open(sys.argv[1])
rate, channels, n = w.getframerate(), w.getnchannels(), w.getnframes()
left = struct.unpack("<%dh" % (n * channels), w.readframes(n))[::channels]
x = [v / 32768.0 for v in left]
peak = max(abs(v) for v in x) if x else 0.0
onset = next((i for i, v in enumerate(x) if abs(v) > 0.3 * peak), 0) if peak > 0 else 0
start, end = onset + int(0.005 * rate), min(len(x), onset + int(0.105 * rate))
crossings = sum(1 for a, b in zip(x[start:end - 1], x[start + 1:end]) if (a < 0) != (b < 0))
seconds = max(1, end - start) / rate
print("%.4f %.1f" % (peak, crossings / 2.0 / seconds))
EOF
}

# 3. A new instance: the first notes play the default kick.
start_jalv fresh
record fresh "$work/fresh.wav"
read -r peak hz < <(measure "$work/fresh.wav")
echo "fresh instance: peak $peak, body ${hz} Hz"
python3 -c "import sys; sys.exit(0 if $peak > 0.1 else 1)" || fail "a new instance is silent (peak $peak)"
python3 -c "import sys; sys.exit(0 if $hz < 300 else 1)" || fail "the default kick is not a kick (${hz} Hz)"
stop_jalv
left=$(find "$instances" -mindepth 1 -maxdepth 1 -type d 2>/dev/null | wc -l)
[ "$left" -eq 0 ] || fail "an instance that was never saved left $left folder(s) in $instances"

# 4. A saved project: a 660 Hz sample cached for its instance and the amplitude at -20 dB,
#    stored the way a host stores LV2 state (the plug-in's state string in state.ttl).
id=$(python3 -c "import uuid; print(uuid.uuid4())")
python3 - "$work/saved" "$instances/$id/samples" "$id" "$uri" <<'EOF'
import math, os, struct, sys, wave
state_dir, cache, instance_id, uri = sys.argv[1:5]
os.makedirs(cache, exist_ok=True)
os.makedirs(state_dir, exist_ok=True)
sample = os.path.join(cache, "kick_0.wav")
with wave.open(sample, "wb") as w:
    w.setnchannels(1); w.setsampwidth(2); w.setframerate(44100)
    n = int(0.4 * 44100)
    w.writeframes(b"".join(struct.pack("<h", int(0.8 * 32767 * math.sin(2 * math.pi * 660 * i / 44100) * min(1.0, (n - i) / 441.0)))
                           for i in range(n)))
xml = ('<?xml version="1.0" encoding="UTF-8"?>\n'
       '<Parameters instanceId="%s" lastAuditionSource="generation" lastAuditionSamplePath="%s">'
       '<PARAM id="amplitudeSliderDb" value="-20.0"/>'
       '<GenerationHistory activeGenerationIndex="0"><Generation targetDir="%s" selectedIndex="0">'
       '<Sample filePath="%s" index="0"/></Generation></GenerationHistory></Parameters>') % (instance_id, sample, cache, sample)
text = xml.encode("utf-8") + b"\0"
blob = struct.pack("<II", 0x21324356, len(text)) + text
# The plug-in framework's own base-64: "<size>." then 6-bit groups, least significant first.
alphabet = ".ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+"
bits = int.from_bytes(blob, "little")
encoded = "%d." % len(blob) + "".join(alphabet[(bits >> (6 * i)) & 63] for i in range((len(blob) * 8 + 5) // 6))
prefixes = ("@prefix lv2: <http://lv2plug.in/ns/lv2core#> .\n@prefix pset: <http://lv2plug.in/ns/ext/presets#> .\n"
            "@prefix rdfs: <http://www.w3.org/2000/01/rdf-schema#> .\n@prefix state: <http://lv2plug.in/ns/ext/state#> .\n\n")
with open(os.path.join(state_dir, "manifest.ttl"), "w") as f:
    f.write(prefixes + "<state.ttl>\n\ta pset:Preset ;\n\tlv2:appliesTo <%s> ;\n\trdfs:seeAlso <state.ttl> .\n" % uri)
with open(os.path.join(state_dir, "state.ttl"), "w") as f:
    f.write(prefixes + "<>\n\ta pset:Preset ;\n\tlv2:appliesTo <%s> ;\n\tstate:state [\n\t\t<%s:StateString> \"%s\"\n\t] .\n"
            % (uri, uri, encoded))
EOF

start_jalv reopened "$work/saved"
grep -q "restored active generation sample kick_0.wav" "$work/reopened.log" || fail "the saved sample was not restored"
record reopened "$work/reopened.wav"
read -r peak hz < <(measure "$work/reopened.wav")
echo "reopened project: peak $peak, tone ${hz} Hz"
python3 -c "import sys; sys.exit(0 if 500 < $hz < 800 else 1)" || fail "the reopened project does not play its 660 Hz sample (${hz} Hz)"
python3 -c "import sys; sys.exit(0 if 0.01 < $peak < 0.2 else 1)" || fail "the amplitude of -20 dB was not restored (peak $peak for 0.8 at 0 dB)"
stop_jalv
[ -f "$instances/$id/samples/kick_0.wav" ] || fail "the saved project's cache was removed"
left=$(find "$instances" -mindepth 1 -maxdepth 1 -type d | wc -l)
[ "$left" -eq 1 ] || fail "expected only the saved project's folder, found $left"
echo "Real-host checks OK"
