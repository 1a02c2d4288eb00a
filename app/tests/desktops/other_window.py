#!/usr/bin/python3
"""A plain window of another application, to stand in front of the app: the window a person
was working in."""
import gi

gi.require_version("Gtk", "3.0")
from gi.repository import GLib, Gtk  # noqa: E402

GLib.set_prgname("halvorine.test.other")
window = Gtk.Window(title="Another application")
window.set_default_size(400, 300)
window.connect("destroy", Gtk.main_quit)
window.show_all()
Gtk.main()
