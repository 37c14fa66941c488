#!/usr/bin/env bash
# Starts Nimbrel from a build folder. Without a display (no $DISPLAY) it runs
# the window once in a virtual X server, photographs it and says where the
# picture is.
set -euo pipefail
build="${1:-build}"
program="$build/app/nimbrel"
if [ ! -x "$program" ]; then
  echo "No program at $program: build it first (make build)." >&2
  exit 1
fi
if [ -n "${DISPLAY:-}" ]; then
  exec "$program"
fi
shot="${NB_SCREENSHOT:-$PWD/nimbrel-screenshot.png}"
echo "No display (\$DISPLAY is empty): running Nimbrel in a virtual X server (xvfb-run) for one screenshot."
NB_SCREENSHOT="$shot" xvfb-run -a -s "-screen 0 1600x1000x24" "$program"
echo "Screenshot of the window: $shot"
