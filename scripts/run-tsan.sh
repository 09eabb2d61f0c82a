#!/bin/sh
# Builds the telemetry tests with ThreadSanitizer and runs the ones where
# several threads record, sample or finish at once.
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
build="$root/build-tsan"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKELP_TSAN=ON -DKELP_BENCH=OFF >/dev/null
ninja -C "$build" -j"${JOBS:-6}" tests_telemetry
TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1 ${TSAN_OPTIONS:-}" \
    "$build/tests/tests_telemetry" \
    --gtest_filter='TestTraceStore.Concurrent*:Sampler.*:Heartbeat.*:TraceFiles.LiveTraceEndToEnd:TraceFiles.FinishTwice*'
