"""What the tray tests share: a private session bus, this process's main loop, and a tray
host's side of StatusNotifierItem (the watcher, reading an item and its dbusmenu)."""

import os
import subprocess
import time

from gi.repository import Gio, GLib

ITEM_IFACE = "org.kde.StatusNotifierItem"
MENU_IFACE = "com.canonical.dbusmenu"

WATCHER_XML = """<node><interface name="org.kde.StatusNotifierWatcher">
  <method name="RegisterStatusNotifierItem"><arg name="service" type="s" direction="in"/></method>
  <method name="RegisterStatusNotifierHost"><arg name="service" type="s" direction="in"/></method>
  <property name="RegisteredStatusNotifierItems" type="as" access="read"/>
  <property name="IsStatusNotifierHostRegistered" type="b" access="read"/>
  <property name="ProtocolVersion" type="i" access="read"/>
  <signal name="StatusNotifierItemRegistered"><arg type="s"/></signal>
</interface></node>"""


def start_x(screen="1600x1000x24"):
    """A private Xvfb: (its process, its display name)."""
    read_end, write_end = os.pipe()
    xvfb = subprocess.Popen(["Xvfb", "-displayfd", str(write_end), "-screen", "0", screen, "-nolisten", "tcp"],
                            pass_fds=(write_end,), stderr=subprocess.DEVNULL)
    os.close(write_end)
    with os.fdopen(read_end) as numbers:
        return xvfb, ":" + numbers.readline().strip()


def start_bus():
    """A private dbus-daemon: (its process, its address). Terminate and wait for it when done."""
    daemon = subprocess.Popen(["dbus-daemon", "--session", "--nofork", "--nopidfile", "--print-address=1"],
                              stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
    address = daemon.stdout.readline().strip()
    daemon.stdout.close()
    return daemon, address


def pump(timeout, done):
    """Runs this process's main context until done() is true; fails after timeout seconds."""
    ctx = GLib.MainContext.default()
    end = time.monotonic() + timeout
    while time.monotonic() < end:
        while ctx.iteration(False):
            pass
        result = done()
        if result:
            return result
        time.sleep(0.01)
    raise AssertionError("timed out waiting for " + (done.__doc__ or "a condition"))


def connect(address):
    return Gio.DBusConnection.new_for_address_sync(
        address,
        Gio.DBusConnectionFlags.AUTHENTICATION_CLIENT | Gio.DBusConnectionFlags.MESSAGE_BUS_CONNECTION,
        None, None)


class Service:
    """An object exported under a well-known name on a connection of its own, so stopping it
    looks to the bus like its process ending."""

    def __init__(self, address, name, path, xml, on_call):
        self.conn = connect(address)
        info = Gio.DBusNodeInfo.new_for_xml(xml).interfaces[0]
        self.interface = info.name
        self.path = path
        self.conn.register_object(path, info, on_call, None, None)
        reply = self.conn.call_sync("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                                    "RequestName", GLib.Variant("(su)", (name, 4)), None,
                                    Gio.DBusCallFlags.NONE, -1, None)
        assert reply.unpack()[0] == 1, "could not own " + name

    def emit(self, signal, params):
        self.conn.emit_signal(None, self.path, self.interface, signal, params)
        self.conn.flush_sync(None)

    def stop(self):
        if not self.conn.is_closed():
            self.conn.close_sync(None)


class Watcher(Service):
    """org.kde.StatusNotifierWatcher, recording each registration as (sender, service)."""

    def __init__(self, address):
        self.items = []
        super().__init__(address, "org.kde.StatusNotifierWatcher", "/StatusNotifierWatcher", WATCHER_XML, self.call)

    def call(self, conn, sender, path, iface, method, params, invocation):
        if method == "RegisterStatusNotifierItem":
            self.items.append((sender, params.unpack()[0]))
        invocation.return_value(None)

    def wait_registered(self, count=1):
        def registered():
            """the item's registration with the watcher"""
            return len(self.items) >= count
        pump(5, registered)
        return self.items[count - 1]


class HostView:
    """A tray host's reads and clicks on one item, over a connection of its own; it records
    the signals it sees as (interface, member)."""

    def __init__(self, address, item_path):
        self.bus = connect(address)
        self.item_path = item_path
        self.menu_path = None
        self.signals = []
        self.bus.signal_subscribe(None, None, None, None, None, Gio.DBusSignalFlags.NONE,
                                  lambda c, s, p, i, m, a: self.signals.append((i, m)))

    def close(self):
        self.bus.close_sync(None)

    def call(self, dest, path, iface, method, params=None, reply=None):
        return self.bus.call_sync(dest, path, iface, method, params, reply, Gio.DBusCallFlags.NONE, 5000,
                                  None).unpack()

    def props(self, owner):
        return self.call(owner, self.item_path, "org.freedesktop.DBus.Properties", "GetAll",
                         GLib.Variant("(s)", (ITEM_IFACE,)))[0]

    def pixmap(self, owner):
        return [(w, h, bytes(data)) for w, h, data in self.props(owner)["IconPixmap"]]

    def click(self, owner, method):
        self.call(owner, self.item_path, ITEM_IFACE, method, GLib.Variant("(ii)", (10, 10)))

    def menu(self, owner):
        """The menu's top-level entries as (id, properties)."""
        menu_path = self.props(owner)["Menu"]
        _, (_, _, children) = self.call(owner, menu_path, MENU_IFACE, "GetLayout",
                                        GLib.Variant("(iias)", (0, -1, [])))
        return [(child[0], child[1]) for child in children]

    def labels(self, owner):
        return [props.get("label") for _, props in self.menu(owner)]

    def click_menu(self, owner, label):
        item = next(i for i, props in self.menu(owner) if props.get("label") == label)
        self.call(owner, self.props(owner)["Menu"], MENU_IFACE, "Event",
                  GLib.Variant("(isvu)", (item, "clicked", GLib.Variant("s", ""), 0)))

    def wait_signal(self, iface, *members):
        def seen():
            """a signal"""
            return any(s in self.signals for s in [(iface, m) for m in members])
        pump(5, seen)
