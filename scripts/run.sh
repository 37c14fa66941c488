#!/usr/bin/env bash
# Starts Nimbrel from a build folder. Until the window exists this opens the
# library through the request console and prints where it lives.
set -euo pipefail
build="${1:-build}"
if [ -x "$build/app/nimbrel" ]; then
  exec "$build/app/nimbrel"
fi
root="${NIMBREL_HOME:-$HOME/Nimbrel}"
echo '{"method":"GET","path":"/api/categories"}' | "$build/tests/nimbrel-request"
echo "Nimbrel's library lives in $root"
