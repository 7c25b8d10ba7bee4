#!/usr/bin/python3
"""An application that shows a small tree of its own on the accessibility
bus, speaking AT-SPI's D-Bus interfaces itself, for the shapes of tree that
the toolkits at hand do not make but programs on a desktop do:

    accessible_application.py --shape SHAPE [--text-bytes N]

  editable-by-state  a window with one focused entry, editable by its state,
                     with the text interface and no editing one, as
                     Chromium's fields are (its text "hello", or N bytes)
  menu-bar           a window whose menu bar is reported focused, beside a
                     multi-line editable text ("notes"), as KDE's programs
                     report it
  web-page           a browser's window with its own search: its address bar
                     ("address") and, in the page before it, a field
                     ("page"), both marked focused
  many-children      a window whose panel claims 2^31 - 1 children, each
                     the same label, of a toolkit that does not list an
                     element's children in one answer
  unanswering        a window that never answers the question for its
                     windows' list
  stops-in-walk      a window that answers for itself and its children's
                     list, and then never for the states of what is in it,
                     as a program that hangs while it is looked through

It says "shown" on standard error once it is on the bus, "asked METHOD" for
each question it leaves unanswered, and ends when its standard input closes.
"""

import argparse
import sys

import dbus
import dbus.service
from dbus.mainloop.glib import DBusGMainLoop
from gi.repository import GLib

ROLE = {"frame": 23, "application": 75, "entry": 79, "label": 29, "menu bar": 34, "menu": 33,
        "document web": 95, "panel": 39, "text": 61, "tool bar": 63}
STATE = {"active": 1, "editable": 7, "enabled": 8, "focusable": 11, "focused": 12, "multi line": 17,
         "sensitive": 24, "showing": 25, "single line": 26, "visible": 30}
ACCESSIBLE = "org.a11y.atspi.Accessible"
ROOT = "/org/a11y/atspi/accessible/root"

parser = argparse.ArgumentParser()
parser.add_argument("--shape", required=True,
                    choices=["editable-by-state", "menu-bar", "web-page", "many-children", "unanswering",
                             "stops-in-walk"])
parser.add_argument("--text-bytes", type=int, default=0)
options = parser.parse_args()

DBusGMainLoop(set_as_default=True)
session = dbus.SessionBus()
address = session.get_object("org.a11y.Bus", "/org/a11y/bus").GetAddress(dbus_interface="org.a11y.Bus")
bus = dbus.bus.BusConnection(str(address))
name = bus.get_unique_name()


class Node:
    def __init__(self, role, states=(), text=None, label="", claimed=None, children=()):
        self.role = ROLE[role]
        self.states = set(STATE[state] for state in states)
        self.text = text
        self.label = label
        self.claimed = claimed
        self.children = list(children)
        self.parent = None
        self.path = None
        for child in self.children:
            child.parent = self

    def child(self, index):
        if self.claimed is not None:
            return self.children[0] if 0 <= index < self.claimed else None
        return self.children[index] if 0 <= index < len(self.children) else None

    def count(self):
        return self.claimed if self.claimed is not None else len(self.children)


SHOWN = ("showing", "visible", "enabled", "sensitive")


def field(text, more=()):
    return Node("entry", SHOWN + ("editable", "focusable", "single line") + tuple(more), text=text)


if options.shape == "editable-by-state":
    text = "x" * options.text_bytes if options.text_bytes else "hello"
    window = Node("frame", SHOWN + ("active",), children=[Node("panel", SHOWN, children=[field(text, ["focused"])])])
elif options.shape == "menu-bar":
    notes = Node("text", SHOWN + ("editable", "focusable", "multi line"), text="notes")
    window = Node("frame", SHOWN + ("active",), children=[
        Node("menu bar", SHOWN + ("focused",), children=[Node("menu", SHOWN, label="File")]), notes])
elif options.shape == "web-page":
    page = Node("document web", SHOWN + ("focusable",), children=[field("page", ["focused"])])
    bar = Node("tool bar", SHOWN, children=[field("address", ["focused"])])
    window = Node("frame", SHOWN + ("active",), children=[page, bar])
elif options.shape == "many-children":
    window = Node("frame", SHOWN + ("active",), children=[
        Node("panel", SHOWN, claimed=2**31 - 1, children=[Node("label", SHOWN, label="many")])])
else:
    window = Node("frame", SHOWN + ("active",), children=[field("unseen", ["focused"])])

root = Node("application", children=[window])
nodes = {}


def number(node, path):
    node.path = path
    nodes[path] = node
    for index, child in enumerate(node.children):
        number(child, "/org/a11y/atspi/accessible/%s_%d" % (path.rsplit("/", 1)[1], index))


number(root, ROOT)


def reference(node):
    if node is None:
        return (name, dbus.ObjectPath("/org/a11y/atspi/null"))
    return (name, dbus.ObjectPath(node.path))


