#!/usr/bin/python3
"""The assembled application's tray, seen from a tray host and from the X display.

Each test starts a private Xvfb and dbus-daemon, plays org.kde.StatusNotifierWatcher where it
wants one, and runs halvorine_tray_host: the real application, whose page makes the calls this
test writes to the host's standard input and reports each outcome.

usage: app_tray_test.py <halvorine_tray_host> <directory of sni_host.py> [unittest arguments]
"""

import json
import os
import xml.etree.ElementTree as ElementTree
import queue
import subprocess
import sys
import tempfile
import threading
import time
import unittest

from Xlib import X, Xatom, display as xdisplay, error as xerror, protocol

HOST = None
if __name__ == "__main__":
    HOST = sys.argv.pop(1)
    sys.path.insert(0, sys.argv.pop(1))
from sni_host import ITEM_IFACE, MENU_IFACE, HostView, Watcher, pump, start_bus, start_x  # noqa: E402
ITEM_PATH = "/StatusNotifierItem/main"
ARG_ERROR = "invalid args `status` for command `set_tray_state`: command set_tray_state missing required key status"

# The icons' colours, as (R, G, B).
HALVORINE_VIOLET = (0xC0, 0x6C, 0xF2)
PELLWICK_VIOLET = (0x8B, 0x5C, 0xF6)
AMBER = (0xF5, 0xA6, 0x23)
RED = (0xFF, 0x3B, 0x30)
WHITE = (0xFF, 0xFF, 0xFF)
BLACK = (0, 0, 0)


def colours(pixmap):
    """The colours of the fully opaque pixels of a (width, height, ARGB bytes) pixmap."""
    _, _, argb = pixmap
    return {tuple(argb[i + 1:i + 4]) for i in range(0, len(argb), 4) if argb[i] == 0xFF}


class Screen:
    """The X display as a window manager sees it."""

    def __init__(self, name):
        self.display = xdisplay.Display(name)

    def close(self):
        self.display.close()

    def main_window(self):
        """The shown top-level window titled "Halvorine" (hidden ones of the app share the name)."""
        for window in self.display.screen().root.query_tree().children:
            try:
                if window.get_wm_name() == "Halvorine" and window.get_attributes().map_state == X.IsViewable:
                    return window
            except xerror.XError:
                pass  # gone meanwhile
        return None

    def minimise(self, window):
        """What a window manager does to iconify a window: unmap it."""
        window.unmap()
        self.display.sync()

        def hidden():
            """the window unmapped"""
            return window.get_attributes().map_state != X.IsViewable
        pump(5, hidden)

    def shown_and_focused(self, window):
        """Viewable, and the keyboard focus is on it or inside it."""
        if window.get_attributes().map_state != X.IsViewable:
            return False
        focus = self.display.get_input_focus().focus
        root = self.display.screen().root.id
        while not isinstance(focus, int) and focus.id != root:  # an int: no focus, or the pointer root
            if focus.id == window.id:
                return True
            focus = focus.query_tree().parent
        return False


