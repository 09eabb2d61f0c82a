#!/bin/sh
# Builds the telemetry, engine and analysis tests with ThreadSanitizer and runs the ones where several
# threads record, sample, finish, render, play or count tiles at once.
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
build="$root/build-tsan"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKELP_TSAN=ON -DKELP_BENCH=OFF >/dev/null
ninja -C "$build" -j"${JOBS:-6}" tests_telemetry tests_engine tests_analysis
export TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1 suppressions=$root/scripts/tsan-suppressions.txt ${TSAN_OPTIONS:-}"
"$build/tests/tests_telemetry" \
    --gtest_filter='TestTraceStore.Concurrent*:Sampler.*:Heartbeat.*:TraceFiles.LiveTraceEndToEnd:TraceFiles.FinishTwice*'
# ThreadSanitizer supplies its own allocator, so the allocation counter's self-test cannot see anything.
"$build/tests/tests_engine" --gtest_filter='-Fixture.AllocationCounterSeesAnAllocation'
# The graph tiles read ahead and count cells on helper threads.
"$build/tests/tests_analysis" --gtest_filter='TileTest*'
