# SPDX-License-Identifier: GPL-3.0-or-later
"""A small window at the screen's top left that drags the files named by
its arguments, as a file manager does: a list of file:// URIs. Prints
"ready" once shown and "ended" after each drag."""

import sys

import gi

gi.require_version("Gtk", "3.0")
gi.require_version("Gdk", "3.0")
from gi.repository import Gdk, GLib, Gtk  # noqa: E402

uris = [GLib.filename_to_uri(p, None) for p in sys.argv[1:]]

window = Gtk.Window(title="zb drag source")
window.set_default_size(120, 100)
window.move(0, 0)
source = Gtk.EventBox()
source.add(Gtk.Label(label="files"))
window.add(source)
source.drag_source_set(Gdk.ModifierType.BUTTON1_MASK, [], Gdk.DragAction.COPY)
source.drag_source_add_uri_targets()
source.connect("drag-data-get", lambda _w, _c, data, _i, _t: data.set_uris(uris))
source.connect("drag-end", lambda *_: print("ended", flush=True))
window.connect("map-event", lambda *_: print("ready", flush=True))
window.connect("destroy", Gtk.main_quit)
window.show_all()
Gtk.main()
