"""A desktop notification service for the end-to-end tests: it owns
org.freedesktop.Notifications on the case's session bus and records each
Notify call (Python with Gio, from python3-gi). It serves its bus from a
thread of its own, so that calls are answered while the test waits."""

import threading

from gi.repository import Gio, GLib

import sni
from waiting import wait_for

NAME = "org.freedesktop.Notifications"

_XML = """<node>
  <interface name="org.freedesktop.Notifications">
    <method name="Notify">
      <arg type="s" direction="in"/><arg type="u" direction="in"/><arg type="s" direction="in"/>
      <arg type="s" direction="in"/><arg type="s" direction="in"/><arg type="as" direction="in"/>
      <arg type="a{sv}" direction="in"/><arg type="i" direction="in"/><arg type="u" direction="out"/>
    </method>
    <method name="GetCapabilities"><arg type="as" direction="out"/></method>
    <method name="GetServerInformation">
      <arg type="s" direction="out"/><arg type="s" direction="out"/>
      <arg type="s" direction="out"/><arg type="s" direction="out"/>
    </method>
  </interface>
</node>"""


class Notifications:
    """The service on the bus at `address`, from start() until stop()."""

    def __init__(self, address):
        self._address = address
        self._lock = threading.Lock()
        self._calls = []  # (app_name, replaces_id, icon, summary, body, actions, hints, timeout)
        self._context = GLib.MainContext()
        self._loop = GLib.MainLoop(self._context)
        self._ready = threading.Event()
        self._thread = None
        self.bus = None

    def start(self):
        self._thread = threading.Thread(target=self._serve, daemon=True)
        self._thread.start()
        if not self._ready.wait(10) or self.bus is None:
            raise AssertionError("the notification service could not take its name")
        return self

    def _serve(self):
        self._context.push_thread_default()
        try:
            self.bus = sni.connect(self._address)
            info = Gio.DBusNodeInfo.new_for_xml(_XML).interfaces[0]
            self.bus.register_object("/org/freedesktop/Notifications", info, self._on_call, None, None)
            reply = self.bus.call_sync("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                                       "RequestName", GLib.Variant("(su)", (NAME, 4)), None,
                                       Gio.DBusCallFlags.NONE, 5000, None)
            if reply.unpack()[0] != 1:
                self.bus = None
        finally:
            self._ready.set()
        if self.bus is not None:
            self._loop.run()
        self._context.pop_thread_default()

    def _on_call(self, bus, sender, path, interface, method, parameters, invocation):
        if method == "Notify":
            with self._lock:
                self._calls.append(parameters.unpack())
                number = len(self._calls)
            invocation.return_value(GLib.Variant("(u)", (number,)))
        elif method == "GetCapabilities":
            invocation.return_value(GLib.Variant("(as)", (["body"],)))
        else:
            invocation.return_value(GLib.Variant("(ssss)", ("recorder", "tests", "1", "1.2")))

    def stop(self):
        if self.bus is not None:
            bus, self.bus = self.bus, None
            bus.close_sync(None)
            self._context.invoke_full(GLib.PRIORITY_DEFAULT, self._loop.quit)
            self._thread.join(10)

    def calls(self):
        with self._lock:
            return list(self._calls)

    def wait_for_calls(self, count=1):
        return wait_for(lambda: len(self.calls()) >= count and self.calls(), f"{count} notification(s)")
