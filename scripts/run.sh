#!/usr/bin/env bash
# Sets up the machine, builds Tarnwick and starts the workstation.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
cmake --preset release >/dev/null
cmake --build --preset release --target tarnwick
exec ./build/release/cli/tarnwick "$@"
