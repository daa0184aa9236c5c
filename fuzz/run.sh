#!/usr/bin/env bash
# Fuzzes each target for the given number of seconds (default 600): the whole intake of a
# results file, then a request through the server's handler up to its database. Each starts
# from its committed seed corpus; new inputs go to <build>/corpus/<target>, crashes to <build>/artifacts (build folder build-fuzz, or $FUZZ_BUILD). One allocation above
# 64 MiB, or 512 MiB in all, is a fault: no input may make the server hold what it merely claims.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
seconds=${1:-600}
build=${FUZZ_BUILD:-"$top/build-fuzz"}
CC=clang CXX=clang++ cmake -S "$top" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DSTENDO_FUZZ_ONLY=ON >/dev/null
cmake --build "$build" --target fuzz_results_reader fuzz_request_handler
mkdir -p "$build/corpus/fuzz_results_reader" "$build/corpus/fuzz_request_handler" \
    "$build/artifacts"
fuzz() {
    local target=$1 seeds=$2 longest=$3
    "$build/bin/$target" -max_total_time="$seconds" -max_len="$longest" -timeout=10 \
        -malloc_limit_mb=64 -rss_limit_mb=512 \
        -artifact_prefix="$build/artifacts/" -print_final_stats=1 \
        "$build/corpus/$target" "$seeds"
}
fuzz fuzz_results_reader "$top/fuzz/corpus" 65536
# Long enough for an upload of a computer past the limit of device lines.
fuzz fuzz_request_handler "$top/fuzz/corpus_requests" 131072
