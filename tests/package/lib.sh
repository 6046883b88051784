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
