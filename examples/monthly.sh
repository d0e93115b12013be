#!/bin/sh
# The monthly job: last month's and this month's account extracts, from two
# systems, in no order, each with a header and a trailer record; what
# changed since last month, leaving the as-of date out, and which accounts
# the master list does not know.
# Usage: sh examples/monthly.sh [build-folder]
build=${1:-build}
cd "$(dirname "$0")/.." || exit 2
sidecmp="$build/sidecmp/sidecmp"
sidepick="$build/sidepick/sidepick"
sidesort="$build/sidesort/sidesort"
old=examples/accounts_2026-11.txt
new=examples/accounts_2026-12.txt
master=examples/master_2026-12.txt
work=$(mktemp -d) || exit 2
trap 'rm -rf "$work"' EXIT

# Key: the account number, bytes 0-7. One header line and one trailer line
# stay where they are.
"$sidesort" --header=1 --trailer=1 0 8 "$old" "$work/old.txt" || exit 2
"$sidesort" --header=1 --trailer=1 0 8 "$new" "$work/new.txt" || exit 2
# The master list is kept sorted: a check reads it, a sort only if need be.
"$sidesort" -c --header=1 0 8 "$master"
case $? in
0) sorted_master=$master ;;
1)
  "$sidesort" --header=1 0 8 "$master" "$work/master.txt" || exit 2
  sorted_master=$work/master.txt
  ;;
*) exit 2 ;;
esac

echo "# Changed since last month (the as-of date, bytes 41-50, left out):"
"$sidecmp" --header=1 --trailer=1 -x 41,10 0 8 "$work/old.txt" "$work/new.txt" 3 || exit 2
echo "# Closed since last month:"
"$sidecmp" --header=1 --trailer=1 0 8 "$work/old.txt" "$work/new.txt" 0 || exit 2
echo "# Opened since last month:"
"$sidecmp" --header=1 --trailer=1 0 8 "$work/old.txt" "$work/new.txt" 1 || exit 2
echo "# Not in the master list:"
"$sidepick" --header=1 --trailer=0,1 0 8 "$sorted_master" 0 "$work/new.txt" 1 || exit 2
