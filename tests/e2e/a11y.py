"""What the application's window shows, read as a screen reader reads it:
over an accessibility bus (AT-SPI) of the case's own, where GTK publishes
the application's widgets and WebKit the page in the window. The case
starts the bus and its registry itself; the application finds the bus in
AT_SPI_BUS_ADDRESS and connects to nothing else."""

import os

from gi.repository import Gio, GLib

from bus import escape
from bus_service import connect
from waiting import start_announcing

_CONFIG = os.path.join(os.path.dirname(os.path.abspath(__file__)), "a11y-bus.conf")
_REGISTRYD = "/usr/libexec/at-spi2-registryd"
_ACCESSIBLE = "org.a11y.atspi.Accessible"
_TIMEOUT_MS = 3000
# The elements of a page that carry its text.
TEXT_TAGS = ("h1", "p", "pre")


def start_a11y_bus(processes, workdir, socket_dir, display):
    """Starts the bus, listening in `socket_dir`, and its registry: the bus's
    address."""
    path = os.path.join(socket_dir, "a11y-bus")
    _, address = start_announcing(
        processes.start,
        ["dbus-daemon", "--nofork", f"--config-file={_CONFIG}", f"--address=unix:path={escape(path)}",
         "--print-address={fd}"],
        "the accessibility bus's address", name="a11y-bus", workdir=workdir,
        env={"PATH": os.environ["PATH"]})
    processes.start([_REGISTRYD], name="a11y-registry", workdir=workdir,
                    env={"PATH": os.environ["PATH"], "AT_SPI_BUS_ADDRESS": address, "DISPLAY": display})
    return address


class Reader:
    """Reads the accessible objects on the bus at `address`."""

    def __init__(self, address):
        self._bus = connect(address)

    def close(self):
        self._bus.close_sync(None)

    def _call(self, ref, interface, method, args=None):
        return self._bus.call_sync(ref[0], ref[1], interface, method, args, None, Gio.DBusCallFlags.NONE,
                                   _TIMEOUT_MS, None).unpack()

    def _children(self, ref):
        count = self._bus.call_sync(ref[0], ref[1], "org.freedesktop.DBus.Properties", "Get",
                                    GLib.Variant("(ss)", (_ACCESSIBLE, "ChildCount")), None,
                                    Gio.DBusCallFlags.NONE, _TIMEOUT_MS, None).unpack()[0]
        # One by one: a child that lives in another process (the page, in
        # WebKit's) is not listed by GetChildren.
        return [self._call(ref, _ACCESSIBLE, "GetChildAtIndex", GLib.Variant("(i)", (i,)))[0]
                for i in range(count)]

    def page_texts(self):
        """The text of each heading, paragraph and preformatted block of the
        pages the desktop's applications show, in order, as (tag, text);
        empty while there is none or the tree is changing."""
        found = []
        try:
            self._collect(("org.a11y.atspi.Registry", "/org/a11y/atspi/accessible/root"), found, 0)
        except GLib.Error:
            return []
        return found

    def _collect(self, ref, found, depth):
        if depth > 40:
            return
        tag = self._call(ref, _ACCESSIBLE, "GetAttributes")[0].get("tag")
        if tag in TEXT_TAGS:
            text = self._call(ref, "org.a11y.atspi.Text", "GetText", GLib.Variant("(ii)", (0, -1)))[0]
            found.append((tag, text))
            return
        for child in self._children(ref):
            self._collect(child, found, depth + 1)