def states_of(node):
    words = [0, 0]
    for state in node.states:
        words[state // 32] |= 1 << (state % 32)
    return dbus.Array([dbus.UInt32(word) for word in words], signature="u")


def interfaces_of(node):
    found = [ACCESSIBLE, "org.a11y.atspi.Component"]
    if node is root:
        found.append("org.a11y.atspi.Application")
    if node.text is not None:
        found.append("org.a11y.atspi.Text")
    if options.shape == "web-page" and node is window:
        found.append("org.a11y.atspi.Collection")
    return found


def in_reading_order(node):
    for child in node.children:
        yield child
        yield from in_reading_order(child)


class Objects(dbus.service.FallbackObject):
    """Every object of the tree, answered by its path."""

    def node(self, path):
        return nodes[path]

    @dbus.service.method(ACCESSIBLE, out_signature="a(so)", async_callbacks=("reply", "error"),
                         rel_path_keyword="path")
    def GetChildren(self, path, reply, error):
        if options.shape == "unanswering":
            # Left unanswered: the asker waits its own timeout.
            print("asked GetChildren", file=sys.stderr, flush=True)
            return
        if options.shape == "many-children":
            # As a toolkit without the call: its children are asked one by one.
            error(dbus.exceptions.DBusException("no such method", name="org.freedesktop.DBus.Error.UnknownMethod"))
            return
        reply([reference(child) for child in self.node(full(path)).children])

    @dbus.service.method(ACCESSIBLE, in_signature="i", out_signature="(so)", rel_path_keyword="path")
    def GetChildAtIndex(self, index, path):
        return reference(self.node(full(path)).child(index))

    @dbus.service.method(ACCESSIBLE, out_signature="i", rel_path_keyword="path")
    def GetIndexInParent(self, path):
        node = self.node(full(path))
        return node.parent.children.index(node) if node.parent else -1

    @dbus.service.method(ACCESSIBLE, out_signature="a(ua(so))")
    def GetRelationSet(self):
        return dbus.Array([], signature="(ua(so))")

    @dbus.service.method(ACCESSIBLE, out_signature="u", rel_path_keyword="path")
    def GetRole(self, path):
        return dbus.UInt32(self.node(full(path)).role)

    @dbus.service.method(ACCESSIBLE, out_signature="s", rel_path_keyword="path")
    def GetRoleName(self, path):
        return [key for key, value in ROLE.items() if value == self.node(full(path)).role][0]

    @dbus.service.method(ACCESSIBLE, out_signature="s", rel_path_keyword="path")
    def GetLocalizedRoleName(self, path):
        return self.GetRoleName(path)

    @dbus.service.method(ACCESSIBLE, out_signature="au", async_callbacks=("reply", "error"),
                         rel_path_keyword="path")
    def GetState(self, path, reply, error):
        node = self.node(full(path))
        if options.shape == "stops-in-walk" and node not in (root, window):
            print("asked GetState", file=sys.stderr, flush=True)
            return
        reply(states_of(node))

    @dbus.service.method(ACCESSIBLE, out_signature="a{ss}")
    def GetAttributes(self):
        return dbus.Dictionary({}, signature="ss")

    @dbus.service.method(ACCESSIBLE, out_signature="(so)")
    def GetApplication(self):
        return reference(root)

    @dbus.service.method(ACCESSIBLE, out_signature="as", rel_path_keyword="path")
    def GetInterfaces(self, path):
        return dbus.Array(interfaces_of(self.node(full(path))), signature="s")

    @dbus.service.method("org.a11y.atspi.Application", in_signature="u", out_signature="s")
    def GetLocale(self, kind):
        return "C"

    @dbus.service.method("org.a11y.atspi.Text", in_signature="ii", out_signature="s", rel_path_keyword="path")
    def GetText(self, start, end, path):
        text = self.node(full(path)).text or ""
        return text[start:] if end < 0 else text[start:end]

    @dbus.service.method("org.a11y.atspi.Text", out_signature="i")
    def GetNSelections(self):
        return 0

    @dbus.service.method("org.a11y.atspi.Text", in_signature="i", out_signature="ii")
    def GetSelection(self, index):
        return (0, 0)

    @dbus.service.method("org.a11y.atspi.Collection", in_signature="(aiia{ss}iaiiasib)uib", out_signature="a(so)",
                         rel_path_keyword="path")
    def GetMatches(self, rule, sort, count, traverse, path):
        wanted = [int(word) & 0xFFFFFFFF for word in rule[0]]
        found = []
        for node in in_reading_order(self.node(full(path))):
            words = [int(word) for word in states_of(node)]
            if all(words[index] & wanted[index] == wanted[index] for index in range(len(wanted))):
                found.append(reference(node))
        return found[:count] if count > 0 else found

    @dbus.service.method(dbus.PROPERTIES_IFACE, in_signature="ss", out_signature="v", rel_path_keyword="path")
    def Get(self, interface, property, path):
        return self.GetAll(interface, path)[property]

    @dbus.service.method(dbus.PROPERTIES_IFACE, in_signature="s", out_signature="a{sv}", rel_path_keyword="path")
    def GetAll(self, interface, path):
        node = self.node(full(path))
        if interface == "org.a11y.atspi.Application":
            return {"ToolkitName": "accessible_application", "Version": "1", "AtspiVersion": "2.1",
                    "Id": dbus.Int32(1)}
        if interface == "org.a11y.atspi.Text":
            text = node.text or ""
            return {"CharacterCount": dbus.Int32(len(text)), "CaretOffset": dbus.Int32(len(text))}
        parent = node.parent
        return {"Name": "accessible_application" if node is root else node.label, "Description": "",
                "Parent": reference(parent) if parent else ("org.a11y.atspi.Registry", dbus.ObjectPath(ROOT)),
                "ChildCount": dbus.Int32(node.count()), "Locale": "C", "AccessibleId": ""}

    @dbus.service.method("org.a11y.atspi.Cache", out_signature="a((so)(so)(so)iiassusau)")
    def GetItems(self):
        return dbus.Array([], signature="((so)(so)(so)iiassusau)")


def full(path):
    return "/org/a11y/atspi" + path


objects = Objects(bus, "/org/a11y/atspi")
registry = bus.get_object("org.a11y.atspi.Registry", ROOT)
registry.Embed((name, dbus.ObjectPath(ROOT)), dbus_interface="org.a11y.atspi.Socket")

loop = GLib.MainLoop()
GLib.io_add_watch(sys.stdin.fileno(), GLib.IO_IN | GLib.IO_HUP, lambda *_: loop.quit() or False)
print("shown", file=sys.stderr, flush=True)
loop.run()
