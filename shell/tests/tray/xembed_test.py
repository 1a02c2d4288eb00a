#!/usr/bin/python3
"""The XEmbed fallback icon, docked in a system tray played here on a private Xvfb and clicked
with the XTEST extension, as a person's pointer would.

usage: xembed_test.py <path to shell_tray_probe> [unittest arguments]
"""

import os
import queue
import subprocess
import sys
import threading
import time
import unittest

from Xlib import X, display as xdisplay, error
from Xlib.ext import xtest
from Xlib.protocol import event

from sni_host import start_x

PROBE = None
DOCK_REQUEST = 0
ICON_AT = (100, 100)
ICON_SIZE = 24


def wait_for(timeout, done):
    end = time.monotonic() + timeout
    while time.monotonic() < end:
        result = done()
        if result:
            return result
        time.sleep(0.02)
    raise AssertionError("timed out waiting for " + (done.__doc__ or "a condition"))


class Tray:
    """A system tray as a panel runs it: owns the tray selection, and docks each icon that
    asks at a fixed place, mapped."""

    def __init__(self, name):
        self.display = xdisplay.Display(name)
        self.icon = None  # the docked icon's window
        d = self.display
        root = d.screen().root
        self.window = root.create_window(0, 0, 640, 480, 0, X.CopyFromParent)
        self.window.map()
        self.opcode = d.intern_atom("_NET_SYSTEM_TRAY_OPCODE")
        selection = d.intern_atom("_NET_SYSTEM_TRAY_S0")
        self.window.set_selection_owner(selection, X.CurrentTime)
        root.send_event(event.ClientMessage(window=root, client_type=d.intern_atom("MANAGER"),
                                            data=(32, [X.CurrentTime, selection, self.window.id, 0, 0])),
                        event_mask=X.StructureNotifyMask)
        d.sync()

    def serve(self):
        """Docks every icon that asked since the last call: GTK may ask again with a new window
        (a status icon re-docks when its window is replaced). Whether one was docked."""
        docked = False
        while self.display.pending_events():
            e = self.display.next_event()
            if e.type != X.ClientMessage or e.client_type != self.opcode or e.data[1][1] != DOCK_REQUEST:
                continue
            icon = self.display.create_resource_object("window", e.data[1][2])
            trap = error.CatchError()
            icon.reparent(self.window, *ICON_AT, onerror=trap)
            icon.configure(width=ICON_SIZE, height=ICON_SIZE, onerror=trap)
            icon.map(onerror=trap)
            self.display.sync()
            if not trap.get_error():  # an error: a window GTK already replaced
                self.icon = icon
                docked = True
        return docked

    def dock(self, timeout=10):
        """Waits for an icon's dock request and docks it."""
        def docked():
            """an icon asking to dock"""
            return self.serve()
        wait_for(timeout, docked)

    def click(self, button, times=1):
        """Clicks the docked icon's middle `times` times in quick succession."""
        self.serve()
        d = self.display
        # Its middle as it is now: GTK sizes the icon's window itself, as its image asks.
        geometry = self.icon.get_geometry()
        x, y = ICON_AT[0] + geometry.width // 2, ICON_AT[1] + geometry.height // 2
        xtest.fake_input(d, X.MotionNotify, x=x, y=y)
        pointer = d.screen().root.query_pointer()  # a round trip: the pointer is there first
        assert (pointer.root_x, pointer.root_y) == (x, y)
        for _ in range(times):
            xtest.fake_input(d, X.ButtonPress, button)
            xtest.fake_input(d, X.ButtonRelease, button)
        # Away again: resting on the icon, the pointer would soon show its tooltip there, and
        # the next clicks would land on the tooltip.
        xtest.fake_input(d, X.MotionNotify, x=400, y=400)
        d.sync()

    def close(self):
        self.display.close()


class XEmbed(unittest.TestCase):
    def setUp(self):
        xvfb, name = start_x("640x480x24")
        self.addCleanup(xvfb.wait)
        self.addCleanup(xvfb.terminate)
        self.tray = Tray(name)
        self.addCleanup(self.tray.close)
        # No session bus: no watcher can ever host the item, so the XEmbed icon is shown.
        env = {k: v for k, v in os.environ.items() if k != "DBUS_SESSION_BUS_ADDRESS"}
        env.update(DISPLAY=name, NO_AT_BRIDGE="1", DBUS_SESSION_BUS_ADDRESS="unix:path=/nonexistent")
        self.proc = subprocess.Popen([PROBE, "--image", "glyph"], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                     stderr=subprocess.DEVNULL, text=True, env=env)
        self.lines = queue.Queue()
        reader = threading.Thread(target=lambda: [self.lines.put(l.rstrip("\n")) for l in self.proc.stdout])
        reader.start()

        def stop():
            self.proc.stdin.close()  # the probe's end
            self.assertEqual(self.proc.wait(timeout=10), 0)
            reader.join()
            self.proc.stdout.close()
        self.addCleanup(stop)
        self.assertEqual(self.lines.get(timeout=10), "ready")
        self.tray.dock()

    def pointer_lines(self, settle=1.0):
        """The probe's pointer lines until it has been quiet for `settle` seconds."""
        got = []
        while True:
            try:
                got.append(self.lines.get(timeout=settle))
            except queue.Empty:
                return got

    def clicked(self, button, times=1):
        """The probe's lines for `times` quick clicks. A try the icon did not see at all (it
        takes events a moment after it is mapped, and the server may still be settling) is
        made again, past the double-click time; any line at all is the answer."""
        def lines():
            """the icon seeing the clicks"""
            self.tray.click(button, times)
            return self.pointer_lines(0.6)
        return wait_for(10, lines)

    def test_Clicks(self):
        self.assertEqual(self.clicked(1), ["pointer click left down", "pointer click left up"])
        # A double click: the first click as any other, then the double press, and no second
        # release that would act on the icon again.
        self.assertEqual(self.clicked(1, times=2), ["pointer click left down", "pointer click left up",
                                                    "pointer click left down", "pointer double_click left down"])
        # Clicks after it count again.
        self.assertEqual(self.clicked(2), ["pointer click middle down", "pointer click middle up"])


if __name__ == "__main__":
    PROBE = sys.argv.pop(1)
    unittest.main()
