#!/usr/bin/env bash
# Installs the .deb that build_packages.sh made, with the stand-in server packed
# as the sidecar, and runs the installed application under Xvfb with no
# DROVEK_* variable: it must start the server that lies beside it and show the
# dashboard; when its server dies, the notice it shows names an icon the
# installed themes hold; on SIGTERM it quits with status 0.
# The package is removed again on every path.
#
# Usage: install_test.sh PACKAGES_DIR STANDIN VERSION BUNDLE_ID SCREENSHOT
set -euo pipefail
# shellcheck source=tests/package/lib.sh
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"

packages=$1 standin=$2 version=$3 bundle_id=$4 screenshot=$5
package=drovek-server-app
private_dir=/usr/lib/$package
shell=$private_dir/$package-shell
sidecar=$private_dir/drovek-server-sidecar
desktop_entry=/usr/share/applications/$bundle_id.desktop
skipped=77

if [ "$(id -u)" -ne 0 ] || ! command -v apt-get >/dev/null; then
  echo "skipped: installing the package needs root and apt-get"
  exit $skipped
fi
# Whether dpkg holds the package in any state but absent.
package_present() {
  local state
  state=$(dpkg-query -W -f='${Status}' "$package" 2>/dev/null) || return 1
  [[ $state != *not-installed && $state != *config-files ]]
}
if package_present; then
  echo "skipped: $package is installed on this machine, and the test would replace it"
  exit $skipped
fi

work=$(mktemp -d)
installed="" xvfb_pid="" trayer_pid="" bus_pid="" recorder_pid="" app_pid="" sidecar_pid=""

cleanup() {
  local status=$?
  # Only after a failure is anything of the application left: its children
  # (the server, the web view's helpers) go first, or they would outlive it.
  if [ -n "$app_pid" ]; then
    pkill -KILL -P "$app_pid" 2>/dev/null || true
    kill -KILL "$app_pid" 2>/dev/null || true
  fi
  [ -z "$sidecar_pid" ] || kill -KILL "$sidecar_pid" 2>/dev/null || true
  # SIGTERM lets Xvfb remove its lock file and socket.
  for pid in $recorder_pid $bus_pid $trayer_pid $xvfb_pid; do
    kill -TERM "$pid" 2>/dev/null || true
  done
  wait 2>/dev/null || true
  if [ -n "$installed" ] && package_present; then
    if ! dpkg -r "$package" >"$work/remove.log" 2>&1 || [ -e "$private_dir" ]; then
      echo "FAIL: removing the package left it or its files behind" >&2
      cat "$work/remove.log" >&2
      status=1
    fi
  fi
  rm -rf "$work"
  exit "$status"
}
trap cleanup EXIT
trap 'exit 1' INT TERM HUP

fail() {
  echo "FAIL: $*" >&2
  if [ -s "$work/app.log" ]; then
    echo "--- the application's standard error:" >&2
    cat "$work/app.log" >&2
  fi
  exit 1
}

# True while the application runs; an ended child stays a zombie until
# waited for.
app_running() {
  local state
  state=$(ps -o stat= -p "$app_pid") && [[ $state != Z* ]]
}

# Waits up to SECONDS for a command to succeed; gives up early when the
# application has ended.
wait_for() {
  local seconds=$1 what=$2
  shift 2
  local deadline=$((SECONDS + seconds))
  until "$@" >/dev/null 2>&1; do
    if [ -n "$app_pid" ] && ! app_running; then
      fail "the application ended while waiting for $what"
    fi
    [ "$SECONDS" -lt "$deadline" ] || fail "no $what within $seconds s"
    sleep 0.2
  done
}

deb=$packages/${package}_${version}_$(dpkg --print-architecture).deb
[ -f "$deb" ] || fail "no $deb: the package build failed"

installed=1
step "installing $(basename "$deb")" env DEBIAN_FRONTEND=noninteractive apt-get install -y "$deb"

echo "== checking the installed files"
for exe in "/usr/bin/$package" "$private_dir/$package" "$shell" "$sidecar"; do
  if [ ! -f "$exe" ] || [ ! -x "$exe" ]; then fail "$exe is not an executable file"; fi
