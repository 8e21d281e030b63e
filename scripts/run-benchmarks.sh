#!/usr/bin/env bash
# Runs every benchmark suite of a build (`make bench`) one after the other, each in a process of its
# own (`vorel_bench <suite>`; a suite is one file of bench/), from the repository root, and ends
# with the table of what a person waits for (the rows the benchmarks print) and how long each suite
# took. Fails when a suite fails or a benchmark reports an error (Google Benchmark prints
# "ERROR OCCURRED" and still exits 0).
# A suite that has not ended after BENCH_SUITE_TIMEOUT seconds (3600 by default; the restore suite,
# which makes and restores archives of up to 200,000 messages, takes about half an hour) is stopped
# and counts as failed: a process that never ends would otherwise hold the whole run.
#   scripts/run-benchmarks.sh [build folder]     (default: build)
set -uo pipefail
cd "$(dirname "$0")/.."
build_dir=${1:-build}
suite_timeout=${BENCH_SUITE_TIMEOUT:-3600}
log=$(mktemp)
trap 'rm -f "$log"' EXIT

summary=()
table=()
failed=0
started=$SECONDS
for bin in "$build_dir"/bench/vorel_bench*; do
  [[ -f $bin && -x $bin ]] || continue
  suites=$("$bin" --list) || { summary+=("$(printf '%-28s' "$(basename "$bin")")  cannot list its suites"); failed=1; continue; }
  for suite in $suites; do
    echo "=== $suite"
    begin=$SECONDS
    timeout --kill-after=30 "$suite_timeout" "$bin" "$suite" 2>&1 | tee "$log"
    rc=${PIPESTATUS[0]}
    errors=$(grep -c 'ERROR OCCURRED' "$log")
    # Rows of what a person waits for: "TABLE | path | goal | median [range] | load".
    while IFS= read -r row; do table+=("${row#TABLE }"); done < <(grep '^TABLE |' "$log")
    line=$(printf '%-28s %4d s' "$suite" $((SECONDS - begin)))
    if ((rc == 124 || rc == 137)); then
      line+="  stopped after ${suite_timeout} s"
      failed=1
    elif ((rc != 0)); then
      line+="  exit code $rc"
      failed=1
    fi
    if ((errors > 0)); then
      line+="  $errors benchmark(s) reported an error"
      failed=1
    fi
    summary+=("$line")
  done
done

if ((${#summary[@]} == 0)); then
  echo "No benchmark binary under $build_dir/bench: build first (make build)." >&2
  exit 1
fi
if ((${#table[@]} > 0)); then
  echo
  echo "=== What a person waits for"
  echo "| path | goal | median [range] | load |"
  echo "|---|---|---|---|"
  printf '%s\n' "${table[@]}"
fi
echo
echo "=== Benchmarks"
printf '%s\n' "${summary[@]}"
printf '%-28s %4d s\n' "all" $((SECONDS - started))
exit $failed
