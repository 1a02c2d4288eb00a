#!/usr/bin/python3
"""The idle glyph on a real tray host: Xfce's panel, whose status tray plug-in hosts
StatusNotifierItems and draws symbolic icons in the panel's text colour.

Each test starts a private Xvfb, a private dbus-daemon (which starts Xfce's settings daemon
for the panel), the panel with only the status tray on it, dark or light, and then
halvorine_tray_host (the real application). It takes a screenshot of the panel, keeps it in
the screenshot directory, and checks by pixels that the glyph stands out from the panel's
background. It also checks the pixmap the item offers hosts that draw only pixels: with no
portal it takes the tray's own text colour.

usage: app_panel_test.py <halvorine_tray_host> <directory of sni_host.py> <screenshot dir>
                         [unittest arguments]
"""

import os
import shutil
import subprocess
import sys
import tempfile
import unittest

from Xlib import X, Xatom, display as xdisplay, error as xerror

HOST = None
SHOTS = None
PANEL_HEIGHT = 40
WIDTH, HEIGHT = 800, 200

PANEL_XML = """<?xml version="1.0" encoding="UTF-8"?>
<channel name="xfce4-panel" version="1.0">
  <property name="configver" type="int" value="2"/>
  <property name="panels" type="array">
    <value type="int" value="1"/>
    <property name="dark-mode" type="bool" value="{dark}"/>
    <property name="panel-1" type="empty">
      <property name="position" type="string" value="p=6;x=0;y=0"/>
      <property name="length" type="uint" value="100"/>
      <property name="position-locked" type="bool" value="true"/>
      <property name="size" type="uint" value="{height}"/>
      <property name="plugin-ids" type="array"><value type="int" value="1"/></property>
    </property>
  </property>
  <property name="plugins" type="empty">
    <property name="plugin-1" type="string" value="systray">
      <property name="icon-size" type="int" value="32"/>
    </property>
  </property>
</channel>
"""


def luma(rgb):
    r, g, b = rgb
    return 0.2126 * r + 0.7152 * g + 0.0722 * b


def start_x():
    read_end, write_end = os.pipe()
    xvfb = subprocess.Popen(["Xvfb", "-displayfd", str(write_end), "-screen", "0", f"{WIDTH}x{HEIGHT}x24",
                             "-nolisten", "tcp"], pass_fds=(write_end,), stderr=subprocess.DEVNULL)
    os.close(write_end)
    with os.fdopen(read_end) as numbers:
        return xvfb, ":" + numbers.readline().strip()


