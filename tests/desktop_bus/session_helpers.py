"""What the bus tests and the tests of the real client on a desktop of its own share: checks
that collect failures, waiting while the GLib main context delivers events, a private
display, and the stand-in panel (its watcher, and the client's icon and menu as a panel reads them).
"""
import os
import select
import subprocess
import sys
import time

from gi.repository import Gio, GLib

failures = []


def check(what, got, want):
    if got != want:
        failures.append("%s: got %r, want %r" % (what, got, want))
        print("FAIL", failures[-1], flush=True)
    else:
        print("ok   %s" % what, flush=True)


def pump(seconds):
    """Lets the reader library deliver events for a while."""
    end = time.monotonic() + seconds
    ctx = GLib.MainContext.default()
    while time.monotonic() < end:
        ctx.iteration(False)
        time.sleep(0.005)


class TimedOut(SystemExit):
    """A wait that ran out: the run ends, as a failed check where the caller reports."""


def wait_until(what, test, timeout=20):
    end = time.monotonic() + timeout
    while time.monotonic() < end:
        try:
            value = test()
            if value:
                return value
        except Exception:  # the object went (a dialog closed): look again
            pass
        pump(0.05)
    raise TimedOut("timed out waiting for " + what)


def start_display(size="1280x1024x24"):
    """A private Xvfb; -noreset keeps what xrdb sets while no client is connected."""
    read, write = os.pipe()
    xvfb = subprocess.Popen(["Xvfb", "-displayfd", str(write), "-screen", "0", size, "-nolisten", "tcp", "-noreset"],
                            pass_fds=(write,), stderr=subprocess.DEVNULL)
    os.close(write)
    number = b""
    while not number.endswith(b"\n"):
        chunk = os.read(read, 1)
        if not chunk:
            break
        number += chunk
    os.close(read)
    return xvfb, ":" + number.decode().strip()


def cpu_seconds(pid):
    fields = open("/proc/%d/stat" % pid).read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


class Panel:
    """The stand-in panel watcher, and the client's icon and menu as a panel reads them."""

    def __init__(self):
        here = os.path.dirname(os.path.abspath(__file__))
        self.watcher = subprocess.Popen([sys.executable, os.path.join(here, "tray_watcher.py")],
                                        stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True, bufsize=1)
        check("watcher ready", self.watcher.stdout.readline().strip(), "watching")
        self.Gio = Gio
        self.bus = Gio.bus_get_sync(Gio.BusType.SESSION, None)

    def said(self, word, timeout=20):
        """The watcher's next line that starts with `word`, split; None when none comes in time."""
        end = time.monotonic() + timeout
        while True:
            ready, _, _ = select.select([self.watcher.stdout], [], [], max(0, end - time.monotonic()))
            if not ready:
                return None
            line = self.watcher.stdout.readline().split()
            if not line:
                return None
            if line[0] == word:
                return line

    def registered(self, timeout=20):
        line = self.said("registered", timeout)
        return line[1] if line and len(line) >= 2 else None

    def host(self, present):
        """A panel registers with the watcher (or goes)."""
        word = "host" if present else "nohost"
        self.watcher.stdin.write(word + "\n")
        self.watcher.stdin.flush()
        check("watcher did " + word, self.said("done") is not None, True)

    def activate(self, name):
        self.call(name, "/StatusNotifierItem", "org.kde.StatusNotifierItem", "Activate",
                  GLib.Variant("(ii)", (0, 0)), "()")

    def call(self, name, path, iface, method, args, reply):
        return self.bus.call_sync(name, path, iface, method, args, GLib.VariantType(reply),
                                  self.Gio.DBusCallFlags.NONE, 5000, None).unpack()

    def prop(self, name, prop):
        return self.call(name, "/StatusNotifierItem", "org.freedesktop.DBus.Properties", "Get",
                         GLib.Variant("(ss)", ("org.kde.StatusNotifierItem", prop)), "(v)")[0]

    def layout(self, name):
        return self.call(name, "/MenuBar", "com.canonical.dbusmenu", "GetLayout",
                         GLib.Variant("(iias)", (0, -1, [])), "(u(ia{sv}av))")[1]

    def event(self, name, item):
        self.call(name, "/MenuBar", "com.canonical.dbusmenu", "Event",
                  GLib.Variant("(isvu)", (item, "clicked", GLib.Variant("i", 0), 0)), "()")

    def quit(self):
        self.watcher.stdin.write("quit\n")
        self.watcher.stdin.close()
        self.watcher.wait(timeout=10)


def menu_entry(node, label):
    """The (id, properties) of the entry labelled `label` anywhere under `node`."""
    item_id, props, children = node
    if props.get("label") == label:
        return item_id, props
    for child in children:
        found = menu_entry(child, label)
        if found:
            return found
    return None


def report(home):
    """Ends a test of the real client: with failed checks, the end of each run's log, then exit 1."""
    if not failures:
        print("ok")
        return
    for name in sorted(os.listdir(home)):
        if name.startswith("client-") and name.endswith(".log"):
            print("--- " + name)
            print(open(os.path.join(home, name)).read()[-3000:])
    raise SystemExit("%d checks failed" % len(failures))
