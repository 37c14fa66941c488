#!/usr/bin/env bash
# Frame time of the library's grid and list while they scroll, under a
# virtual X server (Mesa's software renderer), for 500 and 5,000 sounds
# seeded straight into a temporary library (200-point waveforms, tags, eight
# categories). The pointer wheel is turned by xdotool.
# Usage: bench/cards_bench.sh [build-dir] [runs] [wheel-notches]
set -euo pipefail
build="${1:-build}"
runs="${2:-2}"
notches="${3:-120}"
program="$build/app/nimbrel"
console="$build/tests/nimbrel-request"
[ -x "$program" ] || { echo "no program at $program" >&2; exit 1; }
[ -x "$console" ] || { echo "no request console at $console" >&2; exit 1; }
for tool in Xvfb xdotool sqlite3 python3; do
  command -v "$tool" >/dev/null || { echo "$tool is missing (scripts/install-deps.sh)" >&2; exit 1; }
done
work="$(mktemp -d)"
xvfb_pid=""
app_pid=""
cleanup() {
  [ -n "$app_pid" ] && kill "$app_pid" 2>/dev/null || true
  [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

# A display of our own.
display=""
for n in $(seq 90 140); do
  if [ ! -e "/tmp/.X$n-lock" ]; then display=":$n"; break; fi
done
[ -n "$display" ] || { echo "no free display" >&2; exit 1; }
Xvfb "$display" -screen 0 1600x1000x24 -nolisten tcp >/dev/null 2>&1 &
xvfb_pid=$!
for _ in $(seq 1 50); do xdotool -display "$display" getmouselocation >/dev/null 2>&1 && break; sleep 0.1; done

export SDL_AUDIODRIVER=dummy
export NIMBREL_RELEASE_API_URL=https://127.0.0.1:9 NIMBREL_RELEASE_DOWNLOAD_URL=https://127.0.0.1:9

seed() {
  local home="$1" count="$2"
  echo '{"method":"GET","path":"/api/sounds?limit=1"}' | NIMBREL_HOME="$home" "$console" >/dev/null
  sqlite3 "$home/data/nimbrel.db" <<SQL
WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < $count),
               k(j) AS (SELECT 0 UNION ALL SELECT j + 1 FROM k WHERE j < 199)
INSERT INTO sounds (name, filename, filepath, category, tags, duration, file_size, waveform_data)
SELECT 'Sound ' || i || ' ' || substr('Heavy Soft  CloseDeep ', 1 + (i % 4) * 5, 5) || ' Whoosh',
       'sound-' || i || '.mp3', '$home/sfx-library/sound-' || i || '.mp3',
       CASE i % 8 WHEN 0 THEN 'Ambience' WHEN 1 THEN 'Foley' WHEN 2 THEN 'Transitions' WHEN 3 THEN 'Cinematic'
                  WHEN 4 THEN 'UI / Digital' WHEN 5 THEN 'Musical' WHEN 6 THEN 'Realistic' ELSE 'Vocals' END,
       '["tag' || (i % 5) || '","loud","outdoor"]', 0.5 + (i % 40) / 4.0, 10000,
       (SELECT json_group_array(((i * 37 + j * 53) % 97) / 100.0) FROM k)
FROM n;
SQL
}

measure() {
  local mode="$1" count="$2" run="$3"
  local home="$work/home-$count"
  local log="$work/frames-$mode-$count-$run.log"
  printf '{"viewMode": "%s"}' "$mode" >"$home/settings.json"
  DISPLAY="$display" NIMBREL_HOME="$home" NIMBREL_FRAME_LOG="$log" "$program" >/dev/null 2>&1 &
  app_pid=$!
  # The list is in once cards or rows are reported; then the entrance settles.
  for _ in $(seq 1 300); do grep -q -E ': (card|row) ' "$log" 2>/dev/null && break; sleep 0.1; done
  sleep 1.5
  # Processor time of the whole program (its renderer's threads too) over the
  # scroll: steadier than frame times on a busy machine.
  local from ticks_from
  from=$(grep -c . "$log")
  ticks_from=$(awk '{print $14 + $15}' "/proc/$app_pid/stat")
  DISPLAY="$display" xdotool mousemove 900 500 click --repeat "$notches" --delay 25 5
  sleep 0.5
  local to ticks_to
  to=$(grep -c . "$log")
  ticks_to=$(awk '{print $14 + $15}' "/proc/$app_pid/stat")
  kill "$app_pid" 2>/dev/null || true
  wait "$app_pid" 2>/dev/null || true
  app_pid=""
  python3 - "$log" "$from" "$to" "$mode" "$count" "$((ticks_to - ticks_from))" "$(getconf CLK_TCK)" <<'PY'
import re, statistics, sys
log, start, end, mode, count = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), sys.argv[4], sys.argv[5]
cpu_ms = int(sys.argv[6]) * 1000.0 / int(sys.argv[7])
lines = open(log).read().splitlines()[start:end]
drawn, last_index = [], 0
for line in lines:
    m = re.match(r"frame \d+: drawn in ([0-9.]+) ms", line)
    if m: drawn.append(float(m.group(1)))
    m = re.match(r"frame \d+: (?:card|row) \d+ (\d+) ", line)
    if m: last_index = max(last_index, int(m.group(1)))
if not drawn:
    print(f"  {mode:>4} {count:>5} sounds: no frames while scrolling"); sys.exit(0)
drawn.sort()
p95 = drawn[max(0, int(len(drawn) * 0.95) - 1)]
print(f"  {mode:>4} {count:>5} sounds: median {statistics.median(drawn):6.2f} ms, p95 {p95:6.2f} ms, "
      f"max {max(drawn):6.2f} ms over {len(drawn)} frames, scrolled to sound {last_index}; "
      f"processor {cpu_ms / len(drawn):5.1f} ms a frame")
PY
}

for count in 500 5000; do
  mkdir -p "$work/home-$count"
  seed "$work/home-$count" "$count"
done
echo "frame time while the wheel scrolls ($notches notches), 1400 x 900:"
for mode in grid list; do
  for count in 500 5000; do
    for run in $(seq 1 "$runs"); do measure "$mode" "$count" "$run"; done
  done
done
