#!/usr/bin/env bash
# Sets up the machine, builds Tarnwick and runs every test suite: the threaded core
# under ThreadSanitizer, then all suites of the release build (display suites under Xvfb).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh

# Includes follow the folder arrows of the architecture (before spending time on a build).
python3 scripts/check-includes.py

export CCACHE_DIR="${CCACHE_DIR:-$HOME/.cache/ccache}"
export CCACHE_MAXSIZE="${CCACHE_MAXSIZE:-5G}"
# Share cached objects between checkouts in different folders (CI clones anew each run).
export CCACHE_BASEDIR="$PWD"
export CCACHE_NOHASHDIR=1

# Warnings are errors here (they are not for users building the release).
cmake --preset release -DTARNWICK_WERROR=ON >/dev/null
cmake --build --preset release

# The threaded suites again under ThreadSanitizer.
# Every suite labelled threads.
TSAN_SUITES=(test_engine_core test_framework_core test_framework_settings test_framework_http
             test_imaging_series test_imaging_vr test_imaging_reslice test_archive_db test_archive_import
             test_data_service test_dcm_server test_dcm_clients test_discovery test_services test_imaging_actors)
if [ "${TARNWICK_SKIP_TSAN:-0}" != "1" ]; then
  cmake --preset tsan -DTARNWICK_WERROR=ON >/dev/null
  cmake --build --preset tsan --target "${TSAN_SUITES[@]}"
  for suite in "${TSAN_SUITES[@]}"; do
    bin=$(find build/tsan/tests -name "$suite" -type f -perm -u+x | head -n 1)
    echo "ThreadSanitizer: $suite"
    # ThreadSanitizer needs the address-space layout it was built for.
    TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1" setarch "$(uname -m)" -R "$bin" --gtest_brief=1
  done
fi

# Every suite of the release build; display suites under Xvfb.
xvfb-run -a -s '-screen 0 1280x800x24' ctest --preset release

# Every fuzz target for a short run on its corpus (fuzz/corpus/), so that a regression on a
# known hostile input shows here. TARNWICK_FUZZ_SECONDS sets each run (30 s by default).
if [ "${TARNWICK_SKIP_FUZZ:-0}" != "1" ]; then
  bash scripts/fuzz.sh "${TARNWICK_FUZZ_SECONDS:-30}"
fi
