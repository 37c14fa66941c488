#!/usr/bin/env bash
# The processor time of the whole idle program (every thread, the software
# renderer's too) at 1400 x 900 under a virtual X server with Mesa's software
# renderer and a library of 8 sounds, for five looks: the default one, the
# "Sunset Tape" look (animated background) with motion off, the same look
# with its scene running, and the default and the aurora scenes running. Each run
# waits for the start to settle, then counts CPU time (not wall time) and
# frames over the idle span, and how many of those frames repeated the one on
# show or painted the backdrop alone.
# Usage: bench/idle_bench.sh [build-dir] [runs] [idle-seconds] [settle-seconds]
set -euo pipefail
build="${1:-build}"
runs="${2:-3}"
span="${3:-8}"
settle="${4:-2}"
program="$build/app/nimbrel"
console="$build/tests/nimbrel-request"
[ -x "$program" ] || { echo "no program at $program" >&2; exit 1; }
[ -x "$console" ] || { echo "no request console at $console" >&2; exit 1; }
for tool in Xvfb sqlite3 python3; do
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

display=""
for n in $(seq 141 190); do
  if [ ! -e "/tmp/.X$n-lock" ]; then display=":$n"; break; fi
done
[ -n "$display" ] || { echo "no free display" >&2; exit 1; }
Xvfb "$display" -screen 0 1600x1000x24 -nolisten tcp >/dev/null 2>&1 &
xvfb_pid=$!
sleep 1
export SDL_AUDIODRIVER=dummy
export NIMBREL_RELEASE_API_URL=https://127.0.0.1:9 NIMBREL_RELEASE_DOWNLOAD_URL=https://127.0.0.1:9

home="$work/home"
mkdir -p "$home"
echo '{"method":"GET","path":"/api/sounds?limit=1"}' | NIMBREL_HOME="$home" "$console" >/dev/null
sqlite3 "$home/data/nimbrel.db" <<SQL
WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 8),
               k(j) AS (SELECT 0 UNION ALL SELECT j + 1 FROM k WHERE j < 199)
INSERT INTO sounds (name, filename, filepath, category, tags, duration, file_size, waveform_data)
SELECT 'Sound ' || i || ' Whoosh', 'sound-' || i || '.mp3', '$home/sfx-library/sound-' || i || '.mp3',
       CASE i % 4 WHEN 0 THEN 'Ambience' WHEN 1 THEN 'Foley' WHEN 2 THEN 'Transitions' ELSE 'Cinematic' END,
       '["tag' || (i % 5) || '"]', 0.5 + i / 4.0, 10000,
       (SELECT json_group_array(((i * 37 + j * 53) % 97) / 100.0) FROM k)
FROM n;
SQL

sunset() {  # the "Sunset Tape" look, motion as given
  printf '{"accentColor": "#FF9F0A", "accentSecondary": "#FF375F", "themeGradient": "%s", "cardArt": "accent",
  "waveformStyle": "mirror", "fontFamily": "rounded", "cornerRadius": 150, "accentGlow": 60,
  "animatedBackground": true, "bgAnimationStyle": "horizon", "bgTexture": "grain", "animationSpeed": "%s"}' \
    "linear-gradient(135deg, #0a0a0a 0%, #1a0d1a 30%, #2d1127 60%, #1a0a05 100%)" "$1"
}

measure() {  # name, settings
  local log="$work/frames.log"
  printf '%s' "$2" >"$home/settings.json"
  rm -f "$log"
  DISPLAY="$display" NB_BACKDROP_LAYER="${BACKDROP_LAYER:-}" NIMBREL_HOME="$home" NIMBREL_FRAME_LOG="$log" "$program" >/dev/null 2>&1 &
  app_pid=$!
  for _ in $(seq 1 300); do grep -q -E ': (card|row) ' "$log" 2>/dev/null && break; sleep 0.1; done
  sleep "$settle"
  local tick t1 t2 f1 f2 s1 s2 a1 a2
  tick=$(getconf CLK_TCK)
  t1=$(awk '{print $14 + $15}' "/proc/$app_pid/stat")
  f1=$(grep -c ": drawn in" "$log")
  s1=$(grep -c ": drawn in.*unchanged" "$log" || true)
  a1=$(grep -c ": drawn in.*backdrop alone" "$log" || true)
  sleep "$span"
  t2=$(awk '{print $14 + $15}' "/proc/$app_pid/stat")
  f2=$(grep -c ": drawn in" "$log")
  s2=$(grep -c ": drawn in.*unchanged" "$log" || true)
  a2=$(grep -c ": drawn in.*backdrop alone" "$log" || true)
  kill "$app_pid" 2>/dev/null || true
  wait "$app_pid" 2>/dev/null || true
  app_pid=""
  python3 -c "print(f'  {\"$1\":34s} {($t2-$t1)/$tick/$span*100:6.1f} % of one core, {($f2-$f1)/$span:5.1f} frames a second, {($s2-$s1)/$span:5.1f} of them unchanged, {($a2-$a1)/$span:5.1f} the backdrop alone')"
}

echo "idle window, 1400 x 900, 8 sounds, ${span} s after a ${settle} s settle ($(uptime | sed 's/.*load/load/')):"
for run in $(seq 1 "$runs"); do
  measure "default look" '{}'
  measure "Sunset Tape, motion off" "$(sunset off)"
  measure "Sunset Tape, scene running" "$(sunset normal)"
  # The default scene's ribbons and the aurora's curtains sweep the whole
  # window: every tile changes a little in every frame.
  measure "default scene running" '{"animatedBackground": true, "animationSpeed": "normal"}'
  measure "aurora scene running" '{"animatedBackground": true, "animationSpeed": "normal", "bgAnimationStyle": "aurora"}'
done
