#!/usr/bin/env bash
# Runs every fuzz target of a sanitizer build for a bounded time each, from
# the project root (the template target reads templates/cards).
#   scripts/fuzz.sh BUILD_DIR SECONDS_PER_TARGET [SEED]
set -u
build=${1:-build-fuzz}
seconds=${2:-60}
seed=${3:-$(date +%s)}
cd "$(dirname "$0")/.."
root=$(pwd)
export ASAN_OPTIONS=${ASAN_OPTIONS:-abort_on_error=1:detect_leaks=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
mkdir -p "$build/crashes"
failed=0
start=$(date +%s)
for target in "$build"/fuzz_*; do
  [ -x "$target" ] || continue
  name=$(basename "$target")
  echo "== $name (${seconds}s, seed $seed)"
  exe=$(realpath "$target")
  if ! (cd "$build/crashes" && QUORVIN_FUZZ_TEMPLATES="$root/templates/cards" \
        "$exe" -seconds="$seconds" -seed="$seed"); then
    echo "FAILED: $name (input in $build/crashes/crash-$name.bin)"
    failed=1
  fi
done
echo "fuzz: $(( $(date +%s) - start ))s in total, $([ $failed = 0 ] && echo 'no failure' || echo 'FAILURES')"
exit $failed
