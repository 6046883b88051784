#!/usr/bin/env bash
# Checks the built packages as a distribution would: lintian finds no error
# and no warning in the .deb, its desktop entry and AppStream metadata
# validate, and the .tar.gz carries the same licence, manual page and icons.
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
echo "== appstreamcli validate"
appstreamcli validate --no-net "$work/deb/usr/share/metainfo/$bundle_id.metainfo.xml" ||
  fail "the AppStream metadata does not validate"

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
