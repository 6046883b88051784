#!/usr/bin/env bash
# Checks the built packages as a distribution would: lintian finds no error
# and no warning in the .deb, its desktop entry and AppStream metadata
# validate (the latter pedantically), the manual page names the package's
# files where the package puts them, and the .tar.gz carries the same
# licence, manual page and icons.
#
# Usage: lint_test.sh PACKAGES_DIR PACKAGE BUNDLE_ID
set -euo pipefail
# shellcheck source=tests/package/lib.sh
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"

packages=$1 package=$2 bundle_id=$3
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0
fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}

debs=("$packages"/*.deb)
tarballs=("$packages"/*.tar.gz)
[ -f "${debs[0]}" ] || { echo "FAIL: no .deb in $packages" >&2; exit 1; }
[ -f "${tarballs[0]}" ] || { echo "FAIL: no .tar.gz in $packages" >&2; exit 1; }
deb=${debs[0]} tarball=${tarballs[0]}

echo "== lintian $(basename "$deb")"
# Informational tags may stay; --fail-on makes errors and warnings fail.
status=0
lintian --fail-on error,warning --tag-display-limit 0 "$deb" >"$work/lintian.log" 2>&1 || status=$?
grep -v '^running with root privileges' "$work/lintian.log" || true
[ "$status" -eq 0 ] || fail "lintian reports errors or warnings"

dpkg-deb -x "$deb" "$work/deb"
echo "== desktop-file-validate"
desktop-file-validate "$work/deb/usr/share/applications/$bundle_id.desktop" ||
  fail "the desktop entry does not validate"
echo "== appstreamcli validate --pedantic"
appstreamcli validate --pedantic --no-net "$work/deb/usr/share/metainfo/$bundle_id.metainfo.xml" ||
  fail "the AppStream metadata does not validate"

echo "== the manual page's paths against the package's files"
# Every path the page names under /usr is one the package holds, and every
# file of the application's own directory is named.
dpkg-deb -c "$deb" | awk '{print $6}' | sed -e 's|^\.||' -e 's|/$||' | sort -u >"$work/files"
zcat "$work/deb/usr/share/man/man1/$package.1.gz" | sed -e 's/\\-/-/g' -e 's/\\%//g' |
  grep -o '/usr/[A-Za-z0-9._/+-]*' | sed -e 's|[./]*$||' | sort -u >"$work/named"
[ -s "$work/named" ] || fail "the manual page names no installed path"
while read -r path; do
  grep -qxF "$path" "$work/files" || fail "the manual page names $path, which the package does not hold"
done <"$work/named"
while read -r path; do
  grep -qxF "$path" "$work/named" || fail "the manual page does not name $path"
done < <(dpkg-deb -c "$deb" | awk '{print $6}' | grep -v '/$' | sed 's|^\.||' | grep "^/usr/lib/$package/")

echo "== the .tar.gz against the .deb"
mkdir "$work/tgz"
tar -xzf "$tarball" -C "$work/tgz" --strip-components=1
mapfile -t icons < <(theme_icons "$bundle_id")
for file in "share/doc/$package/copyright" "share/man/man1/$package.1.gz" \
  "${icons[@]/#/share/icons/hicolor/}"; do
  if [ ! -f "$work/tgz/$file" ]; then
    fail "$(basename "$tarball") lacks $file"
  elif ! cmp -s "$work/tgz/$file" "$work/deb/usr/$file"; then
    fail "$(basename "$tarball") has another $file than the .deb"
  fi
done

[ "$failures" -eq 0 ] || exit 1
echo "PASS: the packages are clean"
