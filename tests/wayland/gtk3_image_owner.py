#!/usr/bin/python3
# A GTK 3 program that copies an image, as an image viewer or a screenshot tool does: GTK offers
# it under every image type it can write (image/png, image/bmp, image/tiff, image/jpeg and their
# aliases), each made when a reader asks. The image is WIDTHxHEIGHT of noise (--size, default
# 1600x1000), the same at every run. On Wayland the window takes the focus first, since GTK sets
# the clipboard only with the focus. It prints "owned" once the clipboard is its own and stays
# until standard input ends.
import argparse
import os
import random
import sys

import gi

gi.require_version("Gdk", "3.0")
gi.require_version("GdkPixbuf", "2.0")
gi.require_version("Gtk", "3.0")
from gi.repository import Gdk, GdkPixbuf, GLib, Gtk  # noqa: E402

options = argparse.ArgumentParser()
options.add_argument("--size", default="1600x1000")
width, height = (int(part) for part in options.parse_args().size.split("x"))

generator = random.Random(73)
pixels = GLib.Bytes.new(generator.randbytes(width * height * 3))
image = GdkPixbuf.Pixbuf.new_from_bytes(pixels, GdkPixbuf.Colorspace.RGB, False, 8, width, height, width * 3)

GLib.set_prgname("gtk3_image_owner")
window = Gtk.Window(title="GTK 3 image owner")
window.set_default_size(200, 100)
clipboard = Gtk.Clipboard.get(Gdk.SELECTION_CLIPBOARD)


def copy(*_):
    if getattr(window, "copied", False):
        return False
    window.copied = True
    clipboard.set_image(image)
    sys.stdout.write("owned\n")
    sys.stdout.flush()
    return False


def quit_at_end_of_input(fd, condition):
    if condition & (GLib.IO_HUP | GLib.IO_ERR) or not os.read(fd, 256):
        Gtk.main_quit()
        return False
    return True


GLib.unix_fd_add_full(GLib.PRIORITY_DEFAULT, 0, GLib.IO_IN | GLib.IO_HUP | GLib.IO_ERR, quit_at_end_of_input)
window.connect("destroy", Gtk.main_quit)
window.connect("focus-in-event", copy)
window.show_all()
window.present()
# An X11 program may take the clipboard without the focus.
if os.environ.get("GDK_BACKEND") == "x11":
    GLib.idle_add(copy)
Gtk.main()
