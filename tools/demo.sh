#!/usr/bin/env bash
# Main job: runs the overlay against the simulated game side.
# Usage: tools/demo.sh <build-dir>
set -euo pipefail
build="${1:-build}"
echo "The overlay process is not wired to the simulated game yet; built: $build/MorviaOverlay/MorviaOverlay"
"$build/MorviaOverlay/MorviaOverlay"
