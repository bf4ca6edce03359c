#!/usr/bin/python3
# A GTK 3 text field as the Wayland tests paste into: one entry with the focus; each change of
# its text is printed as "TEXT <base64>" on its own line. Its app id is gtk3_field.
import base64
import sys

import gi

gi.require_version("Gtk", "3.0")
from gi.repository import GLib, Gtk  # noqa: E402

GLib.set_prgname("gtk3_field")
window = Gtk.Window(title="GTK 3 field")
entry = Gtk.Entry()
window.add(entry)


def changed(field):
    sys.stdout.write("TEXT " + base64.b64encode(field.get_text().encode()).decode() + "\n")
    sys.stdout.flush()


entry.connect("changed", changed)
window.connect("destroy", Gtk.main_quit)
window.show_all()
entry.grab_focus()
Gtk.main()
