#!/usr/bin/env bash
# Runs the tests the way a loaded CI machine meets them: every core the run may use is kept busy
# by a CPU hog started here, and ctest runs twice as many tests at once as there are cores. A test
# that waits for time instead of for the event it needs fails here long before it fails in CI.
#
# Usage:
#   scripts/stress-tests.sh [--build-dir DIR] [--cores LIST] [--rounds N] [-R REGEX] [--timeout S]
#       the whole suite (or the tests matching REGEX) N times (3 by default); prints each failing
#       test of each round and a summary, and fails when any round failed.
#   scripts/stress-tests.sh --repeat NAME M [--build-dir DIR] [--cores LIST] [-- GTEST ARGS...]
#       the test binary of the ctest test NAME (e.g. worldinfo_ui), M copies at once, with the
#       environment ctest gives it; extra arguments (e.g. --gtest_filter=...) go to every copy.
#
#   --cores LIST  CPUs to pin everything to, as taskset takes them ("0,1", "0-3"); all by default.
#                 One hog runs on each of them.
#   --hogs K      CPU hogs per core (1 by default; 0 runs without load of our own).
#   --jobs J      tests at once (twice the core count by default).
#   --keep-logs   keep the logs of passing rounds too (they are under $VOREL_STRESS_DIR or /tmp).
set -euo pipefail

build_dir=build
cores=""
rounds=3
regex=""
timeout=900
repeat_name=""
repeat_count=0
hogs_per_core=1
jobs=""
keep_logs=0
extra_args=()
while [ $# -gt 0 ]; do
  case "$1" in
    --build-dir) build_dir="$2"; shift 2 ;;
    --cores) cores="$2"; shift 2 ;;
    --rounds) rounds="$2"; shift 2 ;;
    -R) regex="$2"; shift 2 ;;
    --timeout) timeout="$2"; shift 2 ;;
    --repeat) repeat_name="$2"; repeat_count="$3"; shift 3 ;;
    --hogs) hogs_per_core="$2"; shift 2 ;;
    --jobs) jobs="$2"; shift 2 ;;
    --keep-logs) keep_logs=1; shift ;;
    --) shift; extra_args=("$@"); break ;;
    -h|--help) sed -n '2,21p' "$0"; exit 0 ;;
    *) echo "unknown option: $1" >&2; exit 2 ;;
  esac
done

