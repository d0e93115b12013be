#!/usr/bin/env bash
# The Windows .zip: what a Windows user unpacks must open with a double
# click. Builds it with `make zip` and looks inside: the programs (those
# .ci/programs lists), the licence and the notices of the libraries linked
# into them, and each man page, README and doc/ page as HTML whose links
# lead to files in the .zip. Also checks that `make windows` without the
# cross compiler stops in one line, before CMake runs.
set -euo pipefail
cd "$(dirname "$0")/../.."

bash .ci/need g++-mingw-w64-x86-64-posix:x86_64-w64-mingw32-g++-posix \
  mingw-w64-x86-64-dev mandoc:mandoc cmark-gfm:cmark-gfm unzip:unzip \
  python3:python3
mapfile -t programs < <(grep -Ev '^(#|$)' .ci/programs)

fail() {
  echo "25-windows-zip: $*" >&2
  exit 1
}
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

echo "-- make windows without the cross compiler"
status=0
make windows WINDOWS_BUILD="$tmp/never" \
  WINDOWS_NEEDS="g++-mingw-w64-x86-64-posix:no-such-g++ mandoc:mandoc" \
  >"$tmp/out" 2>&1 || status=$?
[ "$status" -ne 0 ] || fail "make windows went on without a compiler"
[ "$(wc -l <"$tmp/out")" -eq 1 ] || fail "not one line: $(cat "$tmp/out")"
grep -q 'g++-mingw-w64-x86-64-posix.*bash .ci/need' "$tmp/out" ||
  fail "the line names neither the package nor .ci/need: $(cat "$tmp/out")"
[ ! -e "$tmp/never" ] || fail "CMake ran"

echo "-- the .zip"
rm -f build-windows/sidecmp-*.zip
make zip >/dev/null
zips=(build-windows/sidecmp-*-windows-x86_64.zip)
[ ${#zips[@]} -eq 1 ] && [ -f "${zips[0]}" ] || fail "not one .zip"
unzip -q "${zips[0]}" -d "$tmp/zip"
top=$(echo "$tmp"/zip/*)
for program in "${programs[@]}"; do
  for f in "$program.exe" "$program.html"; do
    [ -f "$top/$f" ] || fail "${zips[0]} lacks $f"
  done
done
for f in LICENSE.txt README.html README.ja.html doc/usage.html \
  doc/usage.ja.html doc/windows.html doc/windows.ja.html; do
  [ -f "$top/$f" ] || fail "${zips[0]} lacks $f"
done
cmp -s LICENSE "$top/LICENSE.txt" || fail "LICENSE.txt is not LICENSE"
# The samples the pages run, and the monthly batch file beside them.
for f in $(git ls-files examples); do
  cmp -s "$f" "$top/$f" || fail "${zips[0]} lacks $f, or holds it changed"
done
# Every relative link of every page leads to a file in the .zip, and to a
# part of it that is there.
python3 .ci/check-links "$top"
grep -q 'id="sorting-the-input"' "$top/README.html" ||
  fail "README.html has no section the order messages point to"

# The .exe files load system DLLs alone: the C++ runtime, libgcc and
# winpthreads are linked in, so their notices must be in the .zip.
for program in "${programs[@]}"; do
  x86_64-w64-mingw32-objdump -p "$top/$program.exe" |
    sed -n 's/^[[:space:]]*DLL Name: //p' | tr '[:upper:]' '[:lower:]' |
    while IFS= read -r dll; do
      case $dll in
      kernel32.dll | msvcrt.dll | ucrtbase.dll | api-ms-win-* | advapi32.dll | \
        shell32.dll | user32.dll) ;;
      *) fail "$program.exe loads $dll, which the .zip does not carry" ;;
      esac
    done
done
grep -q 'winpthreads' "$top/licenses/mingw-w64.txt" ||
  fail "${zips[0]} lacks the notice of winpthreads (licenses/mingw-w64.txt)"
grep -q 'GCC RUNTIME LIBRARY EXCEPTION' "$top/licenses/gcc-runtime.txt" ||
  fail "${zips[0]} lacks the notice of libstdc++ and libgcc (licenses/gcc-runtime.txt)"
[ -f "$top/licenses/GPL-3.txt" ] || fail "${zips[0]} lacks licenses/GPL-3.txt"
# Where Wine is at hand (20-windows.sh installs it), the monthly batch file
# runs as a user would start it from the unpacked .zip: from another
# folder, finding the extracts beside it and the .exe files one folder up.
if command -v wine >/dev/null; then
  # Wine's errors of virtual memory shown: a start that Wine itself failed
  # (see 20-windows.sh) has the batch file run once more.
  export WINEPREFIX="$PWD/build-windows/wineprefix" \
    WINEDEBUG=-all,err+virtual WINEDLLOVERRIDES="mscoree,mshtml="
  mkdir -p "$WINEPREFIX"
  sign="err:virtual:virtual_alloc_first_teb wine: failed to map the shared"
  err=$(mktemp)
  for try in 1 2; do
    status=0
    out=$(cd "$tmp" && wine cmd /c "$top/examples/monthly.bat" </dev/null \
      2>"$err" | tr -d '\r') || status=$?
    [ "$try" = 1 ] && grep -q "^$sign" "$err" || break
    echo "note: Wine did not start a program of examples/monthly.bat" \
      "($(grep -m 1 "^$sign" "$err")); running it again" >&2
  done
  cat "$err" >&2
  rm -f "$err"
  [ "$status" = 0 ] || fail "examples/monthly.bat ended with status $status"
  # The result lines are the shell script's; the headings differ a little.
  want=$(sh examples/monthly.sh build)
  [ "$(grep -v '^#' <<<"$out")" = "$(grep -v '^#' <<<"$want")" ] ||
    fail "examples/monthly.bat printed: $out; examples/monthly.sh: $want"
fi
echo "windows zip: ok (${zips[0]##*/})"
