"""The real client's panel icon as a panel sees it, and closing the window to the panel.

Run by client_session.sh as a throwaway user on a session bus of its own, with the stand-in
watcher (tray_watcher.py) playing the panel. Each run of the client is one case:
- keep running in the panel: the menu starts the stand-in tunnel, the icon shows it; closing the
  window hides it and keeps the process and its tunnel; Activate shows it again; "Quit" ends both;
- the setting off: closing asks, and quitting ends the process and its tunnel;
- start hidden: only the icon shows, the list is in its menu; a second start shows the window;
- no watcher on the bus: nothing registers, closing ends the client as always.
The window is closed through the client's automation socket, as its title bar would close it;
whether it shows is asked of the display (xdotool).
Usage: client_panel_test.py <client executable> <the user's home folder> [--measure]
"""
import json
import os
import re
import socket
import subprocess
import sys
import time

from gi.repository import GLib

from session_helpers import (Panel, TimedOut, check, cpu_seconds, failures, menu_entry, pump, report, start_display,
                             wait_until)

APP = "Orvane ZTNA"
ROW = "Finance SAP"


class Client:
    """One run of the client, driven through its automation socket."""

    def __init__(self, path, home, display, run):
        self.home = home
        self.display = display
        self.socket = os.path.join(home, "drive.sock")
        self.log_path = os.path.join(home, "client-%d.log" % run)
        self.log = open(self.log_path, "w")
        self.env = dict(os.environ, DISPLAY=display, ZTNA_AUTOMATION_SOCKET=self.socket)
        self.proc = subprocess.Popen([path], env=self.env, stdout=self.log, stderr=subprocess.STDOUT)
        wait_until("the automation socket", lambda: os.path.exists(self.socket))

    def ask(self, *args):
        with socket.socket(socket.AF_UNIX, socket.SOCK_STREAM) as s:
            s.settimeout(30)
            s.connect(self.socket)
            s.sendall((json.dumps(list(args)) + "\n").encode())
            answer = b""
            while not answer.endswith(b"\n"):
                chunk = s.recv(65536)
                if not chunk:
                    break
                answer += chunk
        return json.loads(answer or b"{}")

    def widgets(self):
        return self.ask("widgets").get("widgets", [])

    def shows(self, text):
        return any(w.get("text") == text for w in self.widgets())

    def dismiss_dialogs(self):
        """Puts away the start-up's reports (the update services are closed ports) with OK."""
        for _ in range(10):
            shown = self.widgets()
            if not any(w.get("kind") == "dialog-title" for w in shown):
                return
            if not any(w.get("text") == "OK" and w.get("reachable") for w in shown):
                return
            self.ask("tap", "OK", "0")
            pump(0.3)

    def visible(self):
        return subprocess.run(["xdotool", "search", "--onlyvisible", "--name", "^%s$" % APP], env=self.env,
                              stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL).returncode == 0

    def ended(self, timeout=20):
        try:
            self.proc.wait(timeout=timeout)
            return True
        except subprocess.TimeoutExpired:
            return False

    def stop(self):
        if self.proc.poll() is None:
            self.proc.kill()
            self.proc.wait()
        self.log.close()

    def said(self):
        return open(self.log_path).read()


def set_extensions(home, **settings):
    """Writes the settings under "extensions", the file's last mapping."""
    path = os.path.join(home, ".config", "orvanezt", "config.yaml")
    text = open(path).read()
    text = text.split("extensions:")[0]
    if not text.endswith("\n"):
        text += "\n"
    text += "extensions:\n" + "".join("  %s: %s\n" % item for item in settings.items())
    open(path, "w").write(text)
    return path


def tunnel_pids():
    found = subprocess.run(["pgrep", "-u", str(os.getuid()), "-f", "bin/fake_cloudflared"], capture_output=True,
                           text=True).stdout.split()
    return [int(pid) for pid in found]


def alive(pid):
    try:
        os.kill(pid, 0)
        return True
    except ProcessLookupError:
        return False


def ticked(panel, name):
    entry = menu_entry(panel.layout(name), ROW)
    return entry is not None and entry[1].get("toggle-state") == 1


def start_row_from_the_menu(panel, name):
    entry = wait_until("the destination in the menu", lambda: menu_entry(panel.layout(name), ROW))
    panel.event(name, entry[0])
    wait_until("the menu to tick it", lambda: ticked(panel, name))
    pids = wait_until("the tunnel process", tunnel_pids)
    check("one tunnel runs", len(pids), 1)
    return pids[0]


def keeps_running_in_the_panel(client_path, home, display, panel):
    config = set_extensions(home, keep_running_in_panel="true")
    client = Client(client_path, home, display, 1)
    try:
        name = panel.registered()
        check("icon registered", name is not None, True)
        wait_until("the window", client.visible)
        client.dismiss_dialogs()
        check("idle icon", panel.prop(name, "IconName"), "com.orvane.ztna-idle")
        tunnel = start_row_from_the_menu(panel, name)
        check("connected icon", panel.prop(name, "IconName"), "com.orvane.ztna-connected")
        pixmaps = panel.prop(name, "IconPixmap")
        check("pixmap sizes", [(w, h) for w, h, _ in pixmaps], [(22, 22), (32, 32), (48, 48)])
        check("pixmap bytes", all(len(data) == w * h * 4 for w, h, data in pixmaps), True)
        check("status", panel.prop(name, "Status"), "Active")

        check("close answered", client.ask("close", APP).get("ok"), True)
        wait_until("the window to hide", lambda: not client.visible())
        pump(1)
        check("the client still runs", client.proc.poll(), None)
        check("its tunnel still runs", alive(tunnel), True)
        check("still ticked", ticked(panel, name), True)
        check("the user was told once", "panel_close_explained: true" in open(config).read(), True)

        panel.activate(name)
        wait_until("the window to show again", client.visible)
        client.ask("close", APP)
        wait_until("the window to hide again", lambda: not client.visible())

        quit_entry = menu_entry(panel.layout(name), "Quit")
        panel.event(name, quit_entry[0])
        check("Quit ends the client", client.ended(), True)
        check("and its tunnel", wait_until("the tunnel to end", lambda: not alive(tunnel)), True)
        check("clean exit", client.proc.returncode, 0)
    finally:
        client.stop()


