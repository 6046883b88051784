"""The shell among hostile neighbours on its session bus: callers that flood
its exported menu, a bus that hangs or goes away, and a program that holds
the shell's name first."""

import os
import signal
import struct
import sys
import unittest

from gi.repository import GLib

import harness
from waiting import start_announcing

CHECK_ITEM = 4
LIMIT = 256  # the longest request the menu answers


def int_array(values, times=1):
    """An "ai" of `values` repeated `times` times, made from packed bytes: a
    million entries cost no Python list."""
    packed = struct.pack(f"={len(values)}i", *values) * times
    return GLib.Variant.new_from_bytes(GLib.VariantType("ai"), GLib.Bytes(packed), True)


def strings(values, times=1):
    """An "as" of `values` repeated `times` times (one Variant each value)."""
    return GLib.Variant.new_array(GLib.VariantType("s"), [GLib.Variant("s", v) for v in values] * times)


def events(ids, times=1):
    """An "a(isvu)" of clicks on `ids`, repeated `times` times."""
    clicks = [GLib.Variant("(isvu)", (i, "clicked", GLib.Variant("i", 0), 0)) for i in ids]
    return GLib.Variant.new_array(GLib.VariantType("(isvu)"), clicks * times)


def name_owner(bus, name):
    """The unique name owning `name`, or None."""
    try:
        return bus.call_sync("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "GetNameOwner",
                             GLib.Variant("(s)", (name,)), GLib.VariantType("(s)"), 0, 5000, None).unpack()[0]
    except GLib.Error:
        return None


class MenuFloodTest(harness.AppTestCase):
    def setUp(self):
        super().setUp()
        self.watcher, self.app, self.item = self.start_with_item()

    def call(self, method, *arguments):
        return self.item.call_menu(method, GLib.Variant.new_tuple(*arguments))

    def test_requests_past_the_limit_are_refused_and_the_shell_serves_on(self):
        a_million = 1_000_000
        floods = [
            ("GetGroupProperties", int_array([CHECK_ITEM], 10_000), strings([f"p{i}" for i in range(10_000)])),
            ("GetGroupProperties", int_array([CHECK_ITEM], a_million), strings([])),
            # 12 MB, within what a session bus passes on.
            ("GetGroupProperties", int_array([2], 3 * a_million), strings([])),
            ("GetGroupProperties", int_array([2], LIMIT + 1), strings([])),
            ("GetGroupProperties", int_array([2], 1), strings(["label"], LIMIT + 1)),
            ("AboutToShowGroup", int_array([7], a_million)),
            ("EventGroup", events([CHECK_ITEM], 100_000)),
            ("GetLayout", GLib.Variant("i", 0), GLib.Variant("i", -1), strings(["label"], a_million)),
        ]
        for method, *arguments in floods:
            with self.subTest(method, length=len(arguments[-1])), \
                    self.assertRaisesRegex(GLib.Error, "InvalidArgs: at most 256 entries a request"):
                self.call(method, *arguments)

        # Still on the bus under both names, and serving the menu as before.
        bus = self.watcher.bus
        self.assertEqual(name_owner(bus, "dev.drovek.server-app"), self.item.sender)
        self.assertEqual(name_owner(bus, self.item.service), self.item.sender)
        self.assertEqual(len(self.item.layout()[1]), 6)
        self.assertTrue(self.app.alive())
        self.assertFalse(os.path.exists(self.prefs_path), "no flood reached the check item")

    def test_each_entry_is_answered_and_acts_once_a_request(self):
        at_limit = [CHECK_ITEM] * (LIMIT - 3) + [99, 2, CHECK_ITEM]
        self.assertEqual(
            self.call("GetGroupProperties", int_array(at_limit), strings(["label", "label", "no-such"])),
            ([(CHECK_ITEM, {"label": "关闭窗口时最小化到托盘"}), (2, {"label": "打开配置文件"})],))
        self.assertEqual(self.call("AboutToShowGroup", int_array([7, 1, 7, -1, 7])), ([], [7, -1]))
        # Two clicks on the check item in one group: it flips once.
        self.assertEqual(self.call("EventGroup", events([CHECK_ITEM, 99, CHECK_ITEM, 99])), ([99],))
        self.wait_for_prefs('{\n  "close_to_tray": false\n}')
        with self.assertRaisesRegex(GLib.Error, "InvalidArgs: menu item 2 has no property of that name"):
            self.call("GetProperty", GLib.Variant("i", 2), GLib.Variant("s", "x" * 100_000))


