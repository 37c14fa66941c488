#!/usr/bin/env bash
# Window figures under a virtual X server (Mesa's software renderer):
#   start to first frame with an empty library, the time to draw a frame in
#   which nothing moves, and the CPU the window uses while idle.
# Usage: bench/window_bench.sh [build-dir] [runs]
set -euo pipefail
build="${1:-build}"
runs="${2:-5}"
program="$build/app/nimbrel"
[ -x "$program" ] || { echo "no program at $program" >&2; exit 1; }
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
export SDL_AUDIODRIVER=dummy
# The tools updater must not wait on the network during the figures.
export NIMBREL_RELEASE_API_URL=https://127.0.0.1:9 NIMBREL_RELEASE_DOWNLOAD_URL=https://127.0.0.1:9

now_ms() { date +%s%3N; }

echo "start to first frame (empty library), idle frame time:"
for i in $(seq 1 "$runs"); do
  home="$work/home-$i"
  log="$work/frames-$i.log"
  start=$(now_ms)
  NIMBREL_HOME="$home" NIMBREL_FRAME_LOG="$log" NB_SCREENSHOT="$work/shot-$i.png" \
    xvfb-run -a -s "-screen 0 1600x1000x24" "$program" >/dev/null 2>&1
  python3 - "$log" "$start" <<'PY'
import re, statistics, sys
log, start = sys.argv[1], int(sys.argv[2])
opened = None; first = None; drawn = []
for line in open(log):
    m = re.match(r"log opened epoch_ms=(\d+)", line)
    if m: opened = int(m.group(1))
    m = re.match(r"frame 0 t=([0-9.]+)", line)
    if m and first is None: first = float(m.group(1))
    m = re.match(r"frame (\d+): drawn in ([0-9.]+) ms", line)
    if m and int(m.group(1)) == 0: first += float(m.group(2))
    # Frames 10 to 88 draw a window in which nothing moves (89 also writes the screenshot).
    if m and 10 <= int(m.group(1)) <= 88: drawn.append(float(m.group(2)))
print(f"  start to first frame drawn: {opened + first - start:7.1f} ms (window, fonts and first frame: "
      f"{first:6.1f} ms; the rest is the X server and process start); "
      f"idle frame: median {statistics.median(drawn):5.2f} ms, max {max(drawn):5.2f} ms")
PY
done

echo "CPU while idle (3 s after a 1.5 s settle):"
home="$work/home-idle"
NIMBREL_HOME="$home" xvfb-run -a -s "-screen 0 1600x1000x24" "$program" >/dev/null 2>&1 &
runner=$!
sleep 1.5
pid=$(pgrep -n -f "^$program\$" || true)
if [ -n "$pid" ]; then
  tick=$(getconf CLK_TCK)
  read -r u1 s1 < <(awk '{print $14, $15}' "/proc/$pid/stat")
  sleep 3
  read -r u2 s2 < <(awk '{print $14, $15}' "/proc/$pid/stat")
  python3 -c "print(f'  {(($u2+$s2)-($u1+$s1))/$tick/3*100:.2f} % of one core')"
  kill "$pid"
fi
wait "$runner" || true
