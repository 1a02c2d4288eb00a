"""The desktop shells as the tests ask them things: which window has the focus, what is
minimised or flagged, the launcher's activation tokens, the tray watcher, the work area."""

import json
import os
import subprocess
import threading
import time

import gi

gi.require_version("Gio", "2.0")
from gi.repository import Gio, GLib  # noqa: E402

APP_ID = "com.halvorine.desktop"
HERE = os.path.dirname(os.path.abspath(__file__))


def wait_until(predicate, seconds, step=0.05):
    deadline = time.monotonic() + seconds
    while True:
        value = predicate()
        if value or time.monotonic() > deadline:
            return value
        time.sleep(step)


class Desktop:
    name = ""
    token_variable = ""  # what the shell's launcher sets for the program it starts
    can_remove_tray = False  # whether the tests can take the tray away, as a desktop without one
    backend = "wayland"  # GTK's, for the other window

    def __init__(self, scratch):
        self.scratch = scratch
        self.bus = Gio.bus_get_sync(Gio.BusType.SESSION, None)
        self.other = None

    def bus_call(self, name, path, interface, method, signature, args, reply=None):
        params = GLib.Variant(signature, args) if signature else None
        result = self.bus.call_sync(name, path, interface, method, params,
                                    GLib.VariantType(reply) if reply else None, Gio.DBusCallFlags.NONE, 10000, None)
        return result.unpack() if result else None

    @staticmethod
    def glib_string(text):
        return GLib.Variant("s", text)

    def find_entry(self):
        # The launcher's entry for the app (run.sh puts it in place before the shell starts).
        self.entry = os.path.join(os.environ["HOME"], ".local", "share", "applications", APP_ID + ".desktop")
        assert os.path.exists(self.entry), "no desktop entry at " + self.entry

    def start_other_window(self):
        self.other = subprocess.Popen(["/usr/bin/python3", os.path.join(HERE, "other_window.py")],
                                      env=dict(os.environ, GDK_BACKEND=self.backend))
        self.other_id = wait_until(lambda: self.window_of(self.other.pid), 20)
        assert self.other_id, "the other window did not appear"

    def stop_other_window(self):
        if self.other:
            self.other.terminate()
            self.other.wait(timeout=10)

    def other_window(self):
        return self.other_id

    def host_triggers(self):
        """What the tray host itself does for a person's clicks, where the rig can click."""
        return []

    def tray_item(self):
        """(bus name, object path) of the app's item in the watcher, or None."""
        try:
            items = self.bus_call("org.kde.StatusNotifierWatcher", "/StatusNotifierWatcher",
                                  "org.freedesktop.DBus.Properties", "Get", "(ss)",
                                  ("org.kde.StatusNotifierWatcher", "RegisteredStatusNotifierItems"))[0]
        except GLib.Error:
            return None
        for item in items:
            # "NAME/PATH" (KDE's watcher) or "NAME@/PATH" (GNOME's AppIndicator extension)
            cut = item.find("@/") if "@/" in item else item.find("/")
            name, path = (item[:cut], item[cut:].lstrip("@")) if cut > 0 else (item, "/StatusNotifierItem")
            try:
                item_id = self.bus_call(name, path, "org.freedesktop.DBus.Properties", "Get", "(ss)",
                                        ("org.kde.StatusNotifierItem", "Id"))[0]
            except GLib.Error:
                continue
            if "main" in item_id:
                return name, path
        return None


