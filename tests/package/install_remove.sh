#!/usr/bin/env bash
# Builds the Debian package from this build tree, installs it into this machine with apt-get,
# runs the installed programs from their installed paths (the client under a private Xvfb),
# checks the desktop entry and the tunnel service's unit, then purges the package and checks that
# nothing of it is left. Needs root; skipped otherwise, and skipped when a nimbo-client package
# is already installed (that one is not ours to remove).
#   install_remove.sh BUILD_DIR
set -euo pipefail
build=$1
unit=nimbo-tunnel.service
program_dir=/usr/libexec/nimbo-client

[ "$(id -u)" -eq 0 ] || { echo "SKIP: installing a package needs root"; exit 77; }
for tool in apt-get dpkg-deb cpack Xvfb; do
  command -v "$tool" >/dev/null || { echo "SKIP: $tool is not installed"; exit 77; }
done
if dpkg-query -W -f='${Status}' nimbo-client 2>/dev/null | grep -q 'install ok'; then
  echo "SKIP: a nimbo-client package is already installed on this machine"
  exit 77
fi

work=$(mktemp -d)
xvfb_pid=""
installed=0
cleanup() {
  [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null && wait "$xvfb_pid" 2>/dev/null
  [ "$installed" = 1 ] && apt-get purge -y -q nimbo-client >/dev/null 2>&1
  rm -rf "$work"
}
trap cleanup EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }
apt_get() { apt-get -o DPkg::Lock::Timeout=300 -y -q "$@"; }

(cd "$build" && cpack -G DEB -D CPACK_OUTPUT_FILE_PREFIX="$work/out" >"$work/cpack.log" 2>&1) || {
  cat "$work/cpack.log"
  fail "cpack could not build the package"
}
deb=$(ls "$work"/out/*.deb)
dpkg-deb -c "$deb" | awk '{ print substr($6, 2) }' | sed 's/ -> .*//' >"$work/files"

# --- install ---------------------------------------------------------------------------------
installed=1
apt_get install --no-install-recommends "$deb" || fail "apt-get could not install $deb"

help=$(/usr/bin/nimbo --help) || fail "nimbo --help failed"
grep -q '^usage: nimbo' <<<"$help" || fail "nimbo --help printed no usage: $help"

for n in $(seq 400 499); do
  if [ -e "/tmp/.X$n-lock" ] || [ -e "/tmp/.X11-unix/X$n" ]; then continue; fi
  Xvfb ":$n" -screen 0 1280x800x24 -nolisten tcp >"$work/xvfb.log" 2>&1 &
  xvfb_pid=$!
  display=":$n"
  break
done
[ -n "$xvfb_pid" ] || fail "no free X display between :400 and :499"
for _ in $(seq 100); do [ -e "/tmp/.X11-unix/X${display#:}" ] && break; sleep 0.1; done
# A home of its own, so that the run leaves nothing in root's.
mkdir -p "$work/home"
first=$(HOME="$work/home" XDG_CONFIG_HOME="$work/home/.config" DISPLAY="$display" \
  QT_QPA_PLATFORM=xcb timeout 120 /usr/bin/nimbo_client --quit-after-first-frame 2>"$work/client.log") ||
  { cat "$work/client.log"; fail "nimbo_client did not draw its first frame"; }
grep -q '^first frame after' <<<"$first" || fail "nimbo_client printed: $first"

[ -f /usr/share/applications/nimbo-client.desktop ] || fail "no desktop entry"
if command -v desktop-file-validate >/dev/null; then
  desktop-file-validate /usr/share/applications/nimbo-client.desktop || fail "desktop entry is invalid"
fi
[ -f /usr/share/icons/hicolor/256x256/apps/nimbo-client.png ] || fail "no icon"
[ -f "/usr/lib/systemd/system/$unit" ] || fail "no unit"
grep -qx "ExecStart=\"$program_dir/nimbo_tunnel_service\"" "/usr/lib/systemd/system/$unit" ||
  fail "the unit does not start the installed service"
[ -x "$program_dir/nimbo_tunnel_service" ] || fail "no service program"
# The unit is the one the service itself would write: it recognises it as its own.
"$program_dir/nimbo_tunnel_service" --print-unit | cmp - "/usr/lib/systemd/system/$unit" ||
  fail "the packaged unit differs from the service's own"

# As if the user had turned TUN mode on: the service enabled, and it has written its data.
systemctl enable "$unit" >/dev/null 2>&1 || fail "systemctl could not enable the unit"
[ -L "/etc/systemd/system/multi-user.target.wants/$unit" ] || fail "enable left no link"
mkdir -p /var/lib/nimbo-tunnel
echo "core output" >/var/lib/nimbo-tunnel/sing-box.log

# --- purge -----------------------------------------------------------------------------------
apt_get purge nimbo-client || fail "apt-get could not purge the package"
installed=0
if dpkg-query -W -f='${Status}' nimbo-client 2>/dev/null | grep -q 'installed'; then
  fail "the package is still known to dpkg"
fi
left=()
# Folders the package shares with others (/usr/bin) stay; its files and its own folders go.
while read -r path; do
  if [ -n "$path" ] && [ ! -d "$path" ] && { [ -e "$path" ] || [ -L "$path" ]; }; then
    left+=("$path")
  fi
done <"$work/files"
for path in "$program_dir" /usr/share/doc/nimbo-client /var/lib/nimbo-tunnel \
  "/etc/systemd/system/multi-user.target.wants/$unit" "/etc/systemd/system/$unit"; do
  if [ -e "$path" ] || [ -L "$path" ]; then left+=("$path"); fi
done
[ ${#left[@]} -eq 0 ] || fail "left after purge: ${left[*]}"
echo "installed, ran, and purged cleanly: $(basename "$deb")"
