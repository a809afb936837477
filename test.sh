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
# The engine's and the application's suites once more, each in one process, in an order that
# changes from run to run (rerun with QUILVAR_TEST_SEED=N to repeat one), so that no state one
# case leaves breaks another. The application's run is the one ctest makes (tests/ui/
# CMakeLists.txt): the offscreen platform, in its folder, without the cases that need a bus,
# a server or an X display of their own.
seed="${QUILVAR_TEST_SEED:-$((RANDOM % 99999 + 1))}"
echo "engine_tests in one process, shuffled with seed $seed"
./tests/engine_tests --gtest_shuffle --gtest_random_seed="$seed" --gtest_brief=1
echo "ui_tests in one process, shuffled with seed $seed"
(cd tests/ui && QT_QPA_PLATFORM=offscreen ./ui_tests --gtest_shuffle --gtest_random_seed="$seed" \
    --gtest_brief=1 --gtest_filter='-SessionBus.*:Loopback*:TkScripts.UnderX*:XClipboard.*')