done
# The window's web process extension sits beside the executable.
extension=$private_dir/web-extensions/drovek-web-policy.so
[ -f "$extension" ] || fail "$extension is missing"
# What the user starts loads no toolkit library: a second start makes its
# bus call without them.
toolkit=$(readelf -d "$private_dir/$package" | grep -E '\(NEEDED\).*\[lib(wx|gtk|gdk|webkit|javascriptcore)' || true)
[ -z "$toolkit" ] || fail "$private_dir/$package links the toolkit: $toolkit"
# The package carries the server stripped.
strip -o "$work/standin" "$standin"
cmp -s "$work/standin" "$sidecar" || fail "$sidecar is not the server given to the build"
depends=$(dpkg-query -W -f='${Depends}' "$package")
[[ $depends == *libwx* ]] || fail "the package does not depend on wxWidgets: \"$depends\""
desktop-file-validate "$desktop_entry" || fail "$desktop_entry is not a valid desktop entry"
# The icon theme gets every icon, and nothing else of ours.
theme=/usr/share/icons/hicolor
expected_icons=$(theme_icons "$bundle_id" | sed "s|^|$theme/|" | sort)
installed_icons=$(dpkg -L "$package" | grep "^$theme/.*\." | sort)
[ "$installed_icons" = "$expected_icons" ] ||
  fail "the icons in $theme are"$'\n'"$installed_icons"$'\n'"rather than"$'\n'"$expected_icons"
while read -r icon; do
  case $icon in
    *.png)
      size=${icon#"$theme/"}
      size=${size%%x*}
      file "$icon" | grep -q "PNG image data, $size x $size," || fail "$icon is not a $size px PNG"
      ;;
    *.svg)
      file "$icon" | grep -q "SVG Scalable Vector Graphics image" || fail "$icon is not an SVG image"
      ;;
  esac
done <<<"$expected_icons"

echo "== its options, with no display and no session bus"
# env -i as below, in a home of its own.
mkdir "$work/options-home"
options=(env -i PATH=/usr/bin:/bin HOME="$work/options-home" LANG=C.UTF-8 "/usr/bin/$package")
said=$("${options[@]}" --version) || fail "--version failed"
[ "$said" = "$package $version" ] || fail "--version says \"$said\""
"${options[@]}" --autostart=on || fail "--autostart=on failed"
autostart_entry=$work/options-home/.config/autostart/$bundle_id.desktop
desktop-file-validate "$autostart_entry" || fail "$autostart_entry is not a valid desktop entry"
# It starts the installed program, not the command on the PATH that ran it.
exec_line=$(sed -n 's/^Exec=//p' "$autostart_entry")
[ "$exec_line" = "$private_dir/$package --hidden" ] || fail "the autostart entry runs \"$exec_line\""
"${options[@]}" --autostart=off || fail "--autostart=off failed"
[ ! -e "$autostart_entry" ] || fail "--autostart=off left $autostart_entry"
[ ! -e "$work/options-home/.config/$bundle_id" ] || fail "an option made the configuration directory"

echo "== running /usr/bin/$package"
Xvfb -displayfd 3 -screen 0 1280x800x24 -nolisten tcp 3>"$work/display" >"$work/xvfb.log" 2>&1 &
xvfb_pid=$!
wait_for 10 "display from Xvfb" test -s "$work/display"
display=:$(head -n 1 "$work/display")
DISPLAY=$display trayer --edge top --align right --widthtype request --height 24 \
  >"$work/trayer.log" 2>&1 &
trayer_pid=$!
wait_for 10 "tray host" env DISPLAY="$display" xdotool search --class trayer

# A session bus of the test's own, with a notification service that records
# the first notice's icon and the file GTK's icon themes find for it.
e2e=$(cd "$(dirname "${BASH_SOURCE[0]}")/../e2e" && pwd)
mkdir -m 700 "$work/runtime"
dbus-daemon --nofork --config-file="$e2e/session-bus.conf" --address="unix:path=$work/runtime/bus" \
  --print-address=4 4>"$work/bus" >"$work/bus.log" 2>&1 &
bus_pid=$!
wait_for 10 "session bus" test -s "$work/bus"
bus_address=$(head -n 1 "$work/bus")
# Debian's own interpreter, which has python3-gi.
DISPLAY=$display /usr/bin/python3 - "$e2e" "$bus_address" "$work/notice" >"$work/recorder.log" 2>&1 <<'PYTHON' &
import os, sys, time
sys.path.insert(0, sys.argv[1])
import gi
gi.require_version("Gtk", "3.0")
from gi.repository import Gtk
from notifications import Notifications
notifications = Notifications(sys.argv[2]).start()
deadline = time.monotonic() + 120
while not notifications.calls() and time.monotonic() < deadline:
    time.sleep(0.05)
icon = notifications.calls()[0][2]
found = Gtk.IconTheme.new().lookup_icon(icon, 48, 0)
with open(sys.argv[3] + ".part", "w") as out:
    out.write(f"{icon}\n{found.get_filename() if found else ''}\n")
