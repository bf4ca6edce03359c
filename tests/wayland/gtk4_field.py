#!/usr/bin/python3
# A GTK 4 text field as the paste tests paste into, speaking as gtk3_field.py does: one entry
# with the focus; "READY" once its window has the keyboard focus, then each change of its text as
# "TEXT <base64>", each on its own line. Its app id is gtk4_field. With --late-paste SECONDS it
# handles a paste that many seconds late, and only then fetches the clipboard, as a busy or still
# loading window does.
import argparse
import base64
import sys

import gi

gi.require_version("Gtk", "4.0")
from gi.repository import GLib, Gtk  # noqa: E402

options = argparse.ArgumentParser()
options.add_argument("--late-paste", type=float, default=0)
late_paste = options.parse_args().late_paste

GLib.set_prgname("gtk4_field")
Gtk.init()
loop = GLib.MainLoop()
window = Gtk.Window(title="GTK 4 field")
entry = Gtk.Entry()
window.set_child(entry)
# The entry's own text widget takes the keys, Ctrl+V among them.
text_widget = entry.get_delegate()


def say(line):
    sys.stdout.write(line + "\n")
    sys.stdout.flush()


def changed(field):
    say("TEXT " + base64.b64encode(field.get_text().encode()).decode())


def activated(window, _):
    if window.is_active() and not getattr(window, "announced", False):
        window.announced = True
        say("READY")


def paste_later(widget):
    widget.stop_emission_by_name("paste-clipboard")

    def read(clipboard, result):
        text = clipboard.read_text_finish(result)
        if text is not None:
            widget.emit("insert-at-cursor", text)

    def fetch():
        clipboard = widget.get_clipboard()
        clipboard.read_text_async(None, read)
        return False

    GLib.timeout_add(int(late_paste * 1000), fetch)


entry.connect("changed", changed)
window.connect("notify::is-active", activated)
if late_paste > 0:
    text_widget.connect("paste-clipboard", paste_later)
window.connect("close-request", lambda _: loop.quit() or False)
window.present()
entry.grab_focus()
loop.run()
