#!/bin/sh
# Runs the reader test on a session bus of its own (which starts the accessibility bus and the
# registry on demand). Exit 77 (skipped) where the session bus tool or the reader library is missing.
# Usage: reader_test.sh <fixture program> [--measure]
set -eu
here=$(dirname "$0")
command -v dbus-run-session >/dev/null 2>&1 || { echo "dbus-run-session missing"; exit 77; }
/usr/bin/python3 -c 'import pyatspi' 2>/dev/null || { echo "pyatspi missing"; exit 77; }
# The reader must not find a bus of the caller's desktop.
# Without a display the reader library would look for the bus on the X root window, where
# another session may have left its address.
unset AT_SPI_BUS_ADDRESS DBUS_SESSION_BUS_ADDRESS DISPLAY WAYLAND_DISPLAY
# The accessibility bus's socket goes in the runtime directory: one of our own, so that sessions
# running side by side do not share it.
XDG_RUNTIME_DIR=$(mktemp -d)
export XDG_RUNTIME_DIR
trap 'rm -rf "$XDG_RUNTIME_DIR"' EXIT
dbus-run-session -- /usr/bin/python3 "$here/reader_test.py" "$@"