os.rename(sys.argv[3] + ".part", sys.argv[3])
notifications.stop()
PYTHON
recorder_pid=$!

port=$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
mkdir -p "$work/home" "$work/config/$bundle_id"
printf 'control_addr = "127.0.0.1:%s"\n' "$port" >"$work/config/$bundle_id/server.toml"
# env -i: nothing of this environment, no DROVEK_* variable in particular.
env -i PATH=/usr/bin:/bin HOME="$work/home" XDG_CONFIG_HOME="$work/config" \
  XDG_RUNTIME_DIR="$work/runtime" DISPLAY="$display" LANG=C.UTF-8 \
  DBUS_SESSION_BUS_ADDRESS="$bus_address" NO_AT_BRIDGE=1 \
  "/usr/bin/$package" >"$work/app.log" 2>&1 &
app_pid=$!

wait_for 30 'window "drovek server"' env DISPLAY="$display" xdotool search --name '^drovek server$'
window=$(DISPLAY=$display xdotool search --name '^drovek server$' | head -n 1)

listener() { ss -Hltnp "sport = :$port" | sed -n 's/.*pid=\([0-9]*\),.*/\1/p' | head -n 1; }
sidecar_pid=$(listener)
[ -n "$sidecar_pid" ] || fail "nothing listens on port $port"
exe=$(readlink "/proc/$sidecar_pid/exe")
[ "$exe" = "$sidecar" ] || fail "port $port is held by $exe, not by $sidecar"
parent=$(ps -o ppid= -p "$sidecar_pid" | tr -d ' ')
[ "$parent" = "$app_pid" ] || fail "the server's parent is $parent, not the application ($app_pid)"
app_exe=$(readlink "/proc/$app_pid/exe")
[ "$app_exe" = "$shell" ] || fail "the started application runs $app_exe, not $shell"
answer=$(curl -fsS --max-time 5 "http://127.0.0.1:$port/api/instance") || fail "no identity answer"
[[ $answer == *'"app":"drovek-server"'* ]] || fail "the identity answer lacks the fingerprint: $answer"
# The stand-in logs each request; the application forwards the lines.
wait_for 15 "dashboard request" grep -qF '[drovek-server] GET / 200' "$work/app.log"

# The window goes by the desktop entry's id, and the entry says so.
wm_class=$(DISPLAY=$display xprop -id "$window" WM_CLASS)
wm_class_entry=$(sed -n 's/^StartupWMClass=//p' "$desktop_entry")
[ "$wm_class_entry" = "$bundle_id" ] ||
  fail "the desktop entry's StartupWMClass is \"$wm_class_entry\", not its id $bundle_id"
[ "$wm_class" = "WM_CLASS(STRING) = \"$bundle_id\", \"$bundle_id\"" ] ||
  fail "the window's $wm_class is not the desktop entry's id $bundle_id"

sleep 1  # let the page paint before the screenshot
DISPLAY=$display import -window root "$screenshot"
echo "screenshot: $screenshot"

echo "== the notice when the server dies"
kill -KILL "$sidecar_pid"
# A notice, or the end of the service that waits for one.
noticed() { [ -e "$work/notice" ] || ! kill -0 "$recorder_pid" 2>/dev/null; }
wait_for 15 "notice" noticed
if [ ! -e "$work/notice" ]; then
  cat "$work/recorder.log" >&2
  fail "the notification service ended before a notice came"
fi
{ read -r notice_icon; read -r notice_file; } <"$work/notice"
[ "$notice_icon" = "$bundle_id" ] || fail "the notice names the icon \"$notice_icon\", not $bundle_id"
[[ $notice_file == /usr/share/icons/hicolor/* ]] && dpkg -S "$notice_file" >/dev/null 2>&1 ||
  fail "the icon themes find \"$notice_file\" for $notice_icon, not an icon of the package"

echo "== stopping it with SIGTERM"
kill -TERM "$app_pid"
deadline=$((SECONDS + 15))
while app_running; do
  [ "$SECONDS" -lt "$deadline" ] || fail "the application still runs 15 s after SIGTERM"
  sleep 0.2
done
app_status=0
wait "$app_pid" || app_status=$?
app_pid=""
[ "$app_status" -eq 0 ] || fail "the application exited with status $app_status"
wait_for 5 "end of the server" test ! -e "/proc/$sidecar_pid"
sidecar_pid=""
[ -z "$(listener)" ] || fail "port $port is still held after the exit"

echo "PASS: the installed application started its sidecar, showed the dashboard and told of its end"
