#!/usr/bin/env bash
# Builds everything in Release and starts the application with the given files.
set -euo pipefail
root="$(cd "$(dirname "$0")" && pwd)"
. "$root/tools/setup.sh"
quilvar_setup "$root"

build="$root/build/release"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build"
exec "$build/bin/quilvar-pro" "$@"
