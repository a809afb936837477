#!/usr/bin/env bash
# Builds everything with AddressSanitizer and UndefinedBehaviorSanitizer and runs every test.
set -euo pipefail
root="$(cd "$(dirname "$0")" && pwd)"
. "$root/tools/setup.sh"
quilvar_setup "$root"

build="$root/build/asan"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DQUILVAR_SANITIZE=ON >/dev/null
cmake --build "$build"
cd "$build"
# The engine reports exhausted memory as a code; let the sanitizer return null as malloc does.
export ASAN_OPTIONS="allocator_may_return_null=1${ASAN_OPTIONS:+:$ASAN_OPTIONS}"
ctest --output-on-failure -j"$(nproc)"
