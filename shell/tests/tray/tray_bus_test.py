#!/usr/bin/python3
"""The Linux tray icon against a real session bus, seen from a tray host's side.

Each test starts a private dbus-daemon, plays org.kde.StatusNotifierWatcher (and, where it
matters, the settings portal) on connections of its own, and drives tray_probe (a C++
program holding one icon) through its stdin and stdout.

usage: tray_bus_test.py <path to shell_tray_probe> [unittest arguments]
"""

import os
import queue
import subprocess
import sys
import threading
import unittest

from gi.repository import Gio, GLib

from sni_host import ITEM_IFACE, MENU_IFACE, Service, Watcher, connect, pump, start_bus

PROBE = None
ITEM_PATH = "/StatusNotifierItem/main"
MENU_PATH = ITEM_PATH + "/Menu"

PORTAL_XML = """<node><interface name="org.freedesktop.portal.Settings">
  <method name="ReadOne">
    <arg name="namespace" type="s" direction="in"/><arg name="key" type="s" direction="in"/>
    <arg name="value" type="v" direction="out"/>
  </method>
  <signal name="SettingChanged"><arg type="s"/><arg type="s"/><arg type="v"/></signal>
</interface></node>"""


class Portal(Service):
    def __init__(self, address, color_scheme):
        self.color_scheme = color_scheme
        super().__init__(address, "org.freedesktop.portal.Desktop", "/org/freedesktop/portal/desktop",
                         PORTAL_XML, self.call)

    def call(self, conn, sender, path, iface, method, params, invocation):
        if tuple(params.unpack()) == ("org.freedesktop.appearance", "color-scheme"):
            invocation.return_value(GLib.Variant("(v)", (GLib.Variant("u", self.color_scheme),)))
        else:
            invocation.return_dbus_error("org.freedesktop.portal.Error.NotFound", "no such setting")

    def change(self, color_scheme):
        self.color_scheme = color_scheme
        self.emit("SettingChanged", GLib.Variant("(ssv)", ("org.freedesktop.appearance", "color-scheme",
                                                           GLib.Variant("u", color_scheme))))


class Probe:
    def __init__(self, address, *args):
        # No accessibility bus: GTK would start one per probe and leave it running.
        env = dict(os.environ, DBUS_SESSION_BUS_ADDRESS=address, NO_AT_BRIDGE="1")
        self.proc = subprocess.Popen([PROBE, *args], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                     stderr=subprocess.PIPE, text=True, env=env)
        self.lines = queue.Queue()
        self.stderr = []
        self.readers = [threading.Thread(target=self._read, args=(self.proc.stdout, self.lines.put)),
                        threading.Thread(target=self._read, args=(self.proc.stderr, self.stderr.append))]
        for r in self.readers:
            r.start()
        assert self.next_line() == "ready"

    @staticmethod
    def _read(stream, put):
        for line in stream:
            put(line.rstrip("\n"))

    def next_line(self, timeout=5):
        """The probe's next line, while this process's main context keeps running."""
        got = []

        def line():
            try:
                got.append(self.lines.get_nowait())
                return True
            except queue.Empty:
                return False
        pump(timeout, line)
        return got[0]

    def command(self, text):
        self.proc.stdin.write(text + "\n")
        self.proc.stdin.flush()
        return self.next_line()

    def stop(self):
        self.proc.stdin.close()
        self.proc.wait(timeout=10)
        for r in self.readers:
            r.join()
        self.proc.stdout.close()
        self.proc.stderr.close()
        return self.proc.returncode