class StoppedBusTest(harness.AppTestCase):
    def test_a_bus_that_does_not_answer_is_as_good_as_none(self):
        self.write_config()
        os.kill(self.bus.pid, signal.SIGSTOP)
        # With the accessibility bridge, which looks for its bus through the
        # session bus, as on a user's desktop.
        app = self.start_app(NO_AT_BRIDGE=None)
        # The XEmbed icon, the server and the window, as without a bus.
        self.tray_icon()
        self.wait_for_window()
        server = app.server_pid()
        self.assertIn("[drovek-server-app] 会话总线没有应答,按没有会话总线的方式运行", app.lines())
        self.pick("退出并关闭 drovek-server")
        self.assert_exits(app, stopped=[server])


class LostBusTest(harness.AppTestCase):
    """The session bus goes away under the shell: it ends in order, with its
    tray item exported or with the XEmbed icon."""

    def assert_ends_with_the_bus(self, app):
        self.wait_for_window()
        server = app.server_pid()
        os.kill(self.bus.pid, signal.SIGKILL)
        self.assert_exits(app, 0, stopped=[server])
        self.assertIn("[drovek-server-app] 会话总线已断开,正在退出", app.lines())
        self.assertEqual([line for line in app.lines() if "CRITICAL" in line], [], app.tail())

    def test_with_the_tray_item_exported(self):
        _, app, _ = self.start_with_item()
        self.assert_ends_with_the_bus(app)

    def test_with_the_xembed_icon(self):
        self.write_config()
        app = self.start_app()
        self.tray_icon()
        self.assert_ends_with_the_bus(app)


class HungShellTest(harness.AppTestCase):
    def test_a_first_shell_that_does_not_answer_is_not_waited_for(self):
        self.write_config()
        first = self.start_app()
        self.wait_for_window()
        os.kill(first.process.pid, signal.SIGSTOP)
        second = self.start_app()
        # A shell of its own beside the stopped one, using the server that runs.
        harness.wait_for(lambda: len(self.desktop.windows_named(harness.WINDOW_TITLE)) == 2 or None,
                         "the second shell's window", details=second.tail)
        self.assertTrue(second.alive())
        self.assertFalse(second.launched_server())
        self.assertNotIn("[drovek-server-app] 已在运行,已打开它的面板", second.lines())


class NameSquatterTest(harness.AppTestCase):
    def start_squatter(self, delay):
        """A program holding the shell's name that answers OpenPanel after
        `delay` seconds; the path of the file that lists its calls."""
        calls = os.path.join(self.workdir, "squatter calls")
        script = os.path.join(os.path.dirname(os.path.abspath(__file__)), "squatter.py")
        start_announcing(self.processes.start, [sys.executable, script, self.bus_address, str(delay), calls, "{fd}"],
                         "the squatter's name", name="squatter", workdir=self.workdir)
        return calls

    def assert_starts_on_its_own(self, delay):
        self.write_config()
        calls = self.start_squatter(delay)
        app = self.start_app()
        app.wait_for_line("[drovek-server-app] dev.drovek.server-app 已被其他程序占用,以独立实例启动")
        # A shell of its own: its window and its server.
        self.wait_for_window()
        server = app.server_pid()
        self.assertIsNone(harness.read_text(calls), "the squatter was asked for nothing")
        self.assertNotIn("[drovek-server-app] 已在运行,已打开它的面板", app.lines())
        self.pick("退出并关闭 drovek-server")
        self.assert_exits(app, stopped=[server])

    def test_a_squatter_answering_at_once_is_not_handed_the_start(self):
        self.assert_starts_on_its_own(delay=0)

    def test_a_squatter_answering_late_is_not_handed_the_start(self):
        self.assert_starts_on_its_own(delay=5)

if __name__ == "__main__":
    unittest.main()
