"""The panel's view of the fixture's icon: a stand-in watcher (tray_watcher.py) in a process of
its own, and this script as the panel, reading the icon and its menu over the session bus and
operating them.

Run on a session bus of its own (tray_test.sh).
Usage: tray_test.py <fixture program> [--measure]
"""
import os
import queue
import subprocess
import sys
import tempfile
import threading
import time

from gi.repository import Gio, GLib

from session_helpers import check, failures

HERE = os.path.dirname(os.path.abspath(__file__))
ITEM = "org.kde.StatusNotifierItem"
MENU = "com.canonical.dbusmenu"
WAIT = 10


bus = Gio.bus_get_sync(Gio.BusType.SESSION, None)
signals = []
bus.signal_subscribe(None, None, None, None, None, Gio.DBusSignalFlags.NONE,
                     lambda c, sender, path, iface, member, params: signals.append(
                         (path, iface, member, params.unpack())))


def pump():
    while GLib.MainContext.default().iteration(False):
        pass


class Proc:
    """A child process whose output lines are read on a thread."""

    def __init__(self, argv, env=None):
        self.p = subprocess.Popen(argv, stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True, env=env)
        self.lines = queue.Queue()
        self.seen = []
        threading.Thread(target=self._read, daemon=True).start()

    def _read(self):
        for line in self.p.stdout:
            self.lines.put(line.rstrip("\n"))
        self.lines.put(None)

    def expect(self, prefix):
        """The next line starting with prefix; lines before it are kept in self.seen."""
        end = time.monotonic() + WAIT
        while time.monotonic() < end:
            pump()
            try:
                line = self.lines.get(timeout=0.05)
            except queue.Empty:
                continue
            if line is None:
                break
            self.seen.append(line)
            if line.startswith(prefix):
                return line
        failures.append("no line %r" % prefix)
        print("FAIL no line %r (seen %r)" % (prefix, self.seen[-5:]), flush=True)
        return ""

    def send(self, line):
        self.p.stdin.write(line + "\n")
        self.p.stdin.flush()

    def do(self, line):
        """Runs a command and waits until the program has run it; the lines before are returned."""
        mark = len(self.seen)
        self.send(line)
        self.expect("done " + line.split(" ")[0])
        return self.seen[mark:-1]

    def stop(self):
        if self.p.poll() is None:
            self.p.stdin.close()
            self.p.wait(WAIT)


def wait_for(what, cond):
    end = time.monotonic() + WAIT
    while time.monotonic() < end:
        pump()
        if cond():
            return True
        time.sleep(0.02)
    failures.append(what)
    print("FAIL timed out waiting: %s" % what, flush=True)
    return False


def call(name, path, iface, method, args, reply):
    return bus.call_sync(name, path, iface, method, args, GLib.VariantType(reply) if reply else None,
                         Gio.DBusCallFlags.NONE, 5000, None).unpack()


def call_error(name, path, iface, method, args):
    try:
        bus.call_sync(name, path, iface, method, args, None, Gio.DBusCallFlags.NONE, 5000, None)
        return None
    except GLib.Error as e:
        return Gio.DBusError.get_remote_error(e)


def has_owner(name):
    return call("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "NameHasOwner",
                GLib.Variant("(s)", (name,)), "(b)")[0]


def layout(name, parent, depth, props=()):
    return call(name, "/MenuBar", MENU, "GetLayout", GLib.Variant("(iias)", (parent, depth, list(props))),
                "(u(ia{sv}av))")


def signals_of(member):
    return [s[3] for s in signals if s[2] == member]


def no_bus():
    # No session bus: the program fails at once with a reason, and does not hang on a socket
    # that nobody answers.
    with tempfile.TemporaryDirectory() as runtime:
        env = {k: v for k, v in os.environ.items() if k != "DBUS_SESSION_BUS_ADDRESS"}
        env["XDG_RUNTIME_DIR"] = runtime
        r = subprocess.run([fixture], env=env, stdin=subprocess.DEVNULL, capture_output=True, text=True, timeout=WAIT)
        check("no session bus: exit", r.returncode, 1)
        check("no session bus: reason", r.stdout.strip(), "error panel icon: no session bus")
        env["DBUS_SESSION_BUS_ADDRESS"] = "unix:path=" + os.path.join(runtime, "gone")
        r = subprocess.run([fixture], env=env, stdin=subprocess.DEVNULL, capture_output=True, text=True, timeout=WAIT)
        check("unreachable session bus: exit", r.returncode, 1)
        check("unreachable session bus: reason",
              r.stdout.startswith("error panel icon: connecting to the session bus: "), True)