class Panel(unittest.TestCase):
    def run_panel(self, dark):
        home = tempfile.TemporaryDirectory()
        self.addCleanup(home.cleanup)
        channels = os.path.join(home.name, "config", "xfce4", "xfconf", "xfce-perchannel-xml")
        os.makedirs(channels)
        with open(os.path.join(channels, "xfce4-panel.xml"), "w") as f:
            f.write(PANEL_XML.format(dark="true" if dark else "false", height=PANEL_HEIGHT))
        xvfb, self.x_display = start_x()
        self.addCleanup(xvfb.wait)
        self.addCleanup(xvfb.terminate)
        # The settings daemon is started by the bus, with the bus's environment.
        os.environ.update(HOME=home.name, XDG_CONFIG_HOME=os.path.join(home.name, "config"))
        daemon, self.address = start_bus()
        self.addCleanup(daemon.wait)
        self.addCleanup(daemon.terminate)
        runtime = os.path.join(home.name, "run")
        os.mkdir(runtime, 0o700)
        env = {k: v for k, v in os.environ.items() if k not in ("XDG_DATA_HOME", "SESSION_MANAGER")}
        # No accessibility bus: GTK would start one per process and leave it behind.
        env.update(DISPLAY=self.x_display, DBUS_SESSION_BUS_ADDRESS=self.address, XDG_RUNTIME_DIR=runtime,
                   NO_AT_BRIDGE="1")
        for argv in (["xfce4-panel", "--disable-wm-check"], [HOST]):
            proc = subprocess.Popen(argv, stdin=subprocess.PIPE, stdout=subprocess.DEVNULL,
                                    stderr=subprocess.DEVNULL, env=env)
            self.addCleanup(proc.wait)
            self.addCleanup(proc.stdin.close)
            self.addCleanup(proc.kill)
        self.screen = xdisplay.Display(self.x_display)
        self.addCleanup(self.screen.close)
        self.bus = connect(self.address)
        self.addCleanup(self.bus.close_sync, None)

    def registered_item(self):
        """The item as the panel's watcher lists it: (bus name, object path)."""
        def listed():
            """the item registered with the panel"""
            try:
                items = self.bus.call_sync("org.kde.StatusNotifierWatcher", "/StatusNotifierWatcher",
                                           "org.freedesktop.DBus.Properties", "Get",
                                           GLib.Variant("(ss)", ("org.kde.StatusNotifierWatcher",
                                                                 "RegisteredStatusNotifierItems")),
                                           None, Gio.DBusCallFlags.NONE, 2000, None).unpack()[0]
            except GLib.Error:
                return None
            return items[0] if items else None
        entry = pump(30, listed)
        name, _, path = entry.partition("/")
        return name, "/" + path

    def hide_app_window(self):
        """Unmaps the application's window, as a window manager iconifies it: with no window
        manager it would cover the panel."""
        for window in self.screen.screen().root.query_tree().children:
            try:
                if window.get_wm_name() == "Halvorine" and window.get_attributes().map_state == X.IsViewable:
                    window.unmap()
            except xerror.XError:
                pass  # gone meanwhile
        self.screen.sync()

    def panel_pixels(self):
        """The panel's strip as rows of (R, G, B)."""
        image = self.screen.screen().root.get_image(0, 0, WIDTH, PANEL_HEIGHT, X.ZPixmap, 0xFFFFFFFF)
        data = image.data
        return [[(data[i + 2], data[i + 1], data[i]) for i in range(row * WIDTH * 4, (row + 1) * WIDTH * 4, 4)]
                for row in range(PANEL_HEIGHT)]

    def tray_foreground(self):
        """The text colour the panel's tray publishes in _NET_SYSTEM_TRAY_COLORS."""
        d = self.screen
        owner = d.get_selection_owner(d.intern_atom("_NET_SYSTEM_TRAY_S0"))
        prop = owner.get_full_property(d.intern_atom("_NET_SYSTEM_TRAY_COLORS"), Xatom.CARDINAL)
        return tuple(v >> 8 for v in prop.value[:3])

    def check_panel(self, dark, name):
        self.run_panel(dark)
        owner, path = self.registered_item()

        def glyph():
            """the glyph drawn on the panel, standing out from its background"""
            self.hide_app_window()
            rows = self.panel_pixels()
            counts = {}
            for row in rows:
                for p in row:
                    counts[p] = counts.get(p, 0) + 1
            background = max(counts, key=counts.get)
            contrast = [p for row in rows for p in row if abs(luma(p) - luma(background)) >= 96]
            return (background, contrast) if len(contrast) >= 40 else None
        background, contrast = pump(20, glyph)
        shot = os.path.join(SHOTS, name + ".png")
        subprocess.run(["import", "-display", self.x_display, "-window", "root",
                        "-crop", f"{WIDTH}x{PANEL_HEIGHT}+0+0", shot], check=True)
        print(f"\n{name}: background {background}, {len(contrast)} glyph pixels, screenshot {shot}",
              file=sys.stderr)
        self.assertEqual(luma(background) < 128, dark, "the panel is as dark as configured")

        # Hosts that draw only pixels get the glyph in the tray's text colour.
        props = self.bus.call_sync(owner, path, "org.freedesktop.DBus.Properties", "GetAll",
                                   GLib.Variant("(s)", ("org.kde.StatusNotifierItem",)), None,
                                   Gio.DBusCallFlags.NONE, 5000, None).unpack()[0]
        self.assertEqual(props["IconName"], "halvorine-tray-idle-symbolic")
        _, _, argb = props["IconPixmap"][0]
        opaque = {tuple(argb[i + 1:i + 4]) for i in range(0, len(argb), 4) if argb[i] == 0xFF}
        foreground = self.tray_foreground()
        self.assertEqual(opaque, {foreground})
        self.assertGreaterEqual(abs(luma(foreground) - luma(background)), 96)

    def test_Dark(self):
        self.check_panel(True, "panel-dark")

    def test_Light(self):
        self.check_panel(False, "panel-light")


if __name__ == "__main__":
    HOST = sys.argv.pop(1)
    sys.path.insert(0, sys.argv.pop(1))
    SHOTS = sys.argv.pop(1)
    os.makedirs(SHOTS, exist_ok=True)
    if not shutil.which("xfce4-panel"):
        sys.exit("xfce4-panel is missing: install the packages in app/packages-test.txt")
    from gi.repository import Gio, GLib  # noqa: E402
    from sni_host import connect, pump, start_bus  # noqa: E402
    unittest.main()
