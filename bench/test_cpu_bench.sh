#!/usr/bin/env bash
# The processor time (user + system, children included) of each test of a
# build tree, run one at a time as ctest runs it (its command and working
# directory), most expensive first, with the sum and the load average.
# A busy machine stretches wall times far more than processor times, but
# both grow: compare trees or options side by side, not across days.
# Usage: bench/test_cpu_bench.sh <build dir> [ctest -R regex] [jobs]
# The sanitizer passes' options are the Makefile's; set them as it does, e.g.
#   TSAN_OPTIONS="$(make -s -n pass-tsan | sed -n 's/.*TSAN_OPTIONS="\([^"]*\)".*/\1/p')" \
#     bench/test_cpu_bench.sh build-tsan 'WindowTest' 2
set -euo pipefail
dir="$(cd "${1:?build dir}" && pwd)"
regex="${2:-.}"
jobs="${3:-1}"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
(cd "$dir" && ctest --show-only=json-v1 -R "$regex") >"$work/tests.json"
# One line per test: name, working directory, then the command's words, tab-separated.
python3 - "$work/tests.json" >"$work/tests.tsv" <<'EOF'
import json, sys
for t in json.load(open(sys.argv[1]))["tests"]:
    props = {p["name"]: p["value"] for p in t.get("properties", [])}
    print("\t".join([t["name"], props.get("WORKING_DIRECTORY", ".")] + t["command"]))
EOF
run_one() {
  local line="$1" work="$2"
  IFS=$'\t' read -r -a f <<<"$line"
  local name="${f[0]}" cwd="${f[1]}" out
  out="$work/$(printf '%s' "$name" | tr -c 'A-Za-z0-9._-' '_')"
  local status=ok
  (cd "$cwd" && /usr/bin/time -o "$out.time" -f "%e %U %S" "${f[@]:2}" >"$out.log" 2>&1) || status=FAILED
  read -r wall user sys < <(tail -1 "$out.time")
  awk -v n="$name" -v w="$wall" -v u="$user" -v s="$sys" -v st="$status" \
    'BEGIN { printf "%8.2f cpu %7.2f user %7.2f sys %7.1f wall  %s %s\n", u + s, u, s, w, n, (st == "ok" ? "" : st) }'
}
export -f run_one
before="$(cut -d' ' -f1-3 /proc/loadavg)"
tr '\n' '\0' <"$work/tests.tsv" | xargs -0 -P "$jobs" -I{} bash -c 'run_one "$1" "$2"' _ {} "$work" |
  sort -rn >"$work/result"
cat "$work/result"
awk '{ c += $1; n++ } END { printf "%d tests, %.1f cpu-s in all\n", n, c }' "$work/result"
echo "load before $before, after $(cut -d' ' -f1-3 /proc/loadavg)"
