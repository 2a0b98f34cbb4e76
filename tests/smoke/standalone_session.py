#!/usr/bin/env python3
"""One producer's session in the real Standalone app, on a virtual display, against the local
generation service: sign in, GENERATE, favourite the selected kick, download it.

Keys and clicks go in through the X server (xdotool), as a person's would. Every step is
judged by what it leaves behind: the generation's folder with its five kicks, favorites.json
and the service's own record of the favourite, the processed WAV in the download folder, and
a screenshot of the stage with its spheres.

Usage: standalone_session.py APP SERVICE SNAPSHOT_DIR
Exits 0 on success, 1 on a failure (with the app's and the service's logs and a screenshot),
77 when a tool is missing (scripts/setup.sh test installs them).

Everything runs in a temporary HOME with its own settings, a service on a free port and a
display of its own; all of it is stopped and removed on exit, whatever happened.
"""

import collections
import ctypes
import glob
import json
import os
import re
import shutil
import signal
import sqlite3
import struct
import subprocess
import sys
import tempfile
import time
import zlib

STEP_DEADLINE = 120.0  # seconds for any one condition; the machine may be busy
EMAIL = "smoke@example.com"
PASSWORD = "smoke-pass-1234"
TEMP_ROOT = "/tmp/THUMPFORGE"  # the app's fixed temporary folder (generations)


class Failure(Exception):
    pass


def log(message):
    print(f"[{time.strftime('%H:%M:%S')}] {message}", flush=True)


# ------------------------------------------------------------------ processes

def _die_with_parent():
    # A killed test (ctest's time-out) must not leave the app, the service or Xvfb behind.
    libc = ctypes.CDLL("libc.so.6", use_errno=True)
    libc.prctl(1, signal.SIGKILL)  # PR_SET_PDEATHSIG


class Processes:
    def __init__(self):
        self.running = []  # (name, Popen)

    def start(self, name, argv, env, stdout_path, **kwargs):
        out = open(stdout_path, "ab")
        proc = subprocess.Popen(argv, env=env, stdin=subprocess.DEVNULL, stdout=out, stderr=subprocess.STDOUT,
                                preexec_fn=_die_with_parent, **kwargs)
        out.close()
        self.running.append((name, proc))
        return proc

    def stop_all(self):
        # The app first, then the service, the display last.
        for name, proc in reversed(self.running):
            if proc.poll() is None:
                proc.terminate()
                try:
                    proc.wait(timeout=15)
                except subprocess.TimeoutExpired:
                    log(f"{name} did not stop on SIGTERM; killing it")
                    proc.kill()
                    proc.wait(timeout=15)
        self.running.clear()


def wait_for(what, condition, deadline=STEP_DEADLINE, interval=0.25, alive=()):
    """Polls condition until it returns something true; fails when a process in alive exits
    or the deadline passes."""
    end = time.monotonic() + deadline
    while True:
        value = condition()
        if value:
            return value
        for name, proc in alive:
            if proc.poll() is not None:
                raise Failure(f"{name} exited (code {proc.returncode}) while waiting for {what}")
        if time.monotonic() > end:
            raise Failure(f"no {what} within {deadline:.0f} s")
        time.sleep(interval)


def read_text(path):
    try:
        with open(path, "rb") as f:
            return f.read().decode("utf-8", "replace")
    except FileNotFoundError:
        return ""


# ------------------------------------------------------------------ files

