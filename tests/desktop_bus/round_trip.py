"""Per-call cost on the accessibility bus, to read the reader test's walk times against.

Times 2,000 calls each: a Peer.Ping (answered by GDBus inside the fixture, none of our code: the
bus's own round trip), Cache.GetItems (answered on our bus thread) and Accessible.GetChildAtIndex
(handed to the fixture's UI thread), then one GetChildren of the 10,000-row list. Not a test.
Usage: dbus-run-session -- python3 round_trip.py <fixture program>
"""
import subprocess
import sys
import time

from gi.repository import Gio, GLib

CALLS = 2000

fixture = subprocess.Popen([sys.argv[1], "round-trip-fixture"], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                           text=True)
bus = fixture.stdout.readline().split()[1]
session = Gio.bus_get_sync(Gio.BusType.SESSION, None)
address = session.call_sync("org.a11y.Bus", "/org/a11y/bus", "org.a11y.Bus", "GetAddress", None,
                            GLib.VariantType("(s)"), Gio.DBusCallFlags.NONE, -1, None)[0]
conn = Gio.DBusConnection.new_for_address_sync(
    address, Gio.DBusConnectionFlags.AUTHENTICATION_CLIENT | Gio.DBusConnectionFlags.MESSAGE_BUS_CONNECTION,
    None, None)


def per_call(path, iface, method, args):
    t0 = time.perf_counter()
    for _ in range(CALLS):
        conn.call_sync(bus, path, iface, method, args, None, Gio.DBusCallFlags.NONE, -1, None)
    return (time.perf_counter() - t0) / CALLS * 1e6


LIST = "/org/a11y/atspi/accessible/5"
print("Peer.Ping (bus only)            %6.1f us/call" % per_call("/", "org.freedesktop.DBus.Peer", "Ping", None))
print("Cache.GetItems (bus thread)     %6.1f us/call" % per_call("/org/a11y/atspi/cache", "org.a11y.atspi.Cache",
                                                               "GetItems", None))
print("GetChildAtIndex (UI thread)     %6.1f us/call" % per_call(LIST, "org.a11y.atspi.Accessible", "GetChildAtIndex",
                                                               GLib.Variant("(i)", (4999,))))
t0 = time.perf_counter()
reply = conn.call_sync(bus, LIST, "org.a11y.atspi.Accessible", "GetChildren", None, None, Gio.DBusCallFlags.NONE, -1,
                       None)
print("GetChildren of %d rows          %6.1f ms" % (reply.get_child_value(0).n_children(),
                                                    (time.perf_counter() - t0) * 1e3))
fixture.stdin.write("quit\n")
fixture.stdin.close()
fixture.wait()
