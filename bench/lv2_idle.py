#!/usr/bin/env python3
"""What an idle LV2 instance costs in a host, against a trivial instrument in the same host:
jalv on JACK's dummy driver (48 kHz, 512 frames), on a virtual display, no notes, no UI.
Prints, for each plug-in, the host process's CPU (percent of one core, all threads, from
/proc) and its threads' wake-ups per second (voluntary context switches), then the ratio.

Usage: lv2_idle.py LV2_DIR URI [SECONDS]
(the built bundle's folder, e.g. build/Thumpforge_artefacts/RelWithDebInfo/LV2, and its URI).
The trivial instrument is built from bench/trivial_lv2 with cc.
"""

import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
TRIVIAL_URI = "urn:thumpforge:bench:trivial-instrument"


def wait_for(what, condition, deadline=60.0):
    end = time.monotonic() + deadline
    while time.monotonic() < end:
        if condition():
            return
        time.sleep(0.2)
    raise SystemExit(f"timed out waiting for {what}")


def threads(pid):
    """{tid: (name, cpu seconds, voluntary switches)} of every thread of pid."""
    tick = os.sysconf("SC_CLK_TCK")
    out = {}
    for tid in os.listdir(f"/proc/{pid}/task"):
        try:
            with open(f"/proc/{pid}/task/{tid}/stat") as f:
                stat = f.read()
            with open(f"/proc/{pid}/task/{tid}/status") as f:
                status = dict(line.split(":", 1) for line in f if ":" in line)
        except OSError:
            continue
        name = stat[stat.index("(") + 1:stat.rindex(")")]
        fields = stat.rsplit(")", 1)[1].split()
        out[tid] = (name, (int(fields[11]) + int(fields[12])) / tick, int(status["voluntary_ctxt_switches"]))
    return out


def measure(pid, seconds):
    before, started = threads(pid), time.monotonic()
    time.sleep(seconds)
    after, elapsed = threads(pid), time.monotonic() - started
    rows = []
    for tid, (name, cpu, switches) in after.items():
        b = before.get(tid, (name, 0.0, 0))
        rows.append((name, (cpu - b[1]) / elapsed * 100.0, (switches - b[2]) / elapsed))
    total = sum(r[1] for r in rows)
    return total, sorted(rows, key=lambda r: -r[2])


def build_trivial(work):
    bundle = os.path.join(work, "lv2", "trivial.lv2")
    os.makedirs(bundle)
    src = os.path.join(HERE, "trivial_lv2")
    subprocess.run(["cc", "-O2", "-shared", "-fPIC", "-o", os.path.join(bundle, "trivial_instrument.so"),
                    os.path.join(src, "trivial_instrument.c"), "-lm"], check=True)
    for ttl in ("manifest.ttl", "trivial_instrument.ttl"):
        shutil.copy(os.path.join(src, ttl), bundle)
    return os.path.join(work, "lv2")


def main():
    if len(sys.argv) < 3:
        raise SystemExit(__doc__)
    lv2_dir, uri = os.path.abspath(sys.argv[1]), sys.argv[2]
    seconds = float(sys.argv[3]) if len(sys.argv) > 3 else 20.0
    for tool in ("jackd", "jalv", "jack_lsp", "Xvfb", "cc"):
        if shutil.which(tool) is None:
            raise SystemExit(f"{tool} is not installed (scripts/setup.sh test installs the hosts)")

    work = tempfile.mkdtemp(prefix="lv2_idle_")
    env = dict(os.environ, HOME=os.path.join(work, "home"), XDG_CONFIG_HOME=os.path.join(work, "home", ".config"),
               JACK_DEFAULT_SERVER=f"thumpforge-idle-{os.getpid()}", JACK_NO_START_SERVER="1",
               JACK_NO_AUDIO_RESERVATION="1")
    os.makedirs(env["HOME"])
    procs = []

    def start(args, log, **kw):
        p = subprocess.Popen(args, env=env, stdout=open(os.path.join(work, log), "w"), stderr=subprocess.STDOUT, **kw)
        procs.append(p)
        return p

    try:
        env["LV2_PATH"] = build_trivial(work) + ":" + lv2_dir
        for display in range(140, 200):
            if not os.path.exists(f"/tmp/.X11-unix/X{display}"):
                break
        start(["Xvfb", f":{display}", "-screen", "0", "1280x800x24", "-nolisten", "tcp"], "xvfb.log")
        env["DISPLAY"] = f":{display}"
        wait_for("the display", lambda: os.path.exists(f"/tmp/.X11-unix/X{display}"))
        start(["jackd", "-r", "-n", env["JACK_DEFAULT_SERVER"], "-d", "dummy", "-r", "48000", "-p", "512"], "jackd.log")
        wait_for("jackd", lambda: subprocess.run(["jack_lsp"], env=env, capture_output=True, timeout=10).returncode == 0)

        results = {}
        for label, plugin in (("trivial instrument", TRIVIAL_URI), ("THUMPFORGE-Beta", uri),
                              ("trivial instrument (again)", TRIVIAL_URI)):
            name = "idle" + str(len(results))
            jalv = start(["jalv", "-n", name, "-x", plugin], name + ".log", stdin=subprocess.PIPE)
            wait_for(f"{label} in jalv", lambda: f"{name}:" in subprocess.run(
                ["jack_lsp"], env=env, capture_output=True, text=True, timeout=10).stdout)
            time.sleep(3.0)  # start-up work settles
            total, rows = measure(jalv.pid, seconds)
            results[label] = total
            print(f"{label}: {total:.2f} % of a core")
            for thread, cpu, wakes in rows:
                if wakes >= 0.5 or cpu >= 0.05:
                    print(f"    {thread:<24} {cpu:6.2f} %  {wakes:8.1f} wake-ups/s")
            jalv.stdin.close()
            try:
                jalv.wait(timeout=20)
            except subprocess.TimeoutExpired:
                jalv.kill()
                jalv.wait()
        base = (results["trivial instrument"] + results["trivial instrument (again)"]) / 2
        print(f"ratio THUMPFORGE-Beta / trivial instrument: {results['THUMPFORGE-Beta'] / base:.2f}")
    finally:
        for p in reversed(procs):
            if p.poll() is None:
                p.send_signal(signal.SIGTERM)
                try:
                    p.wait(timeout=10)
                except subprocess.TimeoutExpired:
                    p.kill()
                    p.wait()
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
