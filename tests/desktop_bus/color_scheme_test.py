"""The colour-scheme watch as the desktop's portal sees it: a stand-in portal
(color_scheme_portal.py) on a session bus of its own, run here or started by the bus, and the
fixture program printing each value it is told.

Run on a session bus of its own (color_scheme_test.sh), whose service directory is given.
Usage: color_scheme_test.py <fixture program> <service directory> [--measure]
"""
import os
import queue
import socket
import subprocess
import sys
import tempfile
import threading
import time

from gi.repository import Gio, GLib

from session_helpers import check, failures

HERE = os.path.dirname(os.path.abspath(__file__))
PORTAL = os.path.join(HERE, "color_scheme_portal.py")
NAME = "org.freedesktop.portal.Desktop"
PATH = "/org/freedesktop/portal/desktop"
SETTINGS = "org.freedesktop.portal.Settings"
APPEARANCE = "org.freedesktop.appearance"
WAIT = 10


bus = Gio.bus_get_sync(Gio.BusType.SESSION, None)


class Proc:
    """A child process whose output lines are read on a thread."""

    def __init__(self, argv):
        self.p = subprocess.Popen(argv, stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
        self.lines = queue.Queue()
        threading.Thread(target=self._read, daemon=True).start()

    def _read(self):
        for line in self.p.stdout:
            self.lines.put(line.rstrip("\n"))
        self.lines.put(None)

    def line(self):
        """The next line; None at the end of the output or when none comes."""
        try:
            return self.lines.get(timeout=WAIT)
        except queue.Empty:
            return None

    def send(self, line):
        self.p.stdin.write(line + "\n")
        self.p.stdin.flush()

    def ask(self, line):
        """Sends a command and returns the next line."""
        self.send(line)
        return self.line()


def fixture():
    app = Proc([FIXTURE])
    check("fixture ready", app.line(), "ready")
    return app


def stop(app, what):
    """Stops the fixture: nothing reported since what was checked last, then a clean exit."""
    check(what + ": nothing more, then stopped", app.ask("stop"), "stopped")
    check(what + ": exit status", app.p.wait(WAIT), 0)


def portal(*options):
    p = Proc(["/usr/bin/python3", PORTAL] + list(options))
    check("portal %s ready" % " ".join(options), p.line(), "portal ready")
    return p


def control(method, args=None, reply=None):
    return bus.call_sync(NAME, "/test", "test.Control", method, args, GLib.VariantType(reply) if reply else None,
                         Gio.DBusCallFlags.NO_AUTO_START, 5000, None).unpack()


def quit_portal(p=None):
    control("Quit")
    if p is not None:
        p.p.wait(WAIT)
    wait_for("the portal's name to go", lambda: not has_owner(NAME))


def emit(ns, key, value):
    control("Emit", GLib.Variant("(ssv)", (ns, key, value)))


def has_owner(name):
    return bus.call_sync("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "NameHasOwner",
                         GLib.Variant("(s)", (name,)), GLib.VariantType("(b)"), Gio.DBusCallFlags.NONE, 5000,
                         None).unpack()[0]


def wait_for(what, cond):
    end = time.monotonic() + WAIT
    while time.monotonic() < end:
        if cond():
            return True
        time.sleep(0.02)
    failures.append(what)
    print("FAIL timed out waiting for %s" % what, flush=True)
    return False


def no_bus():
    # No session bus: the program fails at once with a reason, and a socket nobody answers on
    # does not hold it.
    with tempfile.TemporaryDirectory() as runtime:
        env = {k: v for k, v in os.environ.items() if k != "DBUS_SESSION_BUS_ADDRESS"}
        env["XDG_RUNTIME_DIR"] = runtime
        silent = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        silent.bind(os.path.join(runtime, "silent"))
        silent.listen(4)
        for what, address, want in (
                ("no session bus", None, "error colour scheme: no session bus"),
                ("an unreachable session bus", "gone",
                 "error colour scheme: connecting to the session bus: Could not connect: No such file or directory"),
                ("a session bus that never answers", "silent",
                 "error colour scheme: connecting to the session bus: no answer within 1000 ms")):
            if address:
                env["DBUS_SESSION_BUS_ADDRESS"] = "unix:path=" + os.path.join(runtime, address)
            r = subprocess.run([FIXTURE], env=env, stdin=subprocess.DEVNULL, capture_output=True, text=True,
                               timeout=WAIT)
            check(what + ": exit and reason", (r.returncode, r.stdout.strip()), (1, want))
        silent.close()


def first_values():
    # The value read at start, whatever the portal answers: the current form, the form before
    # ReadOne, values out of range or of another type, a setting it does not know, no answer,
    # no portal.
    for options, want in (
            (["--value", "1"], "dark"),
            (["--value", "2"], "light"),
            (["--value", "0"], "none"),
            (["--value", "7"], "none"),
            (["--old", "--value", "1"], "dark"),
            (["--old", "--value", "2"], "light"),
            (["--string"], "none"),
            (["--not-found"], "none"),
            (["--old", "--not-found"], "none"),
            (["--hold", "--value", "1"], "none"),
            (None, "none"),
    ):
        what = "first value, " + (" ".join(options) if options else "no portal")
        p = portal(*options) if options is not None else None
        app = fixture()
        check(what, app.line(), want)
        if options is not None and "--hold" in options:
            # The portal was asked: the value is given up on, not left unread.
            check(what + ": the portal was asked", control("Held", None, "(u)")[0], 1)
        stop(app, what)
        if p is not None:
            quit_portal(p)


def follows_changes():
    p = portal("--value", "1")
    app = fixture()
    check("read at start", app.line(), "dark")
    emit(APPEARANCE, "color-scheme", GLib.Variant("u", 2))
    check("a change to light", app.line(), "light")
    # Notices that are not the colour scheme's, or not the portal's, go unreported; the next
    # real change comes right after the light one.
    emit(APPEARANCE, "contrast", GLib.Variant("u", 1))
    emit(APPEARANCE, "accent-color", GLib.Variant("(ddd)", (0.1, 0.2, 0.3)))
    emit("org.example.desktop", "color-scheme", GLib.Variant("u", 1))
    emit(APPEARANCE, "color-scheme", GLib.Variant("s", "dark"))
    bus.emit_signal(None, PATH, SETTINGS, "SettingChanged",
                    GLib.Variant("(ssv)", (APPEARANCE, "color-scheme", GLib.Variant("u", 1))))
    bus.flush_sync(None)
    emit(APPEARANCE, "color-scheme", GLib.Variant("u", 0))
    check("other keys, namespaces, types and senders ignored; a change to none", app.line(), "none")

    # The portal restarts with another value: it is read again, and its notices followed.
    quit_portal(p)
    p = portal("--value", "1")
    check("a restarted portal is read", app.line(), "dark")
    emit(APPEARANCE, "color-scheme", GLib.Variant("u", 2))
    check("the restarted portal's change", app.line(), "light")
    stop(app, "follows changes")
    quit_portal(p)


def appears_later():
    app = fixture()
    check("no portal at start", app.line(), "none")
    p = portal("--old", "--value", "2")
    check("a portal that appears later is read", app.line(), "light")
    stop(app, "appears later")
    quit_portal(p)


def change_during_first_read():
    # A change announced while the first read is unanswered: the read's answer, sent after it,
    # is reported once, not the change and then the answer.
    p = portal("--hold", "--value", "1")
    app = fixture()
    wait_for("the first read", lambda: control("Held", None, "(u)")[0] == 1)
    emit(APPEARANCE, "color-scheme", GLib.Variant("u", 2))
    control("Release")
    check("change during the first read", app.line(), "light")
    emit(APPEARANCE, "color-scheme", GLib.Variant("u", 1))
    check("the next change comes next", app.line(), "dark")
    stop(app, "change during the first read")
    quit_portal(p)


def stop_drops_queued_values():
    # A value handed to the user-interface thread but not yet run when the watch ends is
    # dropped: the client's handler may be gone with the watch.
    p = portal("--value", "1")
    app = fixture()
    check("read at start", app.line(), "dark")
    check("paused", app.ask("pause"), "paused")
    check("one value handed over", app.ask("posted"), "posted 1")
    emit(APPEARANCE, "color-scheme", GLib.Variant("u", 2))
    wait_for("the change handed over", lambda: app.ask("posted") == "posted 2")
    stop(app, "a value queued at stop")
    quit_portal(p)


def started_by_the_bus():
    # No portal running, but the bus knows how to start one: the first read starts it. Read
    # twice (the name appearing while the read is under way), its value is told once. One that
    # starts too slowly for the read, or does not answer it, is read again when its name appears.
    service = os.path.join(SERVICES, NAME + ".service")
    with tempfile.TemporaryDirectory() as tmp:
        go = os.path.join(tmp, "go")
        for what, options in (("started by the bus", []),
                              ("started slowly by the bus", ["--after", go]),
                              ("started by the bus, the first read unanswered", ["--hold-first"])):
            with open(service, "w") as f:
                f.write("[D-BUS Service]\nName=%s\nExec=/usr/bin/python3 %s --value 2 %s\n" % (
                    NAME, PORTAL, " ".join(options)))
            reload_bus()
            app = fixture()
            if options:
                check(what + ": the read gives up", app.line(), "none")
                open(go, "w").close()  # the slow one may start now
            seen = [app.line()]
            while seen[-1] == "none" and not options:  # started, but not within the read's time
                seen.append(app.line())
            check(what + ": read", seen[-1], "light")
            check(what + ": running", has_owner(NAME), True)
            emit(APPEARANCE, "color-scheme", GLib.Variant("u", 1))
            check(what + ": then only its changes", app.line(), "dark")
            stop(app, what)
            os.remove(service)
            reload_bus()
            quit_portal()


def reload_bus():
    bus.call_sync("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "ReloadConfig", None, None,
                  Gio.DBusCallFlags.NONE, 5000, None)


def measure():
    p = portal("--value", "1")
    app = fixture()
    check("read at start", app.line(), "dark")

    def ticks():
        with open("/proc/%d/stat" % app.p.pid) as f:
            fields = f.read().rsplit(")", 1)[1].split()
        return int(fields[11]) + int(fields[12])  # utime + stime

    before = ticks()
    time.sleep(10)
    print("measure idle watching: %d CPU ticks in 10 s (%d ticks = 1 s)" % (ticks() - before,
                                                                           os.sysconf("SC_CLK_TCK")), flush=True)
    stop(app, "measure")
    quit_portal(p)


FIXTURE = sys.argv[1]
SERVICES = sys.argv[2]
if "--measure" in sys.argv[3:]:
    measure()
else:
    no_bus()
    first_values()
    follows_changes()
    appears_later()
    change_during_first_read()
    stop_drops_queued_values()
    started_by_the_bus()
if failures:
    print("%d failure(s)" % len(failures))
    sys.exit(1)
print("all passed")
