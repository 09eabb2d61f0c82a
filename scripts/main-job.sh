#!/usr/bin/env bash
# The main job: what `./kelp run` does after building.
set -euo pipefail
build=$1
root=$(cd "$(dirname "$0")/.." && pwd)
if [ -x "$build/tools/kelp-pass" ]; then
  out="${KELP_PASS_OUTPUT:-$root/evidence/demo-pass}"
  mkdir -p "$out"
  "$build/tools/kelp-pass" "$root/tools/demo-manifest.json" "$out"
  echo "Evidence written to $out"
else
  echo "kelp: built $(ls "$build"/*/*.a | wc -l) libraries; the pass tool is not built yet"
fi