class Gnome(Desktop):
    """GNOME Shell, asked through its Eval interface (unsafe mode, set by the test extension)."""
    name = "GNOME Shell 43, Wayland, AppIndicator extension"
    token_variable = "DESKTOP_STARTUP_ID"  # GNOME 43 sets only this one, on Wayland too

    def eval(self, js):
        ok, out = self.bus_call("org.gnome.Shell", "/org/gnome/Shell", "org.gnome.Shell", "Eval", "(s)", (js,))
        if not ok:
            raise RuntimeError("GNOME Shell could not evaluate %r: %s" % (js, out))
        return json.loads(out) if out else None

    @staticmethod
    def window_js(pid):
        return "global.get_window_actors().map(a => a.meta_window).find(w => w.get_pid() === %d)" % pid

    def window_of(self, pid):
        return pid if self.eval("!!(%s)" % self.window_js(pid)) else None

    def entry_of(self, pid):
        """The desktop entry the shell took the window's name and icon from."""
        return self.eval("(app => app ? app.get_id() : null)(imports.gi.Shell.WindowTracker.get_default()"
                         ".get_window_app(%s))" % self.window_js(pid))

    def is_focused(self, pid):
        return self.eval("global.display.focus_window !== null && global.display.focus_window.get_pid() === %d" % pid)

    def is_minimised(self, pid):
        return self.eval("(%s).minimized" % self.window_js(pid))

    def focus(self, pid):
        # Raised, then clicked into as a person does: the time of that click is what the shell's
        # focus-stealing prevention weighs later requests against.
        self.eval("(%s).activate(global.display.get_current_time_roundtrip())" % self.window_js(pid))
        x, y, w, h = self.frame(pid)
        self.click_at(x + w / 2, y + h / 2)

    def minimise(self, pid):
        self.eval("(%s).minimize()" % self.window_js(pid))

    def launch_token(self):
        # Stamped with the time of now, as a click on the launcher is; a token of time 0 is older
        # than anything the user did and mutter rightly refuses it.
        return self.eval("global.create_app_launch_context(global.display.get_current_time_roundtrip(), -1)"
                         ".get_startup_notify_id("
                         "imports.gi.Gio.DesktopAppInfo.new_from_filename(%s), [])" % json.dumps(self.entry))

    def flagged(self, pid):
        # The shell's answer to a window that asked for the focus and did not get it.
        texts = self.eval("Main.messageTray.getSources().flatMap(s => s.notifications)"
                          ".map(n => n.title + ': ' + n.bannerBodyText)")
        ready = [t for t in texts if "is ready" in t]
        flags = ["notification %s" % json.dumps(ready, ensure_ascii=False)] if ready else []
        if self.eval("(%s).demands_attention" % self.window_js(pid)):
            flags.append("demands attention")
        return ", ".join(flags)

    def reset_flags(self):
        self.eval("Main.messageTray.getSources().forEach(s => s.destroy())")

    def notifications(self):
        return self.eval("Main.messageTray.getSources().flatMap(s => s.notifications).map(n => n.title)")

    # A real pointer's clicks through a virtual input device: what the AppIndicator extension
    # does for them (its token, the menu's events) is then what it does for a person.
    POINTER = ("(function(what, a, b) { const C = imports.gi.Clutter, G = imports.gi.GLib;"
               " if (!global._halvorinePointer) global._halvorinePointer = C.get_default_backend()"
               ".get_default_seat().create_virtual_device(C.InputDeviceType.POINTER_DEVICE);"
               " const d = global._halvorinePointer, t = G.get_monotonic_time();"
               " if (what === 'move') d.notify_absolute_motion(t, a, b);"
               " else d.notify_button(t, a, what === 'press' ? C.ButtonState.PRESSED : C.ButtonState.RELEASED); })")
    TRAY_ICON = "Object.entries(Main.panel.statusArea).find(([k]) => k.startsWith('appindicator'))[1]"

    def click(self, actor_js, button=1):
        x, y = self.eval("(b => { const [x, y] = b.get_transformed_position(), [w, h] = b.get_transformed_size();"
                         " return [x + w / 2, y + h / 2]; })(%s)" % actor_js)
        self.click_at(x, y, button)

    def click_at(self, x, y, button=1):
        self.eval("%s('move', %f, %f)" % (self.POINTER, x, y))
        time.sleep(0.2)
        self.eval("%s('press', %d)" % (self.POINTER, button))
        time.sleep(0.1)
        self.eval("%s('release', %d)" % (self.POINTER, button))

    def choose_in_tray_menu(self, label):
        self.click(self.TRAY_ICON, 3)
        assert wait_until(lambda: self.eval("%s.menu.isOpen" % self.TRAY_ICON), 5), "the tray menu did not open"
        time.sleep(0.3)  # the menu slides in
        self.click("%s.menu._getMenuItems().find(i => i.label && i.label.text === %s)" %
                   (self.TRAY_ICON, json.dumps(label)))

    def host_triggers(self):
        return [("\"Show Window\" clicked in the tray menu", lambda d: d.choose_in_tray_menu("Show Window"))]

    def screenshot(self, path):
        self.bus_call("org.gnome.Shell.Screenshot", "/org/gnome/Shell/Screenshot", "org.gnome.Shell.Screenshot",
                      "Screenshot", "(bbs)", (False, False, path))

    can_remove_tray = True
    TRAY_EXTENSION = "ubuntu-appindicators@ubuntu.com"

    def remove_tray(self):
        self.bus_call("org.gnome.Shell", "/org/gnome/Shell", "org.gnome.Shell.Extensions", "DisableExtension", "(s)",
                      (self.TRAY_EXTENSION,))

    def restore_tray(self):
        self.bus_call("org.gnome.Shell", "/org/gnome/Shell", "org.gnome.Shell.Extensions", "EnableExtension", "(s)",
                      (self.TRAY_EXTENSION,))

    def frame(self, pid):
        return self.eval("(w => { const r = w.get_frame_rect(); return [r.x, r.y, r.width, r.height]; })(%s)"
                         % self.window_js(pid))

    def work_area(self):
        return self.eval("(r => [r.x, r.y, r.width, r.height])(global.workspace_manager.get_active_workspace()"
                         ".get_work_area_for_monitor(global.display.get_primary_monitor()))")


