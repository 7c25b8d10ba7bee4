#!/usr/bin/python3
"""A terminal window of VTE, the terminal widget of xfce4-terminal, GNOME
Terminal, Tilix and Terminator, for the tests that deliver dictations into
terminals as users meet them. As those programs do, it pastes the clipboard
at Ctrl+Shift+V (the widget itself binds no paste key). Its window's class is
one no list of terminals names, so that only its accessible role tells what
it is.

    vte_terminal_window.py COMMAND [ARGUMENT...]

It runs COMMAND in the terminal, prints "shown" once the window is shown,
and ends when COMMAND ends or its standard input does.
"""

import sys

import gi

gi.require_version("GLib", "2.0")
from gi.repository import GLib  # noqa: E402

# Before GTK starts, which names the window's class after the program.
GLib.set_prgname("velmora-vte-window")
gi.require_version("Gdk", "3.0")
gi.require_version("Gtk", "3.0")
gi.require_version("Vte", "2.91")
from gi.repository import Gdk, Gtk, Vte  # noqa: E402

window = Gtk.Window(title="Terminal")
window.set_default_size(640, 320)
terminal = Vte.Terminal()
window.add(terminal)
window.connect("destroy", lambda *_: Gtk.main_quit())


def key_pressed(widget, event):
    modifiers = event.state & Gtk.accelerator_get_default_mod_mask()
    if event.keyval in (Gdk.KEY_V, Gdk.KEY_v) and modifiers == Gdk.ModifierType.CONTROL_MASK | Gdk.ModifierType.SHIFT_MASK:
        terminal.paste_clipboard()
        return True
    return False


terminal.connect("key-press-event", key_pressed)
terminal.connect("child-exited", lambda *_: Gtk.main_quit())
terminal.spawn_async(Vte.PtyFlags.DEFAULT, None, sys.argv[1:], None, GLib.SpawnFlags.SEARCH_PATH, None, None, -1,
                     None, None, None)


def input_ended(source, condition):
    if not sys.stdin.readline():
        Gtk.main_quit()
        return False
    return True


GLib.io_add_watch(sys.stdin.fileno(), GLib.IO_IN | GLib.IO_HUP, input_ended)
window.show_all()
terminal.grab_focus()
print("shown", flush=True)
Gtk.main()
