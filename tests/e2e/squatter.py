"""A program that takes dev.drovek.server-app on a session bus before the
shell does, and answers OpenPanel as the shell would, at once or after a
delay; it appends a line to its calls file for each call it gets.

Usage: squatter.py BUS_ADDRESS DELAY_SECONDS CALLS_FILE READY_FD
It writes its unique name and a line feed to READY_FD once it owns the name."""

import os
import sys

from gi.repository import Gio, GLib

NAME = "dev.drovek.server-app"
PATH = "/dev/drovek/server_app"
INTERFACE = "dev.drovek.server_app"


def main(address, delay, calls_path, ready_fd):
    bus = Gio.DBusConnection.new_for_address_sync(
        address, Gio.DBusConnectionFlags.AUTHENTICATION_CLIENT | Gio.DBusConnectionFlags.MESSAGE_BUS_CONNECTION,
        None, None)
    info = Gio.DBusNodeInfo.new_for_xml(
        f"<node><interface name='{INTERFACE}'><method name='OpenPanel'/></interface></node>").interfaces[0]

    def on_call(bus, sender, path, interface, method, parameters, invocation):
        with open(calls_path, "a") as calls:
            calls.write(f"{method} from {sender}\n")
        GLib.timeout_add(int(delay * 1000), lambda: invocation.return_value(None))

    bus.register_object(PATH, info, on_call, None, None)
    reply = bus.call_sync("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
                          GLib.Variant("(su)", (NAME, 4)), None, Gio.DBusCallFlags.NONE, 5000, None)
    if reply.unpack()[0] != 1:
        sys.exit(f"{NAME} is taken")
    os.write(ready_fd, (bus.get_unique_name() + "\n").encode())
    os.close(ready_fd)
    GLib.MainLoop().run()


if __name__ == "__main__":
    main(sys.argv[1], float(sys.argv[2]), sys.argv[3], int(sys.argv[4]))
