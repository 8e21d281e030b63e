#!/usr/bin/env bash
# Runs every benchmark binary of a build (`make bench`) one after the other, from the repository
# root, and ends with the table of what a person waits for (the rows the benchmarks print) and how
# long each took. Fails when a binary fails or a benchmark reports an
# error (Google Benchmark prints "ERROR OCCURRED" and still exits 0).
#   scripts/run-benchmarks.sh [build folder]     (default: build)
set -uo pipefail
cd "$(dirname "$0")/.."
build_dir=${1:-build}
log=$(mktemp)
trap 'rm -f "$log"' EXIT

summary=()
table=()
failed=0
started=$SECONDS
for bin in "$build_dir"/bench/bench_*; do
  [[ -f $bin && -x $bin ]] || continue
  name=$(basename "$bin")
  echo "=== $name"
  begin=$SECONDS
  "$bin" 2>&1 | tee "$log"
  rc=${PIPESTATUS[0]}
  errors=$(grep -c 'ERROR OCCURRED' "$log")
  # Rows of what a person waits for: "TABLE | path | goal | median [range] | load".
  while IFS= read -r row; do table+=("${row#TABLE }"); done < <(grep '^TABLE |' "$log")
  line=$(printf '%-28s %4d s' "$name" $((SECONDS - begin)))
  if ((rc != 0)); then
    line+="  exit code $rc"
    failed=1
  fi
  if ((errors > 0)); then
    line+="  $errors benchmark(s) reported an error"
    failed=1
  fi
  summary+=("$line")
done

if ((${#summary[@]} == 0)); then
  echo "No benchmark binaries under $build_dir/bench: build first (make build)." >&2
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
