#!/bin/sh
# The monthly job: last month's and this month's account extracts, from two
# systems, in no order, each with a header and a trailer record; what
# changed since last month, leaving the as-of date out, and which accounts
# the master list does not know. Two commands, each sorting its inputs
# within the run; each answer goes to a file of its own.
# Usage: sh examples/monthly.sh [build-folder [answer-folder]]
build=${1:-build}
cd "$(dirname "$0")/.." || exit 2
sidecmp="$build/sidecmp/sidecmp"
sidepick="$build/sidepick/sidepick"
old=examples/accounts_2026-11.txt
new=examples/accounts_2026-12.txt
master=examples/master_2026-12.txt
answers=${2:-$build/monthly}
mkdir -p "$answers" || exit 2

# Key: the account number, bytes 0-7; one header and one trailer line are
# no data. The as-of date, bytes 41-50, moves every month: left out. With
# --exit-code the status says whether anything changed (1) or not (0); 2
# is trouble. --counts says how many lines each class has.
"$sidecmp" --sort --header=1 --trailer=1 -x 41,10 --counts --exit-code \
  --different="$answers/changed.txt" --left-only="$answers/closed.txt" \
  --right-only="$answers/opened.txt" 0 8 "$old" "$new"
case $? in
0) echo "# No change since last month" ;;
1) ;;
*) exit 2 ;;
esac
# The master list is kept sorted: --sort then only checks its order.
"$sidepick" --sort --header=1 --trailer=0,1 0 8 "$master" 0 "$new" 1 \
  >"$answers/unknown.txt" || exit 2

echo "# Changed since last month (the as-of date, bytes 41-50, left out):"
cat "$answers/changed.txt"
echo "# Closed since last month:"
cat "$answers/closed.txt"
echo "# Opened since last month:"
cat "$answers/opened.txt"
echo "# Not in the master list:"
cat "$answers/unknown.txt"
