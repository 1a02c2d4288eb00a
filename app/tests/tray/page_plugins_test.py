#!/usr/bin/python3
"""The shell's handle-based plug-ins (image, menu, tray, resources) as the application's local
page calls them: a table per group of calls in order (arguments in, answer out, errors), a
page-made tray icon seen on the bus beside the application's own, and every handle released
when the page navigates away.

usage: page_plugins_test.py <halvorine_tray_host> <directory of sni_host.py> [unittest arguments]
"""

import os
import re
import struct
import sys
import tempfile
import unittest
import zlib

if __name__ == "__main__":
    HOST = sys.argv.pop(1)
    sys.path.insert(0, sys.argv.pop(1))  # sni_host.py, which app_tray_test imports
import app_tray_test as base  # noqa: E402
from app_tray_test import ITEM_PATH, HostView, Session, Watcher, pump  # noqa: E402

RID = object()  # any resource id


def png(width, height, rgba):
    """A PNG file of 8-bit RGBA pixels, written the long way so the decoder meets a real file."""
    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))
    rows = b"".join(b"\0" + bytes(rgba[y * width * 4:(y + 1) * width * 4]) for y in range(height))
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 6, 0, 0, 0))
            + chunk(b"IDAT", zlib.compress(rows)) + chunk(b"IEND", b""))


RED_GREEN = [255, 0, 0, 255, 0, 255, 0, 128]  # 2x1: opaque red, half-transparent green
PNG_2x1 = png(2, 1, RED_GREEN)


