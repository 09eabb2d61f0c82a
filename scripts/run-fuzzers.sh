#!/usr/bin/env bash
# Builds the libFuzzer targets with clang and runs each for a while on its seed corpus.
# A crash, hang or sanitizer report fails the run and leaves the reproducer in build-fuzz/findings.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build-fuzz}
seconds=${KELP_FUZZ_SECONDS:-20}
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKELP_FUZZ=ON -DKELP_TESTS=OFF \
  -DKELP_BENCH=OFF -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ >/dev/null
cmake --build "$build" -j "$(nproc)"
mkdir -p "$build/findings"
status=0
for fuzzer in "$build"/fuzz/fuzz_*; do
  name=$(basename "$fuzzer" | sed 's/^fuzz_//')
  corpus="$build/corpus/$name"
  mkdir -p "$corpus"
  seeds="$root/fuzz/corpus/$name"
  [ -d "$seeds" ] || seeds=""
  echo "fuzz: $name for ${seconds}s"
  if ! ASAN_OPTIONS=detect_leaks=0:allocator_may_return_null=1 UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 \
      "$fuzzer" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=4096 -max_len=1048576 \
      -artifact_prefix="$build/findings/$name-" -print_final_stats=0 "$corpus" $seeds \
      >"$build/findings/$name.log" 2>&1; then
    echo "fuzz: $name FAILED"; tail -40 "$build/findings/$name.log"; status=1
  fi
done
exit $status