class Kde(Desktop):
    """KWin with plasmashell, asked through KWin scripts, whose print() lands in KWin's log."""
    name = "KDE Plasma 5.27, KWin on Wayland"
    token_variable = "XDG_ACTIVATION_TOKEN"  # what KDE's launchers set

    def __init__(self, scratch):
        super().__init__(scratch)
        self.log = os.path.join(os.environ["HALVORINE_SERVICES_DIR"], "kwin.log")
        self.scripts = 0

    def script(self, body):
        """Runs BODY (JavaScript whose value is the answer) inside KWin and returns its value."""
        self.scripts += 1
        name = "halvorine-query-%d" % self.scripts
        marker = "HALVORINE-ANSWER-%d " % self.scripts
        path = os.path.join(self.scratch, name + ".js")
        with open(path, "w") as f:
            f.write("print(%s + JSON.stringify((function() { %s })()));" % (json.dumps(marker), body))
        self.bus_call("org.kde.KWin", "/Scripting", "org.kde.kwin.Scripting", "loadScript", "(ss)", (path, name))
        self.bus_call("org.kde.KWin", "/Scripting", "org.kde.kwin.Scripting", "start", None, None)
        try:
            def answer():
                with open(self.log, errors="replace") as log:
                    for line in log:
                        if marker in line:
                            return line.split(marker, 1)[1].strip()
            out = wait_until(answer, 10, step=0.02)
            if out is None:
                raise RuntimeError("KWin did not answer %r" % body)
            return json.loads(out) if out != "undefined" else None
        finally:
            self.bus_call("org.kde.KWin", "/Scripting", "org.kde.kwin.Scripting", "unloadScript", "(s)", (name,))

    @staticmethod
    def client(pid):
        return "workspace.clientList().find(c => c.pid === %d)" % pid

    def window_of(self, pid):
        return pid if self.script("return !!%s;" % self.client(pid)) else None

    def entry_of(self, pid):
        """The desktop entry KWin took the window's icon from (its id, without .desktop)."""
        name = self.script("return %s.desktopFileName;" % self.client(pid))
        return name + ".desktop" if name else None

    def is_focused(self, pid):
        return self.script("return !!workspace.activeClient && workspace.activeClient.pid === %d;" % pid)

    def is_minimised(self, pid):
        return self.script("return %s.minimized;" % self.client(pid))

    def focus(self, pid):
        self.script("workspace.activeClient = %s;" % self.client(pid))

    def minimise(self, pid):
        self.script("%s.minimized = true;" % self.client(pid))

    def launch_token(self):
        # A trusted client's token (scripts/desktop-shells.sh), as Plasma's launcher and tray get.
        return subprocess.run([os.environ["HALVORINE_ACTIVATION_TOKEN"], APP_ID], check=True, capture_output=True,
                              text=True).stdout.strip()

    def flagged(self, pid):
        # KWin's answer to a refused activation: the task bar entry turns orange.
        return "demands attention" if self.script("return %s.demandsAttention;" % self.client(pid)) else ""

    def reset_flags(self):
        self.script("workspace.clientList().forEach(c => { c.demandsAttention = false; });")

    def frame(self, pid):
        return self.script("const g = %s.frameGeometry; return [g.x, g.y, g.width, g.height];" % self.client(pid))

    def screenshot(self, path):
        read_end, write_end = os.pipe()
        fds = Gio.UnixFDList.new()
        index = fds.append(write_end)
        os.close(write_end)
        data = []  # read while KWin writes: the image is larger than a pipe holds
        reader = threading.Thread(target=lambda: data.append(os.fdopen(read_end, "rb").read()))
        reader.start()
        reply, _ = self.bus.call_with_unix_fd_list_sync(
            "org.kde.KWin", "/org/kde/KWin/ScreenShot2", "org.kde.KWin.ScreenShot2", "CaptureActiveScreen",
            GLib.Variant("(a{sv}h)", ({}, index)), GLib.VariantType("(a{sv})"), Gio.DBusCallFlags.NONE, 10000, fds, None)
        del fds  # our copy of the write end: the reader sees the end once KWin closes its own
        reader.join(10)
        data = data[0]
        info = reply.unpack()[0]
        # QImage::Format_RGB32 / ARGB32: B, G, R, A bytes on a little-endian machine.
        width, height, stride = info["width"], info["height"], info["stride"]
        rgba = bytearray()
        for y in range(height):
            row = data[y * stride:y * stride + width * 4]
            for x in range(0, len(row), 4):
                rgba += bytes((row[x + 2], row[x + 1], row[x], 255))
        subprocess.run(["convert", "-size", "%dx%d" % (width, height), "-depth", "8", "rgba:-", path],
                       input=bytes(rgba), check=True)

    def work_area(self):
        return self.script("const a = workspace.clientArea(KWin.MaximizeArea, workspace.activeScreen, "
                           "workspace.currentDesktop); return [a.x, a.y, a.width, a.height];")


class GnomeX11(Gnome):
    name = "GNOME Shell 43, X11, AppIndicator extension"
    backend = "x11"


def for_name(name, scratch):
    return {"gnome": Gnome, "gnome-x11": GnomeX11, "kde": Kde}[name](scratch)
