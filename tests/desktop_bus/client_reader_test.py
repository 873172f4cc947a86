"""The real client as a screen reader sees it, through the reader library (pyatspi).

Run by client_session.sh as a throwaway user on a session bus of its own. Starts a private
Xvfb and the client, finds the client on the readers' desktop, walks main window -> tree -> list
-> rows, starts the row's tunnel (the stand-in tunnel program) through its button's click action,
reads and sets the edit dialog's entries through the text interfaces, and follows the focus
while Tab is pressed on the display.
Usage: client_reader_test.py <client executable> <folder for the client's output> [--measure]
"""
import os
import subprocess
import sys
import time

import pyatspi
from gi.repository import GLib

from session_helpers import Panel, check, cpu_seconds, failures, menu_entry, pump, start_display, wait_until

APP = "Orvane ZTNA"
ROW = "Finance SAP"


def children(obj):
    return [obj.getChildAtIndex(i) for i in range(obj.childCount)]


def find(obj, test, depth=6):
    """The first node under `obj` (breadth first) that `test` accepts."""
    level = [obj]
    for _ in range(depth):
        following = []
        for node in level:
            for child in children(node):
                if child is None:
                    continue
                if test(child):
                    return child
                following.append(child)
        level = following
    return None


def states(obj):
    return obj.getState()


def measure(app, lst, client, work):
    """The reader's walk of the list's rows and the client's idle CPU with the reader attached."""
    t0 = time.perf_counter()
    first = lst.getChildAtIndex(0)
    first_name = first.name
    first_ms = (time.perf_counter() - t0) * 1000
    t0 = time.perf_counter()
    count = lst.childCount
    names = [lst.getChildAtIndex(i).name for i in range(count)]
    walk_s = time.perf_counter() - t0
    from gi.repository import Gio
    session = Gio.bus_get_sync(Gio.BusType.SESSION, None)
    address = session.call_sync("org.a11y.Bus", "/org/a11y/bus", "org.a11y.Bus", "GetAddress", None,
                                GLib.VariantType("(s)"), Gio.DBusCallFlags.NONE, -1, None)[0]
    conn = Gio.DBusConnection.new_for_address_sync(
        address, Gio.DBusConnectionFlags.AUTHENTICATION_CLIENT | Gio.DBusConnectionFlags.MESSAGE_BUS_CONNECTION,
        None, None)
    # The client says its name on the accessibility bus in its debug log.
    import re
    found = re.search(r"serving the accessibility bus as (\S+)", open(os.path.join(work, "client.log")).read())
    bus_name, path = found.group(1), lst.path
    t0 = time.perf_counter()
    refs = conn.call_sync(bus_name, path, "org.a11y.atspi.Accessible", "GetChildren", None,
                          GLib.VariantType("(a(so))"), Gio.DBusCallFlags.NONE, -1, None)[0]
    bulk_ms = (time.perf_counter() - t0) * 1000
    conn.close_sync(None)
    before = cpu_seconds(client.pid)
    pump(0.2)
    time.sleep(20)
    idle = (cpu_seconds(client.pid) - before) / 20 * 100
    print("rows %d, first row %r in %.1f ms; row by row (reference and name) %.2f s; one GetChildren %.0f ms "
          "(%d references); client idle with the reader attached: %.2f %% of a core over 20 s"
          % (count, first_name, first_ms, walk_s, bulk_ms, len(refs), idle), flush=True)
    check("every row named", all(names), True)


def check_panel(panel):
    """The icon registers, tells the state and starts the tunnel from its menu."""
    name = panel.registered()
    check("icon registered with the watcher", name is not None, True)
    if name is None:
        return
    check("icon title", panel.prop(name, "Title"), APP)
    check("icon passive while nothing runs", panel.prop(name, "Status"), "Passive")
    entry = menu_entry(panel.layout(name), ROW)
    check("the destination in the menu", entry is not None, True)
    check("not ticked while stopped", entry[1].get("toggle-state"), 0)
    panel.event(name, entry[0])
    wait_until("the menu to tick it", lambda: menu_entry(panel.layout(name), ROW)[1].get("toggle-state") == 1)
    check("icon active while it runs", panel.prop(name, "Status"), "Active")
    check("tooltip counts it", panel.prop(name, "ToolTip")[3], APP + " \u2014 1 connected")
    panel.event(name, entry[0])
    wait_until("the menu to clear it", lambda: menu_entry(panel.layout(name), ROW)[1].get("toggle-state") == 0)


