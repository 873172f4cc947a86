#!/bin/sh
# Runs the panel icon test on a session bus of its own, with a stand-in watcher. Exit 77
# (skipped) where the session bus tool or Python's GLib bindings are missing.
# Usage: tray_test.sh <fixture program> [--measure]
set -eu
here=$(dirname "$0")
command -v dbus-run-session >/dev/null 2>&1 || { echo "dbus-run-session missing"; exit 77; }
/usr/bin/python3 -c 'from gi.repository import Gio' 2>/dev/null || { echo "python3-gi missing"; exit 77; }
unset DBUS_SESSION_BUS_ADDRESS
dbus-run-session -- /usr/bin/python3 "$here/tray_test.py" "$@"
