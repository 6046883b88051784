#!/usr/bin/env bash
# Builds the .deb and the .tar.gz from the source tree as a release, with the
# stand-in server packed as the sidecar (asked for by name, as packing refuses
# the stand-in otherwise), for the package tests to share.
#
# Usage: build_packages.sh SOURCE_DIR CMAKE CPACK STANDIN TREE
# The packages end up in TREE/packages; the tree is rebuilt from scratch.
set -euo pipefail

# shellcheck source=tests/package/lib.sh
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"

source_dir=$1 cmake=$2 cpack=$3 standin=$4 tree=$5

rm -rf "$tree"
step "configuring a release build" \
  "$cmake" -S "$source_dir" -B "$tree" -DCMAKE_BUILD_TYPE=Release \
  -DDROVEK_BUILD_TESTS=OFF "-DDROVEK_SIDECAR=$standin"
step "compiling" "$cmake" --build "$tree" -j "$(nproc)"
step "packing" env DROVEK_PACK_STANDIN=1 "$cpack" --config "$tree/CPackConfig.cmake" -G "DEB;TGZ"
ls "$tree"/packages/*.deb "$tree"/packages/*.tar.gz
