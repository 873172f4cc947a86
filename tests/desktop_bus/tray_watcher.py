"""A stand-in for the panel's watcher service: owns its name on the session bus, keeps the items
that register and says whether a panel (host) is there.

Prints "watching" once it owns the name and "registered <service> <sender>" per registration.
Commands on standard input: "host" (a panel registers), "nohost" (it goes), "quit".
"""
import sys
import threading

from gi.repository import Gio, GLib

NAME = "org.kde.StatusNotifierWatcher"
PATH = "/StatusNotifierWatcher"
XML = """<node><interface name="org.kde.StatusNotifierWatcher">
  <method name="RegisterStatusNotifierItem"><arg name="service" type="s" direction="in"/></method>
  <method name="RegisterStatusNotifierHost"><arg name="service" type="s" direction="in"/></method>
  <property name="RegisteredStatusNotifierItems" type="as" access="read"/>
  <property name="IsStatusNotifierHostRegistered" type="b" access="read"/>
  <property name="ProtocolVersion" type="i" access="read"/>
  <signal name="StatusNotifierItemRegistered"><arg type="s"/></signal>
  <signal name="StatusNotifierItemUnregistered"><arg type="s"/></signal>
  <signal name="StatusNotifierHostRegistered"/>
  <signal name="StatusNotifierHostUnregistered"/>
</interface></node>"""

items = []
host = False
loop = GLib.MainLoop()
bus = Gio.bus_get_sync(Gio.BusType.SESSION, None)


def say(line):
    print(line, flush=True)


def on_call(conn, sender, path, iface, method, params, invocation):
    if method == "RegisterStatusNotifierItem":
        service = params.unpack()[0]
        items.append(service)
        say("registered %s %s" % (service, sender))
        conn.emit_signal(None, PATH, NAME, "StatusNotifierItemRegistered", GLib.Variant("(s)", (service,)))
    invocation.return_value(None)


def on_get(conn, sender, path, iface, prop):
    if prop == "RegisteredStatusNotifierItems":
        return GLib.Variant("as", items)
    if prop == "IsStatusNotifierHostRegistered":
        return GLib.Variant("b", host)
    return GLib.Variant("i", 0)


def command(line):
    global host
    if line in ("host", "nohost"):
        host = line == "host"
        bus.emit_signal(None, PATH, NAME, "StatusNotifierHostRegistered" if host else "StatusNotifierHostUnregistered",
                        None)
        say("done " + line)
    elif line == "quit":
        loop.quit()
    return False


def read_input():
    for line in sys.stdin:
        GLib.idle_add(command, line.strip())
    GLib.idle_add(command, "quit")


info = Gio.DBusNodeInfo.new_for_xml(XML)
bus.register_object(PATH, info.interfaces[0], on_call, on_get, None)
reply = bus.call_sync("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
                      GLib.Variant("(su)", (NAME, 4)), GLib.VariantType("(u)"), Gio.DBusCallFlags.NONE, 2000, None)
if reply.unpack()[0] != 1:
    say("name taken")
    sys.exit(1)
say("watching")
threading.Thread(target=read_input, daemon=True).start()
loop.run()
