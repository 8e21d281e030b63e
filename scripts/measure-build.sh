#!/usr/bin/env bash
# Measures what a change costs the build, the way CI meets it:
#   1. a fresh clone of the committed HEAD with an empty compiler cache, `.ci/run` on two cores;
#   2. a second fresh clone (another path) with the cache the first one filled;
#   3. in that clone, one .cpp of app/chat and one test file touched, then the build and the
#      tests of the chat page area again.
# It prints wall time, CPU time (user + system) and the compiler cache's hit counts of each step.
# apt and npm packages must already be installed (scripts/bootstrap.sh; `make test` does it).
#
# Usage: scripts/measure-build.sh [--cores 0,1] [--keep] [--skip-cold]
#   --cores     the CPUs the build may use (taskset list), "0,1" by default
#   --keep      leave the clones and the cache under the work folder for a look afterwards
#   --skip-cold reuse the cache of an earlier --keep run (only steps 2 and 3)
set -euo pipefail

cores="0,1"
keep=0
skip_cold=0
while [ $# -gt 0 ]; do
  case "$1" in
    --cores) cores="$2"; shift 2 ;;
    --keep) keep=1; shift ;;
    --skip-cold) skip_cold=1; shift ;;
    *) echo "unknown option: $1" >&2; exit 2 ;;
  esac
done

repo="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
work="${VOREL_MEASURE_DIR:-${TMPDIR:-/tmp}/vorel-measure}"
mkdir -p "$work"
chmod 700 "$work"
export CCACHE_DIR="$work/ccache"
if [ "$keep" -eq 0 ]; then
  trap 'rm -rf "$work"' EXIT
fi

# Runs a command pinned to the cores; prints "<label>: wall W s, cpu U+S s" and the cache's counts.
timed() {
  local label="$1"; shift
  local before after
  before="$(ccache --print-stats | awk '$1 ~ /^(direct_cache_hit|preprocessed_cache_hit|cache_miss|could_not_use_precompiled_header)$/ {printf "%s=%s ", $1, $2}')"
  local t0 t1
  t0=$(date +%s.%N)
  /usr/bin/time -f "%U %S" -o "$work/time.txt" taskset -c "$cores" "$@" >"$work/$label.log" 2>&1 || {
    echo "$label failed; see $work/$label.log" >&2
    tail -30 "$work/$label.log" >&2
    keep=1
    exit 1
  }
  t1=$(date +%s.%N)
  after="$(ccache --print-stats | awk '$1 ~ /^(direct_cache_hit|preprocessed_cache_hit|cache_miss|could_not_use_precompiled_header)$/ {printf "%s=%s ", $1, $2}')"
  read -r user sys <"$work/time.txt"
  awk -v l="$label" -v t0="$t0" -v t1="$t1" -v u="$user" -v s="$sys" \
    'BEGIN { printf "%-8s wall %7.1f s   cpu %7.1f s (user %.1f + system %.1f)\n", l, t1 - t0, u + s, u, s }'
  printf '         ccache before: %s\n         ccache after:  %s\n' "$before" "$after"
}

clone() {
  rm -rf "$1"
  git clone -q "$repo" "$1"
  # The npm data packages are installed once per machine; each clone links to the first one's.
  if [ -d "$repo/third_party/node_modules" ] && [ ! -e "$1/third_party/node_modules" ]; then
    cp -a "$repo/third_party/node_modules" "$1/third_party/node_modules"
  fi
}

echo "measuring $(git -C "$repo" rev-parse --short HEAD) on cores $cores ($(taskset -c "$cores" nproc) CPUs)"

if [ "$skip_cold" -eq 0 ]; then
  rm -rf "$CCACHE_DIR"
  mkdir -p "$CCACHE_DIR"
  ccache --max-size=10G >/dev/null
  clone "$work/cold"
  timed cold bash -c "cd '$work/cold' && .ci/run"
fi

ccache --zero-stats >/dev/null
clone "$work/warm"
timed warm bash -c "cd '$work/warm' && .ci/run"

# A real edit (a new definition), not a time stamp or a comment: the cache would answer those.
stamp="[[maybe_unused]] static const int kMeasured$(date +%s%N) = 0;"
echo "$stamp" >>"$work/warm/app/chat/ui/chat_detail_page.cpp"
echo "$stamp" >>"$work/warm/tests/chat/ui/chat_detail_page_test.cpp"
timed touched bash -c "cd '$work/warm' && make build >/dev/null && cd build && ctest --output-on-failure -R '^chat_ui$'"