repo="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
case "$build_dir" in /*) ;; *) build_dir="$repo/$build_dir" ;; esac
if [ ! -f "$build_dir/CTestTestfile.cmake" ]; then
  echo "no tests in $build_dir: build first (make build)" >&2
  exit 2
fi

# The CPUs as a list of numbers: the pin's, or every online one.
cpu_list() {
  local spec="$1" part a b
  IFS=',' read -ra parts <<<"$spec"
  for part in "${parts[@]}"; do
    if [[ "$part" == *-* ]]; then
      a="${part%-*}"; b="${part#*-}"
      seq "$a" "$b"
    else
      echo "$part"
    fi
  done
}
if [ -z "$cores" ]; then
  cores="0-$(($(nproc --all) - 1))"
fi
mapfile -t cpus < <(cpu_list "$cores")
ncores=${#cpus[@]}
[ -n "$jobs" ] || jobs=$((2 * ncores))
pin=(taskset -c "$cores")

logs="${VOREL_STRESS_DIR:-${TMPDIR:-/tmp}/vorel-stress}"
mkdir -p "$logs"
chmod 700 "$logs"

# One busy loop per core of the pin, each on its own core; all of them end with this script.
hog_pids=()
stop_hogs() {
  local pid
  for pid in "${hog_pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${hog_pids[@]}"; do wait "$pid" 2>/dev/null || true; done
  hog_pids=()
}
trap stop_hogs EXIT
trap 'stop_hogs; exit 130' INT TERM
start_hogs() {
  local cpu i
  for cpu in "${cpus[@]}"; do
    for ((i = 0; i < hogs_per_core; ++i)); do
      taskset -c "$cpu" yes >/dev/null &
      hog_pids+=("$!")
    done
  done
  echo "load: ${#hog_pids[@]} CPU hog(s) on CPU(s) $cores"
}

# --repeat: one binary, M copies at once, each with its own log.
if [ -n "$repeat_name" ]; then
  [ "$repeat_count" -gt 0 ] 2>/dev/null || { echo "--repeat needs a test name and a count" >&2; exit 2; }
  # The command and environment ctest would use for that test.
  (cd "$build_dir" && ctest --show-only=json-v1) >"$logs/tests.json"
  mapfile -t lines < <(python3 - "$repeat_name" "$logs/tests.json" <<'PY'
import json, sys
name = sys.argv[1]
for test in json.load(open(sys.argv[2]))["tests"]:
    if test["name"] == name:
        print(test["command"][0])
        for arg in test["command"][1:]:
            print("ARG " + arg)
        for prop in test.get("properties", []):
            if prop["name"] == "ENVIRONMENT":
                for entry in prop["value"]:
                    print("ENV " + entry)
        sys.exit(0)
sys.exit(1)
PY
  )
  [ ${#lines[@]} -gt 0 ] || { echo "no ctest test named $repeat_name in $build_dir" >&2; exit 2; }
  command=("${lines[0]}")
  env_vars=()
  for line in "${lines[@]:1}"; do
    case "$line" in
      "ARG "*) command+=("${line#ARG }") ;;
      "ENV "*) env_vars+=("${line#ENV }") ;;
    esac
  done
  command+=("${extra_args[@]}")
  start_hogs
  echo "running ${command[*]##*/} $repeat_count times at once on CPU(s) $cores"
  pids=()
  for ((i = 1; i <= repeat_count; ++i)); do
    (cd "$build_dir" && env "${env_vars[@]}" "${pin[@]}" "${command[@]}" >"$logs/repeat-$repeat_name-$i.log" 2>&1) &
    pids+=("$!")
  done
  failed=0
  for ((i = 1; i <= repeat_count; ++i)); do
    if wait "${pids[$((i - 1))]}"; then
      [ "$keep_logs" -eq 1 ] || rm -f "$logs/repeat-$repeat_name-$i.log"
    else
      failed=$((failed + 1))
      echo "copy $i FAILED (log: $logs/repeat-$repeat_name-$i.log):"
      grep -E '^\[  FAILED  \]|^.*(ERROR: AddressSanitizer|runtime error:|Segmentation fault|Aborted)' \
        "$logs/repeat-$repeat_name-$i.log" | sort -u | sed 's/^/    /' || true
    fi
  done
  echo "$repeat_name: $failed of $repeat_count copies failed"
  [ "$failed" -eq 0 ]
  exit
fi

# The suite, round after round, under the load.
start_hogs
total_failed=0
summary=()
for ((round = 1; round <= rounds; ++round)); do
  log="$logs/round-$round.log"
  echo "round $round of $rounds: ctest -j $jobs on CPU(s) $cores"
  start=$(date +%s)
  args=(--test-dir "$build_dir" -j "$jobs" --timeout "$timeout" --output-on-failure)
  [ -z "$regex" ] || args+=(-R "$regex")
  status=0
  "${pin[@]}" ctest "${args[@]}" >"$log" 2>&1 || status=$?
  seconds=$(($(date +%s) - start))
  # ctest's own list of failing tests, and the failing cases inside each binary.
  mapfile -t failing < <(sed -n '/^The following tests FAILED:/,$p' "$log" | grep -E '^\s+[0-9]+ - ' |
    sed -E 's/^\s+[0-9]+ - //')
  if [ "$status" -ne 0 ] && [ ${#failing[@]} -eq 0 ]; then
    failing=("ctest itself (exit $status)")
  fi
  if [ ${#failing[@]} -eq 0 ]; then
    echo "round $round: all passed in ${seconds} s"
    summary+=("round $round: 0 failures (${seconds} s)")
    [ "$keep_logs" -eq 1 ] || rm -f "$log"
    continue
  fi
  total_failed=$((total_failed + ${#failing[@]}))
  summary+=("round $round: ${#failing[@]} failure(s) (${seconds} s)")
  echo "round $round: ${#failing[@]} failing test(s) in ${seconds} s (log: $log)"
  for t in "${failing[@]}"; do echo "  FAILED $t"; done
  grep -E '^\[  FAILED  \] [A-Za-z0-9_]+\.[A-Za-z0-9_/]+' "$log" | grep -v ' tests\?, listed below' |
    sed -E 's/ \([0-9]+ ms\)$//' | sort -u | sed 's/^/    /' || true
done

echo "----"
printf '%s\n' "${summary[@]}"
echo "failures over $rounds round(s): $total_failed"
[ "$total_failed" -eq 0 ]
