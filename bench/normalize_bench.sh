#!/usr/bin/env bash
# "Normalize all" on a library of short MP3s, through the request console
# (tests/nimbrel-request) as the window sends it, against ffmpeg's one-pass
# loudnorm command line (which the program ran before it measured each sound
# and applied one gain), run by hand for every file side by side on every
# core (xargs -P$(nproc)), writing beside each file as the program does. Each run starts from fresh copies of the same files; the
# program's figure is from writing the request to reading its answer (the
# import that fills the library is not timed). Prints both wall times with
# the processor time each took (children included), their ratio and the
# one-minute load before each, then the median ratio. The two take turns to
# go first, as the machine's load may change between them.
#
# Usage: bench/normalize_bench.sh [build-dir] [runs] [files] [seconds]
#        (defaults: build 3 64 3)
set -euo pipefail
build="${1:-build}"
runs="${2:-3}"
count="${3:-64}"
seconds="${4:-3}"
console="$(cd "$build" && pwd)/tests/nimbrel-request"
[ -x "$console" ] || { echo "no console at $console" >&2; exit 1; }
command -v ffmpeg >/dev/null || { echo "no ffmpeg on PATH" >&2; exit 1; }
cores="$(nproc)"
filter="loudnorm=I=-16:TP=-1.5:LRA=11"

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/made"
# Quiet tones and noises of a few seconds, so that levelling has work to do.
seq 1 "$count" | xargs -P "$cores" -I{} sh -c '
  i=$1; dir=$2; s=$3
  if [ $((i % 2)) -eq 0 ]; then source="sine=frequency=$((200 + i * 37)):sample_rate=44100:duration=$s"
  else source="anoisesrc=color=pink:sample_rate=44100:duration=$s:seed=$i"; fi
  ffmpeg -v error -f lavfi -i "$source" -af "volume=-$((20 + i % 15))dB" -codec:a libmp3lame -b:a 192k \
    -y "$dir/effect-$(printf %03d "$i").mp3"' _ {} "$work/made" "$seconds"

echo "cores $cores, $count MP3s of $seconds s, ffmpeg $(ffmpeg -version | head -1 | cut -d' ' -f3)"
python3 - "$console" "$work" "$count" "$runs" "$cores" "$filter" <<'PY'
import json, os, shutil, statistics, subprocess, sys, time
console, work, count, runs, cores, loudnorm = sys.argv[1:7]
count, runs = int(count), int(runs)
made = os.path.join(work, "made")

def copies(folder):
    os.makedirs(folder)
    for name in sorted(os.listdir(made)):
        shutil.copy(os.path.join(made, name), folder)
    return sorted(os.path.join(folder, name) for name in os.listdir(folder))

def load():
    return open("/proc/loadavg").read().split()[0]

def cpu_of(pid):
    # user + system seconds of the process and the children it has waited for
    fields = open("/proc/%d/stat" % pid).read().rsplit(")", 1)[1].split()
    return sum(int(f) for f in fields[11:15]) / os.sysconf("SC_CLK_TCK")

def program(run):
    """Normalize all through the console; its wall and processor seconds."""
    home = os.path.join(work, "home-%d" % run)
    files = copies(os.path.join(work, "in-%d" % run))
    p = subprocess.Popen([console], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                         env=dict(os.environ, NIMBREL_HOME=home))
    def send(line):
        p.stdin.write((json.dumps(line) + "\n").encode())
        p.stdin.flush()
        return json.loads(p.stdout.readline())
    try:
        imported = send({"method": "POST", "path": "/api/import/paths", "body": {"paths": files}})
        results = imported.get("body", {}).get("results", [])
        done = sum(1 for r in results if r.get("status") == "imported")
        if imported.get("status") != 200 or done != count:
            sys.exit("the import took %d of %d files: %s" % (done, count, json.dumps(imported)[:500]))
        cpu, t = cpu_of(p.pid), time.monotonic()
        answer = send({"method": "POST", "path": "/api/sounds/normalize", "body": {}})
        wall, cpu = time.monotonic() - t, cpu_of(p.pid) - cpu
        if answer.get("body") != {"success": True, "normalized": count}:
            sys.exit("normalize answered %s" % json.dumps(answer)[:500])
        return wall, cpu
    finally:
        p.stdin.close()
        p.wait(timeout=120)

def by_hand(run):
    """The program's command line for every file, side by side on every core."""
    files = copies(os.path.join(work, "hand-%d" % run))
    script = ('printf "%s\\0" "$@" | xargs -0 -P ' + cores + ' -I{} ffmpeg -i {} -af ' + loudnorm +
              ' -ar 44100 -y {}.norm.mp3 2>/dev/null')
    before, t = os.times(), time.monotonic()
    subprocess.run(["sh", "-c", script, "sh"] + files, check=True)
    after = os.times()
    return time.monotonic() - t, (after.children_user - before.children_user) + (
        after.children_system - before.children_system)

ratios = []
for run in range(1, runs + 1):
    # Taken in turns, so that neither always runs on the busier side of a change of load.
    order = [("program", program), ("by hand", by_hand)]
    if run % 2 == 0:
        order.reverse()
    figures = {}
    for name, measure in order:
        before = load()
        figures[name] = measure(run) + (before,)
    (pw, pc, pl), (hw, hc, hl) = figures["program"], figures["by hand"]
    ratios.append(pw / hw)
    print("run %d: program %6.2f s (cpu %6.2f s, load %s)  by hand %6.2f s (cpu %6.2f s, load %s)  ratio %.2f"
          % (run, pw, pc, pl, hw, hc, hl, pw / hw), flush=True)
    for folder in ("home-%d", "in-%d", "hand-%d"):
        shutil.rmtree(os.path.join(work, folder % run))
print("median ratio %.2f" % statistics.median(ratios))
PY
