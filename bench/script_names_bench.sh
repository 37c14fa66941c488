#!/usr/bin/env bash
# Start-up with a library of Korean, Japanese and Chinese names against the
# same library with Latin names, under a virtual X server (Mesa's software
# renderer): the time from the log opening to the first frame that shows the
# list with every name's glyphs built, the atlas builds on the way and their
# share, and the program's processor time (user + system) over the run.
# Names are stored decomposed (NFKD), as imports store them.
# Usage: bench/script_names_bench.sh [build-dir] [runs] [sounds]
set -euo pipefail
build="${1:-build}"
runs="${2:-3}"
count="${3:-3000}"
program="$build/app/nimbrel"
[ -x "$program" ] || { echo "no program at $program" >&2; exit 1; }
for tool in xvfb-run sqlite3 python3; do
  command -v "$tool" >/dev/null || { echo "$tool is missing (scripts/install-deps.sh)" >&2; exit 1; }
done
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
export SDL_AUDIODRIVER=dummy
export NIMBREL_RELEASE_API_URL=https://127.0.0.1:9 NIMBREL_RELEASE_DOWNLOAD_URL=https://127.0.0.1:9

seed() {
  local home="$1" script="$2"
  mkdir -p "$home"
  # A short first run makes the empty library.
  NIMBREL_HOME="$home" NB_SCRIPT="wait 2" xvfb-run -a -s "-screen 0 1600x1000x24" "$program" >/dev/null 2>&1
  python3 - "$home" "$count" "$script" >"$work/seed.sql" <<'PY'
import random, sys, unicodedata
home, count, script = sys.argv[1], int(sys.argv[2]), sys.argv[3]
rng = random.Random(20240501)
# Pools as a real library would draw from: common syllables and characters,
# not every code point of the blocks.
hangul = [chr(0xAC00 + rng.randrange(11172)) for _ in range(700)]
kana = [chr(c) for c in range(0x3041, 0x3097)] + [chr(c) for c in range(0x30A1, 0x30FB)]
han = [chr(0x4E00 + rng.randrange(20992)) for _ in range(1500)]
latin = ["Heavy", "Soft", "Distant", "Close", "Whoosh", "Rain", "Door", "Impact", "Riser", "Click", "Wind", "Bell"]
def word(pool, lo, hi):
    return "".join(rng.choice(pool) for _ in range(rng.randint(lo, hi)))
print("BEGIN;")
for i in range(1, count + 1):
    if script == "latin":
        name = f"{rng.choice(latin)} {rng.choice(latin)} {i}"
        tag = rng.choice(latin).lower()
    else:
        kind = i % 3
        pool = hangul if kind == 0 else kana if kind == 1 else han
        name = f"{word(pool, 2, 4)} {word(pool, 1, 3)} {i}"
        tag = word(pool, 2, 3)
    name = unicodedata.normalize("NFKD", name).replace("'", "''")
    tag = unicodedata.normalize("NFKD", tag).replace("'", "''")
    wave = ",".join(f"{((i * 37 + j * 53) % 97) / 100:.2f}" for j in range(200))
    print(f"INSERT INTO sounds (name, filename, filepath, category, tags, duration, file_size, waveform_data) "
          f"VALUES ('{name}', 'sound-{i}.mp3', '{home}/sfx-library/sound-{i}.mp3', 'Foley', "
          f"'[\"{tag}\"]', {0.5 + (i % 40) / 4.0}, 10000, '[{wave}]');")
print("COMMIT;")
PY
  sqlite3 "$home/data/nimbrel.db" <"$work/seed.sql"
}

measure() {
  local script="$1" run="$2"
  local home="$work/home-$script" log="$work/frames-$script-$run.log"
  NIMBREL_HOME="$home" NIMBREL_FRAME_LOG="$log" NB_SCRIPT="wait 60" \
    /usr/bin/time -f "%U %S" -o "$work/time-$script-$run" \
    xvfb-run -a -s "-screen 0 1600x1000x24" "$program" >/dev/null 2>&1
  python3 - "$log" "$script" "$(cat "$work/time-$script-$run")" <<'PY'
import re, sys
log, script, cpu = sys.argv[1], sys.argv[2], sys.argv[3].split()
opened = None; times = {}; drawn = {}; builds = []; listed = None
for line in open(log):
    m = re.match(r"log opened epoch_ms=(\d+)", line)
    if m: opened = int(m.group(1))
    m = re.match(r"frame (\d+) t=([0-9.]+)", line)
    if m: times[int(m.group(1))] = float(m.group(2))
    m = re.match(r"frame (\d+): drawn in ([0-9.]+) ms", line)
    if m: drawn[int(m.group(1))] = float(m.group(2))
    m = re.match(r"frame (\d+): fonts extra=(\S*) missing=", line)
    if m: builds.append((int(m.group(1)), len(m.group(2))))
    m = re.match(r"frame (\d+): (?:card|row) ", line)
    if m and listed is None: listed = int(m.group(1))
if listed is None:
    print(f"  {script:>5}: no list drawn"); sys.exit(0)
# The first frame with the list and every glyph: after the last atlas build
# that came with or after the list's arrival.
ready = max([listed] + [f for f, _ in builds if f >= listed - 1])
shown = times[ready] + drawn[ready]
build_ms = sum(drawn.get(f, 0.0) for f, _ in builds)
print(f"  {script:>5}: list with its glyphs on screen {shown:7.1f} ms after the log opened (frame {ready}); "
      f"{len(builds)} atlas builds in frames costing {build_ms:6.1f} ms; "
      f"processor {float(cpu[0]) + float(cpu[1]):5.2f} s (user {cpu[0]}, system {cpu[1]})")
PY
}

for script in latin cjk; do seed "$work/home-$script" "$script"; done
echo "start-up with $count sounds (uptime: $(uptime | sed 's/.*load/load/')):"
for run in $(seq 1 "$runs"); do
  for script in latin cjk; do measure "$script" "$run"; done
done
