#!/usr/bin/env bash
# Install and packages: lints the man pages, installs into a scratch
# DESTDIR and checks that the installed programs behave as the built ones,
# then builds the .tar.gz and .deb and looks inside them. In every installed
# tree each link of each page must lead to a file of that tree, and the .deb
# must pass lintian without an error. The programs are those .ci/programs
# lists.
set -euo pipefail
cd "$(dirname "$0")/../.."
# No locale warnings mixed into what the linters say.
export LC_ALL=C

bash .ci/need groff-base:groff man-db:man mandoc:mandoc dpkg-dev:dpkg-shlibdeps \
  file:file python3:python3 lintian:lintian
mapfile -t programs < <(grep -Ev '^(#|$)' .ci/programs)

build=build
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
fail() {
  echo "30-install: $*" >&2
  exit 1
}

# Any output from a linter is a finding.
lint_page() {
  local page=$1 out
  out=$(groff -man -ww -z "$page" 2>&1) || true
  [ -z "$out" ] || fail "groff on $page: $out"
  out=$(mandoc -T lint "$page" 2>&1) || true
  [ -z "$out" ] || fail "mandoc on $page: $out"
  out=$(MANWIDTH=80 man --warnings -l "$page" 2>&1 >/dev/null) || true
  [ -z "$out" ] || fail "man on $page: $out"
}

echo "-- man pages"
make >/dev/null
version=$(sed -n 's/^set(CPACK_PACKAGE_VERSION "\(.*\)")$/\1/p' \
  "$build/CPackConfig.cmake")
[ -n "$version" ] || fail "no package version in $build/CPackConfig.cmake"
for program in "${programs[@]}"; do
  page=man/$program.1
  lint_page "$page"
  grep -q "^\.TH .* \"sidecmp $version\"" "$page" ||
    fail "$page does not name version $version"
done

echo "-- links of the pages in the source tree"
git ls-files -z '*.md' '*.html' | xargs -0 python3 .ci/check-links .

echo "-- make install and cmake --install"
make install PREFIX=/usr DESTDIR="$tmp/dest" >/dev/null
cmake --install "$build" --prefix "$tmp/prefix" >/dev/null
for root in "$tmp/dest/usr" "$tmp/prefix"; do
  for program in "${programs[@]}"; do
    [ -x "$root/bin/$program" ] || fail "$root/bin/$program is missing"
    [ -f "$root/share/man/man1/$program.1" ] ||
      fail "$root/share/man/man1/$program.1 is missing"
  done
  for f in share/doc/sidecmp/copyright share/doc/sidecmp/README.md; do
    [ -f "$root/$f" ] || fail "$root/$f is missing"
  done
  python3 .ci/check-links "$root"
