#!/usr/bin/env bash
# Builds the libFuzzer targets with clang and runs each for a while on its seed corpus, all at
# once (one process per target). A crash, hang, sanitizer report or broken property fails the run
# and leaves the reproducer and the log in <build>/findings.
#   scripts/run-fuzzers.sh [build-dir]     KELP_FUZZ_SECONDS (default 20) per target,
#   KELP_FUZZ_JOBS (default: all targets at once), KELP_FUZZ_ONLY (space-separated target names),
#   KELP_FUZZ_BUILD_JOBS (default: all cores).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build-fuzz}
seconds=${KELP_FUZZ_SECONDS:-20}
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKELP_FUZZ=ON -DKELP_TESTS=OFF \
  -DKELP_BENCH=OFF -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ >/dev/null

names=()
for source in "$root"/fuzz/*.cpp; do
  name=$(basename "$source" .cpp)
  if [ -n "${KELP_FUZZ_ONLY:-}" ] && [[ " $KELP_FUZZ_ONLY " != *" $name "* ]]; then continue; fi
  names+=("$name")
done
targets=()
for name in "${names[@]}"; do targets+=("fuzz_$name"); done
cmake --build "$build" -j "${KELP_FUZZ_BUILD_JOBS:-$(nproc)}" --target "${targets[@]}"

findings="$build/findings"
mkdir -p "$findings"
# Leaks count as findings: the readers under test hold no library that leaks on purpose.
export ASAN_OPTIONS=detect_leaks=1:allocator_may_return_null=1:handle_abort=1
export UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1:suppressions=$root/fuzz/ubsan.supp

run_one() {
  local name=$1 corpus="$build/corpus/$1" seeds="$root/fuzz/corpus/$1"
  mkdir -p "$corpus"
  [ -d "$seeds" ] || seeds=""
  # A fresh working corpus directory comes first: libFuzzer adds what it finds there, never to the seeds.
  "$build/fuzz/fuzz_$name" -max_total_time="$seconds" -timeout=60 -rss_limit_mb=4096 -max_len=1048576 \
    -artifact_prefix="$findings/$name-" -print_final_stats=1 "$corpus" $seeds >"$findings/$name.log" 2>&1
}

jobs=${KELP_FUZZ_JOBS:-${#names[@]}}
declare -A pids=()
status=0
start=$(date +%s)
for name in "${names[@]}"; do
  while [ "$(jobs -rp | wc -l)" -ge "$jobs" ]; do sleep 1; done
  echo "fuzz: $name for ${seconds}s"
  run_one "$name" &
  pids[$name]=$!
done
for name in "${names[@]}"; do
  if wait "${pids[$name]}"; then
    runs=$(grep -o 'stat::number_of_executed_units: *[0-9]*' "$findings/$name.log" | grep -o '[0-9]*$' || true)
    # the last status line: edges covered and features seen
    cov=$(grep -o 'cov: [0-9]* ft: [0-9]*' "$findings/$name.log" | tail -1 || true)
    echo "fuzz: $name ok (${runs:-?} runs, ${cov:-cov: ?})"
  else
    echo "fuzz: $name FAILED"; tail -60 "$findings/$name.log"; status=1
  fi
done
echo "fuzz: all targets done in $(( $(date +%s) - start ))s"
exit $status
