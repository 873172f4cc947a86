#!/bin/sh
# Runs the colour-scheme test on a session bus of its own whose only service that the bus can
# start is what the test puts in the directory it is given (no real portal is ever started).
# Exit 77 (skipped) where the session bus tool or Python's GLib bindings are missing.
# Usage: color_scheme_test.sh <fixture program> [--measure]
set -eu
here=$(dirname "$0")
command -v dbus-run-session >/dev/null 2>&1 || { echo "dbus-run-session missing"; exit 77; }
/usr/bin/python3 -c 'from gi.repository import Gio' 2>/dev/null || { echo "python3-gi missing"; exit 77; }
fixture=$1
shift
unset DBUS_SESSION_BUS_ADDRESS
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
mkdir "$dir/services"
cat >"$dir/bus.conf" <<CONF
<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:tmpdir=$dir</listen>
  <auth>EXTERNAL</auth>
  <servicedir>$dir/services</servicedir>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
CONF
dbus-run-session --config-file="$dir/bus.conf" -- /usr/bin/python3 "$here/color_scheme_test.py" "$fixture" "$dir/services" "$@"