class App:
    """halvorine_tray_host: call() writes one step for its page and returns the outcome."""

    def __init__(self, env, program=None):
        self.started = time.monotonic()
        self.proc = subprocess.Popen([program or HOST], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                     stderr=subprocess.PIPE, text=True, env=env)
        self.lines = queue.Queue()
        self.messages = []  # what the page's channels received, as (channel name, message)
        self.stderr = []
        self.readers = [threading.Thread(target=self._read, args=(self.proc.stdout, self.lines.put)),
                        threading.Thread(target=self._read, args=(self.proc.stderr, self.stderr.append))]
        for r in self.readers:
            r.start()

    @staticmethod
    def _read(stream, put):
        for line in stream:
            put(line.rstrip("\n"))

    def call(self, command, args=None, timeout=30):
        self.proc.stdin.write(json.dumps({"command": command, "args": args or {}}) + "\n")
        self.proc.stdin.flush()
        got = []

        def outcome():
            try:
                while True:
                    line = json.loads(self.lines.get_nowait())
                    if "channel" not in line:
                        got.append(line)
                        return True
                    self.messages.append((line["channel"], line["message"]))
            except queue.Empty:
                return False
        outcome.__doc__ = "the page's outcome of " + command
        pump(timeout, outcome)
        return got[0]

    def wait_message(self, channel, timeout=10):
        """The next message the page's channel `channel` received."""
        def arrived():
            while True:
                try:
                    line = json.loads(self.lines.get_nowait())
                except queue.Empty:
                    break
                self.messages.append((line["channel"], line["message"]))  # no call is waiting
            for i, (name, message) in enumerate(self.messages):
                if name == channel:
                    del self.messages[i]
                    return [message]
            return None
        arrived.__doc__ = "a message on the page's channel " + channel
        return pump(timeout, arrived)[0]

    def wait(self, timeout=15):
        def ended():
            """the application's end"""
            return self.proc.poll() is not None
        pump(timeout, ended)
        return self.proc.returncode

    # Killed while its web process is still connecting to the session bus, the application's
    # WebKit web process logs GIO criticals of its own about the closed connection; a test that
    # is done sooner than that lets it finish starting first.
    SETTLE_SECONDS = 3

    def stop(self):
        if self.proc.poll() is None:
            time.sleep(max(0.0, self.SETTLE_SECONDS - (time.monotonic() - self.started)))
            self.proc.kill()
        self.proc.wait()
        self.proc.stdin.close()
        for r in self.readers:
            r.join()
        self.proc.stdout.close()
        self.proc.stderr.close()


class Session(unittest.TestCase):
    """A private X display and session bus, a tray host's view of the application's item, and
    the application started on demand."""

    def setUp(self):
        xvfb, self.x_display = start_x()
        self.addCleanup(xvfb.wait)
        self.addCleanup(xvfb.terminate)
        daemon, self.address = start_bus()
        self.addCleanup(daemon.wait)
        self.addCleanup(daemon.terminate)
        self.host = HostView(self.address, ITEM_PATH)
        self.addCleanup(self.host.close)
        self.screen = Screen(self.x_display)
        self.addCleanup(self.screen.close)
        home = tempfile.TemporaryDirectory()
        self.addCleanup(home.cleanup)
        self.env = {k: v for k, v in os.environ.items() if k != "XDG_DATA_HOME"}
        # No accessibility bus: GTK would start one per run and leave it behind.
        self.env.update(DISPLAY=self.x_display, DBUS_SESSION_BUS_ADDRESS=self.address, HOME=home.name,
                        NO_AT_BRIDGE="1")

    def start(self, service):
        self.addCleanup(service.stop)
        return service

    def start_app(self, program=None):
        app = App(self.env, program)

        def stop():
            app.stop()
            warnings = [line for line in app.stderr if "WARNING" in line or "CRITICAL" in line]
            self.assertEqual(warnings, [], "the application logged GLib warnings")
        self.addCleanup(stop)
        return app


