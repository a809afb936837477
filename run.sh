#!/usr/bin/env bash
# Builds the program in Release (no tests, benchmarks or fuzz targets) and starts it with the
# given files.
set -euo pipefail
root="$(cd "$(dirname "$0")" && pwd)"
. "$root/tools/setup.sh"
quilvar_setup "$root"

build="$root/build/release"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
    -DQUILVAR_TESTS=OFF -DQUILVAR_BENCH=OFF -DQUILVAR_FUZZ=OFF >/dev/null
cmake --build "$build"
exec "$build/bin/quilvar-pro" "$@"
