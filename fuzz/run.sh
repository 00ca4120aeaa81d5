#!/usr/bin/env bash
# Runs one fuzz target for a time, on its seeds (the shared corpus and the committed regression
# inputs) and on its own growing corpus. Any crash, leak, timeout or memory overrun ends the run
# with a non-zero status and leaves the input in BUILD/fuzz-artifacts/TARGET/.
#   fuzz/run.sh BUILD_DIR TARGET SECONDS [more libFuzzer options]
# FUZZ_CORPUS=DIR keeps the growing corpus there (default: a fresh one under BUILD_DIR).
set -euo pipefail
cd "$(dirname "$0")/.."
build=$1 target=$2 seconds=$3
shift 3

case "$target" in
fuzz_one_document) kind=one_document max_len=1048576 dict=ooxml.dict limit_mb=2048 ;;
fuzz_pair) kind=pair max_len=524288 dict=ooxml.dict limit_mb=2048 ;;
# A recipe is far under a megabyte; reading one that passes the reader's limits stays far under
# the memory limit here.
fuzz_recipe) kind=recipe max_len=262144 dict=recipe.dict limit_mb=512 ;;
*) echo "unknown target $target" >&2; exit 2 ;;
esac

seeds="$build/fuzz-seeds"
rm -rf "$seeds"
python3 fuzz/make_seeds.py --corpus ../shared/corpus --regressions tests/merge/fuzz_regressions \
    --recipes fuzz/recipe_seeds --out "$seeds"

corpus=${FUZZ_CORPUS:-"$build/fuzz-corpus/$kind"}
if [ -z "${FUZZ_CORPUS:-}" ]; then
    rm -rf "$corpus"
fi
artifacts="$build/fuzz-artifacts/$target"
mkdir -p "$corpus" "$artifacts"

# LeakSanitizer is on by default in libFuzzer; the ASan and UBSan reports end the run.
export ASAN_OPTIONS=${ASAN_OPTIONS:-halt_on_error=1:detect_leaks=1:print_stacktrace=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-halt_on_error=1:print_stacktrace=1}
exec "$build/bin/$target" "$corpus" "$seeds/$kind" \
    -dict=fuzz/$dict -max_len=$max_len -len_control=0 \
    -rss_limit_mb=$limit_mb -malloc_limit_mb=$limit_mb -timeout=10 \
    -max_total_time="$seconds" -print_final_stats=1 \
    -artifact_prefix="$artifacts/" "$@"
