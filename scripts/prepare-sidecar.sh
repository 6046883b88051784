#!/usr/bin/env bash
# Puts the server that ships with the application where the build packs it
# from: manifest/binaries/drovek-server-sidecar-<target triple>.
#
#   scripts/prepare-sidecar.sh [path/to/drovek-server]
#
# The server is the argument, else DROVEK_SERVER_BIN; with neither, the
# stand-in server is built and used. The target triple is the one CMake
# configures for the preset DROVEK_PRESET (default: release), whose build
# directory also builds the stand-in.
set -euo pipefail

server="${1:-${DROVEK_SERVER_BIN:-}}"
# A relative path names a file from where the script was called.
case "$server" in
  "" | /*) ;;
  *) server="$PWD/$server" ;;
esac
cd "$(dirname "$0")/.."
preset="${DROVEK_PRESET:-release}"
build_dir="build/$preset"

# The configure's output goes to standard error: standard output carries only
# the prepared file's path.
cmake --preset "$preset" >&2
triple=$(sed -n 's/^DROVEK_TARGET_TRIPLE:[A-Z]*=//p' "$build_dir/CMakeCache.txt")
if [ -z "$triple" ]; then
  echo "prepare-sidecar: no DROVEK_TARGET_TRIPLE in $build_dir/CMakeCache.txt" >&2
  exit 1
fi

if [ -z "$server" ]; then
  cmake --build "$build_dir" --target drovek-server-standin -j "$(getconf _NPROCESSORS_ONLN)" >&2
  server="$build_dir/tools/standin/drovek-server-standin"
  echo "prepare-sidecar: no drovek-server given: using the stand-in server $server," \
    "which only imitates drovek-server (for development and tests; packaging" \
    "refuses it unless DROVEK_PACK_STANDIN=1)" >&2
fi
if [ ! -f "$server" ]; then
  echo "prepare-sidecar: $server is not a file" >&2
  exit 1
fi

dest="manifest/binaries/drovek-server-sidecar-$triple"
# Through a temporary file, so that an interrupted copy never looks prepared.
trap 'rm -f "$dest.tmp"' EXIT
cp "$server" "$dest.tmp"
chmod 755 "$dest.tmp"
mv -f "$dest.tmp" "$dest"
echo "prepare-sidecar: $server -> $dest" >&2
echo "$PWD/$dest"
