#!/usr/bin/env bash
# Windows: cross-builds the .exe files with mingw-w64 (warnings as errors)
# and runs the end-to-end tests on them under Wine, then a batch script
# through Wine's command prompt. Installs the cross compiler and Wine when
# they are missing; 64-bit Wine alone is enough for 64-bit programs.
set -euo pipefail

bash .ci/need g++-mingw-w64-x86-64-posix:x86_64-w64-mingw32-g++-posix \
  mingw-w64-x86-64-dev wine64 wine:wine mandoc:mandoc cmark-gfm:cmark-gfm

# The Linux build carries the test runner.
make
make windows

# A Wine prefix of our own, kept with the build. No Mono or Gecko: they
# would ask to be downloaded. One wine server for all runs saves about a
# second a run.
export WINEPREFIX="$PWD/build-windows/wineprefix"
# Wine 8 without its preloader now and then finds the page of the shared
# user data taken as it sets a process up, and exits with status 1 before
# the program runs. Its error channel for virtual memory says so ("err:
# virtual:virtual_alloc_first_teb wine: failed to map the shared user
# data"); the test runners and wine_run below run such a start once more,
# and only it, with a note.
export WINEDEBUG=-all,err+virtual
export WINEDLLOVERRIDES="mscoree,mshtml="
mkdir -p "$WINEPREFIX"
# Wine's own processes (services.exe and the rest) start with a server's
# first program and keep its stderr while they live: a crash of one of them
# ("wine: Unhandled page fault ...") then lands in the stderr file of some
# later test's run, where it passes for the program's own. So a server of
# our own, up until the script ends, with those processes started here on
# /dev/null.
wineserver -k 2>/dev/null || true
wineserver -w 2>/dev/null || true
wineserver --persistent 2>/dev/null || true
trap 'wineserver -k || true' EXIT
wineboot -i </dev/null >/dev/null 2>&1 || true

wine_sign="err:virtual:virtual_alloc_first_teb wine: failed to map the shared user data"
# Runs the command "$@" (wine, or taskset then wine), its standard error
# held back till it has ended.
wine_run() {
  local err status=0
  err=$(mktemp)
  "$@" 2>"$err" || status=$?
  if [ $status = 1 ] && [[ $(head -c 100 "$err") == "$wine_sign"* ]]; then
    echo "note: Wine did not start $* ($(head -n 1 "$err")); running it again" >&2
    status=0
    "$@" 2>"$err" || status=$?
  fi
  cat "$err" >&2
  rm -f "$err"
  return $status
}

build/tests/programs_test \
  --sidecmp="wine build-windows/sidecmp/sidecmp.exe" \
  --sidepick="wine build-windows/sidepick/sidepick.exe" \
  --sidesort="wine build-windows/sidesort/sidesort.exe" \
  --windows </dev/null
# The parallel path on files large enough for it, against a run on one
# processor: Wine hands the affinity mask that taskset narrows on to the
# program, which then takes the one-pass merge.
build/tests/parallel_test \
  --sidecmp="wine build-windows/sidecmp/sidecmp.exe" \
  --sidepick="wine build-windows/sidepick/sidepick.exe" \
  --windows </dev/null

# sidesort.exe sorts, in memory and in runs on its temporary file, in place
# too, and the merges' .exe files accept what it wrote. Large enough that
# every processor reads, indexes, sorts and writes a part.
sorted=$(mktemp -d)
awk 'BEGIN { for (i = 0; i < 1000000; i++)
  printf "%06d %c line %d\r\n", i * 7919 % 1000000, 65 + i % 26, i }' \
  >"$sorted/in.txt"
printf '500000 Z last line without a line end' >>"$sorted/in.txt"
for budget in 1G 4M; do
  wine_run wine build-windows/sidesort/sidesort.exe -S $budget -T "$sorted" 0 6 7 1 \
    "$sorted/in.txt" "$sorted/out.txt" </dev/null
  build/sidesort/sidesort 0 6 7 1 "$sorted/in.txt" | cmp - "$sorted/out.txt"
  wine_run wine build-windows/sidecmp/sidecmp.exe 0 6 7 1 "$sorted/out.txt" \
    "$sorted/out.txt" 9 </dev/null
  wine_run wine build-windows/sidepick/sidepick.exe 0 6 "$sorted/out.txt" 0 \
    "$sorted/out.txt" 2 </dev/null >/dev/null
done
for budget in 1G 4M; do
  cp "$sorted/in.txt" "$sorted/place.txt"
  wine_run wine build-windows/sidesort/sidesort.exe -S $budget 0 6 7 1 \
    "$sorted/place.txt" "$sorted/place.txt" </dev/null
  cmp "$sorted/out.txt" "$sorted/place.txt"
done
# Into standard output that holds a line already, with one after: each
# thread writes its part at its offset through the file's handle (the
# mapped input sorted in memory; the runs, and their merge in parts), and
# the handle's file pointer is left past them. On one processor, one
# writer.
# The first processor this process may run on, from a list such as "0-3".
first=$(sed -n 's/^Cpus_allowed_list:[[:space:]]*//p' /proc/self/status)
first=${first%%[,-]*}
for budget in 1G 4M; do
  for one in "" "taskset -c $first"; do
    { echo head; wine_run $one wine build-windows/sidesort/sidesort.exe -S $budget \
      -T "$sorted" 0 6 7 1 "$sorted/in.txt" </dev/null; echo tail; } \
      >"$sorted/mid.txt"
    { echo head; cat "$sorted/out.txt"; echo tail; } | cmp - "$sorted/mid.txt"
  done
