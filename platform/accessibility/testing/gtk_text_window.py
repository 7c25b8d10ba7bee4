#!/usr/bin/python3
"""A GTK window with one text entry, focused, for the tests that find other
programs' fields through AT-SPI as they meet GTK programs on a desktop.

    gtk_text_window.py --gtk 3|4 [--title TITLE] [--busy] [--labels N]

It reads commands on standard input: "text WORDS" puts WORDS in the entry,
"focus" takes the keyboard focus (also where no window manager gives it),
"quit" ends it. With --busy it changes a label's text and adds and removes a
child of its box every few milliseconds, as a busy program does, so that the
accessibility bus carries hundreds of its events a second. With --labels N the
box holds N labels before the entry, in a scrolled view, as a long page holds
its blocks before the field a user writes in.
"""

import argparse
import os
import sys

import gi

parser = argparse.ArgumentParser()
parser.add_argument("--gtk", choices=["3", "4"], required=True)
parser.add_argument("--title", default="Notes")
parser.add_argument("--busy", action="store_true")
parser.add_argument("--labels", type=int, default=0)
options = parser.parse_args()

gi.require_version("Gtk", options.gtk + ".0")
from gi.repository import GLib, Gtk  # noqa: E402

gtk4 = options.gtk == "4"
if gtk4:
    Gtk.init()
loop = GLib.MainLoop()

window = Gtk.Window(title=options.title)
window.set_default_size(420, 160)
box = Gtk.Box(orientation=Gtk.Orientation.VERTICAL, spacing=4)
for number in range(options.labels):
    line = Gtk.Label(label="Paragraph %d" % (number + 1))
    box.append(line) if gtk4 else box.pack_start(line, False, False, 0)
entry = Gtk.Entry()
label = Gtk.Label(label="0")
box.append(entry) if gtk4 else box.pack_start(entry, False, False, 0)
box.append(label) if gtk4 else box.pack_start(label, False, False, 0)
content = box
if options.labels > 0:
    # The window stays of a screen's size; the entry is at the end.
    window.set_default_size(420, 400)
    content = Gtk.ScrolledWindow()
    content.set_child(box) if gtk4 else content.add(box)
if gtk4:
    window.set_child(content)
    window.connect("close-request", lambda *_: loop.quit() or False)
    window.present()
else:
    window.add(content)
    window.connect("destroy", lambda *_: loop.quit())
    window.show_all()
entry.grab_focus()


def take_focus():
    window.present()
    if not gtk4 and window.get_window():
        # Where no window manager hands out the focus, GDK sets it itself.
        window.get_window().focus(0)
    return False


if not gtk4:
    window.connect("map-event", lambda *_: GLib.idle_add(take_focus) and False)

ticks = [0]
extra = []


def churn():
    ticks[0] += 1
    label.set_text(str(ticks[0]))
    if extra:
        box.remove(extra.pop())
    else:
        child = Gtk.Label(label="extra")
        box.append(child) if gtk4 else box.pack_start(child, False, False, 0)
        if not gtk4:
            child.show()
        extra.append(child)
    return True


if options.busy:
    GLib.timeout_add(2, churn)


def command(source, condition):
    line = sys.stdin.readline()
    if not line or line.strip() == "quit":
        loop.quit()
        return False
    line = line.rstrip("\n")
    if line == "focus":
        take_focus()
    elif line.startswith("text "):
        entry.set_text(line[len("text "):])
        entry.set_position(-1)
    return True


GLib.io_add_watch(sys.stdin.fileno(), GLib.IO_IN | GLib.IO_HUP, command)
print("shown", flush=True)
loop.run()
os._exit(0)