def main_test():
    app = Proc([fixture])
    name = app.expect("ready ").split(" ")[-1]
    check("bus name", name, "org.kde.StatusNotifierItem-%d-1" % app.p.pid)
    check("name owned", has_owner(name), True)
    # No watcher yet: the icon serves all the same.
    check("serves without a watcher", call(name, "/StatusNotifierItem", "org.freedesktop.DBus.Properties", "Get",
                                           GLib.Variant("(ss)", (ITEM, "Id")), "(v)")[0], "tray-fixture")

    # A watcher appears later: the icon registers with it; there is no panel until one registers.
    watcher = Proc(["/usr/bin/python3", os.path.join(HERE, "tray_watcher.py")])
    watcher.expect("watching")
    reg = watcher.expect("registered ").split(" ")
    check("registers with a watcher that appears later", reg[1:2], [name])
    before = len(app.seen)
    watcher.do("host")
    app.expect("host ")
    check("a panel registering is reported", app.seen[before:], ["host yes"])

    props = call(name, "/StatusNotifierItem", "org.freedesktop.DBus.Properties", "GetAll",
                 GLib.Variant("(s)", (ITEM,)), "(a{sv})")[0]
    want = {
        "Category": "ApplicationStatus", "Id": "tray-fixture", "Title": "Tray Fixture", "Status": "Active",
        "WindowId": 0, "IconName": "network-vpn", "OverlayIconName": "", "AttentionIconName": "",
        "ItemIsMenu": False, "Menu": "/MenuBar",
        # the short pixmap is left out
        "IconPixmap": [(2, 1, [0xff, 0x10, 0x20, 0x30, 0x80, 0x40, 0x50, 0x60])],
        "ToolTip": ("", [], "Tray Fixture", "2 tunnels running"),
    }
    for key, value in want.items():
        check("property " + key, props.get(key), value)
    menu_props = call(name, "/MenuBar", "org.freedesktop.DBus.Properties", "GetAll",
                      GLib.Variant("(s)", (MENU,)), "(a{sv})")[0]
    check("menu properties", menu_props, {"Version": 3, "TextDirection": "ltr", "Status": "normal",
                                          "IconThemePath": []})

    # The root one level deep: the submenu is marked but not built.
    rev, (rid, rprops, children) = layout(name, 0, 1)
    check("root id and kind", (rid, rprops), (0, {"children-display": "submenu"}))
    check("root entries", [(c[0], c[1]) for c in children], [
        (1, {"label": "_Show"}),
        (2, {"label": "Finance", "children-display": "submenu"}),
        (3, {"type": "separator"}),
        (4, {"label": "Stop all tunnels"}),
        (5, {"label": "Quit"}),
    ])
    check("depth 1 leaves the submenu's entries out", [len(c[2]) for c in children], [0] * 5)
    check("depth 0 is the node alone", layout(name, 0, 0)[1][2], [])
    _, (fid, _, fchildren) = layout(name, 2, -1)
    check("the submenu on its own", [(c[0], c[1]) for c in fchildren], [
        (1000, {"label": "Finance SAP", "toggle-type": "checkmark", "toggle-state": 1}),
        (1001, {"label": "Finance Reports", "toggle-type": "checkmark", "toggle-state": 0}),
        (1002, {"label": "Finance Archive", "enabled": False, "toggle-type": "checkmark", "toggle-state": 0}),
    ])
    _, (_, _, all_children) = layout(name, 0, -1, ["label"])
    check("depth -1 with a property filter", [(c[1], [g[1] for g in c[2]]) for c in all_children][1],
          ({"label": "Finance"}, [{"label": "Finance SAP"}, {"label": "Finance Reports"}, {"label": "Finance Archive"}]))
    check("layout of an unknown entry", call_error(name, "/MenuBar", MENU, "GetLayout",
                                                   GLib.Variant("(iias)", (999, -1, []))),
          "org.freedesktop.DBus.Error.InvalidArgs")
    check("group properties skip unknown entries",
          call(name, "/MenuBar", MENU, "GetGroupProperties", GLib.Variant("(aias)", ([4, 999, 1000], ["label"])),
               "(a(ia{sv}))")[0],
          [(4, {"label": "Stop all tunnels"}), (1000, {"label": "Finance SAP"})])
    check("a property at its default", call(name, "/MenuBar", MENU, "GetProperty",
                                            GLib.Variant("(is)", (1, "enabled")), "(v)")[0], True)

    # A click on a check entry reaches the program on its UI thread, which flips it and says so.
    signals.clear()
    call(name, "/MenuBar", MENU, "Event", GLib.Variant("(isvu)", (1000, "clicked", GLib.Variant("i", 0), 0)), None)
    check("click reported", app.expect("clicked "), "clicked 1000 Finance SAP")
    wait_for("properties update after the click", lambda: signals_of("ItemsPropertiesUpdated"))
    check("the flipped entry's properties", signals_of("ItemsPropertiesUpdated")[:1], [(
        [(1000, {"label": "Finance SAP", "toggle-type": "checkmark", "toggle-state": 0})],
        [(1000, ["type", "enabled", "visible", "children-display"])])])

    # Clicks the user could not make: a disabled entry, a submenu, a separator, hovering.
    for eid, event in ((1002, "clicked"), (2, "clicked"), (3, "clicked"), (4, "hovered")):
        call(name, "/MenuBar", MENU, "Event", GLib.Variant("(isvu)", (eid, event, GLib.Variant("i", 0), 0)), None)
    check("no click from a disabled entry, a submenu, a separator or a hover",
          [l for l in app.do("title Tray Fixture") if l.startswith("clicked")], [])
    check("event on an unknown entry", call_error(name, "/MenuBar", MENU, "Event",
                                                  GLib.Variant("(isvu)", (999, "clicked", GLib.Variant("i", 0), 0))),
          "org.freedesktop.DBus.Error.InvalidArgs")
    check("event group: unknown ids back, the rest clicked",
          call(name, "/MenuBar", MENU, "EventGroup",
               GLib.Variant("(a(isvu))", ([(999, "clicked", GLib.Variant("i", 0), 0),
                                            (1, "clicked", GLib.Variant("i", 0), 0)],)), "(ai)")[0], [999])
    check("event group click reported", app.expect("clicked "), "clicked 1 _Show")

    # The program changes its status: only that signal goes out (the title above was unchanged).
    signals.clear()
    app.do("status NeedsAttention")
    wait_for("NewStatus", lambda: signals_of("NewStatus"))
    check("status signals", [(s[2], s[3]) for s in signals if s[1] == ITEM], [("NewStatus", ("NeedsAttention",))])
    check("status property", call(name, "/StatusNotifierItem", "org.freedesktop.DBus.Properties", "Get",
                                  GLib.Variant("(ss)", (ITEM, "Status")), "(v)")[0], "NeedsAttention")
    signals.clear()
    app.do("status Sleeping")
    wait_for("NewStatus Active", lambda: signals_of("NewStatus"))
    check("an unknown status is sent as Active", signals_of("NewStatus"), [("Active",)])
    check("a status the panel does not know reads as Active",
          call(name, "/StatusNotifierItem", "org.freedesktop.DBus.Properties", "Get",
               GLib.Variant("(ss)", (ITEM, "Status")), "(v)")[0], "Active")
    signals.clear()
    app.do("title Two")
    wait_for("NewToolTip", lambda: signals_of("NewToolTip"))
    check("a new title changes title and tooltip", sorted(s[2] for s in signals if s[1] == ITEM),
          ["NewTitle", "NewToolTip"])

    # A check state changed by the program, and an entry added to the submenu.
    signals.clear()
    app.do("toggle 1001")
    wait_for("ItemsPropertiesUpdated", lambda: signals_of("ItemsPropertiesUpdated"))
    check("program's toggle", signals_of("ItemsPropertiesUpdated")[0][0],
          [(1001, {"label": "Finance Reports", "toggle-type": "checkmark", "toggle-state": 1})])
    app.do("add")
    wait_for("LayoutUpdated", lambda: signals_of("LayoutUpdated"))
    check("layout update names the submenu and a new revision", signals_of("LayoutUpdated"), [(1, 2)])
    rev, (_, _, fchildren) = layout(name, 2, 1)
    check("layout after the change", (rev, len(fchildren)), (1, 4))

    # The icon itself.
    call(name, "/StatusNotifierItem", ITEM, "Activate", GLib.Variant("(ii)", (10, 10)), None)
    check("activate reaches the program", app.expect("activated"), "activated")

    # The panel goes, then the watcher; a new watcher gets the icon again.
    before = len(app.seen)
    watcher.do("nohost")
    app.expect("host ")
    check("the panel going is reported", app.seen[before:], ["host no"])
    watcher.stop()
    watcher = Proc(["/usr/bin/python3", os.path.join(HERE, "tray_watcher.py")])
    watcher.expect("watching")
    check("registers again with a restarted watcher", watcher.expect("registered ").split(" ")[1:2], [name])
    watcher.do("host")
    check("panel of the new watcher", app.expect("host "), "host yes")
    # An icon started while a watcher and a panel are there registers and sees the panel at once.
    other = Proc([fixture])
    other_name = other.expect("ready ").split(" ")[-1]
    check("registers with a watcher already there", watcher.expect("registered ").split(" ")[1:2], [other_name])
    check("a panel already there is reported", other.expect("host "), "host yes")
    other.stop()
    check("second program's exit", other.p.wait(WAIT), 0)
    watcher.stop()
    check("the watcher vanishing takes the panel", app.expect("host "), "host no")

    app.send("quit")
    app.expect("stopped")
    check("exit status", app.p.wait(WAIT), 0)
    check("name released", has_owner(name), False)


