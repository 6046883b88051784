"""The panel's side of the StatusNotifierItem protocol, for the end-to-end
tests: a StatusNotifierWatcher that is its own host, on the case's session
bus, and the calls a host makes of an item and its com.canonical.dbusmenu
menu (Python with Gio, from python3-gi).

The watcher serves its bus from a thread of its own, so that the
application's calls are answered while the test waits; the test's own calls
are synchronous."""

import threading

from gi.repository import Gio, GLib

from bus_service import BusService, connect
from waiting import wait_for

WATCHER = "org.kde.StatusNotifierWatcher"
ITEM = "org.kde.StatusNotifierItem"
MENU = "com.canonical.dbusmenu"
_TIMEOUT_MS = 5000

_WATCHER_XML = """<node>
  <interface name="org.kde.StatusNotifierWatcher">
    <method name="RegisterStatusNotifierItem"><arg name="service" type="s" direction="in"/></method>
    <method name="RegisterStatusNotifierHost"><arg name="service" type="s" direction="in"/></method>
    <property name="RegisteredStatusNotifierItems" type="as" access="read"/>
    <property name="IsStatusNotifierHostRegistered" type="b" access="read"/>
    <property name="ProtocolVersion" type="i" access="read"/>
  </interface>
</node>"""


class Watcher(BusService):
    """A StatusNotifierWatcher and host on the bus at `address`, from start()
    until stop().

    As some watchers do, it can take its name before it exports its object,
    answering UnknownObject meanwhile: it exports it `export_after` seconds
    after the first call it so refuses, however late that call comes; and with
    `answering` false it leaves registrations unanswered until answer()."""

    def __init__(self, address, export_after=0, answering=True):
        super().__init__(address, WATCHER, "the watcher")
        self._export_after = export_after
        self._answering = answering
        self._held = []  # the invocations of registrations not answered yet
        self._exported = threading.Event()
        self.refused = 0  # the calls answered UnknownObject
        self._lock = threading.Lock()
        self._registrations = []  # (sender, service) in their order
        self._signals = []  # (sender, path, interface, name, arguments)

    def _set_up(self):
        if self._export_after:
            self.bus.add_filter(self._refuse_until_exported)
        else:
            self._export()
        self.bus.signal_subscribe(None, MENU, None, None, None, Gio.DBusSignalFlags.NONE, self._on_signal)

    def _export(self):
        info = Gio.DBusNodeInfo.new_for_xml(_WATCHER_XML).interfaces[0]
        self.bus.register_object("/StatusNotifierWatcher", info, self._on_call, self._on_get_property, None)
        self._exported.set()
        return GLib.SOURCE_REMOVE

    def _refuse_until_exported(self, bus, message, incoming):
        # On GDBus's own thread: the error goes out from there too.
        if (incoming and not self._exported.is_set() and message.get_message_type() == Gio.DBusMessageType.METHOD_CALL
                and message.get_path() == "/StatusNotifierWatcher"):
            with self._lock:
                self.refused += 1
                first = self.refused == 1
            if first:
                later = GLib.timeout_source_new(int(self._export_after * 1000))
                later.set_callback(lambda _: self._export())
                later.attach(self._context)
            bus.send_message(Gio.DBusMessage.new_method_error_literal(
                message, "org.freedesktop.DBus.Error.UnknownObject", "no object at /StatusNotifierWatcher yet"),
                Gio.DBusSendMessageFlags.NONE)
            return None
        return message

    def _on_call(self, bus, sender, path, interface, method, parameters, invocation):
        if method == "RegisterStatusNotifierItem":
            with self._lock:
                if not self._answering:
                    self._held.append((sender, parameters.unpack()[0], invocation))
                    return
                self._registrations.append((sender, parameters.unpack()[0]))
        invocation.return_value(None)

    def answer(self):
        """Answers the registrations held so far, and the later ones at once."""
        def answer_held():
            with self._lock:
                self._answering = True
                held, self._held = self._held, []
                self._registrations.extend((sender, service) for sender, service, _ in held)
            for _, _, invocation in held:
                invocation.return_value(None)
        self._context.invoke_full(GLib.PRIORITY_DEFAULT, answer_held)

    def held(self):
        with self._lock:
            return len(self._held)

    def _on_get_property(self, bus, sender, path, interface, name):
        if name == "RegisteredStatusNotifierItems":
            return GLib.Variant("as", [service for _, service in self.registrations()])
        if name == "IsStatusNotifierHostRegistered":
            return GLib.Variant("b", True)
        return GLib.Variant("i", 0)

    def _on_signal(self, bus, sender, path, interface, name, arguments):
        with self._lock:
            self._signals.append((sender, path, interface, name, arguments.unpack()))

    def registrations(self):
        with self._lock:
            return list(self._registrations)

    def signals(self, name):
        with self._lock:
            return [s[4] for s in self._signals if s[3] == name]

    def wait_for_item(self, count=1, details=lambda: ""):
        """The `count`th item to register: an Item of the registering bus name."""
        wait_for(lambda: len(self.registrations()) >= count, "the tray item to register", details=details)
        sender, service = self.registrations()[count - 1]
        return Item(self, sender, service)


