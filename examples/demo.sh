#!/bin/sh
# Runs both programs on the example stock lists and order file.
# Usage: sh examples/demo.sh [build-folder]
build=${1:-build}
cd "$(dirname "$0")/.." || exit 2
sidecmp="$build/sidecmp/sidecmp"
sidepick="$build/sidepick/sidepick"
old=examples/stock_2026-11.txt
new=examples/stock_2026-12.txt
orders=examples/orders_2026-12.txt

run() {
  printf '\n$ %s\n' "$*"
  "$@"
}

echo "Key: item code (bytes 0-5) and warehouse (bytes 7-9)."
run "$sidecmp" 0 6 7 3 "$old" "$new"
run "$sidecmp" 0 6 7 3 "$old" "$new" 3
echo
echo "Orders whose item and warehouse are not in the December stock list:"
run "$sidepick" 0 6 7 3 "$new" 11 18 "$orders" 1
echo
echo "Orders whose item and warehouse are in it:"
run "$sidepick" 0 6 7 3 "$new" 11 18 "$orders" 2
