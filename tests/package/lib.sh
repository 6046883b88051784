# shellcheck shell=bash
# Shell functions the package test scripts share; sourced, not run.

# Runs a step with its output held back, shown only when the step fails; a
# failed step ends the script with status 1.
step() {
  local name=$1 output
  shift
  echo "== $name"
  if ! output=$("$@" 2>&1); then
    printf '%s\n' "$output" | tail -n 40 >&2
    echo "FAIL: $name" >&2
    exit 1
  fi
}

# The icon theme's files that the packages carry, relative to
# share/icons/hicolor, one a line: the application icon BUNDLE_ID at every
# size and scalable, the tray icon and the symbolic one.
theme_icons() {
  local bundle_id=$1 size
  for size in 16 22 24 32 48 64 128 256 512; do
    echo "${size}x${size}/apps/$bundle_id.png"
  done
  echo "scalable/apps/$bundle_id.svg"
  echo "scalable/apps/$bundle_id-tray.svg"
  echo "symbolic/apps/$bundle_id-symbolic.svg"
}
