#!/usr/bin/env bash
# Frame time of the library page with 5,000 sounds, with the transport bar
# playing a real track and without it, under a virtual X server (Mesa's
# software renderer). The keystroke figure is bench/library_page_bench.cpp's.
# Usage: bench/library_page_bench.sh [build-dir] [runs]
set -euo pipefail
build="${1:-build}"
runs="${2:-3}"
program="$build/app/nimbrel"
[ -x "$program" ] || { echo "no program at $program" >&2; exit 1; }
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
export SDL_AUDIODRIVER=dummy
export NIMBREL_RELEASE_API_URL=https://127.0.0.1:9 NIMBREL_RELEASE_DOWNLOAD_URL=https://127.0.0.1:9

# One real track to play (the newest, so the "playing" scene takes it), then 5,000 seeded sounds.
ffmpeg -nostdin -v error -f lavfi -i "sine=frequency=440:duration=60" "$work/tone.mp3"
echo "{\"method\":\"POST\",\"path\":\"/api/import/paths\",\"body\":{\"paths\":[\"$work/tone.mp3\"]}}" |
  NIMBREL_HOME="$work/home" "$build/tests/nimbrel-request" >/dev/null
NIMBREL_BENCH_SEED="$work/home" "$build/bench/library_page_bench"

measure() {  # $1: label, $2: scene ("" for none), $3: view mode
  for i in $(seq 1 "$runs"); do
    log="$work/frames-$1-$i.log"
    printf '{"viewMode": "%s"}' "$3" > "$work/home/settings.json"
    NIMBREL_HOME="$work/home" NIMBREL_FRAME_LOG="$log" NB_SCENE="$2" NB_SCREENSHOT="$work/shot.png" \
      xvfb-run -a -s "-screen 0 1600x1000x24" "$program" >/dev/null 2>&1
    python3 - "$log" "$1" <<'PY'
import re, statistics, sys
log, label = sys.argv[1], sys.argv[2]
drawn = []; playing = False
for line in open(log):
    if re.match(r"frame \d+: transport sound=\d+ playing=1", line): playing = True
    m = re.match(r"frame (\d+): drawn in ([0-9.]+) ms", line)
    if m and 30 <= int(m.group(1)) <= 88: drawn.append(float(m.group(2)))
drawn.sort()
print(f"  {label:14s} frames 30-88: median {statistics.median(drawn):6.2f} ms, "
      f"p90 {drawn[int(len(drawn) * 0.9)]:6.2f} ms, max {drawn[-1]:6.2f} ms"
      + ("  (track playing)" if playing else ""))
PY
  done
}
echo "frame time, 5,000 sounds, 1400 x 900:"
measure grid-playing playing grid
measure grid-idle "" grid
measure list-playing playing list
