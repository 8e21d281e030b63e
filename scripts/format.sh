#!/usr/bin/env bash
# Applies the house style (.clang-format) to the C++ sources, or to the files given.
set -euo pipefail
cd "$(dirname "$0")/.."
if [ $# -gt 0 ]; then
  clang-format -i "$@"
else
  git ls-files 'app/*.cpp' 'app/*.h' 'runner/*.cpp' 'runner/*.h' 'tests/*.cpp' 'tests/*.h' 'bench/*.cpp' 'bench/*.h' |
    xargs clang-format -i
fi
