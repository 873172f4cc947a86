"""The real client's look on screens of two densities and with the desktop's colour scheme.

Run by client_session.sh as a throwaway user on a session bus of its own:
- the client on a display whose Xft.dpi is 96, then 192: every text is twice as tall at 192
  (within 10 %), and no widget reaches past the window's edge;
- with "appearance: system" and a stand-in desktop portal (color_scheme_portal.py) answering
  dark, then announcing light: the window's background follows from dark to light.
The windows are read back from the display (xwd). With ZTNA_SCREENSHOT_DIR set, the pictures
are kept there (as .xwd) to be looked at.
Usage: client_look_test.py <client executable> <the user's home folder>
"""
import os
import struct
import subprocess
import sys

from gi.repository import Gio, GLib

from client_panel_test import APP, Client, set_extensions
from session_helpers import check, pump, report, start_display, wait_until


def screen(display, keep=None):
    """The root window's pixels: (width, height, pixel(x, y) -> (r, g, b))."""
    data = subprocess.run(["xwd", "-root", "-silent", "-display", display], capture_output=True, check=True).stdout
    header = struct.unpack(">25I", data[:100])
    header_size, width, height = header[0], header[4], header[5]
    byte_order, bits, line, ncolors = header[7], header[11], header[12], header[19]
    start = header_size + ncolors * 12
    if keep:
        os.makedirs(os.path.dirname(keep), exist_ok=True)
        open(keep, "wb").write(data)

    def pixel(x, y):
        offset = start + y * line + x * bits // 8
        value = int.from_bytes(data[offset:offset + 4], "little" if byte_order == 0 else "big")
        return (value >> 16) & 0xFF, (value >> 8) & 0xFF, value & 0xFF

    return width, height, pixel


def window_size(client):
    out = subprocess.run(["xdotool", "search", "--onlyvisible", "--name", "^%s$" % APP, "getwindowgeometry",
                          "--shell"], env=client.env, capture_output=True, text=True).stdout
    fields = dict(line.split("=", 1) for line in out.split() if "=" in line)
    return int(fields.get("WIDTH", 0)), int(fields.get("HEIGHT", 0))


def label_sizes(client):
    """Every label's text with its width and height on screen (what its clip leaves)."""
    return {w["text"]: (w["rect"][2], w["rect"][3]) for w in client.widgets() if w.get("kind") == "label"}


def shot_path(name):
    folder = os.environ.get("ZTNA_SCREENSHOT_DIR")
    return os.path.join(folder, name) if folder else None


def at_dpi(client_path, home, dpi, run):
    xvfb, display = start_display("2560x1600x24")
    try:
        subprocess.run(["xrdb", "-nocpp", "-merge"], input="Xft.dpi: %d\n" % dpi, text=True, check=True,
                       env=dict(os.environ, DISPLAY=display))
        client = Client(client_path, home, display, run)
        try:
            wait_until("the window", client.visible)
            wait_until("the start-up's report", lambda: client.shows("OK"))  # no update service on loopback
            client.dismiss_dialogs()
            wait_until("the tree", lambda: client.ask("tap", "All Destinations").get("ok"))
            wait_until("the destination", lambda: any(w.get("text") == "Finance SAP" for w in client.widgets()))
            pump(0.5)
            screen(display, shot_path("client-%ddpi.xwd" % dpi))
            return label_sizes(client), window_size(client)
        finally:
            client.stop()
    finally:
        xvfb.terminate()
        xvfb.wait()


def follows_the_desktop(client_path, home, run):
    here = os.path.dirname(os.path.abspath(__file__))
    portal = subprocess.Popen([sys.executable, os.path.join(here, "color_scheme_portal.py"), "--value", "1"],
                              stdout=subprocess.PIPE, text=True)
    check("portal ready", portal.stdout.readline().strip(), "portal ready")
    set_extensions(home, appearance="system")
    xvfb, display = start_display()
    client = Client(client_path, home, display, run)
    try:
        wait_until("the window", client.visible)
        wait_until("the start-up's report", lambda: client.shows("OK"))
        client.dismiss_dialogs()
        pump(1)
        width, height = window_size(client)
        spot = (width * 3 // 4, height * 3 // 4)  # the empty part of the list

        def background(keep=None):
            return screen(display, keep)[2](*spot)

        dark = background(shot_path("client-dark.xwd"))
        check("dark while the desktop prefers dark", sum(dark) < 3 * 80, True)
        bus = Gio.bus_get_sync(Gio.BusType.SESSION, None)
        bus.call_sync("org.freedesktop.portal.Desktop", "/test", "test.Control", "Emit",
                      GLib.Variant("(ssv)", ("org.freedesktop.appearance", "color-scheme", GLib.Variant("u", 2))),
                      None, Gio.DBusCallFlags.NONE, 5000, None)
        wait_until("the light variant", lambda: sum(background()) > 3 * 200)
        background(shot_path("client-light.xwd"))
        bus.call_sync("org.freedesktop.portal.Desktop", "/test", "test.Control", "Quit", None, None,
                      Gio.DBusCallFlags.NONE, 5000, None)
    finally:
        client.stop()
        xvfb.terminate()
        xvfb.wait()
        portal.wait(timeout=10)


def main():
    client_path, home = sys.argv[1], sys.argv[2]
    normal, normal_size = at_dpi(client_path, home, 96, 1)
    dense, dense_size = at_dpi(client_path, home, 192, 2)
    both = sorted(set(normal) & set(dense))
    print("window %s at 96 dpi, %s at 192 dpi; labels (width, height) at 96 and 192 dpi:" % (normal_size, dense_size))
    for text in both:
        print("  %r %s %s" % (text, normal[text], dense[text]))
    check("labels on both screens", len(both) >= 5, True)
    # Twice as tall, and twice as wide: a label cut by its clip at 192 dpi would be narrower.
    off = [t for t in both if not (abs(dense[t][1] / normal[t][1] - 2) <= 0.2 and abs(dense[t][0] / normal[t][0] - 2) <= 0.2)]
    check("every label twice as large at 192 dpi (within 10 %)", off, [])
    check("the window twice as large", dense_size, (normal_size[0] * 2, normal_size[1] * 2))
    follows_the_desktop(client_path, home, 3)
    report(home)


if __name__ == "__main__":
    main()
