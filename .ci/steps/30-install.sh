#!/usr/bin/env bash
# Install and packages: lints the man pages, installs into a scratch
# DESTDIR and checks that the installed programs behave as the built ones,
# then builds the .tar.gz and .deb and looks inside them.
set -euo pipefail
cd "$(dirname "$0")/../.."
# No locale warnings mixed into what the linters say.
export LC_ALL=C

bash .ci/need groff-base:groff man-db:man mandoc:mandoc dpkg-dev:dpkg-shlibdeps \
  file:file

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
for page in man/sidecmp.1 man/sidepick.1 man/sidesort.1; do
  lint_page "$page"
  grep -q "^\.TH .* \"sidecmp $version\"" "$page" ||
    fail "$page does not name version $version"
done

echo "-- make install and cmake --install"
make install PREFIX=/usr DESTDIR="$tmp/dest" >/dev/null
cmake --install "$build" --prefix "$tmp/prefix" >/dev/null
for root in "$tmp/dest/usr" "$tmp/prefix"; do
  for f in bin/sidecmp bin/sidepick bin/sidesort; do
    [ -x "$root/$f" ] || fail "$root/$f is missing"
  done
  for f in share/man/man1/sidecmp.1 share/man/man1/sidepick.1 \
    share/man/man1/sidesort.1 \
    share/doc/sidecmp/copyright; do
    [ -f "$root/$f" ] || fail "$root/$f is missing"
  done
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
for f in bin/sidecmp bin/sidepick share/man/man1/sidecmp.1 \
  share/man/man1/sidepick.1 share/doc/sidecmp/copyright; do
  grep -qx "./usr/$f" "$tmp/deb.list" || fail "${debs[0]} lacks /usr/$f"
  grep -qx "$f" "$tmp/tgz.list" || fail "${tgzs[0]} lacks $f"
done
dpkg-deb -f "${debs[0]}" Depends | grep -q libc6 ||
  fail "${debs[0]} names no libc6 dependency"

# What the package holds runs like the build.
dpkg-deb -x "${debs[0]}" "$tmp/deb"
file "$tmp/deb/usr/bin/sidecmp" | grep -q ELF || fail "no ELF program"
check_programs "$tmp/deb/usr/bin"
echo "install and packages: ok (${debs[0]##*/}, ${tgzs[0]##*/})"
