#!/usr/bin/env bash
# The main job of `./kelp run`: render the demonstration pass headlessly, then open the KELP
# window when there is a display to open it on.
set -euo pipefail
build=$1
root=$(cd "$(dirname "$0")/.." && pwd)
out="${KELP_PASS_OUTPUT:-$root/evidence/demo-pass}"
mkdir -p "$out"
# The tool names its own failure on standard error; say that the job failed, and stop.
if ! "$build/tools/kelp-pass" "$root/tools/demo-manifest.json" "$out"; then
  echo "kelp: the demonstration pass failed (see above); whatever it wrote is in $out" >&2
  exit 1
fi
echo "kelp: evidence of the demonstration pass written to $out"
if [ -x "$build/app/KELP" ]; then
  if [ -n "${DISPLAY:-}" ] && xdpyinfo -display "$DISPLAY" >/dev/null 2>&1; then
    echo "kelp: opening the KELP window"
    exec "$build/app/KELP"
  else
    echo "kelp: no display, so the KELP window was not opened (set DISPLAY, or run under xvfb-run)"
  fi
fi
