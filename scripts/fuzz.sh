#!/usr/bin/env bash
# Builds the libFuzzer harnesses (tests/fuzz) with clang into build-fuzz/ and runs each in turn.
# Usage: scripts/fuzz.sh [seconds-per-harness] [harness ...]   (default 60 s, every harness)
# New inputs go to build-fuzz/corpus/<harness>/, findings to build-fuzz/findings/<harness>/;
# the committed seeds in tests/fuzz/corpus/<harness>/ are read, never written. The harnesses'
# own log lines (refused files and the like) are dropped; libFuzzer's report is in <harness>.log.
# The saved-state and sample-file harnesses (state_fuzz, wav_fuzz) need the processor and the
# audio modules and run from ctest only.
set -euo pipefail
cd "$(dirname "$0")/.."

seconds="${1:-60}"
shift || true
harnesses=("$@")
if [ "${#harnesses[@]}" -eq 0 ]; then
    harnesses=(archive_fuzz client_json_fuzz metadata_fuzz favorites_fuzz service_query_fuzz)
fi

scripts/setup.sh fuzz
build_dir="${THUMPFORGE_FUZZ_BUILD_DIR:-build-fuzz}"
cmake -S tests/fuzz -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCMAKE_C_COMPILER=clang-14 -DCMAKE_CXX_COMPILER=clang++-14 >/dev/null
cmake --build "$build_dir" -j "${THUMPFORGE_JOBS:-2}" --target "${harnesses[@]}"

export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=1:allocator_may_return_null=1}"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}"
status=0
for h in "${harnesses[@]}"; do
    mkdir -p "$build_dir/corpus/$h" "$build_dir/findings/$h"
    echo "== $h: ${seconds} s"
    if ! "$build_dir/$h" -max_total_time="$seconds" -timeout=20 -rss_limit_mb=2048 -print_final_stats=1 \
            -artifact_prefix="$build_dir/findings/$h/" "$build_dir/corpus/$h" "tests/fuzz/corpus/$h" \
            >/dev/null 2>"$build_dir/$h.log"; then
        status=1
        echo "$h: FINDING (see $build_dir/$h.log and $build_dir/findings/$h/)"
    fi
    grep -E "^(Done|stat::number_of_executed_units|stat::peak_rss_mb)" "$build_dir/$h.log" || true
done
exit "$status"
