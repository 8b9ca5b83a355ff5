#!/usr/bin/env bash
# Runs each fuzz target for a given time from its committed seeds (fuzz/corpus/NAME), in a
# corpus of its own that the run may grow; a crash, leak or timeout fails the run and leaves
# its input in BUILD_DIR/artifacts. What system libraries keep for the life of the process is no
# leak (tests/lsan.supp).
# Usage: tools/run_fuzz.sh BUILD_DIR SECONDS [TARGET...]
set -euo pipefail
build=$1
seconds=$2
shift 2
targets=("$@")
[ ${#targets[@]} -gt 0 ] || targets=(results_page markup line_reader mp3_stream file_name transcode)
mkdir -p "$build/artifacts"
for target in "${targets[@]}"; do
  corpus="$build/corpus/$target"
  mkdir -p "$corpus"
  cp -n "fuzz/corpus/$target/"* "$corpus/" 2>/dev/null || true
  echo "fuzzing $target for $seconds s"
  QT_QPA_PLATFORM=offscreen LSAN_OPTIONS="suppressions=$PWD/tests/lsan.supp:print_suppressions=0" "$build/fuzz_$target" "$corpus" -max_total_time="$seconds" -timeout=10 \
    -rss_limit_mb=2048 -artifact_prefix="$build/artifacts/$target-" -print_final_stats=1 2>"$build/fuzz_$target.log" ||
    { tail -40 "$build/fuzz_$target.log"; exit 1; }
  grep -E "^stat::number_of_executed_units|^stat::peak_rss_mb" "$build/fuzz_$target.log" | tr '\n' ' '
  echo
done
