#!/usr/bin/env bash
# Frame time of the look kit's gallery under a virtual X server (Mesa's
# software renderer): every section on one page, with and without effect
# particles held at their cap of 600.
# Usage: bench/gallery_bench.sh [build-dir] [runs]
set -euo pipefail
build="${1:-build}"
runs="${2:-3}"
program="$build/tests/window/gallery/nimbrel_gallery"
[ -x "$program" ] || { echo "no gallery at $program" >&2; exit 1; }
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

measure() {
  local label="$1" particles="$2"
  for i in $(seq 1 "$runs"); do
    local log="$work/frames-$label-$i.log"
    NB_GALLERY=all NB_GALLERY_PARTICLES="$particles" NIMBREL_FRAME_LOG="$log" NB_SCREENSHOT="$work/shot-$i.png" \
      timeout 120 xvfb-run -a -s "-screen 0 1600x1000x24" "$program" >/dev/null 2>&1
    python3 - "$log" "$label" <<'PY'
import re, statistics, sys
log, label = sys.argv[1], sys.argv[2]
drawn, live = [], None
for line in open(log):
    m = re.match(r"frame (\d+): drawn in ([0-9.]+) ms", line)
    # Frames 30 to 88: the fonts are built and the particles have reached their cap (89 takes the screenshot).
    if m and 30 <= int(m.group(1)) <= 88: drawn.append(float(m.group(2)))
    m = re.match(r"frame \d+: probe particles-live ([0-9.]+),", line)
    if m: live = int(float(m.group(1)))
drawn.sort()
p95 = drawn[int(len(drawn) * 0.95) - 1]
extra = f", {live} particles alive at the end" if live is not None else ""
print(f"  {label:>16}: median {statistics.median(drawn):6.2f} ms, p95 {p95:6.2f} ms, max {max(drawn):6.2f} ms "
      f"over {len(drawn)} frames{extra}")
PY
  done
}

echo "gallery page \"all\" at 1400 x 900, frames 30-88:"
measure "no particles" ""
measure "600 particles" "cap"