class PagePlugins(Session):
    def run_table(self, app, rows, names=None):
        """Runs (name, command, args, expected) in order. "$name" in args and in expected texts
        stands for what the row of that name answered (its "rid" when it answered a handle);
        expected is the answer {"ok": ...} or {"error": ...}, with RID for any handle, or a
        function that checks it."""
        names = {} if names is None else names

        def handle(name):
            got = names[name]
            return got["rid"] if isinstance(got, dict) else got

        def resolve(value):
            if isinstance(value, str) and re.fullmatch(r"\$\w+", value):
                return handle(value[1:])
            if isinstance(value, str):
                return re.sub(r"\$(\w+)", lambda m: str(handle(m.group(1))), value)
            if isinstance(value, list):
                return [resolve(v) for v in value]
            if isinstance(value, dict):
                return {k: resolve(v) for k, v in value.items()}
            return value

        def matches(expected, got):
            if expected is RID:
                return isinstance(got, int) and got > 0
            if isinstance(expected, dict) and isinstance(got, dict):
                return expected.keys() == got.keys() and all(matches(expected[k], got[k]) for k in expected)
            if isinstance(expected, list) and isinstance(got, list):
                return len(expected) == len(got) and all(matches(e, g) for e, g in zip(expected, got))
            return resolve(expected) == got

        for name, command, args, expected in rows:
            got = app.call(command, resolve(args))
            if callable(expected):
                self.assertTrue(expected(got), (command, args, got))
            else:
                self.assertTrue(matches(expected, got), (command, args, "expected", expected, "got", got))
            if name:
                names[name] = got.get("ok")
        return names

    def test_Images(self):
        app = self.start_app()
        with tempfile.NamedTemporaryFile(suffix=".png") as f:
            f.write(PNG_2x1)
            f.flush()
            self.run_table(app, [
                ("img", "plugin:image|new", {"rgba": RED_GREEN, "width": 2, "height": 1}, {"ok": RID}),
                (None, "plugin:image|size", {"rid": "$img"}, {"ok": {"width": 2, "height": 1}}),
                (None, "plugin:image|rgba", {"rid": "$img"}, {"ok": RED_GREEN}),
                (None, "plugin:image|new", {"rgba": [0, 0, 0], "width": 1, "height": 1},
                 {"error": "an image of 1x1 pixels needs 4 bytes of RGBA, got 3"}),
                (None, "plugin:image|new", {"rgba": [], "width": 0, "height": 1},
                 {"error": "an image of 0x1 pixels: each side must be from 1 to 32768"}),
                (None, "plugin:image|new", {"rgba": [256, 0, 0, 0], "width": 1, "height": 1},
                 {"error": "invalid args `rgba` for command `new`: invalid value: integer `256`, "
                           "expected a byte (an integer from 0 to 255)"}),
                ("decoded", "plugin:image|from_bytes", {"bytes": list(PNG_2x1)}, {"ok": RID}),
                (None, "plugin:image|rgba", {"rid": "$decoded"}, {"ok": RED_GREEN}),
                (None, "plugin:image|from_bytes", {"bytes": [1, 2, 3]},
                 lambda got: got["error"].startswith("cannot decode the image: ")),
                ("read", "plugin:image|from_path", {"path": f.name}, {"ok": RID}),
                (None, "plugin:image|size", {"rid": "$read"}, {"ok": {"width": 2, "height": 1}}),
                (None, "plugin:image|from_path", {"path": "/nonexistent/icon.png"},
                 {"error": "cannot read the image /nonexistent/icon.png"}),
                ("menu", "plugin:menu|new", {"kind": "Menu"}, lambda got: "rid" in got["ok"]),
                (None, "plugin:image|size", {"rid": "$menu"},
                 lambda got: got["error"].endswith(" is a menu, not an image")),
                (None, "plugin:resources|close", {"rid": "$img"}, {"ok": None}),
                (None, "plugin:image|size", {"rid": "$img"}, {"error": "resource $img does not exist in this page"}),
                (None, "plugin:resources|close", {"rid": "$img"}, {"error": "resource $img does not exist in this page"}),
            ])

    def test_Menus(self):
        app = self.start_app()
        names = {}
        self.run_table(app, [
            ("menu", "plugin:menu|new", {"kind": "Menu"}, lambda got: got["ok"]["id"] == f"menu-{got['ok']['rid']}"),
            ("save", "plugin:menu|new", {"kind": "MenuItem", "options": {"id": "save", "text": "Save",
                                                                        "accelerator": "ctrl+shift+s"}},
             {"ok": {"rid": RID, "id": "save"}}),
            ("mute", "plugin:menu|new", {"kind": "Check", "options": {"id": "mute", "text": "Mute", "checked": True}},
             {"ok": {"rid": RID, "id": "mute"}}),
            ("more", "plugin:menu|new", {"kind": "Submenu", "options": {"id": "more", "text": "More",
                                                                       "items": ["$mute"]}},
             {"ok": {"rid": RID, "id": "more"}}),
            ("line", "plugin:menu|new", {"kind": "Separator"}, lambda got: "rid" in got["ok"]),
            (None, "plugin:menu|new", {"kind": "Radio"},
             {"error": "unknown menu kind \"Radio\": expected Menu, Submenu, MenuItem, Check or Separator"}),
            (None, "plugin:menu|new", {"kind": "MenuItem", "options": {"accelerator": "Hyper+Q"}},
             {"error": "invalid accelerator \"Hyper+Q\": expected modifiers and one key joined by \"+\", "
                       "e.g. \"Ctrl+Shift+S\""}),
            (None, "plugin:menu|append", {"rid": "$menu", "items": ["$save", "$line", "$more"]}, {"ok": None}),
            (None, "plugin:menu|items", {"rid": "$menu"},
             lambda got: [(i["id"], i["kind"]) for i in got["ok"]] == [("save", "MenuItem"),
                                                                       (f"menu-{got['ok'][1]['rid']}", "Separator"),
                                                                       ("more", "Submenu")]),
            (None, "plugin:menu|get", {"rid": "$menu", "id": "more"},
             {"ok": {"rid": "$more", "id": "more", "kind": "Submenu"}}),
            (None, "plugin:menu|get", {"rid": "$menu", "id": "mute"}, {"ok": None}),  # not a direct item
            (None, "plugin:menu|text", {"rid": "$save"}, {"ok": "Save"}),
            (None, "plugin:menu|set_text", {"rid": "$save", "text": "Save As"}, {"ok": None}),
            (None, "plugin:menu|text", {"rid": "$save"}, {"ok": "Save As"}),
            (None, "plugin:menu|text", {"rid": "$menu"}, {"error": "a menu has no text"}),
            (None, "plugin:menu|set_enabled", {"rid": "$save", "enabled": False}, {"ok": None}),
            (None, "plugin:menu|is_enabled", {"rid": "$save"}, {"ok": False}),
            (None, "plugin:menu|is_checked", {"rid": "$mute"}, {"ok": True}),
            (None, "plugin:menu|set_checked", {"rid": "$mute", "checked": False}, {"ok": None}),
            (None, "plugin:menu|is_checked", {"rid": "$mute"}, {"ok": False}),
            (None, "plugin:menu|is_checked", {"rid": "$save"}, {"error": "a menu item cannot be checked"}),
            (None, "plugin:menu|set_accelerator", {"rid": "$save", "accelerator": "CmdOrCtrl+F5"}, {"ok": None}),
            (None, "plugin:menu|set_accelerator", {"rid": "$save", "accelerator": None}, {"ok": None}),
            ("icon", "plugin:image|new", {"rgba": RED_GREEN, "width": 2, "height": 1}, {"ok": RID}),
            (None, "plugin:menu|set_icon", {"rid": "$save", "icon": "$icon"}, {"ok": None}),
            (None, "plugin:menu|set_icon", {"rid": "$save", "icon": "$menu"},
             {"error": "resource $menu is a menu, not an image"}),
            (None, "plugin:menu|insert", {"rid": "$menu", "items": ["$save"], "position": 9},
             {"error": "position 9 is past the end of a menu of 3 items"}),
            (None, "plugin:menu|append", {"rid": "$more", "items": ["$menu"]},
             {"error": "a menu cannot be an item; make a submenu instead"}),
            (None, "plugin:menu|append", {"rid": "$more", "items": ["$more"]}, {"error": "a menu cannot hold itself"}),
            (None, "plugin:menu|append", {"rid": "$save", "items": ["$mute"]}, {"error": "a menu item holds no items"}),
            (None, "plugin:menu|prepend", {"rid": "$menu", "items": ["$mute"]}, {"ok": None}),
            (None, "plugin:menu|remove_at", {"rid": "$menu", "position": 0},
             {"ok": {"rid": "$mute", "id": "mute", "kind": "Check"}}),
            (None, "plugin:menu|remove", {"rid": "$menu", "item": "$line"}, {"ok": None}),
            (None, "plugin:menu|remove", {"rid": "$menu", "item": "$line"},
             {"error": "the separator is not in this menu"}),
            (None, "plugin:menu|set_as_window_menu", {"rid": "$save"},
             {"error": "a menu item cannot be a menu bar; make a menu"}),
            (None, "plugin:menu|popup", {"rid": "$menu", "at": {"x": 20, "y": 30}}, {"ok": None}),
            (None, "plugin:menu|set_as_app_menu", {"rid": "$menu"},
             {"error": "set_as_app_menu is unsupported on this platform: it has no application menu; "
                       "use set_as_window_menu"}),
            (None, "plugin:menu|set_as_help_menu_for_nsapp", {"rid": "$more"},
             {"error": "set_as_help_menu_for_nsapp is unsupported on this platform: it exists on macOS only"}),
            (None, "plugin:menu|set_as_windows_menu_for_nsapp", {"rid": "$more"},
             {"error": "set_as_windows_menu_for_nsapp is unsupported on this platform: it exists on macOS only"}),
            ("default", "plugin:menu|create_default", {}, {"ok": {"rid": RID, "id": "default"}}),
            (None, "plugin:menu|items", {"rid": "$default"},
             lambda got: [(i["id"], i["kind"]) for i in got["ok"]] == [("app", "Submenu"), ("edit", "Submenu")]),
        ], names)

        # The menu bar takes its room above the page, and goes with the page.
        alone = app.call("innerHeight")["ok"]
        self.assertEqual(app.call("plugin:menu|set_as_window_menu", {"rid": names["default"]["rid"]}), {"ok": None})
        pump(5, lambda: app.call("innerHeight")["ok"] < alone)
        self.assertEqual(app.call("reload"), {"ok": "reloading"})
        pump(5, lambda: app.call("innerHeight")["ok"] == alone)

    def test_TrayBesideTheApplications(self):
        watcher = self.start(Watcher(self.address))
        app = self.start_app()
        app_owner, _ = watcher.wait_registered()
        names = self.run_table(app, [
            ("icon", "plugin:image|new", {"rgba": [255, 0, 0, 255] * 4, "width": 2, "height": 2}, {"ok": RID}),
            ("ping", "plugin:menu|new", {"kind": "MenuItem", "options": {"id": "ping", "text": "Ping", "accelerator": "ctrl+p"},
                                         "handler": {"$newChannel": "ping"}}, {"ok": {"rid": RID, "id": "ping"}}),
            ("mute", "plugin:menu|new", {"kind": "Check", "options": {"id": "mute", "text": "Mute"}},
             {"ok": {"rid": RID, "id": "mute"}}),
            ("menu", "plugin:menu|new", {"kind": "Menu", "options": {"items": ["$ping", "$mute"]}},
             lambda got: "rid" in got["ok"]),
            ("tray", "plugin:tray|new", {"options": {"id": "page tray", "icon": "$icon", "menu": "$menu",
                                                     "tooltip": "Page tray", "title": "Page"},
                                         "handler": {"$newChannel": "tray"}},
             {"ok": {"rid": RID, "id": "page tray"}}),
            (None, "plugin:tray|new", {"options": {"id": "main"}},
             {"error": "a tray icon with the id \"main\" exists already"}),
            (None, "plugin:tray|remove_by_id", {"id": "main"}, {"ok": False}),
            (None, "plugin:tray|get_by_id", {"id": "page tray"}, {"ok": "$tray"}),
            (None, "plugin:tray|get_by_id", {"id": "main"}, {"ok": None}),
            (None, "plugin:tray|set_tooltip", {"rid": "$tray", "tooltip": "Changed"}, {"ok": None}),
            (None, "plugin:tray|set_icon_as_template", {"rid": "$tray", "asTemplate": False}, {"ok": None}),
            (None, "plugin:tray|set_show_menu_on_left_click", {"rid": "$tray", "onLeft": True}, {"ok": None}),
            (None, "plugin:tray|set_temp_dir_path", {"rid": "$tray", "path": "/tmp"}, {"ok": None}),
            (None, "plugin:tray|set_menu", {"rid": "$tray", "menu": "$ping"},
             {"error": "a menu item cannot be a tray menu; make a menu"}),
            (None, "plugin:tray|set_tooltip", {"rid": "$menu", "tooltip": "x"},
             {"error": "resource $menu is a menu, not a tray icon"}),
        ])

        # The page's item is on the bus beside the application's, which is as it was.
        page_owner, page_path = watcher.wait_registered(2)
        self.assertEqual(page_path, "/StatusNotifierItem/page_20tray")
        page = HostView(self.address, page_path)
        self.addCleanup(page.close)
        props = page.props(page_owner)
        self.assertEqual((props["ToolTip"][2], props["Title"], props["ItemIsMenu"]), ("Changed", "Page", True))
        self.assertEqual(page.pixmap(page_owner), [(2, 2, bytes([255, 255, 0, 0]) * 4)])
        self.assertEqual(page.labels(page_owner), ["Ping", "Mute"])
        self.assertEqual(page.menu(page_owner)[0][1]["shortcut"], [["Control", "p"]])
        self.assertEqual(self.host.props(app_owner)["ToolTip"][2], "Halvorine \u2014 idle")
        self.assertEqual(self.host.labels(app_owner)[2:], ["Show Window", "Quit Halvorine"])

        # Choices reach the page's handler; a check item flips and the tray shows it.
        page.click_menu(page_owner, "Ping")
        self.assertEqual(app.wait_message("ping"), "ping")
        page.click_menu(page_owner, "Mute")

        def ticked():
            """the Mute item shown checked"""
            return page.menu(page_owner)[1][1].get("toggle-state") == 1
        pump(5, ticked)
        self.assertEqual(app.call("plugin:menu|is_checked", {"rid": names["mute"]["rid"]}), {"ok": True})
        page.click(page_owner, "Activate")
        self.assertEqual(app.wait_message("tray"), {"id": "page tray", "type": "Click", "button": "Left",
                                                    "buttonState": "Up"})

        # A change to the menu shows in the tray.
        self.assertEqual(app.call("plugin:menu|set_text", {"rid": names["ping"]["rid"], "text": "Pong"}), {"ok": None})
        pump(5, lambda: page.labels(page_owner) == ["Pong", "Mute"])
        self.assertEqual(app.call("plugin:menu|set_icon", {"rid": names["ping"]["rid"], "icon": names["icon"]}),
                         {"ok": None})
        pump(5, lambda: bytes(page.menu(page_owner)[0][1].get("icon-data", b"")).startswith(b"\x89PNG"))
        self.assertEqual(app.call("plugin:tray|set_visible", {"rid": names["tray"]["rid"], "visible": False}),
                         {"ok": None})
        self.assertEqual(page.props(page_owner)["Status"], "Passive")

        # Navigating away releases every handle: the page's item leaves the bus, the
        # application's stays, and the old numbers name nothing in the new page.
        self.assertEqual(app.call("reload"), {"ok": "reloading"})

        def gone():
            """the page's tray item gone from the bus"""
            try:
                page.props(page_owner)
                return False
            except Exception:  # noqa: BLE001 - GLib.Error: no such object
                return True
        pump(10, gone)
        self.assertEqual(self.host.props(app_owner)["ToolTip"][2], "Halvorine \u2014 idle")
        self.run_table(app, [
            (None, "plugin:tray|get_by_id", {"id": "page tray"}, {"ok": None}),
            (None, "plugin:image|size", {"rid": "$icon"}, {"error": "resource $icon does not exist in this page"}),
            (None, "plugin:menu|items", {"rid": "$menu"}, {"error": "resource $menu does not exist in this page"}),
            ("again", "plugin:tray|new", {"options": {"id": "page tray"}}, {"ok": {"rid": RID, "id": "page tray"}}),
            (None, "plugin:resources|close", {"rid": "$again"}, {"ok": None}),
        ], names)
        pump(10, gone)


if __name__ == "__main__":
    base.HOST = HOST
    unittest.main()