def closing_ends_everything_when_off(client_path, home, display, panel):
    set_extensions(home, keep_running_in_panel="false")
    client = Client(client_path, home, display, 2)
    try:
        name = panel.registered()
        wait_until("the window", client.visible)
        client.dismiss_dialogs()
        tunnel = start_row_from_the_menu(panel, name)
        client.ask("close", APP)
        wait_until("the question", lambda: client.shows("1 tunnel is running. Quit and stop it?"))
        client.ask("tap", "Quit", "0")
        check("closing ends the client", client.ended(), True)
        check("and its tunnel", wait_until("the tunnel to end", lambda: not alive(tunnel)), True)
    finally:
        client.stop()


def starts_hidden(client_path, home, display, panel):
    set_extensions(home, keep_running_in_panel="true", start_hidden_in_panel="true")
    client = Client(client_path, home, display, 3)
    try:
        name = panel.registered()
        check("icon registered", name is not None, True)
        wait_until("the list in the menu", lambda: menu_entry(panel.layout(name), ROW))
        pump(3)
        check("no window at start", client.visible(), False)
        second = subprocess.run([client.proc.args[0]], env=client.env, capture_output=True, text=True, timeout=60)
        check("the second start says so", "already running" in second.stdout, True)
        wait_until("the second start to show the window", client.visible)
        client.proc.terminate()
        check("a termination signal ends it", client.ended(), True)
    finally:
        client.stop()


def without_a_panel(client_path, home, display):
    set_extensions(home, keep_running_in_panel="true")
    client = Client(client_path, home, display, 4)
    try:
        wait_until("the window", client.visible)
        client.dismiss_dialogs()
        client.ask("close", APP)
        check("closing ends the client without a panel", client.ended(), True)
        check("nothing failed", re.search(r"panel icon.*(error|fail)", client.said(), re.I), None)
    finally:
        client.stop()


def measure(client_path, home, display, panel):
    """With 10,000 destinations more: the panel's menu read whole, and the client's CPU while its
    window is hidden in the panel and 10 quiet tunnels run (printed; nothing is asserted on time)."""
    set_extensions(home, keep_running_in_panel="true")
    client = Client(client_path, home, display, 1)
    try:
        name = panel.registered()
        wait_until("the window", client.visible)
        client.dismiss_dialogs()
        wait_until("the list in the menu", lambda: menu_entry(panel.layout(name), ROW))
        t0 = time.perf_counter()
        top = panel.call(name, "/MenuBar", "com.canonical.dbusmenu", "GetLayout",
                         GLib.Variant("(iias)", (0, 1, [])), "(u(ia{sv}av))")[1]
        top_ms = (time.perf_counter() - t0) * 1000
        bulk = menu_entry(top, "Bulk")
        t0 = time.perf_counter()
        entries = panel.call(name, "/MenuBar", "com.canonical.dbusmenu", "GetLayout",
                             GLib.Variant("(iias)", (bulk[0], 1, [])), "(u(ia{sv}av))")[1][2]
        bulk_ms = (time.perf_counter() - t0) * 1000
        for entry in entries[:10]:
            panel.event(name, entry[0])
        wait_until("10 tunnels", lambda: len(tunnel_pids()) == 10, timeout=60)
        client.ask("close", APP)
        wait_until("the window to hide", lambda: not client.visible())
        pump(2)
        before = cpu_seconds(client.proc.pid)
        time.sleep(20)
        idle = (cpu_seconds(client.proc.pid) - before) / 20 * 100
        print("menu top level (%d entries) %.1f ms; the 10,000-entry submenu %.0f ms; hidden with 10 quiet tunnels: "
              "%.2f %% of a core over 20 s" % (len(top[2]), top_ms, bulk_ms, idle), flush=True)
        client.proc.terminate()
        client.ended()
    finally:
        client.stop()


def main():
    client_path, home = sys.argv[1], sys.argv[2]
    panel = Panel()
    panel.host(True)
    xvfb, display = start_display()
    if len(sys.argv) > 3 and sys.argv[3] == "--measure":
        try:
            measure(client_path, home, display, panel)
        finally:
            xvfb.terminate()
            panel.quit()
        return
    try:
        keeps_running_in_the_panel(client_path, home, display, panel)
        closing_ends_everything_when_off(client_path, home, display, panel)
        starts_hidden(client_path, home, display, panel)
        panel.quit()
        panel = None
        without_a_panel(client_path, home, display)
    except TimedOut as stop:  # reported with the client's logs below
        failures.append(str(stop))
        print("FAIL", stop, flush=True)
    finally:
        xvfb.terminate()
        xvfb.wait()
        if panel:
            panel.quit()
    report(home)


if __name__ == "__main__":
    main()
