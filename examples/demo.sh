#!/bin/sh
# Runs the programs on the example stock lists, order file and account
# extracts, with a line before each run that says what it compares.
# Usage: sh examples/demo.sh [build-folder]
build=${1:-build}
cd "$(dirname "$0")/.." || exit 2
sidecmp="$build/sidecmp/sidecmp"
sidepick="$build/sidepick/sidepick"
old=examples/stock_2026-11.txt
new=examples/stock_2026-12.txt
orders=examples/orders_2026-12.txt

run() {
  printf '$ %s\n' "$*"
  "$@"
}

echo
echo "# Every line, November stock (left) against December stock (right), key: item code (bytes 0-5) and warehouse (bytes 7-9):"
run "$sidecmp" 0 6 7 3 "$old" "$new"
echo 'Markers: " < " left only, " > " right only, " = " the same on both sides, " | " differ (left | right).'
echo
echo "# Only the lines that differ (mode 3), same files and key:"
run "$sidecmp" 0 6 7 3 "$old" "$new" 3
echo
echo "# December orders (right, key at bytes 11-16 and 18-20) whose item and warehouse are not in December stock (left, key at 0-5 and 7-9), mode 1:"
run "$sidepick" 0 6 7 3 "$new" 11 18 "$orders" 1
echo
echo "# The same orders whose item and warehouse are in December stock (mode 2):"
run "$sidepick" 0 6 7 3 "$new" 11 18 "$orders" 2
echo
echo "# December orders sorted by order number (bytes 0-9) with sidesort, into the order both programs read:"
run "$build/sidesort/sidesort" 0 10 "$orders"
echo
echo "# The monthly job on account extracts with a header and a trailer record, in two commands that sort them within the run, each answer in a file of its own in $build/monthly, the counts on standard error (examples/monthly.sh):"
run sh examples/monthly.sh "$build"