done
# Appended to it (>>): Wine lets such a handle be written at any offset,
# but each write lands at the end, so the parts must not be written so.
echo head >"$sorted/mid.txt"
wine_run wine build-windows/sidesort/sidesort.exe 0 6 7 1 "$sorted/in.txt" \
  </dev/null >>"$sorted/mid.txt"
{ echo head; cat "$sorted/out.txt"; } | cmp - "$sorted/mid.txt"
rm "$sorted/mid.txt"
# Cut short by another program while mapped, before the lines are written
# (gathered by the threads, or written straight from the mapping where in
# order), and while a merge's two sorts map both of their inputs: the Linux
# build's message once, of the file cut, and its status, nothing left
# behind, whichever thread meets the cut first. A few runs each, on every
# processor, two and one: the threads race to it.
if ! bash .ci/cut-short-windows "$sorted" 4 0,1 0; then
  echo "an input cut short while mapped went wrong (above)"
  exit 1
fi
# Sends Ctrl-C to the run in the background ($!) once a file matching
# $1 appears (or after 20 s), and waits for it; $2 names it.
interrupt_once() {
  local pid=$! _
  for _ in $(seq 400); do
    compgen -G "$1" >/dev/null && break
    sleep 0.05
  done
  kill -INT "$pid" 2>/dev/null || echo "$2 ended before Ctrl-C"
  wait "$pid" || true
}
# Ctrl-C, which Wine delivers to the console handler: the output's
# temporary file goes, and the run file with the process. (Wine cannot
# close a console it has not drawn, so the close event is not tried.)
wine build-windows/sidesort/sidesort.exe -S 1M -T "$sorted" 0 6 7 1 \
  "$sorted/in.txt" "$sorted/int.txt" </dev/null &
interrupt_once "$sorted/.sidesort-*" sidesort.exe
# It may have finished just before: then its output is whole.
[ ! -e "$sorted/int.txt" ] || cmp "$sorted/out.txt" "$sorted/int.txt"
rm -f "$sorted/int.txt"
left=$(ls -A "$sorted")
if [ "$left" != "$(printf 'in.txt\nout.txt\nplace.txt')" ]; then
  echo "sidesort.exe, Ctrl-C: the folder holds afterwards:" $left
  exit 1
fi
# The merges sort their inputs within the run, in memory and in runs on
# the temporary folder: what the Linux build prints on the sorted file,
# and nothing left in the folder, after Ctrl-C too.
build/sidecmp/sidecmp 0 6 7 1 "$sorted/out.txt" "$sorted/place.txt" 2 \
  >"$sorted/want.txt"
for budget in 1G 4M; do
  wine_run wine build-windows/sidecmp/sidecmp.exe --sort -S $budget -T "$sorted" \
    0 6 7 1 "$sorted/in.txt" "$sorted/place.txt" 2 </dev/null |
    tr -d '\r' | cmp - <(tr -d '\r' <"$sorted/want.txt")
done
wine build-windows/sidepick/sidepick.exe --sort -S 1M -T "$sorted" 0 6 \
  "$sorted/in.txt" 0 "$sorted/in.txt" 2 </dev/null >/dev/null &
interrupt_once "$sorted/sidesort-*" sidepick.exe
rm "$sorted/want.txt"
[ "$(ls -A "$sorted")" = "$(printf 'in.txt\nout.txt\nplace.txt')" ]
rm -rf "$sorted"
echo "sidesort.exe and the merges' .exe files: ok"

# What doc/windows.md tells batch script writers: exit statuses through
# errorlevel, output redirected and piped, a wildcard operand.
dir=$(mktemp -d)
trap 'wineserver -k || true; rm -rf "$dir"' EXIT
cp build-windows/sidecmp/sidecmp.exe "$dir"
printf '001 a\n002 b\n' >"$dir/l.txt"
printf '001 a\n003 c\n' >"$dir/r.txt"
printf '%s\r\n' '@echo off' \
  'sidecmp 0 3 nope.txt r.txt 2>nul' \
  'if errorlevel 2 (echo missing: 2) else echo missing: wrong' \
  'sidecmp 0 3 l*.txt r.txt 1 > out.txt' \
  'if errorlevel 1 (echo run: wrong) else echo run: 0' \
  'type out.txt' \
  'sidecmp > nul' \
  'if errorlevel 2 (echo help: wrong) else if errorlevel 1 echo help: 1' \
  'sidecmp 0 3 l.txt r.txt | find "<"' >"$dir/check.bat"
want=$(printf '%s\r\n' 'missing: 2' 'run: 0' '003 c' 'help: 1' '002 b < ' |
  od -c)
# Wine's command prompt once ended with a failure of its own, printing
# nothing, in a CI run that had passed this script before and after: a
# second try, and what came out, rather than a silent exit.
for try in 1 2; do
  got=$(cd "$dir" && wine cmd /c check.bat </dev/null | od -c) ||
    echo "batch script through cmd: wine ended with status $? (try $try)"
  [ "$got" = "$want" ] && break
done
if [ "$got" != "$want" ]; then
  echo "batch script through cmd: got"
  echo "$got"
  echo "wanted"
  echo "$want"
  exit 1
fi
echo "batch script through cmd: ok"
