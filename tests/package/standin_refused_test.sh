#!/usr/bin/env bash
# Packing the stand-in server as the sidecar fails, saying how to give the
# real one, unless DROVEK_PACK_STANDIN=1 asks for it: the tree that
# build_packages.sh packed with it is packed again without the variable.
#
# Usage: standin_refused_test.sh CPACK TREE
set -euo pipefail

cpack=$1 tree=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

echo "== packing the stand-in without DROVEK_PACK_STANDIN"
status=0
env -u DROVEK_PACK_STANDIN "$cpack" --config "$tree/CPackConfig.cmake" -G TGZ -B "$work/out" \
  >"$work/cpack.log" 2>&1 || status=$?
cat "$work/cpack.log"
if [ "$status" -eq 0 ]; then
  echo "FAIL: the stand-in was packed without being asked for" >&2
  exit 1
fi
if compgen -G "$work/out/*.tar.gz" >/dev/null; then
  echo "FAIL: a package was made all the same" >&2
  exit 1
fi
# CMake wraps the message: its words are compared, one space apart.
said=$(tr -s ' \n' '  ' <"$work/cpack.log")
for words in "is the stand-in server, which only imitates drovek-server." \
  "Give the real one with scripts/prepare-sidecar.sh path/to/drovek-server," \
  "or set DROVEK_PACK_STANDIN=1 to pack the stand-in all the same."; do
  if [[ $said != *"$words"* ]]; then
    echo "FAIL: the refusal does not say \"$words\"" >&2
    exit 1
  fi
done
echo "PASS: the stand-in is packed only when asked for by name"
