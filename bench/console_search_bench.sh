#!/usr/bin/env bash
# The first searches of a fresh process, through the request console
# (tests/nimbrel-request), on a library of 1,000,000 seeded sounds: each run
# starts the console, waits until it answers a line that is no request (the
# library is open then), waits the given seconds more, then asks for every
# keystroke of the word as the window's search box does (a 5,000-sound page
# in the default order), each once the answer before it is in. Prints the
# ms from writing each request to reading its answer (the answer's 5 MB
# through the pipe included), and the one-minute load beside each run. The
# system's file cache stays warm.
#
# Usage: bench/console_search_bench.sh [build-dir] [runs] [wait-seconds] [word...]
# The library is the window benchmark's (bench/window_search_bench.sh
# seeds it): NIMBREL_BENCH_KEEP (default /tmp/nimbrel-bench-keep), in
# "<shape>-1000000" for NIMBREL_BENCH_SHAPE (default "seeded").
set -euo pipefail
build="${1:-build}"
runs="${2:-3}"
wait_s="${3:-0}"
shift $(( $# < 3 ? $# : 3 ))
words=("$@")
[ ${#words[@]} -gt 0 ] || words=("rain" "door" "ü")
console="$build/tests/nimbrel-request"
[ -x "$console" ] || { echo "no console at $console" >&2; exit 1; }
keep="${NIMBREL_BENCH_KEEP:-/tmp/nimbrel-bench-keep}"
home="$keep/${NIMBREL_BENCH_SHAPE:-seeded}-1000000"
[ -f "$home/data/nimbrel.db" ] || { echo "no library at $home: seed it with bench/window_search_bench.sh" >&2; exit 1; }

for word in "${words[@]}"; do
  for i in $(seq 1 "$runs"); do
    NIMBREL_HOME="$home" python3 - "$console" "$word" "$wait_s" <<'PY'
import json, os, subprocess, sys, time, urllib.parse
console, word, wait_s = sys.argv[1], sys.argv[2], float(sys.argv[3])
load = open("/proc/loadavg").read().split()[0]
p = subprocess.Popen([console], stdin=subprocess.PIPE, stdout=subprocess.PIPE)
def send(line):
    t = time.monotonic()
    p.stdin.write((json.dumps(line) + "\n").encode())
    p.stdin.flush()
    answer = p.stdout.readline()
    ms = (time.monotonic() - t) * 1000  # before the answer is taken apart here
    return ms, json.loads(answer)
def ask(path):
    return send({"method": "GET", "path": path})
try:
    started = time.monotonic()
    # Answered with an error once the console reads its lines; as no request,
    # it leaves the console's readying for the first search running.
    send({})
    start_ms = (time.monotonic() - started) * 1000
    time.sleep(wait_s)
    keys = []
    text = ""
    for ch in word:
        text += ch
        if ch == " ":
            continue
        query = urllib.parse.urlencode({"search": text, "sort": "date_desc", "limit": "5000"})
        ms, answer = ask("/api/sounds?" + query)
        total = answer.get("body", {}).get("total", "?") if answer.get("status") == 200 else "status %s" % answer.get("status")
        keys.append("%.0f (%s)" % (ms, total))
    print('  "%s" load %s, start %.0f ms, wait %g s: keystrokes (ms, total): %s'
          % (word, load, start_ms, wait_s, " / ".join(keys)))
finally:
    p.stdin.close()
    p.wait(timeout=120)
PY
  done
done
