#!/usr/bin/env bash
# The tests whose course depends on how many processors a run has (the
# parallel path, the sort, the end-to-end runs) again on one processor and
# on two, on the build `make test` made: a large machine proves the small
# ones too. Several tests share each processor, a load of their own.
set -euo pipefail
cd "$(dirname "$0")/../.."

bash .ci/need util-linux:taskset

make >/dev/null

# The first two processors this process may run on, from a list such as
# "0-3,8-11".
cpus=()
IFS=, read -ra parts <<<"$(sed -n 's/^Cpus_allowed_list:[[:space:]]*//p' /proc/self/status)"
for part in "${parts[@]}"; do
  for ((cpu = ${part%-*}; cpu <= ${part#*-} && ${#cpus[@]} < 2; cpu++)); do
    cpus+=("$cpu")
  done
done

tests='ParallelPath|Sidesort|programs_test'
for set in "${cpus[0]}" "${cpus[0]},${cpus[1]:-}"; do
  [ "${set%,}" = "$set" ] || continue  # one processor in all
  echo "-- on processors $set"
  (cd build && taskset -c "$set" ctest --output-on-failure --no-tests=error \
    -j 3 -R "$tests")
done