done
for page in "$tmp"/dest/usr/share/man/man1/*.1; do lint_page "$page"; done

# Runs one command line with the built programs and with those under $1/bin,
# and wants the same output, messages and status from both.
same_as_built() {
  local bin=$1 program=$2
  shift 2
  local status_built=0 status_other=0
  "$build/$program/$program" "$@" >"$tmp/out.built" 2>"$tmp/err.built" ||
    status_built=$?
  "$bin/$program" "$@" >"$tmp/out.other" 2>"$tmp/err.other" ||
    status_other=$?
  if ! cmp -s "$tmp/out.built" "$tmp/out.other" ||
    ! cmp -s "$tmp/err.built" "$tmp/err.other" ||
    [ "$status_built" != "$status_other" ]; then
    fail "$bin/$program $* differs from the built one"
  fi
}

old=examples/stock_2026-11.txt
new=examples/stock_2026-12.txt
orders=examples/orders_2026-12.txt
check_programs() {
  local bin=$1 mode
  for mode in "" -1 0 1 2 3; do
    # shellcheck disable=SC2086 # no mode is no operand
    same_as_built "$bin" sidecmp 0 6 7 3 "$old" "$new" $mode
  done
  same_as_built "$bin" sidepick 0 6 7 3 "$new" 11 18 "$orders" 1
  same_as_built "$bin" sidepick 0 6 7 3 "$new" 11 18 "$orders" 2
  same_as_built "$bin" sidecmp                          # help text
  same_as_built "$bin" sidepick                         # help text
  same_as_built "$bin" sidecmp 0 6 7 3 "$old" "$tmp/none" # message
  for program in "${programs[@]}"; do
    same_as_built "$bin" "$program" --help
    same_as_built "$bin" "$program" --version
  done
}
check_programs "$tmp/dest/usr/bin"
check_programs "$tmp/prefix/bin"

echo "-- packages"
rm -f "$build"/sidecmp-*.tar.gz "$build"/sidecmp-*.deb
make package >/dev/null
debs=("$build"/sidecmp-*.deb)
tgzs=("$build"/sidecmp-*.tar.gz)
[ ${#debs[@]} -eq 1 ] && [ -f "${debs[0]}" ] || fail "not one .deb"
[ ${#tgzs[@]} -eq 1 ] && [ -f "${tgzs[0]}" ] || fail "not one .tar.gz"

dpkg-deb -c "${debs[0]}" | awk '{ print $NF }' >"$tmp/deb.list"
tar -tzf "${tgzs[0]}" | sed 's|^[^/]*/||' >"$tmp/tgz.list"
# The .deb's man pages are compressed, as Debian has them; the .tar.gz's
# are as make install puts them.
for program in "${programs[@]}"; do
  grep -qx "./usr/bin/$program" "$tmp/deb.list" ||
    fail "${debs[0]} lacks /usr/bin/$program"
  grep -qx "./usr/share/man/man1/$program.1.gz" "$tmp/deb.list" ||
    fail "${debs[0]} lacks /usr/share/man/man1/$program.1.gz"
  for f in "bin/$program" "share/man/man1/$program.1"; do
    grep -qx "$f" "$tmp/tgz.list" || fail "${tgzs[0]} lacks $f"
  done
done
for f in share/doc/sidecmp/copyright share/doc/sidecmp/changelog.gz; do
  grep -qx "./usr/$f" "$tmp/deb.list" || fail "${debs[0]} lacks /usr/$f"
done
grep -qx share/doc/sidecmp/copyright "$tmp/tgz.list" ||
  fail "${tgzs[0]} lacks share/doc/sidecmp/copyright"
dpkg-deb -f "${debs[0]}" Depends | grep -q libc6 ||
  fail "${debs[0]} names no libc6 dependency"

mkdir "$tmp/tgz"
tar -xzf "${tgzs[0]}" -C "$tmp/tgz"
python3 .ci/check-links "$tmp"/tgz/*
dpkg-deb -x "${debs[0]}" "$tmp/deb"
python3 .ci/check-links "$tmp/deb"
# gzip -9n: the page itself, at the best compression, with no name or time
# inside.
for program in "${programs[@]}"; do
  gzip -9n <"man/$program.1" |
    cmp -s - "$tmp/deb/usr/share/man/man1/$program.1.gz" ||
    fail "${debs[0]}: $program.1.gz is not man/$program.1 through gzip -9n"
done

echo "-- lintian"
# Warnings are shown; an error (E:) fails the step.
status=0
lintian --fail-on error "${debs[0]}" >"$tmp/lintian" 2>&1 || status=$?
grep -v 'running with root privileges' "$tmp/lintian" || true
if [ "$status" -ne 0 ] || grep -q '^E:' "$tmp/lintian"; then
  fail "lintian finds errors in ${debs[0]}"
fi

# What the packages hold runs like the build.
file "$tmp/deb/usr/bin/sidecmp" | grep -q ELF || fail "no ELF program"
check_programs "$tmp/deb/usr/bin"
check_programs "$(echo "$tmp"/tgz/*/bin)"
echo "install and packages: ok (${debs[0]##*/}, ${tgzs[0]##*/})"