class TrayBus(unittest.TestCase):
    def setUp(self):
        daemon, self.address = start_bus()
        self.addCleanup(daemon.wait)
        self.addCleanup(daemon.terminate)
        self.bus = connect(self.address)
        self.addCleanup(self.bus.close_sync, None)
        self.signals = []  # (interface, member)
        self.bus.signal_subscribe(None, None, None, None, None, Gio.DBusSignalFlags.NONE,
                                  lambda c, s, p, i, m, a: self.signals.append((i, m)))

    # ---- helpers ----

    def start(self, service):
        self.addCleanup(service.stop)
        return service

    def start_probe(self, *args):
        probe = Probe(self.address, *args)

        def stop():
            self.assertEqual(probe.stop(), 0)
            warnings = [l for l in probe.stderr if "WARNING" in l or "CRITICAL" in l]
            self.assertEqual(warnings, [], "the probe logged GLib warnings")
        self.addCleanup(stop)
        return probe

    def wait_registered(self, watcher, count=1):
        def registered():
            """the item's registration with the watcher"""
            return len(watcher.items) >= count
        pump(5, registered)
        return watcher.items[count - 1]

    def call(self, dest, path, iface, method, params=None, reply=None):
        return self.bus.call_sync(dest, path, iface, method, params, reply, Gio.DBusCallFlags.NONE, 5000,
                                  None).unpack()

    def item_props(self, owner):
        return self.call(owner, ITEM_PATH, "org.freedesktop.DBus.Properties", "GetAll",
                         GLib.Variant("(s)", (ITEM_IFACE,)))[0]

    def pixmap(self, owner):
        return [(w, h, bytes(data)) for w, h, data in self.item_props(owner)["IconPixmap"]]

    def menu(self, owner):
        """The menu's top-level entries as (id, properties)."""
        _, (_, _, children) = self.call(owner, MENU_PATH, MENU_IFACE, "GetLayout",
                                        GLib.Variant("(iias)", (0, -1, [])))
        return [(child[0], child[1]) for child in children]

    def menu_id(self, owner, label):
        return next(i for i, props in self.menu(owner) if props.get("label") == label)

    def click_menu(self, owner, label):
        self.call(owner, MENU_PATH, MENU_IFACE, "Event",
                  GLib.Variant("(isvu)", (self.menu_id(owner, label), "clicked", GLib.Variant("s", ""), 0)))

    def assert_unexported(self, owner):
        """The probe is still on the bus, but neither the item nor its menu is."""
        has_owner = self.call("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                              "NameHasOwner", GLib.Variant("(s)", (owner,)))
        self.assertEqual(has_owner, (True,))
        for path, iface in [(ITEM_PATH, ITEM_IFACE), (MENU_PATH, MENU_IFACE)]:
            with self.assertRaises(GLib.Error, msg=path) as raised:
                self.call(owner, path, "org.freedesktop.DBus.Properties", "GetAll", GLib.Variant("(s)", (iface,)))
            self.assertIn("UnknownMethod", raised.exception.message, path)

    def wait_signal(self, iface, *members):
        def seen():
            """a signal"""
            return any(s in self.signals for s in [(iface, m) for m in members])
        pump(5, seen)

    # ---- tests ----

    def test_Properties(self):
        watcher = self.start(Watcher(self.address))
        self.start_probe()
        owner, service = self.wait_registered(watcher)
        self.assertEqual(service, ITEM_PATH)
        props = self.item_props(owner)
        self.assertEqual(props["Id"], "tray_probe-main")
        self.assertEqual(props["Title"], "Tray Probe")
        self.assertEqual(props["Category"], "ApplicationStatus")
        self.assertEqual(props["Status"], "Active")
        self.assertIs(props["ItemIsMenu"], False)
        self.assertEqual(props["Menu"], MENU_PATH)
        self.assertEqual(props["ToolTip"][2], "Probe \u2014 idle")
        # RGBA 11 22 33 44 | A0 B0 C0 D0 as ARGB32 in network byte order.
        self.assertEqual(self.pixmap(owner), [(2, 1, bytes([0x44, 0x11, 0x22, 0x33, 0xD0, 0xA0, 0xB0, 0xC0]))])

        entries = self.menu(owner)
        self.assertEqual([p.get("label") for _, p in entries], ["Not recording", None, "Show Window", "Quit__Probe"])
        self.assertEqual(entries[0][1].get("enabled"), False)
        self.assertEqual(entries[1][1].get("type"), "separator")
        self.assertNotEqual(entries[2][1].get("enabled", True), False)

    def test_Clicks(self):
        watcher = self.start(Watcher(self.address))
        probe = self.start_probe()
        owner, _ = self.wait_registered(watcher)
        for method, line in [("Activate", "pointer click left up"), ("SecondaryActivate", "pointer click middle up"),
                             ("ContextMenu", "pointer click right up")]:
            self.call(owner, ITEM_PATH, ITEM_IFACE, method, GLib.Variant("(ii)", (10, 10)))
            self.assertEqual(probe.next_line(), line, method)

    def test_MenuEvents(self):
        watcher = self.start(Watcher(self.address))
        probe = self.start_probe()
        owner, _ = self.wait_registered(watcher)
        self.click_menu(owner, "Show Window")
        self.assertEqual(probe.next_line(), "menu show")
        # A disabled item reports nothing: the next line is the quit item's.
        self.click_menu(owner, "Not recording")
        self.click_menu(owner, "Quit__Probe")
        self.assertEqual(probe.next_line(), "menu quit")
        # Its handler destroyed the icon: the item is gone and the probe still answers.
        self.assertEqual(probe.command("tooltip gone"), "error no icon")
        self.assert_unexported(owner)

    def test_QuitReply(self):
        """Regression: when the icon was the process's only user of the session bus, destroying
        it from the menu handler closed the connection before the reply to that very click was
        sent, and the host saw NoReply about half the time."""
        for _ in range(6):
            watcher = self.start(Watcher(self.address))
            probe = self.start_probe("--alone")
            owner, _ = self.wait_registered(watcher)
            self.click_menu(owner, "Quit__Probe")  # raises on NoReply
            self.assertEqual(probe.next_line(), "menu quit")
            self.doCleanups()
            self.setUp()

    def test_Changes(self):
        watcher = self.start(Watcher(self.address))
        probe = self.start_probe()
        owner, _ = self.wait_registered(watcher)

        self.assertEqual(probe.command("image second"), "ok")
        self.wait_signal(ITEM_IFACE, "NewIcon")
        self.assertEqual(self.pixmap(owner), [(1, 2, bytes([0x04, 0x01, 0x02, 0x03, 0x08, 0x05, 0x06, 0x07]))])

        self.assertEqual(probe.command("tooltip Probe \u2014 recording"), "ok")
        self.wait_signal(ITEM_IFACE, "NewToolTip")
        self.assertEqual(self.item_props(owner)["ToolTip"][2], "Probe \u2014 recording")

        self.assertEqual(probe.command("text status Recording"), "ok")
        self.wait_signal(MENU_IFACE, "ItemsPropertiesUpdated", "LayoutUpdated")
        self.assertEqual(self.menu(owner)[0][1].get("label"), "Recording")

        self.assertEqual(probe.command("text nothing Hello"), 'error tray menu has no item "nothing"')
        self.assertTrue(probe.command("image malformed").startswith("error tray image of 2x2 pixels needs 16 bytes"))
        self.assertEqual(self.pixmap(owner)[0][0:2], (1, 2), "a refused image changes nothing")

    def test_WatcherRestart(self):
        first = self.start(Watcher(self.address))
        self.start_probe()
        self.wait_registered(first)
        first.stop()
        second = self.start(Watcher(self.address))
        _, service = self.wait_registered(second)
        self.assertEqual(service, ITEM_PATH)

    def test_NoWatcher(self):
        probe = self.start_probe()  # "ready": built without any tray host
        self.assertEqual(probe.command("tooltip still here"), "ok")
        watcher = self.start(Watcher(self.address))
        owner, _ = self.wait_registered(watcher)
        self.assertEqual(self.item_props(owner)["ToolTip"][2], "still here")

    def test_Template(self):
        portal = self.start(Portal(self.address, 2))  # prefer light: black glyphs
        watcher = self.start(Watcher(self.address))
        probe = self.start_probe("--image", "glyph", "--template")
        owner, _ = self.wait_registered(watcher)
        black = [(2, 1, bytes([0xFF, 0, 0, 0, 0x80, 0, 0, 0]))]
        white = [(2, 1, bytes([0xFF, 0xFF, 0xFF, 0xFF, 0x80, 0xFF, 0xFF, 0xFF]))]
        red = [(2, 1, bytes([0xFF, 0xFF, 0, 0, 0x80, 0xFF, 0, 0]))]

        def shows(expected):
            def check():
                return self.pixmap(owner) == expected
            check.__doc__ = "pixmap " + repr(expected)
            return check
        pump(5, shows(black))
        self.signals.clear()
        portal.change(0)  # no preference counts as a dark panel
        self.wait_signal(ITEM_IFACE, "NewIcon")
        pump(5, shows(white))
        self.assertEqual(probe.command("template 0"), "ok")
        pump(5, shows(red))
        portal.change(2)
        self.assertEqual(probe.command("template 1"), "ok")
        pump(5, shows(black))

    def test_IconName(self):
        """A named icon is published with its theme path beside the pixmap, which stays for
        hosts that draw only pixels: white with no portal and no tray colours on the display."""
        watcher = self.start(Watcher(self.address))
        probe = self.start_probe("--image", "glyph", "--template", "--icon-name", "probe-idle-symbolic",
                                 "--theme-path", "/opt/probe/share/icons")
        owner, _ = self.wait_registered(watcher)
        props = self.item_props(owner)
        self.assertEqual(props["IconName"], "probe-idle-symbolic")
        self.assertEqual(props["IconThemePath"], "/opt/probe/share/icons")
        self.assertEqual(self.pixmap(owner), [(2, 1, bytes([0xFF, 0xFF, 0xFF, 0xFF, 0x80, 0xFF, 0xFF, 0xFF]))])

        self.signals.clear()
        self.assertEqual(probe.command("name"), "ok")
        self.wait_signal(ITEM_IFACE, "NewIcon")
        props = self.item_props(owner)
        self.assertEqual(props["IconName"], "", "the pixmap only")
        self.assertEqual(props["IconThemePath"], "/opt/probe/share/icons")

    def test_Drop(self):
        watcher = self.start(Watcher(self.address))
        probe = self.start_probe()
        owner, _ = self.wait_registered(watcher)
        self.assertEqual(probe.command("drop"), "ok")
        self.assert_unexported(owner)

    def test_OffThread(self):
        probe = self.start_probe()
        self.assertEqual(probe.command("offthread"), "error tray icon used off the main thread")

    def test_DuplicateId(self):
        watcher = self.start(Watcher(self.address))
        probe = self.start_probe()
        owner, _ = self.wait_registered(watcher)
        self.assertTrue(probe.command("duplicate").startswith("error cannot export the tray item: "))
        self.assertEqual(self.item_props(owner)["ToolTip"][2], "Probe \u2014 idle", "the first icon stays")


if __name__ == "__main__":
    PROBE = sys.argv.pop(1)
    unittest.main()