class AppTray(Session):
    def set_state(self, app, product, status):
        """Sets the state through the page; waits for the icon, tooltip and menu to announce it."""
        self.host.signals.clear()
        self.assertEqual(app.call("set_tray_state", {"product": product, "status": status}), {"ok": None})
        self.host.wait_signal(ITEM_IFACE, "NewIcon")
        self.host.wait_signal(ITEM_IFACE, "NewToolTip")
        self.host.wait_signal(MENU_IFACE, "ItemsPropertiesUpdated", "LayoutUpdated")

    def assert_shows(self, owner, tooltip, status_line, present=(), absent=()):
        props = self.host.props(owner)
        self.assertEqual(props["ToolTip"][2], tooltip)
        self.assertEqual(self.host.labels(owner), [status_line, None, "Show Window", "Quit Halvorine"])
        (pixmap,) = self.host.pixmap(owner)
        self.assertEqual(pixmap[0:2], (44, 44))
        shown = colours(pixmap)
        for colour in present:
            self.assertIn(colour, shown, tooltip)
        for colour in absent:
            self.assertNotIn(colour, shown, tooltip)

    def assert_symbolic(self, owner, name):
        """The item names a symbolic icon that exists in its theme path as an SVG whose shapes
        take the host's text colour."""
        props = self.host.props(owner)
        self.assertEqual(props["IconName"], name)
        path = os.path.join(props["IconThemePath"], "hicolor", "scalable", "status", name + ".svg")
        self.assertTrue(os.path.isfile(path), path)
        root = ElementTree.parse(path).getroot()  # raises on malformed XML
        svg = "{http://www.w3.org/2000/svg}"
        self.assertEqual(root.tag, svg + "svg")
        shapes = root.findall(".//" + svg + "path")
        self.assertTrue(shapes, "the glyph has shapes")
        for shape in shapes:
            self.assertEqual(shape.get("class"), "ColorScheme-Text")
            self.assertEqual(shape.get("fill"), "currentColor")

    def assert_idle(self, owner, brand="Halvorine"):
        # By name for hosts that recolour symbolic icons; the pixmap for the others, drawn
        # white: no portal and no tray host's colour on this display.
        self.assert_symbolic(owner, brand.lower() + "-tray-idle-symbolic")
        self.assert_shows(owner, brand + " \u2014 idle", "Not recording", present=[WHITE],
                          absent=[HALVORINE_VIOLET, PELLWICK_VIOLET, AMBER, RED, BLACK])

    def test_HostedTray(self):
        watcher = self.start(Watcher(self.address))
        app = self.start_app()
        owner, service = watcher.wait_registered()
        self.assertEqual(service, ITEM_PATH)
        props = self.host.props(owner)
        self.assertEqual(props["Title"], "Halvorine")
        self.assertIs(props["ItemIsMenu"], False)
        self.assert_idle(owner)
        self.assertIs(self.host.menu(owner)[0][1].get("enabled"), False)

        # Only a left click brings the minimised main window back, shown and focused.
        window = pump(30, self.screen.main_window)
        self.screen.minimise(window)
        self.host.click(owner, "SecondaryActivate")
        self.host.props(owner)  # a round trip: the click's handler has run
        self.assertNotEqual(window.get_attributes().map_state, X.IsViewable)
        self.host.click(owner, "Activate")

        def shown():
            """the main window shown and focused"""
            return self.screen.shown_and_focused(window)
        pump(5, shown)

        # Each call shows exactly the brand and mode it names.
        self.set_state(app, "pellwick", "recording")
        self.assert_shows(owner, "Pellwick \u2014 recording", "Recording", present=[PELLWICK_VIOLET, RED],
                          absent=[HALVORINE_VIOLET, AMBER])
        self.assertEqual(self.host.props(owner)["IconName"], "", "a coloured state is drawn from its pixmap")
        self.set_state(app, "pellwick", "idle")
        self.assert_idle(owner, "Pellwick")
        self.set_state(app, "halvorine", "error")
        self.assert_shows(owner, "Halvorine \u2014 needs attention", "Needs attention",
                          present=[HALVORINE_VIOLET, AMBER, WHITE], absent=[PELLWICK_VIOLET, RED])
        self.set_state(app, "Pellwick", "Recording")
        self.assert_idle(owner)
        self.assertEqual(app.call("set_tray_state", {"product": "pellwick"}), {"error": ARG_ERROR})
        self.assert_idle(owner)

        # Regression: the main thread must not wait for TrayState's lock while another thread
        # holds it and waits for the main thread to set the status text; the later line wins.
        self.assertEqual(app.call("hold_tray_state"), {"ok": None})

        def connecting():
            """the status line Connecting…"""
            return self.host.labels(owner)[0] == "Connecting\u2026"
        pump(5, connecting)
        self.assertEqual(self.host.props(owner)["ToolTip"][2], "Halvorine \u2014 connecting\u2026")

        # A restarted watcher gets the item again, as it is now.
        watcher.stop()
        owner, _ = self.start(Watcher(self.address)).wait_registered()
        self.assertEqual(self.host.props(owner)["ToolTip"][2], "Halvorine \u2014 connecting\u2026")

        # A poisoned TrayState is an internal fault: the call fails instead of answering null,
        # and the status line stays as it was.
        self.assertEqual(app.call("poison_tray_state"), {"ok": None})
        self.assertEqual(app.call("set_tray_state", {"product": "halvorine", "status": "recording"}),
                         {"error": "command set_tray_state failed: tray state lock"})
        self.assertEqual(self.host.labels(owner)[0], "Connecting\u2026")

        self.host.click_menu(owner, "Quit Halvorine")  # raises if the click got no reply
        self.assertEqual(app.wait(), 0)

    def test_TrayColours(self):
        """With no portal, the pixmap takes the text colour an X11 system tray publishes: from a
        tray that starts after the app, and again when that colour changes."""
        watcher = self.start(Watcher(self.address))
        self.start_app()
        owner, _ = watcher.wait_registered()
        self.assert_idle(owner)  # white: no tray on the display yet

        d = self.screen.display
        root = d.screen().root
        tray = root.create_window(0, 0, 1, 1, 0, X.CopyFromParent)
        self.addCleanup(tray.destroy)
        tray_colours = d.intern_atom("_NET_SYSTEM_TRAY_COLORS")

        def publish(rgb):
            # Foreground, error, warning, success; 16 bits a channel.
            tray.change_property(tray_colours, Xatom.CARDINAL, 32, [c * 257 for c in rgb] + [0xFFFF] * 9)
            d.sync()

        def shows(rgb):
            def check():
                (pixmap,) = self.host.pixmap(owner)
                return colours(pixmap) == {rgb}
            check.__doc__ = "the glyph drawn in " + repr(rgb)
            return check

        publish((0x2E, 0x34, 0x36))
        selection = d.intern_atom("_NET_SYSTEM_TRAY_S0")
        tray.set_selection_owner(selection, X.CurrentTime)
        root.send_event(protocol.event.ClientMessage(window=root, client_type=d.intern_atom("MANAGER"),
                                                     data=(32, [X.CurrentTime, selection, tray.id, 0, 0])),
                        event_mask=X.StructureNotifyMask)
        d.sync()
        pump(5, shows((0x2E, 0x34, 0x36)))
        publish((0xE0, 0xD0, 0x10))
        pump(5, shows((0xE0, 0xD0, 0x10)))

    def test_Bundle(self):
        """An installed bundle names its own copy of the glyph: the theme path is the bundle's
        share/icons, not the build tree's."""
        staging = tempfile.TemporaryDirectory()
        self.addCleanup(staging.cleanup)
        bundle = os.path.join(staging.name, "halvorine-desktop")
        subprocess.run([os.environ["CMAKE_COMMAND"], "--install", os.environ["BUILD_DIR"], "--prefix", bundle,
                        "--component", "bundle"], check=True, stdout=subprocess.DEVNULL)
        watcher = self.start(Watcher(self.address))
        self.start_app(os.path.join(bundle, "bin", "halvorine-desktop"))
        owner, _ = watcher.wait_registered()
        self.assertEqual(self.host.props(owner)["IconThemePath"], os.path.join(bundle, "share", "icons"))
        self.assert_symbolic(owner, "halvorine-tray-idle-symbolic")

    def test_NoWatcher(self):
        app = self.start_app()
        self.assertEqual(app.call("set_tray_state", {"product": "pellwick", "status": "connecting"}), {"ok": None})
        # The item was there all along: a watcher that comes later shows the page's state.
        owner, _ = self.start(Watcher(self.address)).wait_registered()
        self.assert_shows(owner, "Pellwick \u2014 connecting\u2026", "Connecting\u2026",
                          present=[PELLWICK_VIOLET, AMBER], absent=[HALVORINE_VIOLET, RED])


if __name__ == "__main__":
    unittest.main()