def own_name(address, name):
    """A connection of its own that owns `name`, as a program squatting it
    would; closing it gives the name up."""
    bus = connect(address)
    reply = bus.call_sync("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
                          GLib.Variant("(su)", (name, 4)), GLib.VariantType("(u)"), Gio.DBusCallFlags.NONE,
                          _TIMEOUT_MS, None)
    if reply.unpack()[0] != 1:
        raise AssertionError(f"could not take {name}")
    return bus


def registered_items(bus):
    """What the watcher on `bus` lists in RegisteredStatusNotifierItems, or
    None while no watcher answers."""
    try:
        reply = bus.call_sync(WATCHER, "/StatusNotifierWatcher", "org.freedesktop.DBus.Properties", "Get",
                              GLib.Variant("(ss)", (WATCHER, "RegisteredStatusNotifierItems")),
                              GLib.VariantType("(v)"), Gio.DBusCallFlags.NO_AUTO_START, _TIMEOUT_MS, None)
    except GLib.Error:
        return None
    return reply.unpack()[0]


class Item:
    """A registered StatusNotifierItem, as a host sees it."""

    def __init__(self, watcher, sender, service):
        self._watcher = watcher
        self.sender = sender  # the unique name that registered
        self.service = service  # the name it registered

    def _call(self, path, interface, method, parameters=None, reply_type=None):
        reply = self._watcher.bus.call_sync(self.service, path, interface, method, parameters,
                                            GLib.VariantType(reply_type) if reply_type else None,
                                            Gio.DBusCallFlags.NO_AUTO_START, _TIMEOUT_MS, None)
        return reply.unpack() if reply is not None else None

    def properties(self):
        return self._call("/StatusNotifierItem", "org.freedesktop.DBus.Properties", "GetAll",
                          GLib.Variant("(s)", (ITEM,)), "(a{sv})")[0]

    def property(self, name):
        return self._call("/StatusNotifierItem", "org.freedesktop.DBus.Properties", "Get",
                          GLib.Variant("(ss)", (ITEM, name)), "(v)")[0]

    def introspected_properties(self):
        """{name: type} of the item's properties, as its introspection lists them."""
        xml = self._call("/StatusNotifierItem", "org.freedesktop.DBus.Introspectable", "Introspect", None, "(s)")[0]
        interface = Gio.DBusNodeInfo.new_for_xml(xml).lookup_interface(ITEM)
        return {p.name: p.signature for p in interface.properties}

    def call(self, method, signature, values):
        """A call of the item's own interface; GLib.Error where it is refused."""
        return self._call("/StatusNotifierItem", ITEM, method, GLib.Variant(signature, values))

    def activate(self, method="Activate", x=0, y=0):
        self._call("/StatusNotifierItem", ITEM, method, GLib.Variant("(ii)", (x, y)))

    def layout(self):
        """(revision, [(id, properties) of each entry]) of the item's menu."""
        menu = self.properties()["Menu"]
        revision, (root, root_properties, children) = self._call(
            menu, MENU, "GetLayout", GLib.Variant("(iias)", (0, -1, [])), "(u(ia{sv}av))")
        assert root == 0 and root_properties == {"children-display": "submenu"}, (root, root_properties)
        return revision, [(child[0], child[1]) for child in children]

    def call_menu(self, method, signature, values=None, reply_type=None):
        """A call of the item's menu, unpacked; GLib.Error where it is refused.
        The parameters are `values` of `signature`, or a GLib.Variant."""
        parameters = signature if isinstance(signature, GLib.Variant) else GLib.Variant(signature, values)
        return self._call(self.properties()["Menu"], MENU, method, parameters, reply_type)

    def menu_properties(self):
        return self._call(self.properties()["Menu"], "org.freedesktop.DBus.Properties", "GetAll",
                          GLib.Variant("(s)", (MENU,)), "(a{sv})")[0]

    def click(self, entry_id):
        """A click on the menu entry, as a host reports it."""
        self._call(self.properties()["Menu"], MENU, "Event",
                   GLib.Variant("(isvu)", (entry_id, "clicked", GLib.Variant("i", 0), 0)))
