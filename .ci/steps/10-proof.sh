#!/usr/bin/env bash
# Fuzzes the line reader, both merges, sidesort's merge of runs and its sort
# of a file for a bounded time with libFuzzer (AddressSanitizer and
# UndefinedBehaviorSanitizer on), then runs a few end-to-end cases with every program under valgrind.
# Any crash, leak, failed check or memory error fails the step. Run from the
# repository top.
#   FUZZ_SECONDS=N  seconds per fuzzer (default 20)
set -euo pipefail

bash .ci/need clang:clang++ valgrind:valgrind libclang-rt-dev

seconds=${FUZZ_SECONDS:-20}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

echo "-- fuzzers (${seconds} s each)"
cmake -S fuzz -B build-fuzz -DCMAKE_CXX_COMPILER=clang++ >/dev/null
cmake --build build-fuzz -j 2 >/dev/null
for name in line_source sidecmp sidepick parallel sidesort_merge sidesort; do
  # New inputs go to a scratch folder; the seeds in the repository stay.
  mkdir -p "$work/$name"
  if ! build-fuzz/fuzz_$name -max_total_time="$seconds" -max_len=512 \
      -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 \
      -artifact_prefix="$work/" "$work/$name" "fuzz/corpus/$name" \
      >"$work/$name.log" 2>&1; then
    tail -n 40 "$work/$name.log"
    for crash in "$work"/crash-* "$work"/leak-* "$work"/timeout-* "$work"/oom-*; do
      [ -e "$crash" ] || continue
      echo "input $(basename "$crash"):"
      od -c "$crash" | head -n 20
    done
    echo "fuzz_$name failed"
    exit 1
  fi
  grep -E "^stat::number_of_executed_units" "$work/$name.log" |
    sed "s/^/fuzz_$name: /"
done

echo "-- end-to-end cases under valgrind"
make >/dev/null
valgrind --error-exitcode=1 --leak-check=full --errors-for-leak-kinds=definite,indirect \
  --trace-children=yes --trace-children-skip='*/sh,*/rm' -q \
  build/tests/programs_test \
  --gtest_filter='Sidecmp.Trouble:Sidepick.Trouble:*Fifo*' \
  --sidecmp=build/sidecmp/sidecmp --sidepick=build/sidepick/sidepick
