#!/usr/bin/python3
# A GTK 3 text field as the paste tests paste into: one entry with the focus; "READY" once it has
# the focus, then each change of its text as "TEXT <base64>", each on its own line. Its app id is
# gtk3_field. With --late-paste SECONDS it handles a paste that many seconds late, and only then
# fetches the clipboard, as a busy or still loading window does.
import argparse
import base64
import sys

import gi

gi.require_version("Gdk", "3.0")
gi.require_version("Gtk", "3.0")
from gi.repository import Gdk, GLib, Gtk  # noqa: E402

options = argparse.ArgumentParser()
options.add_argument("--late-paste", type=float, default=0)
late_paste = options.parse_args().late_paste

GLib.set_prgname("gtk3_field")
window = Gtk.Window(title="GTK 3 field")
entry = Gtk.Entry()
window.add(entry)


def say(line):
    sys.stdout.write(line + "\n")
    sys.stdout.flush()


def changed(field):
    say("TEXT " + base64.b64encode(field.get_text().encode()).decode())


def focused(field, event):
    if not getattr(field, "announced", False):
        field.announced = True
        say("READY")
    return False


def paste_later(field):
    field.stop_emission_by_name("paste-clipboard")

    def fetch():
        clipboard = Gtk.Clipboard.get(Gdk.SELECTION_CLIPBOARD)
        clipboard.request_text(lambda _, text: text is not None and field.emit("insert-at-cursor", text))
        return False

    GLib.timeout_add(int(late_paste * 1000), fetch)


entry.connect("changed", changed)
entry.connect("focus-in-event", focused)
if late_paste > 0:
    entry.connect("paste-clipboard", paste_later)
window.connect("destroy", Gtk.main_quit)
window.show_all()
window.present()
entry.grab_focus()
Gtk.main()
