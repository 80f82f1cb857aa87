#!/usr/bin/env bash
# Sets up the machine, builds Tarnwick and runs every test suite:
# all suites in the release build (display suites under Xvfb), then the threaded
# suites again under ThreadSanitizer.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh

export CCACHE_DIR="${CCACHE_DIR:-$HOME/.cache/ccache}"
export CCACHE_MAXSIZE="${CCACHE_MAXSIZE:-5G}"
# Share cached objects between checkouts in different folders (CI clones anew each run).
export CCACHE_BASEDIR="$PWD"
export CCACHE_NOHASHDIR=1

cmake --preset release >/dev/null
cmake --build --preset release
xvfb-run -a -s '-screen 0 1280x800x24' ctest --preset release

if [ "${TARNWICK_SKIP_TSAN:-0}" != "1" ]; then
  cmake --preset tsan >/dev/null
  cmake --build --preset tsan --target threads_tests
  # ThreadSanitizer needs the address-space layout it was built for.
  setarch "$(uname -m)" -R ctest --preset tsan
fi
