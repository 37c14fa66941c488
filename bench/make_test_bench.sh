#!/usr/bin/env bash
# The wall and processor time (user + system, children included) of each step
# of `make test` in a clean copy of the committed tree, without ccache: the
# three builds, then the one pass over all their tests, with the load average
# beside each. A pass over one tree (pass, pass-asan, pass-tsan) can be named
# instead.
# Pin it to fewer cores with taskset: the Makefile takes its parallelism from
# nproc, which follows the pinning.
# Usage: bench/make_test_bench.sh [steps...]   (default: every step)
#        taskset -c 0,1 bench/make_test_bench.sh
# NIMBREL_BENCH_KEEP=1 keeps the copy (its logs and the tests' times) and names it.
set -euo pipefail
steps=("$@")
[ ${#steps[@]} -gt 0 ] || steps=(build build-asan build-tsan passes)
top="$(cd "$(dirname "$0")/.." && pwd)"
work="$(mktemp -d)"
if [ "${NIMBREL_BENCH_KEEP:-0}" = 1 ]; then
  echo "copy kept in $work"
else
  trap 'rm -rf "$work"' EXIT
fi
git -C "$top" archive HEAD | tar -x -C "$work"
export CCACHE_DISABLE=1
echo "cores $(nproc), commit $(git -C "$top" rev-parse --short HEAD)"
total_start=$(date +%s)
status=0
for step in "${steps[@]}"; do
  before="$(cut -d' ' -f1-3 /proc/loadavg)"
  if ! /usr/bin/time -o "$work/.time" -f "%e %U %S" make -C "$work" --no-print-directory "$step" \
      >"$work/.log-$step" 2>&1; then
    status=1
    echo "$step failed; its last lines:" >&2
    tail -20 "$work/.log-$step" >&2
  fi
  # time puts a line about a failed exit before its own.
  read -r wall user sys < <(tail -1 "$work/.time")
  printf '%-11s wall %7.1f s  cpu %8.1f s  load before %s, after %s\n' "$step" "$wall" \
    "$(awk -v u="$user" -v s="$sys" 'BEGIN { print u + s }')" "$before" "$(cut -d' ' -f1-3 /proc/loadavg)"
done
echo "total wall $(($(date +%s) - total_start)) s"
exit $status
