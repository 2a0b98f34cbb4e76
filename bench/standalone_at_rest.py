#!/usr/bin/env python3
"""What the real Standalone app costs when nothing moves: signed in to the local service on a
virtual display, one generation on the stage, the mouse still. For the default back-end choice
and for the CPU back end forced, prints the app's CPU over 12 s at rest in PROMPT and in SCULPT
(percent of one core, from /proc: all of its threads) and its resident memory.

Usage: standalone_at_rest.py APP SERVICE
(the built app and service, e.g. build/Thumpforge_artefacts/RelWithDebInfo/Standalone/THUMPFORGE-Beta
and build/service/thumpforge-service)
"""

import os
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "smoke"))
import standalone_session as smoke  # noqa: E402

SECONDS = 12.0


def cpu_seconds(pid):
    with open(f"/proc/{pid}/stat") as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def resident_mib(pid):
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith("VmRSS:"):
                return int(line.split()[1]) / 1024.0
    return 0.0


def at_rest_percent(pid):
    before, started = cpu_seconds(pid), time.monotonic()
    time.sleep(SECONDS)
    return (cpu_seconds(pid) - before) / (time.monotonic() - started) * 100.0


def measure(app, service, backend):
    if backend:
        os.environ["THUMPFORGE_STAGE_BACKEND"] = backend
    else:
        os.environ.pop("THUMPFORGE_STAGE_BACKEND", None)
    session = smoke.Session(app, service, os.path.join(session_dir(), backend or "default"))
    try:
        env = session.start_display()
        session.start_service()
        session.write_settings()
        session.start_app(env)
        session.sign_in()
        session.generate()
        session.check_generation()
        session.check_stage()
        pid = session.app.pid
        time.sleep(3.0)  # the spheres settle
        prompt = at_rest_percent(pid)
        session.key("2")
        session.nudge()
        time.sleep(3.0)
        sculpt = at_rest_percent(pid)
        session.key("1")
        session.nudge()
        time.sleep(2.0)
        memory = resident_mib(pid)
        print(f"{backend or 'default':8s} PROMPT at rest {prompt:5.1f} % of a core, SCULPT at rest {sculpt:5.1f} %, "
              f"resident {memory:6.1f} MiB", flush=True)
    finally:
        session.clean_up()


def session_dir():
    return os.path.join(os.environ.get("TMPDIR", "/tmp"), "thumpforge-at-rest")


def main():
    if len(sys.argv) != 3:
        print(__doc__)
        return 2
    app, service = os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2])
    for backend in ("", "cpu"):
        measure(app, service, backend)
    return 0


if __name__ == "__main__":
    sys.exit(main())
