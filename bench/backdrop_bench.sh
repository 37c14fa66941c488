#!/usr/bin/env bash
# Backdrop figures under a virtual X server (Mesa's software renderer), with
# the animated background on and motion on:
#   the time to draw a frame of the empty window for each scene style, and
#   the CPU and frame rate of the idle window while the backdrop animates.
# Usage: bench/backdrop_bench.sh [build-dir] [idle-only]
set -euo pipefail
build="${1:-build}"
program="$build/app/nimbrel"
[ -x "$program" ] || { echo "no program at $program" >&2; exit 1; }
work="$(mktemp -d)"
Xvfb :97 -screen 0 1600x1000x24 -nolisten tcp >/dev/null 2>&1 &
xvfb=$!
trap 'kill "$xvfb" 2>/dev/null; rm -rf "$work"' EXIT
sleep 1
export DISPLAY=:97 SDL_AUDIODRIVER=dummy
# The tools updater must not wait on the network during the figures.
export NIMBREL_RELEASE_API_URL=https://127.0.0.1:9 NIMBREL_RELEASE_DOWNLOAD_URL=https://127.0.0.1:9

settings() {  # style, texture
  printf '{"animatedBackground": true, "bgAnimationStyle": "%s", "bgTexture": "%s", "themeGradient": "%s"}' \
    "$1" "$2" "linear-gradient(135deg, #0a0a0a 0%, #0d1117 30%, #0a192f 60%, #112240 100%)"
}

if [ "${2:-}" != idle-only ]; then
echo "frame time of the empty window, scene animating (frames 10 to 88 of a screenshot run):"
for style in studio waves orbit aurora horizon spectrum none; do
  for texture in grid grain; do
    home="$work/home-$style-$texture"
    mkdir -p "$home"
    if [ "$style" = none ]; then echo '{}' > "$home/settings.json"; else settings "$style" "$texture" > "$home/settings.json"; fi
    log="$work/frames-$style-$texture.log"
    NIMBREL_HOME="$home" NIMBREL_FRAME_LOG="$log" NB_SCREENSHOT="$work/shot.png" timeout 120 "$program" >/dev/null 2>&1
    python3 - "$log" "$style" "$texture" <<'PY'
import re, statistics, sys
drawn = []
for line in open(sys.argv[1]):
    m = re.match(r"frame (\d+): drawn in ([0-9.]+) ms", line)
    if m and 10 <= int(m.group(1)) <= 88: drawn.append(float(m.group(2)))
name = "backdrop off" if sys.argv[2] == "none" else f"{sys.argv[2]:8s} + {sys.argv[3]:5s}"
print(f"  {name:18s} median {statistics.median(drawn):6.2f} ms, max {max(drawn):6.2f} ms")
PY
    [ "$style" = none ] && break
  done
done

fi

echo "idle window with the backdrop animating (studio, grid), 4 s after a 2 s settle:"
home="$work/home-idle"
mkdir -p "$home"
settings studio grid > "$home/settings.json"
log="$work/frames-idle.log"
NIMBREL_HOME="$home" NIMBREL_FRAME_LOG="$log" "$program" >/dev/null 2>&1 &
pid=$!
frames() { if [ -f "$log" ]; then grep -c " t=" "$log"; else echo 0; fi; }
# Settled: the start frames are drawn, then two more seconds.
for _ in $(seq 1 300); do [ "$(frames)" -ge 2 ] && break; sleep 0.1; done
sleep 2
tick=$(getconf CLK_TCK)
read -r u1 s1 < <(awk '{print $14, $15}' "/proc/$pid/stat")
f1=$(frames)
sleep 4
read -r u2 s2 < <(awk '{print $14, $15}' "/proc/$pid/stat")
f2=$(frames)
kill "$pid"
wait "$pid" || true
python3 -c "print(f'  {(($u2+$s2)-($u1+$s1))/$tick/4*100:.1f} % of one core, {($f2-$f1)/4:.1f} frames a second')"