def measure():
    app = Proc([fixture, "--big", "10000"])
    name = app.expect("ready ").split(" ")[-1]
    for what, parent, depth in (("root, depth 1", 0, 1), ("root, depth -1", 0, -1), ("submenu of 10000", 2, 1)):
        # The reply is left packed: unpacking 10,000 entries in Python would be what is measured.
        times = []
        for _ in range(11):
            start = time.perf_counter()
            reply = bus.call_sync(name, "/MenuBar", MENU, "GetLayout", GLib.Variant("(iias)", (parent, depth, [])),
                                  GLib.VariantType("(u(ia{sv}av))"), Gio.DBusCallFlags.NONE, 5000, None)
            times.append(time.perf_counter() - start)
        nodes = reply.get_child_value(1).get_child_value(2).n_children()
        times.sort()
        print("measure GetLayout %s: %d entries below, %d bytes, median %.2f ms (min %.2f)" % (
            what, nodes, reply.get_size(), times[len(times) // 2] * 1000, times[0] * 1000), flush=True)
    # Idle with a watcher and a panel: the bus thread must sleep in poll.
    watcher = Proc(["/usr/bin/python3", os.path.join(HERE, "tray_watcher.py")])
    watcher.expect("watching")
    watcher.do("host")
    app.expect("host yes")

    def ticks():
        with open("/proc/%d/stat" % app.p.pid) as f:
            fields = f.read().rsplit(")", 1)[1].split()
        return int(fields[11]) + int(fields[12])  # utime + stime

    before = ticks()
    time.sleep(10)
    print("measure idle with a panel: %d CPU ticks in 10 s (%d ticks = 1 s)" % (
        ticks() - before, os.sysconf("SC_CLK_TCK")), flush=True)
    watcher.stop()
    app.send("quit")
    app.expect("stopped")


fixture = sys.argv[1]
if "--measure" in sys.argv[2:]:
    measure()
else:
    no_bus()
    main_test()
if failures:
    print("%d failure(s)" % len(failures))
    sys.exit(1)
print("all passed")
