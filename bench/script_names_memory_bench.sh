#!/usr/bin/env bash
# Resident memory of the program with a library of Korean, Japanese, Chinese
# and Arabic names against the same library with Latin names, under a virtual
# X server (Mesa's software renderer): once the list shows every name's glyphs,
# the most while characters new to the font atlas are typed into the search
# box one by one (CJK ones in the CJK library, Latin ones in the other), at the
# end, and the high-water mark of the whole run (VmRSS and VmHWM from /proc,
# read every 20 ms). Beside them the longest frame after the first (no frame
# should wait for glyphs), how many whole atlases were built on the worker and
# how many frames were drawn meanwhile, and the machine's load.
# Names are stored decomposed (NFKD), as imports store them.
# Usage: bench/script_names_memory_bench.sh [build-dir] [runs] [sounds] [view: cards|list]
set -euo pipefail
build="${1:-build}"
runs="${2:-3}"
count="${3:-300}"
view="${4:-cards}"
program="$build/app/nimbrel"
[ -x "$program" ] || { echo "no program at $program" >&2; exit 1; }
for tool in Xvfb sqlite3 python3; do
  command -v "$tool" >/dev/null || { echo "$tool is missing (scripts/install-deps.sh)" >&2; exit 1; }
done
work="$(mktemp -d)"
xvfb_pid=""
cleanup() {
  if [ -n "$xvfb_pid" ]; then kill "$xvfb_pid" 2>/dev/null || true; wait "$xvfb_pid" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT
export SDL_AUDIODRIVER=dummy
export NIMBREL_RELEASE_API_URL=https://127.0.0.1:9 NIMBREL_RELEASE_DOWNLOAD_URL=https://127.0.0.1:9

# One X server for every run, ended by its own id.
Xvfb -displayfd 3 -screen 0 1600x1000x24 -nolisten tcp 3>"$work/display" >/dev/null 2>&1 &
xvfb_pid=$!
for _ in $(seq 1 200); do [ -s "$work/display" ] && break; sleep 0.1; done
[ -s "$work/display" ] || { echo "Xvfb did not start" >&2; exit 1; }
export DISPLAY=":$(head -n1 "$work/display")"

# Starts the program with `script`, samples its memory until it ends; prints
# "<peak-rss-kb> <hwm-kb> <last-rss-kb>" and keeps every sample in $work/rss.
run_program() {
  local home="$1" log="$2" script="$3"
  NIMBREL_HOME="$home" NIMBREL_FRAME_LOG="$log" NB_SCRIPT="$script" "$program" >/dev/null 2>&1 &
  local pid=$!
  python3 - "$pid" "$work/rss" <<'PY'
import sys, time
pid, out = sys.argv[1], sys.argv[2]
samples = []
while True:
    try:
        status = open(f"/proc/{pid}/status").read()
    except OSError:
        break
    fields = dict(l.split(":", 1) for l in status.splitlines() if ":" in l)
    if "VmRSS" not in fields:  # a zombie: the program has ended
        break
    rss = int(fields["VmRSS"].split()[0]); hwm = int(fields["VmHWM"].split()[0])
    samples.append((time.time() * 1000.0, rss, hwm))
    time.sleep(0.02)
with open(out, "w") as f:
    for t, rss, hwm in samples:
        f.write(f"{t:.1f} {rss} {hwm}\n")
PY
  wait "$pid" || true
}

seed() {
  local home="$1" script="$2"
  mkdir -p "$home"
  # A short first run makes the empty library.
  run_program "$home" "$work/seed.log" "wait 2"
  printf '{"viewMode": "%s"}\n' "$view" >"$home/settings.json"
  local scripts="$script"
  [ "$script" = latin ] || scripts=cjk-arabic
  python3 "$(dirname "$0")/script_names_seed.py" "$home" "$count" "$scripts" >"$work/seed.sql"
  sqlite3 "$home/data/nimbrel.db" <"$work/seed.sql"
}

measure() {
  local script="$1" run="$2"
  local home="$work/home-$script" log="$work/frames-$script-$run.log"
  # Characters in no name of either library, one keystroke each; every CJK
  # one is new to the atlas.
  local typed
  if [ "$script" = latin ]; then typed="q x z j k"; else typed="鐘 鼓 笛 琴 鈴"; fi
  local steps="wait 60; shot $work/before.png; click @library-search"
  for ch in $typed; do steps+="; type $ch; wait 25"; done
  steps+="; shot $work/after.png; wait 10"
  run_program "$home" "$log" "$steps"
  python3 - "$log" "$work/rss" "$script" <<'PY'
import re, sys
log, rss, script = sys.argv[1], sys.argv[2], sys.argv[3]
opened = None; times = {}; drawn = {}; shots = []; shooting = set(); catching = 0; building = False; builds = 0
for line in open(log, encoding="utf-8", errors="replace"):
    m = re.match(r"log opened epoch_ms=(\d+)", line)
    if m: opened = int(m.group(1))
    m = re.match(r"frame (\d+) t=([0-9.]+)", line)
    if m: times[int(m.group(1))] = float(m.group(2))
    m = re.match(r"frame (\d+): drawn in ([0-9.]+) ms", line)
    if m:
        drawn[int(m.group(1))] = float(m.group(2))
        if building: catching += 1
    m = re.match(r"frame (\d+): fonts building", line)
    if m: building = True; builds += 1
    m = re.match(r"frame (\d+): fonts extra=", line)
    if m: building = False
    m = re.match(r"frame (\d+): shot done", line)
    if m: shots.append(int(m.group(1)))
    m = re.match(r"frame (\d+): step shot", line)
    if m: shooting.add(int(m.group(1)))
samples = [tuple(float(x) for x in l.split()) for l in open(rss)]
if len(shots) < 2 or not samples:
    print(f"  {script:>5}: the script did not finish"); sys.exit(0)
# Frame times count from the log's opening; the samples are wall-clock times.
def at(frame): return opened + times[frame]
before = [r for t, r, h in samples if t <= at(shots[0])]
typing = [r for t, r, h in samples if at(shots[0]) < t <= at(shots[1])]
mb = lambda kb: kb / 1024.0
# The frames that write a screenshot take longer by themselves.
longest = max(v for f, v in drawn.items() if f > 0 and f not in shooting)
print(f"  {script:>5}: list shown {mb(before[-1]):6.1f} MB, most while typing {mb(max(typing or before)):6.1f} MB, "
      f"end {mb(samples[-1][1]):6.1f} MB, high-water {mb(samples[-1][2]):6.1f} MB; "
      f"longest frame after the first {longest:6.1f} ms; atlases built on the worker {builds}, "
      f"frames drawn meanwhile {catching}")
PY
}

for script in latin cjk; do seed "$work/home-$script" "$script"; done
echo "resident memory with $count sounds ($view):"
for run in $(seq 1 "$runs"); do
  for script in latin cjk; do
    echo "  ($(uptime | sed 's/.*load/load/'))"
    measure "$script" "$run"
  done
done
