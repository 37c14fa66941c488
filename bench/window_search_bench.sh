#!/usr/bin/env bash
# The search box as a user meets it, in the program's own window under a
# virtual X server (Mesa's software renderer), on a library of 1,000,000
# seeded sounds: from the frame that sends a keystroke's list to the frame
# that takes it ("sound list N taken" in the frame log), and to the end of
# that frame (the list drawn, as the user sees it), for every keystroke of
# each word, the first after start included, and the first list after the
# window's first frame. Each run is a fresh start of the program; the
# system's file cache stays warm, unless NIMBREL_BENCH_COLD=1 drops the
# library file from it before each run (as after a restart, or after a large
# build has pushed it out). Prints the one-minute load beside each run, and
# the processor time (user and system) of the whole run.
#
# NIMBREL_BENCH_BEFORE: script steps run before the search box is clicked,
# such as a write to the library ("key ArrowDown; key f; wait 20; key f"
# marks the first sound a favorite and back).
#
# Usage: bench/window_search_bench.sh [build-dir] [runs] [think-frames] [word...]
#   think-frames: frames between start and the first keystroke, and between
#   keystrokes (default 100; frames run back to back, 15-50 ms each). The
#   script itself starts NB_SCRIPT_START frames after the first (40 unless set).
# The library is seeded once with bench/library_page_bench into
# NIMBREL_BENCH_KEEP (default /tmp/nimbrel-bench-keep), in "seeded-1000000",
# or in "<shape>-1000000" for another NIMBREL_BENCH_SHAPE (words8, korean;
# see bench/seed_library.h).
set -euo pipefail
build="${1:-build}"
runs="${2:-3}"
think="${3:-100}"
shift $(( $# < 3 ? $# : 3 ))
words=("$@")
[ ${#words[@]} -gt 0 ] || words=("rain" "door slam" "ü")
program="$build/app/nimbrel"
[ -x "$program" ] || { echo "no program at $program" >&2; exit 1; }
keep="${NIMBREL_BENCH_KEEP:-/tmp/nimbrel-bench-keep}"
home="$keep/${NIMBREL_BENCH_SHAPE:-seeded}-1000000"
if [ ! -f "$home/data/nimbrel.db" ]; then
  echo "seeding 1,000,000 sounds into $home (once; several minutes)..." >&2
  mkdir -p "$keep"
  NIMBREL_BENCH_KEEP="$keep" "$build/bench/library_page_bench" \
    --benchmark_filter='start_then_type/1000000/"rain"/think:0/' >/dev/null
fi
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
export SDL_AUDIODRIVER=dummy
export NIMBREL_RELEASE_API_URL=https://127.0.0.1:9 NIMBREL_RELEASE_DOWNLOAD_URL=https://127.0.0.1:9

for word in "${words[@]}"; do
  # One "type" step per character (a multi-byte character is one keystroke);
  # the script trims its steps, so a space goes with the character after it.
  script="wait $think; ${NIMBREL_BENCH_BEFORE:+$NIMBREL_BENCH_BEFORE; }click @library-search"
  pending=""
  while IFS= read -r -d '' -n1 ch; do
    if [ "$ch" = " " ]; then pending+=" "; continue; fi
    script+="; type $pending$ch; wait $think"
    pending=""
  done < <(printf '%s' "$word")
  script+="; wait $(( think > 100 ? 0 : 100 - think ))"  # time for the last list to come in
  for i in $(seq 1 "$runs"); do
    log="$work/frames.log"
    rm -f "$log"
    if [ "${NIMBREL_BENCH_COLD:-0}" = 1 ]; then
      python3 -c 'import os, sys
for path in sys.argv[1:]:
    if os.path.exists(path):
        fd = os.open(path, os.O_RDONLY); os.posix_fadvise(fd, 0, 0, os.POSIX_FADV_DONTNEED); os.close(fd)' \
        "$home/data/nimbrel.db" "$home/data/nimbrel.db-wal"
    fi
    load="$(cut -d' ' -f1 /proc/loadavg)"
    NIMBREL_HOME="$home" NIMBREL_FRAME_LOG="$log" NB_SCRIPT="$script" /usr/bin/time -o "$work/cpu" -f "%U %S" \
      timeout 300 xvfb-run -a -s "-screen 0 1600x1000x24" "$program" >/dev/null 2>&1 || echo "  (run ended badly)"
    python3 - "$log" "$word" "$load" "$work/cpu" <<'PY'
import re, sys
log, word, load = sys.argv[1], sys.argv[2], sys.argv[3]
user, system = (float(x) for x in open(sys.argv[4]).read().split()[-2:])
frame_t = {}      # frame -> ms since the window opened, at the frame's start
sent = []         # (frame, query) per list sent, in generation order
taken = {}        # generation -> frame that took it
drawn = {}        # frame -> ms from its start to its end
for line in open(log, encoding="utf-8", errors="replace"):
    m = re.match(r"frame (\d+) t=([0-9.]+) replies=", line)
    if m:
        frame_t[int(m.group(1))] = float(m.group(2))
        continue
    m = re.match(r"frame (\d+): drawn in ([0-9.]+) ms", line)
    if m:
        drawn.setdefault(int(m.group(1)), float(m.group(2)))  # the frame's own, not a backdrop's after it
        continue
    m = re.match(r"frame (\d+): list (.*)", line)
    if m:
        sent.append((int(m.group(1)), m.group(2).strip()))
        continue
    m = re.match(r"frame (\d+): sound list (\d+) taken", line)
    if m:
        taken.setdefault(int(m.group(2)), int(m.group(1)))
def took(gen, until_drawn):
    if gen not in taken or gen > len(sent): return None
    end = frame_t[taken[gen]] + (drawn.get(taken[gen], 0.0) if until_drawn else 0.0)
    return end - frame_t[sent[gen - 1][0]]
def figures(until_drawn):
    out = []
    for gen in range(2, len(sent) + 1):
        t = took(gen, until_drawn)
        out.append("-" if t is None else f"{t:.0f}")
    return " / ".join(out)
first = frame_t[taken[1]] - frame_t.get(0, 0.0) if 1 in taken else None
first_text = "-" if first is None else f"{first:.0f}"
typed = f"{frame_t[sent[1][0]] - frame_t.get(0, 0.0):.0f}" if len(sent) > 1 else "-"
print(f"  \"{word}\" load {load}: first list {first_text} ms after the first frame; first keystroke at {typed} ms; "
      f"keystrokes (ms): {figures(False)}; until drawn: {figures(True)}; "
      f"processor {1000 * (user + system):.0f} ms for the run")
PY
  done
done
