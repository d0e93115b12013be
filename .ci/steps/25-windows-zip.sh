#!/usr/bin/env bash
# The Windows .zip: what a Windows user unpacks must open with a double
# click. Builds it from the cross build and looks inside: the programs, the
# licence, and each man page, README and doc/ page as HTML whose links to
# other pages lead to pages in the .zip. Also checks that `make windows`
# without the cross compiler stops in one line, before CMake runs.
set -euo pipefail
cd "$(dirname "$0")/../.."

bash .ci/need g++-mingw-w64-x86-64-posix:x86_64-w64-mingw32-g++-posix \
  mingw-w64-x86-64-dev mandoc:mandoc cmark-gfm:cmark-gfm unzip:unzip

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
make windows >/dev/null
rm -f build-windows/sidecmp-*.zip
(cd build-windows && cpack -G ZIP >/dev/null)
zips=(build-windows/sidecmp-*-windows-x86_64.zip)
[ ${#zips[@]} -eq 1 ] && [ -f "${zips[0]}" ] || fail "not one .zip"
unzip -q "${zips[0]}" -d "$tmp/zip"
top=$(echo "$tmp"/zip/*)
for f in sidecmp.exe sidepick.exe sidesort.exe LICENSE.txt sidecmp.html \
  sidepick.html sidesort.html \
  README.html README.ja.html doc/usage.html doc/usage.ja.html \
  doc/windows.html doc/windows.ja.html; do
  [ -f "$top/$f" ] || fail "${zips[0]} lacks $f"
done
cmp -s LICENSE "$top/LICENSE.txt" || fail "LICENSE.txt is not LICENSE"
# Every relative link of every page leads to a file in the .zip.
while IFS= read -r page; do
  { grep -o 'href="[^"#:]*[^"#:]' "$page" || true; } | sed 's/^href="//' |
    while IFS= read -r link; do
      [ -e "$(dirname "$page")/$link" ] ||
        fail "${page#"$top"/} links to $link, which is not in the .zip"
    done
done < <(find "$top" -name '*.html')
grep -q 'id="sorting-the-input"' "$top/README.html" ||
  fail "README.html has no section the order messages point to"
echo "windows zip: ok (${zips[0]##*/})"