def read_wav(path):
    """The RIFF/WAVE header and the peak level (0..1); raises Failure when it is no WAV."""
    with open(path, "rb") as f:
        data = f.read()
    if len(data) < 12 or data[0:4] != b"RIFF" or data[8:12] != b"WAVE":
        raise Failure(f"{path} is not a RIFF/WAVE file")
    fmt = None
    samples = None
    pos = 12
    while pos + 8 <= len(data):
        chunk_id, size = data[pos:pos + 4], struct.unpack_from("<I", data, pos + 4)[0]
        body = data[pos + 8:pos + 8 + size]
        if chunk_id == b"fmt " and len(body) >= 16:
            tag, channels, rate, _, _, bits = struct.unpack_from("<HHIIHH", body)
            if tag == 0xFFFE and len(body) >= 26:
                tag = struct.unpack_from("<H", body, 24)[0]
            fmt = {"tag": tag, "channels": channels, "rate": rate, "bits": bits}
        elif chunk_id == b"data":
            samples = body
        pos += 8 + size + (size & 1)
    if fmt is None or samples is None:
        raise Failure(f"{path} has no fmt or no data chunk")
    if fmt["tag"] == 1 and fmt["bits"] == 16:
        values = struct.unpack(f"<{len(samples) // 2}h", samples[:len(samples) // 2 * 2])
        peak = max((abs(v) for v in values), default=0) / 32768.0
    elif fmt["tag"] == 1 and fmt["bits"] == 24:
        peak = max((abs(int.from_bytes(samples[i:i + 3], "little", signed=True))
                    for i in range(0, len(samples) - 2, 3)), default=0) / 8388608.0
    elif fmt["tag"] == 3 and fmt["bits"] == 32:
        values = struct.unpack(f"<{len(samples) // 4}f", samples[:len(samples) // 4 * 4])
        peak = max((abs(v) for v in values), default=0.0)
    else:
        raise Failure(f"{path}: unexpected sample format {fmt}")
    frames = len(samples) // max(1, fmt["channels"] * fmt["bits"] // 8)
    return dict(fmt, frames=frames, peak=peak)


# ------------------------------------------------------------------ screen

class Screen:
    def __init__(self, display, env):
        self.display = display
        self.env = env

    def xdotool(self, *args, timeout=30):
        try:
            result = subprocess.run(["xdotool", *args], env=self.env, capture_output=True, text=True, timeout=timeout)
        except subprocess.TimeoutExpired:
            raise Failure(f"xdotool {' '.join(args)} did not return within {timeout} s")
        if result.returncode != 0:
            raise Failure(f"xdotool {' '.join(args)} failed: {result.stderr.strip()}")
        return result.stdout

    def capture(self):
        """The whole screen as (width, height, RGB bytes), read with xwd."""
        result = subprocess.run(["xwd", "-display", self.display, "-root", "-silent"],
                                env=self.env, capture_output=True, timeout=60)
        if result.returncode != 0:
            raise Failure(f"xwd could not capture the screen: {result.stderr.decode(errors='replace').strip()}")
        return parse_xwd(result.stdout)

    def save_png(self, path, shot=None):
        width, height, rgb = shot or self.capture()
        write_png(path, width, height, rgb)
        log(f"screenshot: {path}")


def parse_xwd(data):
    # X Window Dump: a header of big-endian 32-bit fields, a colour map, then the pixels.
    fields = struct.unpack_from(">25I", data, 0)
    header_size, version, width, height = fields[0], fields[1], fields[4], fields[5]
    byte_order, bits_per_pixel, bytes_per_line = fields[7], fields[11], fields[12]
    red_mask, green_mask, blue_mask, ncolors = fields[14], fields[15], fields[16], fields[19]
    # Four bytes a pixel, or three packed ones (xwd writes those once a window uses a 24-bit
    # visual), each row padded to bytes_per_line.
    size = bits_per_pixel // 8
    if version != 7 or bits_per_pixel not in (24, 32) or bytes_per_line < width * size:
        raise Failure(f"unexpected screenshot format from xwd (version {version}, {bits_per_pixel} bits a pixel, "
                      f"{bytes_per_line} bytes a row)")
    start = header_size + ncolors * 12
    # Each channel is one byte of the pixel: pick the bytes by slicing, row by row.
    offsets = []
    for mask in (red_mask, green_mask, blue_mask):
        shift = (mask & -mask).bit_length() - 1
        if mask >> shift != 0xFF or shift % 8:
            raise Failure(f"unexpected pixel layout from xwd (mask {mask:#x})")
        offsets.append(shift // 8 if byte_order == 0 else size - 1 - shift // 8)
    pixels = b"".join(data[start + y * bytes_per_line:start + y * bytes_per_line + width * size] for y in range(height))
    rgb = bytearray(width * height * 3)
    for c, offset in enumerate(offsets):
        rgb[c::3] = pixels[offset::size]
    return width, height, bytes(rgb)


def write_png(path, width, height, rgb):
    raw = b"".join(b"\x00" + rgb[y * width * 3:(y + 1) * width * 3] for y in range(height))

    def chunk(kind, body):
        return struct.pack(">I", len(body)) + kind + body + struct.pack(">I", zlib.crc32(kind + body) & 0xFFFFFFFF)

    png = b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0)) \
        + chunk(b"IDAT", zlib.compress(raw, 6)) + chunk(b"IEND", b"")
    tmp = path + ".tmp"
    with open(tmp, "wb") as f:
        f.write(png)
    os.replace(tmp, path)


def sphere_coverage(shot, region):
    """The share of pixels in region (x, y, w, h) that stand out from the stage's flat
    background: spheres cover a good part of it, an empty stage almost none."""
    width, _, rgb = shot
    x0, y0, w, h = region
    lum = []
    for y in range(y0, y0 + h, 2):
        row = (y * width + x0) * 3
        for x in range(0, w, 2):
            i = row + x * 3
            lum.append((rgb[i] * 3 + rgb[i + 1] * 6 + rgb[i + 2]) // 10)
    if not lum:
        return 0.0
    background = collections.Counter(lum).most_common(1)[0][0]
    return sum(1 for v in lum if abs(v - background) > 6) / len(lum)


# ------------------------------------------------------------------ the session

class Session:
    def __init__(self, app, service, snapshot_dir):
        self.app_path = app
        self.service_path = service
        self.snapshot_dir = snapshot_dir
        self.work = tempfile.mkdtemp(prefix="thumpforge-smoke-")
        self.home = os.path.join(self.work, "home")
        self.config = os.path.join(self.home, ".config")
        self.app_dir = os.path.join(self.config, "THUMPFORGE")
        self.downloads = os.path.join(self.work, "downloads")
        self.service_data = os.path.join(self.work, "service")
        self.app_log = os.path.join(self.work, "app.log")
        self.service_log = os.path.join(self.work, "service.log")
        self.processes = Processes()
        self.screen = None
        self.app = None
        self.service = None
        self.faults = []

    # ---- set-up

    def base_env(self):
        env = {k: v for k, v in os.environ.items() if k in ("PATH", "LANG", "LC_ALL", "THUMPFORGE_STAGE_BACKEND")}
        runtime = os.path.join(self.work, "runtime")
        tmp = os.path.join(self.work, "tmp")
        for d in (self.home, runtime, tmp):
            os.makedirs(d, mode=0o700, exist_ok=True)
        env.update(HOME=self.home, XDG_CONFIG_HOME=self.config, XDG_CACHE_HOME=os.path.join(self.home, ".cache"),
                   XDG_DATA_HOME=os.path.join(self.home, ".local", "share"), XDG_RUNTIME_DIR=runtime, TMPDIR=tmp)
        return env

    def start_display(self):
        # A display far from :0: programs without DISPLAY (other tests running beside this one)
        # fall back to :0 and must never attach to a server that goes away with this test.
        env = self.base_env()
        for number in range(120, 200):
            if os.path.exists(f"/tmp/.X11-unix/X{number}") or os.path.exists(f"/tmp/.X{number}-lock"):
                continue
            proc = self.processes.start("Xvfb", ["Xvfb", f":{number}", "-screen", "0", "1280x900x24",
                                                 "-nolisten", "tcp", "-noreset"],
                                        env, os.path.join(self.work, "xvfb.log"))
            end = time.monotonic() + 60
            while proc.poll() is None and not os.path.exists(f"/tmp/.X11-unix/X{number}"):
                if time.monotonic() > end:
                    raise Failure("Xvfb reported no display within 60 s")
                time.sleep(0.1)
            if proc.poll() is not None:
                continue  # another server took this number meanwhile
            display = f":{number}"
            env["DISPLAY"] = display
            self.screen = Screen(display, env)
            log(f"display {display}")
            return env
        raise Failure("no free display between :120 and :199: " + read_text(os.path.join(self.work, "xvfb.log")))

    def start_service(self):
        env = self.base_env()
        result = subprocess.run([self.service_path, "--data-dir", self.service_data, "--add-user", EMAIL],
                                input=PASSWORD + "\n", text=True, capture_output=True, env=env, timeout=60)
        if result.returncode != 0:
            raise Failure(f"could not create the account: {result.stderr.strip()}")
        # Port 0: the service takes a free port and says which.
        self.service = self.processes.start("the service", [self.service_path, "--data-dir", self.service_data,
                                                            "--bind", "127.0.0.1", "--port", "0"],
                                            env, self.service_log)
        match = wait_for("service ready line", lambda: re.search(r"ready at (http://127\.0\.0\.1:\d+/api/)",
                                                                 read_text(self.service_log)),
                         deadline=60, alive=[("the service", self.service)])
        self.base_url = match.group(1)
        log(f"service at {self.base_url}")

    def write_settings(self):
        os.makedirs(self.app_dir, mode=0o700, exist_ok=True)
        os.makedirs(self.downloads, mode=0o700, exist_ok=True)
        from xml.sax.saxutils import quoteattr
        with open(os.path.join(self.app_dir, "THUMPFORGE.xml"), "w") as f:
            f.write('<?xml version="1.0" encoding="UTF-8"?>\n<PROPERTIES>\n'
                    f'  <VALUE name="serviceBaseUrl" val={quoteattr(self.base_url)}/>\n'
                    f'  <VALUE name="downloadDirectory" val={quoteattr(self.downloads)}/>\n'
                    '</PROPERTIES>\n')

    def start_app(self, env):
        self.app = self.processes.start("the app", [self.app_path], env, self.app_log, cwd=self.work)
        out = wait_for("app window", lambda: self.find_window(), deadline=STEP_DEADLINE, interval=0.5,
                       alive=[("the app", self.app)])
        self.window = out
        self.read_geometry()
        log(f"window {self.window}: {self.win_w}x{self.win_h} at {self.win_x},{self.win_y}")

    def read_geometry(self):
        geometry = self.screen.xdotool("getwindowgeometry", "--shell", self.window)
        values = dict(line.split("=", 1) for line in geometry.split() if "=" in line)
        self.win_x, self.win_y = int(values["X"]), int(values["Y"])
        self.win_w, self.win_h = int(values["WIDTH"]), int(values["HEIGHT"])

    def find_window(self):
        result = subprocess.run(["xdotool", "search", "--onlyvisible", "--name", "^THUMPFORGE-Beta$"],
                                env=self.screen.env, capture_output=True, text=True, timeout=30)
        ids = result.stdout.split()
        return ids[0] if result.returncode == 0 and ids else None

    # ---- geometry of the editor inside the window

    def editor_rect(self):
        # JUCE's own frame around the editor: 4 px borders and a title bar above.
        width, height = self.win_w - 8, self.win_h - 34
        return self.win_x + 4, self.win_y + self.win_h - 4 - height, width, height

    def login_point(self, design_x, design_y):
        # The sign-in screen's layout: an 844 x 524 design scaled to fit and centred.
        ex, ey, ew, eh = self.editor_rect()
        s = max(0.5, min(ew / 844.0, eh / 524.0))
        ox, oy = (ew - round(844 * s)) // 2, (eh - round(524 * s)) // 2
        return ex + ox + round(design_x * s), ey + oy + round(design_y * s)

    def stage_region(self):
        # The stage is the editor's area left of the dock, below the header.
        ex, ey, ew, eh = self.editor_rect()
        return ex + int(ew * 0.08), ey + int(eh * 0.2), int(ew * 0.6), int(eh * 0.72)

    # ---- the app's log

    def app_lines(self):
        return read_text(self.app_log).splitlines()

    def count(self, pattern):
        rx = re.compile(pattern)
        return sum(1 for line in self.app_lines() if rx.search(line))

    def find_after(self, start, pattern):
        rx = re.compile(pattern)
        for line in self.app_lines()[start:]:
            m = rx.search(line)
            if m:
                return m
        return None

    def key(self, *keys):
        self.screen.xdotool("key", *keys)

    def nudge(self):
        """Moves the pointer over the window's title bar and away again. The app can leave input
        it has already read waiting until the next X event arrives (a key press then acts only
        when the next one comes); the pointer's events are that next one, and do nothing else."""
        self.screen.xdotool("mousemove", "--sync", str(self.win_x + self.win_w // 2), str(self.win_y + 12))
        self.screen.xdotool("mousemove", "--sync", "0", "0")

    def alive(self):
        return [("the app", self.app), ("the service", self.service)]

    # ---- steps

    def email_field_has_keyboard(self):
        # A field with the keyboard draws a brighter outline: compare the top edges of the
        # e-mail and the password fields.
        width, _, rgb = self.screen.capture()

        def edge(design_y):
            x, y = self.login_point(78 + 317 / 2, design_y)
            i = (y * width + x) * 3
            return (rgb[i] * 3 + rgb[i + 1] * 6 + rgb[i + 2]) // 10
        return edge(268) > edge(313) + 8

    def sign_in(self):
        # Without a window manager the app gives its window the keyboard itself, and the
        # sign-in screen hands it to the e-mail field: type straight away, as a person would.
        seen = [0]

        def focused_twice():
            seen[0] = seen[0] + 1 if self.email_field_has_keyboard() else 0
            return seen[0] >= 2
        try:
            wait_for("keyboard in the e-mail field", focused_twice, deadline=30, interval=0.5, alive=self.alive())
            focused = True
            log("the e-mail field has the keyboard")
        except Failure:
            if self.app.poll() is not None:
                raise
            self.faults.append("the e-mail field does not take the keyboard when the sign-in window opens "
                               "(see standalone_sign_in_focus.png)")
            self.screen.save_png(os.path.join(self.snapshot_dir, "standalone_sign_in_focus.png"))
            focused = False

        # The app now and then drops the first key it is sent while it is still busy starting:
        # each attempt is judged by the address the app asks the service for, and a refused one
        # is typed again over the old text.
        for attempt in range(1, 5):
            start = len(self.app_lines())
            if attempt > 1 or not focused:
                x, y = self.login_point(78 + 317 / 2, 268 + 32 / 2)
                self.screen.xdotool("mousemove", "--sync", str(x), str(y))
                self.screen.xdotool("click", "1")
            self.fill(EMAIL, replace=attempt > 1)
            self.key("Return")  # moves on to the password field
            self.fill(PASSWORD, replace=attempt > 1)
            self.key("Return")  # signs in
            self.nudge()
            request = wait_for("sign-in request (the typed keys did not reach the sign-in fields)",
                               lambda: self.find_after(start, r"getTokens: requesting for (.*)$"), alive=self.alive())
            outcome = wait_for("sign-in answer", lambda: self.find_after(start, r"getTokens: (success|failed.*)"),
                               alive=self.alive())
            if outcome.group(1) == "success":
                break
            log(f"sign-in attempt {attempt} as {request.group(1)!r}: {outcome.group(1)}")
            if request.group(1) == EMAIL and not outcome.group(1).startswith("failed (status 401)"):
                raise Failure("sign-in " + outcome.group(1))
        else:
            raise Failure("sign-in refused four times: the typed e-mail or password did not arrive whole")
        if attempt > 1:
            log(f"signed in at attempt {attempt}: a key typed at the start was lost")
        log("signed in")

    def fill(self, text, replace):
        if replace:
            # Ctrl held around A (select all) as a hand would, then the text replaces the old.
            self.screen.xdotool("keydown", "ctrl")
            self.key("a")
            self.screen.xdotool("keyup", "ctrl")
        self.screen.xdotool("type", "--delay", "20", text)

    def wait_generations_settled(self):
        # Every generate request has its answer: five kicks loaded, or a failure.
        def settled():
            started = self.count(r"PromptDock::handleGenerate: query = ")
            done = self.count(r"onGenerateComplete: loaded \d+ samples") + self.count(
                r"handleGenerate: download failed|onGenerateComplete: no wav files|onGenerateComplete: failed to load")
            return started == done
        wait_for("answer to the generate request", settled, alive=self.alive())

    def generate(self):
        # Signing in starts one generation of its own (the first-open preload); GENERATE comes after.
        preload = wait_for("first-open preload decision",
                           lambda: self.find_after(0, r"startFirstOpenPreloadSearch: (picked genre|skipping)"),
                           alive=self.alive())
        log("first open: " + preload.group(0))
        if preload.group(1) == "picked genre":
            wait_for("first-open generate request", lambda: self.count(r"PromptDock::handleGenerate: query = "),
                     alive=self.alive())
        self.wait_generations_settled()
        before = self.count(r"PromptDock::handleGenerate: query = ")
        # Ctrl+Return is ignored while a generation is still arriving: press again until the
        # request shows in the log.
        end = time.monotonic() + STEP_DEADLINE
        attempt = 0
        while self.count(r"PromptDock::handleGenerate: query = ") == before:
            if time.monotonic() > end:
                raise Failure("Ctrl+Return (GENERATE) started no generation")
            attempt += 1
            if attempt > 1:
                log(f"Ctrl+Return again (attempt {attempt}); the app's last lines: "
                    + " | ".join(l[22:120] for l in self.app_lines()[-3:]))
            # Ctrl held down around Return as a hand would: sent as one chord, the app now and
            # then takes the Return without the Ctrl.
            self.screen.xdotool("keydown", "ctrl")
            self.key("Return")
            self.screen.xdotool("keyup", "ctrl")
            self.nudge()
            try:
                wait_for("generate request", lambda: self.count(r"PromptDock::handleGenerate: query = ") > before,
                         deadline=10, alive=self.alive())
            except Failure:
                if self.app.poll() is not None:
                    raise
        log("GENERATE pressed")
        self.wait_generations_settled()
        lines = self.app_lines()
        failures = [l for l in lines if re.search(r"handleGenerate: download failed|no wav files|failed to load first", l)]
        if failures:
            raise Failure("generation failed: " + failures[-1])
        loaded = [re.search(r"loaded (\d+) samples \(generation (\d+)/(\d+)\)", l) for l in lines]
        loaded = [m for m in loaded if m]
        folders = [m.group(1) for m in (re.search(r"downloadWithQuery -> (\S+)", l) for l in lines) if m]
        self.generation_folders = folders
        self.generation = folders[-1]
        if int(loaded[-1].group(1)) != 5:
            raise Failure(f"the generation brought {loaded[-1].group(1)} kicks, not 5")
        log(f"generation {loaded[-1].group(2)}/{loaded[-1].group(3)} in {self.generation}")

    def check_generation(self):
        wavs = sorted(f for f in os.listdir(self.generation) if f.endswith(".wav"))
        if len(wavs) != 5:
            raise Failure(f"{self.generation} holds {len(wavs)} WAVs, not 5: {wavs}")
        for name in wavs:
            info = read_wav(os.path.join(self.generation, name))
            if info["frames"] == 0 or info["peak"] <= 0.01:
                raise Failure(f"generated kick {name} is empty or silent: {info}")
        with open(os.path.join(self.generation, "metadata.json")) as f:
            metadata = json.load(f)
        self.kick_ids = {k["id"] for k in metadata["kicks"]}
        self.kick_id_by_name = {k["name"]: k["id"] for k in metadata["kicks"]}
        names = {k["name"] + ".wav" for k in metadata["kicks"]}
        if len(self.kick_ids) != 5 or names != set(wavs):
            raise Failure(f"metadata.json does not describe the five WAVs: {metadata}")
        log("five kicks: " + ", ".join(wavs))

    def check_stage(self):
        # The stage renders on its own thread: wait until the spheres are on screen.
        region = self.stage_region()
        best = [0.0, None]

        def spheres_shown():
            shot = self.screen.capture()
            coverage = sphere_coverage(shot, region)
            if coverage >= best[0]:
                best[:] = [coverage, shot]
            return coverage > 0.01

        try:
            wait_for("spheres on the stage", spheres_shown, deadline=45, interval=1.0, alive=self.alive())
        except Failure:
            if self.app.poll() is not None:
                raise
            self.screen.save_png(os.path.join(self.snapshot_dir, "standalone_after_generate.png"), best[1])
            fault = ("the stage shows no spheres after the generation (standalone_after_generate.png: "
                     "%.1f%% of the stage differs from its background)" % (best[0] * 100))
            # Tell a stage that never starts drawing from one that draws nothing: a new size
            # makes it lay itself out again.
            self.screen.xdotool("windowsize", self.window, str(self.win_w + 16), str(self.win_h + 10))
            self.read_geometry()
            region = self.stage_region()
            try:
                wait_for("spheres after a resize", spheres_shown, deadline=30, interval=1.0, alive=self.alive())
                fault += "; they appear once the window is resized, so the stage does not start drawing by itself"
            except Failure:
                if self.app.poll() is not None:
                    raise
                fault += "; a resize does not bring them either"
            self.faults.append(fault)
            log("FAULT: " + fault)
            return
        # The new spheres grow in: a few more looks give a picture of them grown.
        for _ in range(5):
            time.sleep(0.5)
            spheres_shown()
        self.screen.save_png(os.path.join(self.snapshot_dir, "standalone_after_generate.png"), best[1])
        log("stage coverage %.1f%%" % (best[0] * 100))

    def wait_outcome(self, what, condition):
        """What condition finds within 20 s, or None: the key may have been dropped."""
        try:
            return wait_for(what, condition, deadline=20, alive=self.alive())
        except Failure:
            if self.app.poll() is not None or self.service.poll() is not None:
                raise
            return None

    def favourite(self):
        start = len(self.app_lines())
        end = time.monotonic() + STEP_DEADLINE
        outcome = None
        while outcome is None:
            if time.monotonic() > end:
                raise Failure("F (favourite) had no effect")
            self.key("f")
            self.nudge()
            # A favourite goes through the service, then into favorites.json. A key the app
            # dropped leaves no line at all: press again.
            outcome = self.wait_outcome("favourite outcome", lambda: self.find_after(
                start, r"toggleSelectedSampleFavorite: (added favorite (\S+) for (.+)|failed to add favorite.*|"
                       r"removing .*|no valid selected sample)"))
            if outcome is None:
                # A second press while the first is still with the service is ignored.
                log("F again: no answer to the first press")
                continue
            if outcome.group(1).startswith("no valid selected sample"):
                start = len(self.app_lines())
                outcome = None
                time.sleep(0.5)
        if not outcome.group(1).startswith("added favorite"):
            raise Failure("favourite: " + outcome.group(1))
        self.favorite_id, self.favorite_sample = outcome.group(2), outcome.group(3)
        log(f"favourite {self.favorite_id} for {self.favorite_sample}")

    def check_favourite(self):
        path = os.path.join(self.app_dir, "favorites", "favorites.json")
        with open(path) as f:
            favorites = json.load(f)
        if isinstance(favorites, dict):
            favorites = favorites.get("favorites", favorites.get("items", []))
        if len(favorites) != 1:
            raise Failure(f"favorites.json holds {len(favorites)} favourites, not 1")
        record = favorites[0]
        if record.get("id") != self.favorite_id:
            raise Failure(f"favorites.json has id {record.get('id')}, the app logged {self.favorite_id}")
        if record.get("kick_id") not in self.kick_ids:
            raise Failure(f"the favourite's kick {record.get('kick_id')} is none of the generation's {sorted(self.kick_ids)}")
        # The selected kick: the one the app loaded last from this generation.
        loaded = [m.group(1) for m in (re.search(r"PromptDock: Loading sample: (.+)$", l) for l in self.app_lines()) if m]
        selected = os.path.splitext(os.path.basename(loaded[-1]))[0] if loaded else None
        if selected != self.favorite_sample or record["kick_id"] != self.kick_id_by_name.get(selected):
            raise Failure(f"the favourite is kick {record['kick_id']} ({self.favorite_sample}), the selected kick is "
                          f"{self.kick_id_by_name.get(selected)} ({selected})")
        copy = record.get("file", "")
        if not copy.startswith(os.path.join(self.app_dir, "favorites") + "/") or not os.path.isfile(copy):
            raise Failure(f"the favourite's WAV copy is missing: {copy}")
        read_wav(copy)
        # The service keeps the same favourite for the account.
        db = sqlite3.connect(f"file:{os.path.join(self.service_data, 'service.sqlite3')}?mode=ro", uri=True, timeout=30)
        try:
            rows = db.execute("SELECT favorite_id, kick_id FROM favorites").fetchall()
            kicks = {r[0] for r in db.execute("SELECT id FROM kicks")}
        finally:
            db.close()
        if rows != [(self.favorite_id, record["kick_id"])]:
            raise Failure(f"the service holds {rows}, expected [({self.favorite_id!r}, {record['kick_id']!r})]")
        if record["kick_id"] not in kicks:
            raise Failure("the service does not know the favourite's kick")
        log(f"favorites.json and the service agree: {self.favorite_id} -> kick {record['kick_id']}")

    def download(self):
        pattern = r"downloadSelectedProcessedSample: (exported to (.+)|.*)$"
        start = len(self.app_lines())
        end = time.monotonic() + STEP_DEADLINE
        while True:
            if time.monotonic() > end:
                raise Failure("D (download) had no effect")
            self.key("d")
            self.nudge()
            # The app claims the file in the download folder as soon as it takes the key, and
            # logs when the export is done (or why it did not start). Only a key that left
            # neither is pressed again: a second export would be a second file.
            taken = self.wait_outcome("download started", lambda: self.find_after(start, pattern) or os.listdir(self.downloads))
            if taken is None:
                log("D again: no answer to the first press")
                continue
            outcome = wait_for("download outcome", lambda: self.find_after(start, pattern), alive=self.alive())
            if re.match(r"(sample load pending|selected sample is not currently loaded|no valid selected sample)",
                        outcome.group(1)):
                start = len(self.app_lines())
                time.sleep(0.5)
                continue
            break
        if not outcome.group(1).startswith("exported to"):
            raise Failure("download: " + outcome.group(1))
        self.exported = outcome.group(2).strip()
        log("downloaded " + self.exported)

    def check_download(self):
        files = sorted(os.listdir(self.downloads))
        wavs = [f for f in files if f.endswith(".wav")]
        if len(wavs) != 1 or len(files) != 1:
            raise Failure(f"the download folder holds {files}, expected one WAV")
        path = os.path.join(self.downloads, wavs[0])
        if os.path.realpath(path) != os.path.realpath(self.exported):
            raise Failure(f"the app says it exported to {self.exported}, the folder holds {path}")
        info = read_wav(path)
        if info["tag"] != 1 or info["bits"] != 16:
            raise Failure(f"the download is not 16-bit PCM: {info}")
        if info["frames"] < 1000 or info["peak"] <= 0.01:
            raise Failure(f"the download is empty or silent: frames={info['frames']} peak={info['peak']:.4f}")
        log(f"download {wavs[0]}: {info['channels']} ch, {info['rate']} Hz, {info['frames']} frames, "
            f"peak {info['peak']:.2f}")
        fallback = os.path.join(self.home, "Downloads")
        if os.path.isdir(fallback) and os.listdir(fallback):
            raise Failure("the download also went to ~/Downloads instead of the configured folder only")

    def export_kit(self):
        # FAVORITES, select every favourite (Ctrl+A), EXPORT KIT (Ctrl+E), a name, Return: a kit
        # folder in the download folder that another sampler can load.
        self.key("3")
        self.nudge()
        time.sleep(1.0)
        start = len(self.app_lines())
        end = time.monotonic() + STEP_DEADLINE
        while True:
            if time.monotonic() > end:
                raise Failure("Ctrl+A, Ctrl+E (export kit) had no effect")
            for combo in ("a", "e"):
                self.screen.xdotool("keydown", "ctrl")
                self.key(combo)
                self.screen.xdotool("keyup", "ctrl")
            self.nudge()
            asked = self.wait_outcome("kit name asked", lambda: self.find_after(start, r"FavoritesDock: kit name asked for (\d+)"))
            if asked is not None:
                break
            log("Ctrl+A, Ctrl+E again: no answer to the first presses")
        if asked.group(1) != "1":
            raise Failure(f"the kit was to hold {asked.group(1)} favourites, not the one there is")
        time.sleep(0.5)
        self.fill("Smoke Kit", replace=True)
        self.key("Return")
        self.nudge()
        done = wait_for("kit written", lambda: self.find_after(start, r"KitExport::writeKit: (wrote (\d+) kicks to (.+)|.*)$"),
                        alive=self.alive())
        if not done.group(1).startswith("wrote"):
            raise Failure("export kit: " + done.group(1))
        kit = os.path.join(self.downloads, "Smoke Kit")
        if os.path.realpath(done.group(3).strip()) != os.path.realpath(kit):
            raise Failure(f"the kit went to {done.group(3)}, not {kit}")
        with open(os.path.join(kit, "Smoke Kit.sfz")) as f:
            sfz = f.read()
        samples = re.findall(r"^sample=(.+)$", sfz, re.M)
        keys = re.findall(r"^lokey=(\d+) hikey=(\d+) pitch_keycenter=(\d+)$", sfz, re.M)
        if len(samples) != 1 or keys[:1] != [("36", "36", keys[0][2] if keys else "")]:
            raise Failure(f"the SFZ maps {samples} to {keys}, expected one kick on key 36")
        info = read_wav(os.path.join(kit, samples[0]))
        if info["tag"] != 1 or info["bits"] != 24 or info["peak"] <= 0.01:
            raise Failure(f"the kit's WAV is not a sounding 24-bit PCM file: {info}")
        with open(os.path.join(kit, "kit.json")) as f:
            meta = json.load(f)
        if [k.get("file") for k in meta.get("kicks", [])] != samples:
            raise Failure(f"kit.json lists {meta.get('kicks')}, the SFZ {samples}")
        time.sleep(0.6)
        self.screen.save_png(os.path.join(self.snapshot_dir, "standalone_kit_exported.png"))
        log(f"kit {kit}: {samples[0]} on key 36, root {keys[0][2]}, {info['bits']}-bit")

    def sculpt_view(self):
        # SCULPT with its cards and the OUTPUT card, kept as a picture for people to look at.
        self.key("2")
        self.nudge()
        time.sleep(1.5)
        self.screen.save_png(os.path.join(self.snapshot_dir, "standalone_sculpt.png"))

    # ---- the whole run

    def run(self):
        for path, what in ((self.app_path, "the Standalone app"), (self.service_path, "the service")):
            if not os.access(path, os.X_OK):
                raise Failure(f"{what} is not built: {path} (build the default target)")
        os.makedirs(self.snapshot_dir, exist_ok=True)
        # What an earlier failing run left must not be taken for this run's.
        for name in ("standalone_failure.png", "standalone_sign_in_focus.png", "standalone_failure_logs"):
            path = os.path.join(self.snapshot_dir, name)
            shutil.rmtree(path) if os.path.isdir(path) else (os.path.exists(path) and os.remove(path))
        env = self.start_display()
        self.start_service()
        self.write_settings()
        self.start_app(env)
        self.check_log_from_start()
        self.sign_in()
        self.generate()
        self.check_generation()
        self.check_stage()
        self.favourite()
        self.check_favourite()
        self.download()
        self.check_download()
        self.export_kit()
        self.sculpt_view()
        self.screen.save_png(os.path.join(self.snapshot_dir, "standalone_after_download.png"))
        if self.app.poll() is not None:
            raise Failure(f"the app exited (code {self.app.returncode})")
        self.quit_and_check_folders()
        if self.faults:
            raise Failure("; ".join(self.faults))

    def instance_logs(self):
        instances = os.path.join(self.app_dir, "instances")
        return [os.path.join(instances, d, "log") for d in (os.listdir(instances) if os.path.isdir(instances) else [])
                if os.path.isfile(os.path.join(instances, d, "log"))]

    def check_log_from_start(self):
        # The app's own log is there while it runs, before any sound or save.
        logs = wait_for("the instance log", lambda: self.instance_logs(), deadline=30, alive=self.alive())
        if "log start" not in read_text(logs[0]):
            self.faults.append(f"{logs[0]} has no start line")

    def quit_and_check_folders(self):
        # A clean quit through the window's close button: the state is saved, the active
        # generation cached, and no download folder of this session stays in the temp folder.
        folders = self.folders_from_log()
        self.screen.xdotool("mousemove", str(self.win_x + self.win_w - 4 - 12), str(self.win_y + 4 + 13), "click", "1")
        try:
            self.app.wait(timeout=STEP_DEADLINE)
        except subprocess.TimeoutExpired:
            raise Failure("the app did not quit when its close button was pressed")
        left = [f for f in folders if os.path.exists(f)]
        if left:
            self.faults.append(f"{len(left)} of {len(folders)} download folders left after the quit: {left}")
        cached = glob.glob(os.path.join(self.app_dir, "instances", "*", "samples", "*", "*.wav"))
        if len(cached) != 5:
            self.faults.append(f"expected the active generation's 5 kicks in the instance cache, found {len(cached)}")
        log(f"quit: {len(folders) - len(left)} of {len(folders)} download folders removed, {len(cached)} kicks cached")

    def report_failure(self, error):
        print(f"FAIL: {error}", flush=True)
        if self.screen is not None:
            try:
                self.screen.save_png(os.path.join(self.snapshot_dir, "standalone_failure.png"))
            except Exception as e:  # the display may be gone
                print(f"(no failure screenshot: {e})")
        for title, path in (("app log", self.app_log), ("service log", self.service_log)):
            lines = read_text(path).splitlines()
            print(f"--- {title} (last {min(len(lines), 60)} of {len(lines)} lines)")
            for line in lines[-60:]:
                print(line[:300])
        keep = os.path.join(self.snapshot_dir, "standalone_failure_logs")
        os.makedirs(keep, exist_ok=True)
        for path in (self.app_log, self.service_log):
            if os.path.exists(path):
                shutil.copy(path, keep)
        print(f"(logs kept in {keep})", flush=True)

    def clean_up(self):
        self.processes.stop_all()
        # The generations live in the app's fixed temporary folder: remove those of this run only.
        for folder in set(getattr(self, "generation_folders", []) or self.folders_from_log()):
            if re.fullmatch(re.escape(TEMP_ROOT) + r"(-\d+)?/[0-9a-f]{32}", folder) and os.path.isdir(folder):
                shutil.rmtree(folder, ignore_errors=True)
        shutil.rmtree(self.work, ignore_errors=True)

    def folders_from_log(self):
        return [m.group(1) for m in (re.search(r"downloadWithQuery -> (\S+)", l) for l in self.app_lines()) if m]


def main():
    if len(sys.argv) != 4:
        print(__doc__)
        return 2
    missing = [tool for tool in ("Xvfb", "xdotool", "xwd") if shutil.which(tool) is None]
    if missing:
        print(f"SKIPPED: {', '.join(missing)} not installed (scripts/setup.sh test installs xvfb, xdotool and x11-apps)")
        return 77

    def on_signal(signum, _):
        raise Failure(f"stopped by signal {signum}")
    signal.signal(signal.SIGTERM, on_signal)
    signal.signal(signal.SIGINT, on_signal)

    session = Session(os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2]), os.path.abspath(sys.argv[3]))
    started = time.monotonic()
    try:
        session.run()
        log(f"PASS: sign-in, GENERATE, favourite, download and kit export in {time.monotonic() - started:.0f} s")
        return 0
    except Failure as error:
        session.report_failure(error)
        return 1
    except Exception as error:
        session.report_failure(f"{type(error).__name__}: {error}")
        raise
    finally:
        session.clean_up()


if __name__ == "__main__":
    sys.exit(main())
