"""A desktop notification service for the end-to-end tests: it owns
org.freedesktop.Notifications on the case's session bus, records each
Notify call and, as a click on a notification would, emits ActionInvoked."""

import threading

from gi.repository import Gio, GLib

from bus_service import BusService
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
    <signal name="ActionInvoked"><arg type="u"/><arg type="s"/></signal>
    <signal name="NotificationClosed"><arg type="u"/><arg type="u"/></signal>
  </interface>
</node>"""


class Notifications(BusService):
    """The service on the bus at `address`, from start() until stop(); with
    `actions`, it lists the capability "actions". Its ids start at
    `first_id`."""

    def __init__(self, address, actions=False, first_id=1):
        super().__init__(address, NAME, "the notification service")
        self._lock = threading.Lock()
        self._calls = []  # (app_name, replaces_id, icon, summary, body, actions, hints, timeout)
        self._capabilities = ["body", "actions"] if actions else ["body"]
        self._first_id = first_id
        self.capability_questions = 0

    def _set_up(self):
        info = Gio.DBusNodeInfo.new_for_xml(_XML).interfaces[0]
        self.bus.register_object("/org/freedesktop/Notifications", info, self._on_call, None, None)

    def _on_call(self, bus, sender, path, interface, method, parameters, invocation):
        if method == "Notify":
            with self._lock:
                self._calls.append(parameters.unpack())
                number = self._first_id + len(self._calls) - 1
            invocation.return_value(GLib.Variant("(u)", (number,)))
        elif method == "GetCapabilities":
            with self._lock:
                self.capability_questions += 1
            invocation.return_value(GLib.Variant("(as)", (self._capabilities,)))
        else:
            invocation.return_value(GLib.Variant("(ssss)", ("recorder", "tests", "1", "1.2")))

    def calls(self):
        with self._lock:
            return list(self._calls)

    def wait_for_calls(self, count=1):
        return wait_for(lambda: len(self.calls()) >= count and self.calls(), f"{count} notification(s)")

    def id_of(self, index):
        """The id its reply gave the notification of that index."""
        return self._first_id + index

    def invoke(self, notification_id, action="default", bus=None):
        """Emits ActionInvoked for the id, as a click does, from this
        service's own connection or from `bus`."""
        (bus or self.bus).emit_signal(None, "/org/freedesktop/Notifications", NAME, "ActionInvoked",
                                      GLib.Variant("(us)", (notification_id, action)))
        (bus or self.bus).flush_sync(None)
