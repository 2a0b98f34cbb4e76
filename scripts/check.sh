#!/usr/bin/env bash
# Sanitizer builds on demand: builds into build-asan/ (ASan with UBSan) or build-tsan/ (TSan)
# and runs the tests there. Suppressions: scripts/sanitizers/ (Mesa's own leaks and races only).
# Usage: scripts/check.sh asan|tsan [ctest -R regex]
#   THUMPFORGE_CHECK_TARGETS="api_tests service_tests" builds only those targets.
#   THUMPFORGE_CHECK_JUCE=plain instruments our code only (JUCE as in the ordinary build).
set -euo pipefail
cd "$(dirname "$0")/.."

mode="${1:-}"
regex="${2:-}"
case "$mode" in
    asan) sanitize=address ;;
    tsan) sanitize=thread ;;
    *) echo "usage: scripts/check.sh asan|tsan [test regex]" >&2; exit 2 ;;
esac

scripts/setup.sh test
build_dir="build-$mode"
supp="$(pwd)/scripts/sanitizers"
# Set before building too: test discovery runs the instrumented binaries.
export ASAN_OPTIONS="detect_leaks=1:abort_on_error=1:strict_string_checks=1:detect_stack_use_after_return=1"
export LSAN_OPTIONS="suppressions=$supp/lsan.supp:print_suppressions=0"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
export TSAN_OPTIONS="suppressions=$supp/tsan.supp:halt_on_error=1:second_deadlock_stack=1"

juce_flag=ON
if [ "${THUMPFORGE_CHECK_JUCE:-}" = "plain" ]; then
    juce_flag=OFF
fi
cmake -S . -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTHUMPFORGE_SANITIZE="$sanitize" \
    -DTHUMPFORGE_SANITIZE_JUCE="$juce_flag" -DTHUMPFORGE_BUILD_BENCHMARKS=OFF >/dev/null
read -r -a targets <<< "${THUMPFORGE_CHECK_TARGETS:-all}"
cmake --build "$build_dir" -j "${THUMPFORGE_JOBS:-2}" --target "${targets[@]}"

args=(--test-dir "$build_dir" --output-on-failure -j 1)
if [ -n "$regex" ]; then
    args+=(-R "$regex")
fi
ctest "${args[@]}"
