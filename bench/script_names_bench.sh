#!/usr/bin/env bash
# Start-up with a library of Korean, Japanese and Chinese names against the
# same library with Latin names, under a virtual X server (Mesa's software
# renderer): from the log's opening, the first frame, the first frame with the
# list and the frame that shows the list with every name's glyphs; the
# longest frame after the first until then (glyphs are placed a few at a time
# and whole atlases are built on a worker, so no frame should wait for them),
# the worker's builds, and the program's processor time
# (user + system) over the whole run, with the machine's load beside it.
# Names are stored decomposed (NFKD), as imports store them.
# Usage: bench/script_names_bench.sh [build-dir] [runs] [sounds]
set -euo pipefail
build="${1:-build}"
runs="${2:-3}"
count="${3:-3000}"
program="$build/app/nimbrel"
[ -x "$program" ] || { echo "no program at $program" >&2; exit 1; }
for tool in xvfb-run sqlite3 python3; do
  command -v "$tool" >/dev/null || { echo "$tool is missing (scripts/install-deps.sh)" >&2; exit 1; }
done
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
export SDL_AUDIODRIVER=dummy
export NIMBREL_RELEASE_API_URL=https://127.0.0.1:9 NIMBREL_RELEASE_DOWNLOAD_URL=https://127.0.0.1:9

seed() {
  local home="$1" script="$2"
  mkdir -p "$home"
  # A short first run makes the empty library.
  NIMBREL_HOME="$home" NB_SCRIPT="wait 2" xvfb-run -a -s "-screen 0 1600x1000x24" "$program" >/dev/null 2>&1
  python3 "$(dirname "$0")/script_names_seed.py" "$home" "$count" "$script" >"$work/seed.sql"
  sqlite3 "$home/data/nimbrel.db" <"$work/seed.sql"
}

measure() {
  local script="$1" run="$2"
  local home="$work/home-$script" log="$work/frames-$script-$run.log"
  # The shot waits until every character asked for is in the atlas; the
  # processor time is the program's own (with Mesa's renderer threads), not
  # the X server's.
  NIMBREL_HOME="$home" NIMBREL_FRAME_LOG="$log" NB_SCRIPT="wait 60; shot $work/shot.png; wait 2" \
    xvfb-run -a -s "-screen 0 1600x1000x24" \
    /usr/bin/time -f "%U %S %e" -o "$work/time-$script-$run" "$program" >/dev/null 2>&1
  python3 - "$log" "$script" "$(cat "$work/time-$script-$run")" <<'PY'
import re, sys
log, script, cpu = sys.argv[1], sys.argv[2], sys.argv[3].split()
times = {}; drawn = {}; swaps = []; listed = None; worker = []
for line in open(log):
    m = re.match(r"frame (\d+) t=([0-9.]+)", line)
    if m: times[int(m.group(1))] = float(m.group(2))
    m = re.match(r"frame (\d+): drawn in ([0-9.]+) ms", line)
    if m: drawn[int(m.group(1))] = float(m.group(2))
    # A new atlas, or glyphs placed in the one on show.
    m = re.match(r"frame (\d+): (?:glyphs placed, )?fonts extra=", line)
    if m: swaps.append(int(m.group(1)))
    m = re.match(r"frame (\d+): fonts built beside the frames in ([0-9.]+) ms, processor ([0-9.]+) ms", line)
    if m: worker.append((float(m.group(2)), float(m.group(3))))
    m = re.match(r"frame (\d+): (?:card|row) ", line)
    if m and listed is None: listed = int(m.group(1))
if listed is None or 0 not in times:
    print(f"  {script:>5}: no list drawn"); sys.exit(0)
def end(f): return times[f] + drawn.get(f, 0.0)
# The list with its glyphs: the frame that brought in the last atlas or
# glyphs, or the list's own frame when none came after it.
ready = max([listed] + [f for f in swaps if f >= listed - 1])
# The first frame builds the start's atlas by itself; every later one should be quick.
later = [drawn[f] for f in drawn if 0 < f <= ready]
longest = max(later) if later else 0.0
print(f"  {script:>5}: first frame {end(0):6.1f} ms, first list {end(listed):6.1f} ms, list with its glyphs "
      f"{end(ready):7.1f} ms (frame {ready}); longest later frame until then {longest:6.1f} ms; "
      f"atlas builds on the worker {len(worker)}: {sum(w for w, _ in worker):6.1f} ms wall, "
      f"{sum(c for _, c in worker):6.1f} ms processor; "
      f"program processor {float(cpu[0]) + float(cpu[1]):5.2f} s (user {cpu[0]}, system {cpu[1]}), wall {cpu[2]} s")
PY
}

for script in latin cjk; do seed "$work/home-$script" "$script"; done
echo "start-up with $count sounds:"
for run in $(seq 1 "$runs"); do
  for script in latin cjk; do
    echo "  ($(uptime | sed 's/.*load/load/'))"
    measure "$script" "$run"
  done
done
