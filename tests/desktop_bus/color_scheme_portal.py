"""A stand-in for the desktop portal's settings: owns org.freedesktop.portal.Desktop on the
session bus and answers reads of the appearance's colour scheme. Run by the test, or started by
the bus itself from a service file.

Options:
  --value N      the colour scheme read (default 0)
  --string       the value is the string "dark" instead of a number
  --old          the form before ReadOne: only Read, whose value is wrapped once more
  --not-found    reads answer the portal's NotFound error (no such setting)
  --hold         reads are held unanswered until Release
  --hold-first   the first read is held so, the others answered
  --after FILE   takes the name only once FILE exists (a portal slow to start)

Prints "portal ready" once it owns the name. Driven by the test over the bus, through
test.Control at /test: Emit(ssv) announces a change (and a colour-scheme change is what later
reads answer), Held() -> u counts the reads held, Release() answers them, Quit().
"""
import os
import sys
import time

from gi.repository import Gio, GLib

NAME = "org.freedesktop.portal.Desktop"
PATH = "/org/freedesktop/portal/desktop"
SETTINGS = "org.freedesktop.portal.Settings"
READ_ONE = """<method name="ReadOne"><arg type="s" direction="in"/><arg type="s" direction="in"/>
  <arg type="v" direction="out"/></method>"""
XML = """<node><interface name="org.freedesktop.portal.Settings">
  %s
  <method name="Read"><arg type="s" direction="in"/><arg type="s" direction="in"/>
    <arg type="v" direction="out"/></method>
  <signal name="SettingChanged"><arg type="s"/><arg type="s"/><arg type="v"/></signal>
  <property name="version" type="u" access="read"/>
</interface>
<interface name="test.Control">
  <method name="Emit"><arg type="s" direction="in"/><arg type="s" direction="in"/><arg type="v" direction="in"/></method>
  <method name="Held"><arg type="u" direction="out"/></method>
  <method name="Release"/>
  <method name="Quit"/>
</interface></node>"""

args = sys.argv[1:]
old = "--old" in args
value = GLib.Variant("s", "dark") if "--string" in args else GLib.Variant(
    "u", int(args[args.index("--value") + 1]) if "--value" in args else 0)
held = []
reads = 0
loop = GLib.MainLoop()
bus = Gio.bus_get_sync(Gio.BusType.SESSION, None)


def answer(invocation):
    ns, key = invocation.get_parameters().unpack()
    if "--not-found" in args or (ns, key) != ("org.freedesktop.appearance", "color-scheme"):
        invocation.return_dbus_error("org.freedesktop.portal.Error.NotFound", "Requested setting not found")
    elif invocation.get_method_name() == "Read":
        invocation.return_value(GLib.Variant("(v)", (GLib.Variant("v", value),)))
    else:
        invocation.return_value(GLib.Variant("(v)", (value,)))


def on_call(conn, sender, path, iface, method, params, invocation):
    global value, reads
    if method in ("ReadOne", "Read"):
        reads += 1
        if "--hold" in args or ("--hold-first" in args and reads == 1):
            held.append(invocation)
        else:
            answer(invocation)
        return
    if method == "Emit":
        ns, key = params.get_child_value(0).get_string(), params.get_child_value(1).get_string()
        changed = params.get_child_value(2).get_variant()
        if (ns, key) == ("org.freedesktop.appearance", "color-scheme"):
            value = changed
        conn.emit_signal(None, PATH, SETTINGS, "SettingChanged", GLib.Variant("(ssv)", (ns, key, changed)))
        invocation.return_value(None)
    elif method == "Held":
        invocation.return_value(GLib.Variant("(u)", (len(held),)))
    elif method == "Release":
        while held:
            answer(held.pop(0))
        invocation.return_value(None)
    elif method == "Quit":
        invocation.return_value(None)
        conn.flush_sync(None)
        loop.quit()


def on_get(conn, sender, path, iface, prop):
    return GLib.Variant("u", 1 if old else 2)


if "--after" in args:
    while not os.path.exists(args[args.index("--after") + 1]):
        time.sleep(0.05)
info = Gio.DBusNodeInfo.new_for_xml(XML % ("" if old else READ_ONE))
bus.register_object(PATH, info.interfaces[0], on_call, on_get, None)
bus.register_object("/test", info.interfaces[1], on_call, None, None)
reply = bus.call_sync("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
                      GLib.Variant("(su)", (NAME, 4)), GLib.VariantType("(u)"), Gio.DBusCallFlags.NONE, 2000, None)
if reply.unpack()[0] != 1:
    print("name taken", flush=True)
    sys.exit(1)
print("portal ready", flush=True)
loop.run()
