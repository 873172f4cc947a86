"""A screen reader's view of the fixture application, through the reader library (pyatspi).

Run on a session bus of its own (reader_test.sh). Finds the application on the desktop, reads
and operates its widgets, and receives its events. Prints the measured walk times.
Usage: reader_test.py <fixture program>
"""
import os
import subprocess
import sys
import threading
import time

import pyatspi
from gi.repository import Gio, GLib

APP = "ztna-reader-fixture-%d" % os.getpid()
failures = []


def check(what, got, want):
    if got != want:
        failures.append("%s: got %r, want %r" % (what, got, want))
        print("FAIL", failures[-1], flush=True)


class Fixture:
    def __init__(self, program):
        self.proc = subprocess.Popen([program, APP], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                     text=True, bufsize=1)
        self.lines = []
        self.cond = threading.Condition()
        threading.Thread(target=self._read, daemon=True).start()
        self.ready = self.wait_for(lambda l: l.startswith("ready "))

    def _read(self):
        for line in self.proc.stdout:
            with self.cond:
                self.lines.append(line.rstrip("\n"))
                self.cond.notify_all()
        with self.cond:
            self.lines.append(None)
            self.cond.notify_all()

    def wait_for(self, match, timeout=20):
        end = time.monotonic() + timeout
        with self.cond:
            while True:
                for line in self.lines:
                    if line is None:
                        raise SystemExit("fixture ended (status %s)" % self.proc.wait())
                    if match(line):
                        self.lines.remove(line)
                        return line
                if not self.cond.wait(end - time.monotonic()):
                    raise SystemExit("fixture did not answer")

    def command(self, text):
        self.proc.stdin.write(text + "\n")
        self.proc.stdin.flush()
        self.wait_for(lambda l: l == "done " + text)

    def quit(self):
        self.proc.stdin.write("quit\n")
        self.proc.stdin.close()
        return self.proc.wait(timeout=20)


def bulk_children(bus_name, path):
    """Accessible.GetChildren on a connection of our own to the accessibility bus, and its time."""
    session = Gio.bus_get_sync(Gio.BusType.SESSION, None)
    address = session.call_sync("org.a11y.Bus", "/org/a11y/bus", "org.a11y.Bus", "GetAddress", None,
                                GLib.VariantType("(s)"), Gio.DBusCallFlags.NONE, -1, None)[0]
    conn = Gio.DBusConnection.new_for_address_sync(
        address, Gio.DBusConnectionFlags.AUTHENTICATION_CLIENT | Gio.DBusConnectionFlags.MESSAGE_BUS_CONNECTION,
        None, None)
    try:
        t0 = time.perf_counter()
        refs = conn.call_sync(bus_name, path, "org.a11y.atspi.Accessible", "GetChildren", None,
                              GLib.VariantType("(a(so))"), Gio.DBusCallFlags.NONE, -1, None)[0]
        return refs, time.perf_counter() - t0
    finally:
        conn.close_sync(None)


def find_app(name, timeout=10):
    end = time.monotonic() + timeout
    while time.monotonic() < end:
        desktop = pyatspi.Registry.getDesktop(0)
        for i in range(desktop.childCount):
            app = desktop.getChildAtIndex(i)
            if app is not None and app.name == name:
                return app
        time.sleep(0.05)
    raise SystemExit("application %s not on the desktop" % name)


def child_named(parent, name):
    for i in range(parent.childCount):
        c = parent.getChildAtIndex(i)
        if c.name == name:
            return c
    raise SystemExit("no child %r under %r" % (name, parent.name))


def child_with_role(parent, role):
    for i in range(parent.childCount):
        c = parent.getChildAtIndex(i)
        if c.getRole() == role:
            return c
    raise SystemExit("no child with role %s under %r" % (role, parent.name))


class Events:
    """Collects events; the reader library delivers them while the main context runs."""

    def __init__(self, kinds):
        self.got = []
        for kind in kinds:
            pyatspi.Registry.registerEventListener(self._on, kind)

    def _on(self, event):
        try:
            name = event.source.name
        except Exception:
            name = None
        self.got.append((event.type, name, event.detail1, event.any_data))

    def wait(self, match, timeout=10):
        end = time.monotonic() + timeout
        ctx = GLib.MainContext.default()
        while time.monotonic() < end:
            for e in self.got:
                if match(e):
                    return e
            ctx.iteration(False)
            time.sleep(0.002)
        return None


