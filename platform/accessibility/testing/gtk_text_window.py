#!/usr/bin/python3
"""A GTK window with one text entry, focused, for the tests that find other
programs' fields through AT-SPI as they meet GTK programs on a desktop.

    gtk_text_window.py --gtk 3|4 [--title TITLE] [--busy] [--labels N] [--entries N] [--stack]

It reads commands on standard input: "text WORDS" puts WORDS in the focused
entry, "focus" takes the keyboard focus (also where no window manager gives
it), "entry N" moves it to the Nth entry (from 1), "editable 0|1" makes the
focused entry read-only or editable again, "quit" ends it. With --busy it
changes a label's text and adds and removes a child of its box every few
milliseconds, as a busy program does, so that the accessibility bus carries
hundreds of its events a second. With --labels N the entries come after N
labels in the same box, as a field below a long page does. With --stack
they are in the shown page of a stack of two, as a tabbed editor holds its
documents.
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
parser.add_argument("--entries", type=int, default=1)
parser.add_argument("--stack", action="store_true")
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


def add(widget):
    box.append(widget) if gtk4 else box.pack_start(widget, False, False, 0)


for line in range(options.labels):
    add(Gtk.Label(label="line %d" % line))
entries = [Gtk.Entry() for _ in range(max(1, options.entries))]
entry = entries[0]
label = Gtk.Label(label="0")
for each in entries:
    add(each)
add(label)
if options.labels:
    # A long page scrolls: the window stays of a screen's size.
    scrolled = Gtk.ScrolledWindow()
    scrolled.set_size_request(400, 300)
    scrolled.set_child(box) if gtk4 else scrolled.add(box)
    box = scrolled
if options.stack:
    stack = Gtk.Stack()
    stack.add_named(Gtk.Label(label="another page"), "other")
    stack.add_named(box, "entries")
    box = stack
if gtk4:
    window.set_child(box)
    window.connect("close-request", lambda *_: loop.quit() or False)
    window.present()
else:
    window.add(box)
    window.connect("destroy", lambda *_: loop.quit())
    window.show_all()
if options.stack:
    # GTK 3 shows only a page that is itself shown.
    stack.set_visible_child_name("entries")
entry.grab_focus()


def take_focus():
    window.present()
    if not gtk4 and window.get_window():
        # Where no window manager hands out the focus, GDK sets it itself.
        window.get_window().focus(0)
    return False


if not gtk4:
    window.connect("map-event", lambda *_: GLib.idle_add(take_focus) and False)

focused = [entry]
ticks = [0]
extra = []


def churn():
    ticks[0] += 1
    label.set_text(str(ticks[0]))
    if extra:
        entry.get_parent().remove(extra.pop())
    else:
        child = Gtk.Label(label="extra")
        entry.get_parent().append(child) if gtk4 else entry.get_parent().pack_start(child, False, False, 0)
        if not gtk4:
            child.show()
        extra.append(child)
    return True


if options.busy:
    GLib.timeout_add(2, churn)


pending = [b""]


def run(line):
    if line == "quit":
        loop.quit()
    elif line == "focus":
        take_focus()
    elif line.startswith("entry "):
        focused[0] = entries[int(line[len("entry "):]) - 1]
        focused[0].grab_focus()
    elif line.startswith("editable "):
        focused[0].set_editable(line[len("editable "):] == "1")
    elif line.startswith("text "):
        focused[0].set_text(line[len("text "):])
        focused[0].set_position(-1)


def command(source, condition):
    # Every command that came, however many one read brings.
    chunk = os.read(sys.stdin.fileno(), 65536)
    if not chunk:
        loop.quit()
        return False
    pending[0] += chunk
    *lines, pending[0] = pending[0].split(b"\n")
    for line in lines:
        run(line.decode())
    return True


GLib.io_add_watch(sys.stdin.fileno(), GLib.IO_IN | GLib.IO_HUP, command)
print("shown", flush=True)
loop.run()
os._exit(0)
