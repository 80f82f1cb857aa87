#!/usr/bin/env bash
# Builds the libFuzzer targets (clang, ASan and UBSan) and runs each in turn on its corpus
# in fuzz/corpus/<target>/, one at a time.
#
#   scripts/fuzz.sh [SECONDS] [TARGET...]     run each target for SECONDS (default 30) on a
#                                             copy of its corpus: the tree is not changed
#   FUZZ_MERGE=1 scripts/fuzz.sh 3600 ...     a long run whose new finds are merged into
#                                             the corpus in the tree, minimised (-merge=1)
#   FUZZ_NO_BUILD=1 scripts/fuzz.sh ...        runs the targets as they are built
#   FUZZ_RUNS=10000000 scripts/fuzz.sh 3600 ... stops a target after that many runs (or the
#                                             seconds, whichever comes first)
#
# A crash stops the script with the target's output and the crashing input in the build
# folder (build/fuzz/crashes/).
set -euo pipefail
cd "$(dirname "$0")/.."

seconds="${1:-30}"
shift || true
targets=("$@")
[ ${#targets[@]} -eq 0 ] && targets=(dcm_reader zip json plist layout discovery prebin)

export CCACHE_DIR="${CCACHE_DIR:-$HOME/.cache/ccache}"
export CCACHE_BASEDIR="${CCACHE_BASEDIR:-$PWD}"
export CCACHE_NOHASHDIR=1
if [ "${FUZZ_NO_BUILD:-0}" != "1" ]; then
    cmake --preset fuzz >/dev/null
    cmake --build --preset fuzz --target "${targets[@]/#/fuzz_}"
fi

crashes="build/fuzz/crashes"
mkdir -p "$crashes"
for t in "${targets[@]}"; do
    bin=$(find build/fuzz/fuzz -name "fuzz_$t" -type f -perm -u+x | head -n 1)
    corpus="fuzz/corpus/$t"
    mkdir -p "$corpus"
    work=$(mktemp -d "${TMPDIR:-/tmp}/tw-fuzz-$t-XXXXXX")
    cp -r "$corpus/." "$work/"
    echo "fuzz_$t: ${seconds}s"
    # One worker, bounded memory and time per input (a single allocation beyond the 2 GB
    # resident limit fails the run too); leaks are reported as failures.
    runs=()
    [ -n "${FUZZ_RUNS:-}" ] && runs=(-runs="$FUZZ_RUNS")
    "$bin" -max_total_time="$seconds" "${runs[@]}" -rss_limit_mb=2048 -timeout=20 -max_len=65536 \
        -artifact_prefix="$crashes/$t-" -print_final_stats=1 "$work" 2>&1 | tail -n 12
    if [ "${FUZZ_MERGE:-0}" = "1" ]; then
        merged=$(mktemp -d "${TMPDIR:-/tmp}/tw-fuzz-merged-XXXXXX")
        "$bin" -merge=1 -max_len=65536 "$merged" "$corpus" "$work" >/dev/null 2>&1
        # Hand-made seeds stay under their names; merged finds replace the rest.
        find "$corpus" -type f ! -name 'seed-*' -delete
        for f in "$merged"/*; do
            [ -e "$f" ] || continue
            name=$(basename "$f")
            found=0
            for s in "$corpus"/seed-*; do
                [ -e "$s" ] && cmp -s "$f" "$s" && found=1 && break
            done
            [ $found -eq 0 ] && cp "$f" "$corpus/$name"
        done
        rm -rf "$merged"
    fi
    rm -rf "$work"
done
