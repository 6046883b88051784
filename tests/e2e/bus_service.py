"""A service of the end-to-end tests on the case's session bus (Python with
Gio, from python3-gi): it owns its name and serves its bus from a thread of
its own, so that the application's calls are answered while the test
waits."""

import threading

from gi.repository import Gio, GLib

_TIMEOUT_MS = 5000


def connect(address):
    return Gio.DBusConnection.new_for_address_sync(
        address, Gio.DBusConnectionFlags.AUTHENTICATION_CLIENT | Gio.DBusConnectionFlags.MESSAGE_BUS_CONNECTION,
        None, None)


class BusService:
    """Owns `name` on the bus at `address` from start() until stop(). A
    service exports what it serves in _set_up(), before it takes its name."""

    def __init__(self, address, name, what):
        self._address = address
        self._name = name
        self._what = what
        self._context = GLib.MainContext()
        self._loop = GLib.MainLoop(self._context)
        self._ready = threading.Event()
        self._thread = None
        self.bus = None

    def start(self):
        self._thread = threading.Thread(target=self._serve, daemon=True)
        self._thread.start()
        if not self._ready.wait(10) or self.bus is None:
            raise AssertionError(f"{self._what} could not take its name")
        return self

    def _set_up(self):
        raise NotImplementedError

    def _serve(self):
        self._context.push_thread_default()
        try:
            self.bus = connect(self._address)
            self._set_up()
            reply = self.bus.call_sync("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                                       "RequestName", GLib.Variant("(su)", (self._name, 4)), None,
                                       Gio.DBusCallFlags.NONE, _TIMEOUT_MS, None)
            if reply.unpack()[0] != 1:
                self.bus = None
        finally:
            self._ready.set()
        if self.bus is not None:
            self._loop.run()
        self._context.pop_thread_default()

    def stop(self):
        """Leaves the bus, as a service that ends does."""
        if self.bus is not None:
            bus, self.bus = self.bus, None
            # Closed already when the bus itself has gone.
            if not bus.is_closed():
                bus.close_sync(None)
            self._context.invoke_full(GLib.PRIORITY_DEFAULT, self._loop.quit)
            self._thread.join(10)
