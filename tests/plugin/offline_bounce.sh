#!/usr/bin/env bash
# A bounce through the LV2, as a DAW renders faster than real time: blocks back to back with
# the host's free-wheeling flag set (tests/plugin/offline_bounce_host.cpp).
#  - a note at block 0 is heard in block 0 (the default kick is ready before the first block);
#  - an automated change at a fixed block lands at that block: the output equals the
#    unautomated bounce before it and follows the new value from that block on;
#  - bounces of the same automation, run at once, are the same sample for sample.
set -euo pipefail
host="$1"; lv2_dir="$2"; uri="$3"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*"; exit 1; }
export HOME="$work/home" XDG_CONFIG_HOME="$work/home/.config"
mkdir -p "$HOME"

# 120 blocks of 512 at 48 kHz; note 36 at blocks 0, 40 and 80; the amplitude drops to
# -20 dB at block 80, on the note.
notes=(--note 0 --note 40 --note 80)
bounce() { "$host" "$lv2_dir" "$uri" "$1" --blocks 120 --block-size 512 "${notes[@]}" "${@:2}" >"$1.log" 2>&1 \
               || { cat "$1.log"; fail "the host failed"; }; }
bounce "$work/plain.raw"
# The same automation bounced several times at once: each competes with the others for the
# cores, as on a loaded machine, where a rebuild left to the plug-in's worker lands late.
parallel=4
pids=()
for i in $(seq 1 "$parallel"); do
    bounce "$work/automated$i.raw" --set 80:amplitudeSliderDb=-20 &
    pids+=($!)
done
for pid in "${pids[@]}"; do wait "$pid" || exit 1; done

for i in $(seq 2 "$parallel"); do
    cmp -s "$work/automated1.raw" "$work/automated$i.raw" || fail "bounces of the same automation differ (1 and $i)"
done

python3 - "$work/plain.raw" "$work/automated1.raw" <<'EOF' || exit 1
import array, sys
def load(path):
    a = array.array("f")
    with open(path, "rb") as f:
        a.frombytes(f.read())
    return a[0::2]  # left channel
plain, automated = load(sys.argv[1]), load(sys.argv[2])
block = 512
def peak(x, first, last):
    return max(abs(v) for v in x[first * block:last * block])
def fail(message):
    print("FAIL: " + message)
    sys.exit(1)
first = peak(plain, 0, 1)
print("block 0 peak %.4f; notes at 0, 40, 80: %.4f %.4f %.4f" % (first, peak(plain, 0, 40), peak(plain, 40, 80), peak(plain, 80, 120)))
if first < 0.1:
    fail("the note at block 0 is not heard in block 0 (peak %.4f)" % first)
if abs(peak(plain, 80, 120) - peak(plain, 0, 40)) > 0.01 * peak(plain, 0, 40):
    fail("the same note does not play the same way twice without automation")
changed = next((i for i, (a, b) in enumerate(zip(plain, automated)) if a != b), None)
if changed is None:
    fail("the automated change never landed")
print("the automated bounce departs at sample %d (block %d); peak after: %.4f" % (changed, changed // block, peak(automated, 80, 120)))
if changed // block != 80:
    fail("the change at block 80 landed at block %d" % (changed // block))
ratio = peak(automated, 80, 81) / peak(plain, 80, 81)
if not 0.08 < ratio < 0.12:
    fail("block 80 plays at %.3f of its level, not the -20 dB automated" % ratio)
EOF
echo "Offline bounce OK"