def main():
    fixture = Fixture(sys.argv[1])

    app = find_app(APP)
    check("application role", app.getRole(), pyatspi.ROLE_APPLICATION)
    check("application process", app.get_process_id(), fixture.proc.pid)
    frame = app.getChildAtIndex(0)
    check("frame name", frame.name, "Main")
    check("frame role", frame.getRole(), pyatspi.ROLE_FRAME)
    check("frame parent", frame.parent.name, APP)
    check("frame application", frame.getApplication().name, APP)
    check("toolkit name", app.get_toolkit_name(), "ztna-toolkit")
    check("protocol version", app.get_atspi_version(), "2.1")

    # The button: what a reader says about it, where it is, what it does.
    button = child_named(frame, "Start Finance SAP")
    check("button role", button.getRole(), pyatspi.ROLE_PUSH_BUTTON)
    check("button role name", button.getRoleName(), "push button")
    check("button index", button.getIndexInParent(), 0)
    check("button relations", list(button.getRelationSet()), [])
    states = button.getState()
    for s in (pyatspi.STATE_FOCUSABLE, pyatspi.STATE_ENABLED, pyatspi.STATE_SHOWING, pyatspi.STATE_VISIBLE):
        check("button state %s" % s, states.contains(s), True)
    check("button not checked", states.contains(pyatspi.STATE_CHECKED), False)
    comp = button.queryComponent()
    check("button screen extents", tuple(comp.getExtents(pyatspi.DESKTOP_COORDS)), (110, 120, 200, 30))
    check("button window extents", tuple(comp.getExtents(pyatspi.WINDOW_COORDS)), (10, 20, 200, 30))
    check("button parent extents", tuple(comp.getExtents(pyatspi.XY_PARENT)), (10, 20, 200, 30))
    check("button contains", comp.contains(115, 125, pyatspi.DESKTOP_COORDS), True)
    check("button does not contain", comp.contains(5, 5, pyatspi.DESKTOP_COORDS), False)
    hit = frame.queryComponent().getAccessibleAtPoint(150, 130, pyatspi.DESKTOP_COORDS)
    check("accessible at point", hit.name if hit else None, "Start Finance SAP")
    hit = frame.queryComponent().getAccessibleAtPoint(50, 30, pyatspi.WINDOW_COORDS)
    check("accessible at window point", hit.name if hit else None, "Start Finance SAP")

    action = button.queryAction()
    check("action count", action.nActions, 1)
    check("action name", action.getName(0), "click")
    check("click", action.doAction(0), True)
    check("clicks after click", child_with_role(frame, pyatspi.ROLE_LABEL).name, "Clicks: 1")
    try:
        button.queryText()
        failures.append("button offers Text")
    except NotImplementedError:
        pass

    # Events: focus (state change and the legacy focus event) and announcements.
    events = Events(["object:state-changed:focused", "focus:", "object:announcement",
                     "object:property-change:accessible-name"])
    check("grab focus", comp.grabFocus(), True)
    got = events.wait(lambda e: e[0] == "object:state-changed:focused" and e[1] == "Start Finance SAP" and e[2] == 1)
    check("focus event", got is not None, True)
    check("focused state", button.getState().contains(pyatspi.STATE_FOCUSED), True)
    fixture.command("announce Connected to Finance SAP")
    got = events.wait(lambda e: e[0] == "object:announcement")
    check("announcement text", got[3] if got else None, "Connected to Finance SAP")
    check("announcement politeness", got[2] if got else None, 1)
    got = events.wait(lambda e: e[0] == "object:property-change:accessible-name" and e[1] == "Connected to Finance SAP")
    check("live region name change", got is not None, True)
    status = child_with_role(app, pyatspi.ROLE_STATUS_BAR)
    check("live region attributes", status.getAttributes().count("container-live:polite"), 1)

    # The entry: text through EditableText, read back through Text (characters, not bytes).
    entry = child_with_role(frame, pyatspi.ROLE_ENTRY)
    text = entry.queryText()
    check("entry text", text.getText(0, -1), "hello")
    check("set text", entry.queryEditableText().setTextContents("Finance über alles"), True)
    check("entry text after set", text.getText(0, -1), "Finance über alles")
    check("character count", text.characterCount, 18)
    check("word at offset", tuple(text.getTextAtOffset(9, pyatspi.TEXT_BOUNDARY_WORD_START)), ("über ", 8, 13))
    check("char at offset", text.getCharacterAtOffset(8), ord("ü"))
    check("insert text", entry.queryEditableText().insertText(0, "Ä ", 2), True)
    check("entry after insert", text.getText(0, -1), "Ä Finance über alles")
    check("delete text", entry.queryEditableText().deleteText(0, 2), True)
    check("entry after delete", text.getText(0, -1), "Finance über alles")

    # Text the application holds that is not UTF-8 reaches the reader repaired.
    check_box = child_with_role(frame, pyatspi.ROLE_CHECK_BOX)
    check("check box checked", check_box.getState().contains(pyatspi.STATE_CHECKED), True)
    check("repaired description", check_box.description, "bad \ufffd\ufffd text")

    progress = child_with_role(frame, pyatspi.ROLE_PROGRESS_BAR)
    value = progress.queryValue()
    check("progress value", (value.currentValue, value.minimumValue, value.maximumValue), (40.0, 0.0, 100.0))

    # The list: 10,000 rows on demand.
    lst = child_with_role(frame, pyatspi.ROLE_LIST)
    check("list child count", lst.childCount, 10000)
    t0 = time.perf_counter()
    first = lst.getChildAtIndex(0)
    first_name = first.name
    t_first = time.perf_counter() - t0
    check("first row", first_name, "Row 0")
    row = lst.getChildAtIndex(4999)
    check("5000th row", row.name, "Row 4999")
    check("5000th row index", row.getIndexInParent(), 4999)
    check("5000th row parent", row.parent.name, "Destinations")
    check("past the last row", lst.getChildAtIndex(10000), None)
    t0 = time.perf_counter()
    walked = [lst.getChildAtIndex(i) for i in range(lst.childCount)]
    t_walk = time.perf_counter() - t0
    check("walked rows", sum(1 for w in walked if w is not None), 10000)
    t0 = time.perf_counter()
    names = [w.name for w in walked]
    t_names = time.perf_counter() - t0
    check("last row name", names[-1], "Row 9999")
    # The same walk in one call (the reader library asks row by row): the references of all rows.
    refs, t_bulk = bulk_children(fixture.ready.split()[1], lst.path)
    check("rows in one call", len(refs), 10000)
    check("5000th row in one call", refs[4999][1] == row.path, True)
    sel = lst.querySelection()
    check("select row", sel.selectChild(3), True)
    check("selected count", sel.nSelectedChildren, 1)
    check("selected row", sel.getSelectedChild(0).name, "Row 3")
    check("row selected", sel.isChildSelected(3), True)
    check("row not selected", sel.isChildSelected(4), False)

    # What the application reports as it happens.
    changes = Events(["object:state-changed:checked", "object:children-changed:add",
                      "object:property-change:accessible-name", "object:property-change:accessible-description",
                      "window:deactivate"])
    fixture.command("uncheck")
    got = changes.wait(lambda e: e[0] == "object:state-changed:checked")
    check("unchecked event", got[1:3] if got else None, ("Remember me", 0))
    check("unchecked state", check_box.getState().contains(pyatspi.STATE_CHECKED), False)
    fixture.command("add row")
    got = changes.wait(lambda e: e[0] == "object:children-changed:add")
    check("row added at", got[2] if got else None, 10000)
    check("row added", got[3].name if got and got[3] else None, "Row 10000")
    check("rows after adding", lst.childCount, 10001)
    fixture.command("rename list")
    got = changes.wait(lambda e: e[0] == "object:property-change:accessible-name" and e[1] != "Connected to Finance SAP")
    check("new name, repaired", got[3] if got else None, "Destinations \ufffd")
    got = changes.wait(lambda e: e[0] == "object:property-change:accessible-description")
    check("new description", got[3] if got else None, "all of them")
    fixture.command("deactivate")
    got = changes.wait(lambda e: e[0] == "window:deactivate")
    check("window deactivated", got[1] if got else None, "Main")

    # An object that vanished says so instead of answering with stale data.
    fixture.command("drop 6")
    check("vanished object defunct", check_box.getState().contains(pyatspi.STATE_DEFUNCT), True)

    print("timing: first row (reference + name) %.2f ms, walk of 10000 row references %.1f ms, "
          "their 10000 names %.1f ms, all 10000 references in one GetChildren call %.1f ms"
          % (t_first * 1e3, t_walk * 1e3, t_names * 1e3, t_bulk * 1e3), flush=True)

    status = fixture.quit()
    check("fixture exit status", status, 0)
    if failures:
        print("%d failures" % len(failures))
        return 1
    print("ok")
    return 0


if __name__ == "__main__":
    sys.exit(main())
