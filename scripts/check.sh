#!/usr/bin/env bash
# Sanitizer builds: builds into build-asan/ (ASan with UBSan) or build-tsan/ (TSan) and runs the
# tests there. Suppressions: scripts/sanitizers/ (Mesa's own leaks and races only).
# Usage: scripts/check.sh asan|tsan|asan-quick [ctest -R regex]
#   asan-quick: ASan+UBSan over the code below the processor (DSP, api, service, the library's
#   models and their fuzz corpora), JUCE uninstrumented, in build-asan-quick/; every ordinary
#   test run (scripts/test.sh) runs it.
#   THUMPFORGE_CHECK_TARGETS="api_tests service_tests" builds only those targets.
#   THUMPFORGE_CHECK_JUCE=plain instruments our code only (JUCE as in the ordinary build).
set -euo pipefail
cd "$(dirname "$0")/.."

mode="${1:-}"
regex="${2:-}"
label=""
test_jobs="${THUMPFORGE_CHECK_TEST_JOBS:-1}"
build_dir="build-$mode"
juce_flag=ON
if [ "${THUMPFORGE_CHECK_JUCE:-}" = "plain" ]; then
    juce_flag=OFF
fi
targets_default=all
case "$mode" in
    asan) sanitize=address ;;
    tsan) sanitize=thread ;;
    asan-quick)
        sanitize=address
        juce_flag=OFF
        label=below_processor
        test_jobs="${THUMPFORGE_CHECK_TEST_JOBS:-2}"
        targets_default="dsp_tests api_tests service_tests library_tests archive_fuzz_regression
            client_json_fuzz_regression metadata_fuzz_regression favorites_fuzz_regression
            service_query_fuzz_regression"
        ;;
    *) echo "usage: scripts/check.sh asan|tsan|asan-quick [test regex]" >&2; exit 2 ;;
esac

scripts/setup.sh test
supp="$(pwd)/scripts/sanitizers"
# Set before building too: test discovery runs the instrumented binaries.
export ASAN_OPTIONS="detect_leaks=1:abort_on_error=1:strict_string_checks=1:detect_stack_use_after_return=1"
export LSAN_OPTIONS="suppressions=$supp/lsan.supp:print_suppressions=0"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
export TSAN_OPTIONS="suppressions=$supp/tsan.supp:halt_on_error=1:second_deadlock_stack=1"

cmake -S . -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTHUMPFORGE_SANITIZE="$sanitize" \
    -DTHUMPFORGE_SANITIZE_JUCE="$juce_flag" -DTHUMPFORGE_BUILD_BENCHMARKS=OFF >/dev/null
read -r -a targets <<< "$(echo ${THUMPFORGE_CHECK_TARGETS:-$targets_default})"
cmake --build "$build_dir" -j "${THUMPFORGE_JOBS:-2}" --target "${targets[@]}"

args=(--test-dir "$build_dir" --output-on-failure -j "$test_jobs")
if [ -n "$label" ]; then
    args+=(-L "$label")
fi
if [ -n "$regex" ]; then
    args+=(-R "$regex")
fi
ctest "${args[@]}"
