#!/usr/bin/env bash
# "Normalize all" as a user meets it, in the program's own window under a
# virtual X server (Mesa's software renderer with its own threads, as on a
# machine without a graphics driver), beside the same run through the request
# console (tests/nimbrel-request), over the 48 short effects of
# bench/normalize_all_bench (noise bursts and tones at many levels, every one
# off the target). Both run on the same processors (taskset), each from fresh
# copies of the files in a fresh library; importing is not timed.
#
# The window is driven as a user drives it, by clicks through the X server
# (a script would draw every frame while it runs). Prints per run: the wall
# time from the confirmation (the window) or the request (the console) to the
# outcome, and the processor seconds (user and
# system) of the program's own process over that time — the window's drawing
# and the request path's threads; ffmpeg's runs are children of it and not
# counted. Then the medians and the ratio of the window's wall time to the
# console's (the program's goal: at most 1.1).
#
# Usage: bench/normalize_window_bench.sh [build-dir] [runs] [processors]
#   processors: a taskset list, default "0-2" (three processors)
set -euo pipefail
build="${1:-build}"
runs="${2:-3}"
cpus="${3:-0-2}"
program="$build/app/nimbrel"
console="$build/tests/nimbrel-request"
for p in "$program" "$console"; do [ -x "$p" ] || { echo "no program at $p" >&2; exit 1; }; done
command -v Xvfb >/dev/null || { echo "Xvfb is needed" >&2; exit 1; }
work="$(mktemp -d)"
xvfb_pid=""
cleanup() {
  [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
export SDL_AUDIODRIVER=dummy
export NIMBREL_RELEASE_API_URL=https://127.0.0.1:9 NIMBREL_RELEASE_DOWNLOAD_URL=https://127.0.0.1:9
unset LP_NUM_THREADS

python3 - "$console" "$program" "$work" "$runs" "$cpus" <<'PY'
import json, os, re, signal, statistics, subprocess, sys, time

console, program, work, runs, cpus = sys.argv[1], sys.argv[2], sys.argv[3], int(sys.argv[4]), sys.argv[5]
files = 48
ticks = os.sysconf("SC_CLK_TCK")

# The effects, as bench/normalize_all_bench makes them, from one ffmpeg run.
made = os.path.join(work, "made")
os.makedirs(made)
args = ["ffmpeg", "-hide_banner", "-loglevel", "error", "-y"]
outputs = []
for i in range(files):
    seconds = 0.6 + 1.9 * (i % 12) / 11.0
    length = "%f" % seconds
    if i % 3 == 2:
        source = "sine=frequency=%d:sample_rate=44100:duration=%s" % (200 + 53 * i, length)
    else:
        source = "anoisesrc=color=%s:sample_rate=44100:duration=%s:seed=%d" % ("pink" if i % 3 == 0 else "brown", length, i + 1)
    args += ["-f", "lavfi", "-i", source]
    path = os.path.join(made, "effect-%d.mp3" % i)
    filt = "volume=-%ddB,afade=t=out:st=%f:d=%f" % (6 + (i * 7) % 30, seconds * 0.3, seconds * 0.7)
    outputs += ["-map", "%d:a" % i, "-af", filt, "-codec:a", "libmp3lame", "-b:a", "192k", path]
subprocess.run(args + outputs, check=True)

def cpu_seconds(pid):
    with open("/proc/%d/stat" % pid) as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / ticks  # utime, stime

def load():
    return open("/proc/loadavg").read().split()[0]

class Console:
    def __init__(self, home):
        env = dict(os.environ, NIMBREL_HOME=home)
        self.p = subprocess.Popen(["taskset", "-c", cpus, console], stdin=subprocess.PIPE, stdout=subprocess.PIPE, env=env)
    def ask(self, method, path, body=None):
        line = {"method": method, "path": path}
        if body is not None:
            line["body"] = body
        self.p.stdin.write((json.dumps(line) + "\n").encode())
        self.p.stdin.flush()
        return json.loads(self.p.stdout.readline())
    def close(self):
        self.p.stdin.close()
        self.p.wait(timeout=120)

def fresh_library(name):
    home = os.path.join(work, name)
    folder = os.path.join(home, "in")
    os.makedirs(folder)
    paths = []
    for f in sorted(os.listdir(made)):
        to = os.path.join(folder, f)
        with open(os.path.join(made, f), "rb") as a, open(to, "wb") as b:
            b.write(a.read())
        paths.append(to)
    c = Console(home)
    answer = c.ask("POST", "/api/import/paths", {"paths": paths})
    c.close()
    imported = sum(r.get("status") == "imported" for r in answer["body"]["results"])
    if imported != files:
        sys.exit("only %d of %d files were imported" % (imported, files))
    return home

def through_console(run):
    home = fresh_library("console-%d" % run)
    c = Console(home)
    c.ask("GET", "/api/sounds?limit=1")  # the library open before the clock starts
    pid = c.p.pid
    cpu0, t0 = cpu_seconds(pid), time.monotonic()
    answer = c.ask("POST", "/api/sounds/normalize", {})
    wall, cpu = time.monotonic() - t0, cpu_seconds(pid) - cpu0
    c.close()
    return wall, cpu, answer["body"].get("normalized")

def start_xvfb():
    for n in range(70, 99):
        if os.path.exists("/tmp/.X11-unix/X%d" % n) or os.path.exists("/tmp/.X%d-lock" % n):
            continue
        x = subprocess.Popen(["Xvfb", ":%d" % n, "-screen", "0", "1400x900x24", "-nolisten", "tcp"],
                             stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        for _ in range(100):
            if os.path.exists("/tmp/.X11-unix/X%d" % n):
                return x, ":%d" % n
            time.sleep(0.05)
        x.kill()
    sys.exit("Xvfb did not start")

def last_place(log, name):
    places = re.findall(r"^frame \d+: settings control %s (\d+),(\d+)$" % re.escape(name), log, re.M)
    return tuple(int(v) for v in places[-1]) if places else None

def wait_log(log_path, done, limit=120, what="the window"):
    deadline = time.monotonic() + limit
    while time.monotonic() < deadline:
        log = open(log_path).read() if os.path.exists(log_path) else ""
        got = done(log)
        if got:
            return got
        time.sleep(0.02)
    sys.exit("%s never came; the log ends:\n%s" % (what, log[-3000:]))

# The window as a user drives it: clicks of the pointer through the X
# server, no script (a script draws every frame while it runs).
def through_window(run, display):
    home = fresh_library("window-%d" % run)
    log_path = os.path.join(home, "frames.log")
    env = dict(os.environ, NIMBREL_HOME=home, DISPLAY=display, NIMBREL_FRAME_LOG=log_path, NB_SCENE="settings")
    p = subprocess.Popen(["taskset", "-c", cpus, program], env=env, stderr=subprocess.DEVNULL)
    def click(x, y):
        wid = subprocess.run(["xdotool", "search", "--sync", "--name", "^Nimbrel$"], env=env, capture_output=True,
                             text=True, timeout=60).stdout.split()[0]
        subprocess.run(["xdotool", "mousemove", "--window", wid, str(x), str(y), "sleep", "0.3", "click", "1"], env=env, check=True,
                       timeout=60)
    try:
        click(*wait_log(log_path, lambda log: last_place(log, "nav-tools"), what="the Tools link"))
        time.sleep(2.0)  # the page scrolls to the section
        click(*wait_log(log_path, lambda log: (at := last_place(log, "normalize")) and 0 < at[1] < 900 and at, what="the Normalize all button"))
        wait_log(log_path, lambda log: "settings dialog Normalize all sounds?" in log, what="the dialog")
        time.sleep(0.5)  # the dialog's entrance
        before = open(log_path).read()
        # The dialog's confirm button, centred in a 1400 x 900 window.
        click(848, 503)
        cpu0, t0 = cpu_seconds(p.pid), time.monotonic()
        m = wait_log(log_path, lambda log: re.search(
            r"^frame (\d+): settings status \d (Normalized (\d+) sounds?\..*)$", log[len(before):], re.M), 600, "the outcome")
        wall, cpu = time.monotonic() - t0, cpu_seconds(p.pid) - cpu0
        return wall, cpu, int(m.group(3))
    finally:
        p.send_signal(signal.SIGTERM)
        try:
            p.wait(timeout=20)
        except subprocess.TimeoutExpired:
            p.kill()

x, display = start_xvfb()
try:
    results = {"console": [], "window": []}
    for run in range(runs):
        for name, how in (("console", lambda r: through_console(r)), ("window", lambda r: through_window(r, display))):
            wall, cpu, normalized = how(run)
            results[name].append((wall, cpu))
            print("  %-7s run %d: %.2f s, program %.2f processor-s (%.2f of a processor), %s normalized, load %s"
                  % (name, run + 1, wall, cpu, cpu / wall if wall > 0 else 0, normalized, load()), flush=True)
    med = {k: (statistics.median(w for w, _ in v), statistics.median(c for _, c in v)) for k, v in results.items()}
    for k in ("console", "window"):
        print("%-7s median %.2f s, %.2f processor-s" % (k, med[k][0], med[k][1]))
    print("window / console: %.2f (wall), extra processor-s of the window: %.2f (%.2f of a processor)"
          % (med["window"][0] / med["console"][0], med["window"][1] - med["console"][1],
             (med["window"][1] - med["console"][1]) / med["window"][0]))
finally:
    x.terminate()
    x.wait(timeout=20)
PY