def main():
    client_path, work = sys.argv[1], sys.argv[2]
    measuring = len(sys.argv) > 3 and sys.argv[3] == "--measure"
    log = open(os.path.join(work, "client.log"), "w")
    panel = None if len(sys.argv) > 3 else Panel()
    xvfb, display = start_display()
    env = dict(os.environ, DISPLAY=display)
    client = subprocess.Popen([client_path], env=env, stdout=log, stderr=subprocess.STDOUT)
    focus_events = []
    announcements = []

    def on_focus(event):
        if event.detail1 == 1:
            try:
                focus_events.append((event.source.name, event.source.getRoleName()))
            except Exception:
                pass

    def on_announce(event):
        announcements.append(str(event.any_data))

    pyatspi.Registry.registerEventListener(on_focus, "object:state-changed:focused")
    pyatspi.Registry.registerEventListener(on_announce, "object:announcement")
    try:
        app = wait_until("the client on the desktop", lambda: next(
            (a for a in children(pyatspi.Registry.getDesktop(0)) if a is not None and a.name == APP), None))
        frame = wait_until("the main window", lambda: find(app, lambda n: n.getRole() == pyatspi.ROLE_FRAME, 1))
        check("main window name", frame.name, APP)

        # The start-up says what failed (the services are closed ports), one modal dialog at a time;
        # each is put away with its OK button.
        dialog = wait_until("the start-up dialog", lambda: find(frame, lambda n: n.getRole() == pyatspi.ROLE_DIALOG, 1))
        check("dialog is modal", states(dialog).contains(pyatspi.STATE_MODAL), True)
        for _ in range(5):
            dialog = find(frame, lambda n: n.getRole() == pyatspi.ROLE_DIALOG, 1)
            if dialog is None:
                break
            print("start-up dialog:", dialog.name, [c.name for c in children(dialog)], flush=True)
            ok = find(dialog, lambda n: n.getRole() == pyatspi.ROLE_PUSH_BUTTON and n.name == "OK", 1)
            check("dialog has OK", ok is not None, True)
            ok.queryAction().doAction(0)
            pump(1)
        wait_until("the dialogs to close", lambda: find(frame, lambda n: n.getRole() == pyatspi.ROLE_DIALOG, 1) is None)

        # main window -> tree -> list -> rows
        tree = wait_until("the tree", lambda: find(frame, lambda n: n.getRole() == pyatspi.ROLE_TREE, 1))
        names = [n.name for n in children(tree)]
        check("tree names its nodes", "All Destinations" in names, True)
        # Choosing the first node shows its destinations.
        everything = find(tree, lambda n: n.name == "All Destinations", 1)
        check("tree item role", everything.getRole(), pyatspi.ROLE_TREE_ITEM)
        everything.queryAction().doAction(0)
        lst = wait_until("the list", lambda: find(frame, lambda n: n.getRole() == pyatspi.ROLE_LIST, 1))
        check("chosen node selected", everything.getState().contains(pyatspi.STATE_SELECTED), True)
        if measuring:
            measure(app, lst, client, work)
            return
        # Beside the built-in destinations; rows off screen are there too, named.
        rows = children(lst)
        check("every row named", all(r.name for r in rows), True)
        row = next((r for r in rows if r.name == ROW), None)
        check("row found by name", row is not None, True)
        check("row role", row.getRole(), pyatspi.ROLE_LIST_ITEM)
        # Choosing it selects it and brings it on screen, with its buttons.
        row.queryAction().doAction(0)
        wait_until("the row on screen", lambda: row.childCount > 0)
        check("row selected", row.getState().contains(pyatspi.STATE_SELECTED), True)
        start = find(row, lambda n: n.getRole() == pyatspi.ROLE_PUSH_BUTTON and n.name == "Start " + ROW, 1)
        check("start button found by its spoken name", start is not None, True)
        info = find(row, lambda n: n.name == "Information for " + ROW, 1)
        check("icon-only button named", info is not None, True)
        extents = start.queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
        check("start button has a size", extents.width > 0 and extents.height > 0, True)

        # Its click starts the stand-in tunnel; the button turns to "Stop ..." and it is said.
        check("click runs", start.queryAction().doAction(0), True)
        wait_until("the button to say Stop", lambda: start.name == "Stop " + ROW)
        wait_until("the announcement", lambda: any(ROW + " connected" in a for a in announcements))
        start.queryAction().doAction(0)
        wait_until("the button to say Start again", lambda: start.name == "Start " + ROW)

        # The panel icon: registered with the stand-in watcher, its menu starts the same tunnel.
        check_panel(panel)

        # The edit dialog's entries, read and set through the text interfaces.
        edit = find(row, lambda n: n.name == "Edit " + ROW, 1)
        edit.queryAction().doAction(0)
        dialog = wait_until("the edit dialog", lambda: find(frame, lambda n: n.getRole() == pyatspi.ROLE_DIALOG, 1))
        check("edit dialog is modal", states(dialog).contains(pyatspi.STATE_MODAL), True)
        name = find(dialog, lambda n: n.getRole() == pyatspi.ROLE_ENTRY and n.name == "Connection Name", 1)
        check("name entry named by its label", name is not None, True)
        text = name.queryText()
        check("name entry text", text.getText(0, -1), ROW)
        check("set through EditableText", name.queryEditableText().setTextContents("Payroll SAP"), True)
        wait_until("the new text", lambda: name.queryText().getText(0, -1) == "Payroll SAP")
        cancel = find(dialog, lambda n: n.getRole() == pyatspi.ROLE_PUSH_BUTTON and n.name == "Cancel", 1)
        cancel.queryAction().doAction(0)
        wait_until("the edit dialog to close",
                   lambda: find(frame, lambda n: n.getRole() == pyatspi.ROLE_DIALOG, 1) is None)

        # Tab on the display moves the focus; the reader hears of each move.
        focus_events.clear()
        for _ in range(3):
            subprocess.run(["xdotool", "key", "Tab"], env=env, check=True)
            pump(0.3)
        wait_until("focus events", lambda: len(focus_events) >= 3)
        check("focus lands on named widgets", all(role for _, role in focus_events), True)
        print("focus went to", focus_events, flush=True)
    finally:
        client.terminate()
        try:
            client.wait(timeout=20)
        except subprocess.TimeoutExpired:
            client.kill()
        xvfb.terminate()
        xvfb.wait()
        if panel:
            panel.quit()
        log.close()
    if failures:
        print(open(os.path.join(work, "client.log")).read()[-4000:])
        raise SystemExit("%d checks failed" % len(failures))
    print("ok")


if __name__ == "__main__":
    main()
