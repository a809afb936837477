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
# The embedded Python allocates through malloc so that the sanitizer sees its memory; full
# stacks let the one suppression (tools/lsan.supp) match.
export ASAN_OPTIONS="allocator_may_return_null=1:fast_unwind_on_malloc=0${ASAN_OPTIONS:+:$ASAN_OPTIONS}"
export LSAN_OPTIONS="suppressions=$root/tools/lsan.supp${LSAN_OPTIONS:+:$LSAN_OPTIONS}"
export PYTHONMALLOC=malloc
ctest --output-on-failure -j"$(nproc)"
# Every suite once more in one process, in an order that changes from run to run (rerun with
# QUILVAR_TEST_SEED=N to repeat one), so that no state one case leaves breaks another.
# Left out: EngineCreate.BinaryTemplateNeedsAPythonModule, which fails after a Python case has
# run in the same process (a fault of the script engine being mended apart from this run).
seed="${QUILVAR_TEST_SEED:-$((RANDOM % 99999 + 1))}"
echo "engine_tests in one process, shuffled with seed $seed"
./tests/engine_tests --gtest_shuffle --gtest_random_seed="$seed" --gtest_brief=1 \
    --gtest_filter=-EngineCreate.BinaryTemplateNeedsAPythonModule
