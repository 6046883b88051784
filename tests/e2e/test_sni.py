"""The tray icon as a StatusNotifierItem, read and driven through the
protocol by a watcher and host of the test's own; the XEmbed icon where no
watcher runs."""

import os
import shutil
import signal
import time
import unittest

from gi.repository import GLib

import harness
import sni
from x11 import MENU_MIN_HEIGHT

ENTRIES = [
    ("standard", "打开面板"),
    ("standard", "打开配置文件"),
    ("separator", None),
    ("checkmark", "关闭窗口时最小化到托盘"),
    ("separator", None),
    ("standard", "退出并关闭 drovek-server"),
]
CHECK_ITEM, QUIT_ITEM = 4, 6


def entry_kind(properties):
    if properties.get("type") == "separator":
        return "separator"
    return properties.get("toggle-type", "standard")


def toggle_state(item):
    return dict(item.layout()[1])[CHECK_ITEM]["toggle-state"]


# Every property of the interface and its type; those the item has no use
# for are empty.
PROPERTIES = {
    "Category": "s", "Id": "s", "Title": "s", "Status": "s", "WindowId": "i", "IconName": "s",
    "IconPixmap": "a(iiay)", "IconThemePath": "s", "OverlayIconName": "s", "OverlayIconPixmap": "a(iiay)",
    "AttentionIconName": "s", "AttentionIconPixmap": "a(iiay)", "AttentionMovieName": "s",
    "ToolTip": "(sa(iiay)ss)", "ItemIsMenu": "b", "Menu": "o",
}
UNUSED = {"OverlayIconName": "", "OverlayIconPixmap": [], "AttentionIconName": "", "AttentionIconPixmap": [],
          "AttentionMovieName": ""}


def near_point(area, x, y, slack=64):
    """Whether a menu placed for the point (x, y) is there: beside it, or
    moved in from the screen's edge."""
    return area.x - slack <= x <= area.x + area.width + slack and area.y - slack <= y <= area.y + area.height + slack


class SniItemTest(harness.AppTestCase):
    def test_the_item_registers_and_describes_itself(self):
        watcher, app, item = self.start_with_item()

        self.assertEqual(item.service, f"org.kde.StatusNotifierItem-{app.process.pid}-1")
        properties = item.properties()
        self.assertEqual(
            {name: properties[name] for name in ("Category", "Id", "Title", "Status", "ItemIsMenu", "Menu")},
            {"Category": "ApplicationStatus", "Id": "dev.drovek.server-app", "Title": "drovek server",
             "Status": "Active", "ItemIsMenu": False, "Menu": "/MenuBar"})
        self.assertEqual(properties["ToolTip"][2], "drovek server")
        [(width, height, pixels)] = properties["IconPixmap"]
        self.assertEqual((width, height, len(pixels)), (64, 64, 64 * 64 * 4))
        alphas = pixels[0::4]
        self.assertTrue(any(a == 0 for a in alphas) and any(a == 255 for a in alphas),
                        "the artwork in the alpha channel, which leads each ARGB pixel")

        self.wait_for_window()
        self.request_close(self.wait_for_window())
        harness.wait_for(lambda: not self.desktop.geometry(self.desktop.windows_named(harness.WINDOW_TITLE)[0]).mapped,
                         "the window to hide")
        item.activate()
        self.wait_for_window()
        # No XEmbed icon beside the item, and nothing logged of the tray.
        self.assertIsNone(self.desktop.tray_icon(harness.WM_CLASS))
        self.assertEqual([line for line in app.lines() if line.startswith("[drovek-server-app]")], [])

    def test_the_menu_reads_as_the_tray_menu_and_its_clicks_act(self):
        watcher, app, item = self.start_with_item()
        self.wait_for_window()

        revision, entries = item.layout()
        self.assertEqual([entry_id for entry_id, _ in entries], list(range(1, 7)))
        self.assertEqual([(entry_kind(p), p.get("label")) for _, p in entries], ENTRIES)
        self.assertEqual(dict(entries)[CHECK_ITEM]["toggle-state"], 1, "checked with no prefs.json")

        item.click(CHECK_ITEM)
        self.wait_for_prefs('{\n  "close_to_tray": false\n}')
        self.assertEqual(toggle_state(item), 0)
        self.assertGreater(item.layout()[0], revision)
        harness.wait_for(lambda: [(CHECK_ITEM, {"toggle-state": 0})] in
                         [updated for updated, _ in watcher.signals("ItemsPropertiesUpdated")],
                         "ItemsPropertiesUpdated with the new toggle-state")
        item.click(CHECK_ITEM)
        self.wait_for_prefs('{\n  "close_to_tray": true\n}')
        self.assertEqual(toggle_state(item), 1)

        item.click(2)  # 打开配置文件
        harness.wait_for(self.opener_arguments, "xdg-open to be called", details=app.tail)
        self.assertEqual(self.opener_arguments(), [[self.config_path]])

        server = app.server_pid()
        item.click(QUIT_ITEM)
        self.assert_exits(app, 0, stopped=[server])

    def test_the_menu_answers_group_calls_and_refuses_unknown_entries(self):
        watcher, app, item = self.start_with_item()

        self.assertEqual(item.menu_properties(),
                         {"Version": 3, "TextDirection": "ltr", "Status": "normal", "IconThemePath": []})
        # Unknown ids are left out, the others answered in the order asked.
        self.assertEqual(item.call_menu("GetGroupProperties", "(aias)", ([CHECK_ITEM, 99, 2], ["label"])),
                         ([(CHECK_ITEM, {"label": ENTRIES[CHECK_ITEM - 1][1]}), (2, {"label": ENTRIES[1][1]})],))
        self.assertEqual(item.call_menu("GetProperty", "(is)", (CHECK_ITEM, "toggle-state")), (1,))
        self.assertEqual(item.call_menu("AboutToShowGroup", "(ai)", ([1, 0, 7, -1],)), ([], [7, -1]))
        clicks = [(99, "clicked", GLib.Variant("i", 0), 0), (CHECK_ITEM, "clicked", GLib.Variant("i", 0), 0)]
        self.assertEqual(item.call_menu("EventGroup", "(a(isvu))", (clicks,)), ([99],))
        self.wait_for_prefs('{\n  "close_to_tray": false\n}')
        for method, signature, values in [("GetLayout", "(iias)", (99, -1, [])),
                                          ("Event", "(isvu)", (99, "clicked", GLib.Variant("i", 0), 0))]:
            with self.subTest(method), self.assertRaisesRegex(GLib.Error, "InvalidArgs: no menu item 99 \\(16\\)$"):
                item.call_menu(method, signature, values)
        with self.assertRaisesRegex(GLib.Error, "menu item 2 has no property toggle-state \\(16\\)$"):
            item.call_menu("GetProperty", "(is)", (2, "toggle-state"))
        self.assertTrue(app.alive())

    def test_the_check_item_starts_as_prefs_json_says(self):
        self.write_config()
        self.write_prefs(False)
        watcher = self.start_watcher()
        app = self.start_app()
        self.assertEqual(toggle_state(watcher.wait_for_item(details=app.tail)), 0)

    def test_every_property_is_there_one_by_one_and_all_at_once(self):
        watcher, app, item = self.start_with_item()

        self.assertEqual(item.introspected_properties(), PROPERTIES)
        together = item.properties()
        self.assertEqual(set(together), set(PROPERTIES))
        for name in PROPERTIES:
            with self.subTest(name):
                self.assertEqual(item.property(name), together[name])
        self.assertEqual({name: together[name] for name in UNUSED}, UNUSED)

    def test_context_menu_pops_up_one_menu_however_often_it_is_asked(self):
        watcher, app, item = self.start_with_item()
        for _ in range(200):
            item.activate("ContextMenu", 1800, 40)
        menu = harness.wait_for(lambda: self.desktop.popup_menu(harness.WM_CLASS), "the menu", details=app.tail)
        self.assertTrue(near_point(menu, 1800, 40), menu)
        self.assertEqual(len(self.popup_menus()), 1)
        self.close_menu()
        # A menu closed is asked for again, and its pick acts.
        item.activate("ContextMenu", 1800, 40)
        harness.wait_for(lambda: self.desktop.popup_menu(harness.WM_CLASS), "the menu again", details=app.tail)
        self.desktop.run("xdotool", "key", "Home", *["Down"] * harness.MENU.index("退出并关闭 drovek-server"),
                         "Return")
        self.assert_exits(app, 0)

    def test_a_signal_with_the_panels_menu_open_closes_it_and_ends_in_order(self):
        self.write_config()
        watcher = self.start_watcher()
        app = self.start_app()
        self.wait_for_window()
        server = app.server_pid()
        watcher.wait_for_item(details=app.tail).activate("ContextMenu", 1800, 40)
        harness.wait_for(lambda: self.desktop.popup_menu(harness.WM_CLASS), "the menu", details=app.tail)
        app.process.send_signal(signal.SIGTERM)
        self.assert_exits(app, 0, stopped=[server], timeout=5)

    def test_scroll_takes_only_the_orientations_there_are(self):
        watcher, app, item = self.start_with_item()
        for orientation in ("vertical", "horizontal"):
            item.call("Scroll", "(is)", (1, orientation))
        for orientation in ("", "diagonal", "v" * 1_000_000):
            with self.subTest(orientation[:10]), self.assertRaisesRegex(GLib.Error, "InvalidArgs"):
                item.call("Scroll", "(is)", (1, orientation))
        self.assertEqual(item.property("Id"), "dev.drovek.server-app")

    def popup_menus(self):
        """The application's pop-ups on the screen that are large enough to be menus."""
        shown = []
        for node in self.desktop.tree():
            if node.parent is None and node.instance == harness.WM_CLASS and node.geometry.height >= MENU_MIN_HEIGHT:
                state = self.desktop.geometry(node.id)
                if state is not None and state.mapped and state.override_redirect:
                    shown.append(state)
        return shown


class WatcherChangeTest(harness.AppTestCase):
    def test_a_restarted_watcher_gets_the_item_again(self):
        self.write_config()
        watcher = self.start_watcher()
        app = self.start_app()
        first = watcher.wait_for_item(details=app.tail)
        watcher.stop()
        second = self.start_watcher().wait_for_item(details=app.tail)
        self.assertEqual(second.service, first.service)
        self.assertEqual(second.properties()["Id"], "dev.drovek.server-app")
        self.assertIsNone(self.desktop.tray_icon(harness.WM_CLASS))

    def test_without_a_watcher_the_xembed_icon_shows_and_gives_way_to_one(self):
        self.write_config()
        watcher = self.start_watcher()
        app = self.start_app()
        watcher.wait_for_item(details=app.tail)
        watcher.stop()
        # A panel that stays away is gone: the XEmbed icon takes the item's place.
        self.click_tray(1)
        self.wait_for_window()
        # And a panel that comes afterwards shows the item again, alone.
        self.start_watcher().wait_for_item(details=app.tail)
        harness.wait_for(lambda: self.desktop.tray_icon(harness.WM_CLASS) is None, "the XEmbed icon to go")

    def test_a_watcher_that_comes_later_gets_the_item(self):
        self.write_config()
        app = self.start_app()
        self.tray_icon()
        self.start_watcher().wait_for_item(details=app.tail)
        harness.wait_for(lambda: self.desktop.tray_icon(harness.WM_CLASS) is None, "the XEmbed icon to go")


class RegistrationTest(harness.AppTestCase):
    def test_a_squatted_item_name_leaves_the_item_its_unique_name(self):
        self.write_config()
        watcher = self.start_watcher()
        gate = os.path.join(self.workdir, "go")
        app = self.start_app(gate=gate)
        # The name the application would take, taken first by another program.
        squatter = sni.own_name(self.bus_address, f"org.kde.StatusNotifierItem-{app.process.pid}-1")
        self.addCleanup(squatter.close_sync, None)
        open(gate, "w").close()

        item = watcher.wait_for_item(details=app.tail)
        self.assertEqual(item.service, item.sender, "registered under the unique name of its own connection")
        self.assertEqual(item.properties()["Id"], "dev.drovek.server-app")
        self.wait_for_window()
        self.request_close(self.wait_for_window())
        item.activate()
        self.wait_for_window()
        self.assertEqual(len(watcher.registrations()), 1)

    def test_a_watcher_that_owns_its_name_before_its_object_gets_the_item(self):
        self.write_config()
        watcher = self.start_watcher(export_after=0.5)
        app = self.start_app()
        item = watcher.wait_for_item(details=app.tail)
        self.assertGreater(watcher.refused, 0, "asked before the object was there")
        self.assertEqual(item.service, f"org.kde.StatusNotifierItem-{app.process.pid}-1")
        self.assertIsNone(self.desktop.tray_icon(harness.WM_CLASS))
        # A restart of the same kind gets it again.
        watcher.stop()
        self.start_watcher(export_after=0.5).wait_for_item(details=app.tail)
        self.assertIsNone(self.desktop.tray_icon(harness.WM_CLASS))

    def test_a_watcher_that_does_not_answer_counts_as_away_until_it_answers(self):
        self.write_config()
        watcher = self.start_watcher(answering=False)
        app = self.start_app()
        harness.wait_for(watcher.held, "the registration to arrive", details=app.tail)
        started = time.monotonic()
        self.tray_icon()
        self.assertGreater(time.monotonic() - started, 2, "the XEmbed icon only once the watcher had its while")
        watcher.answer()
        watcher.wait_for_item(details=app.tail)
        harness.wait_for(lambda: self.desktop.tray_icon(harness.WM_CLASS) is None, "the XEmbed icon to go")
        self.assertTrue(app.alive())

    def test_the_debian_watcher_keeps_the_item_across_restarts(self):
        self.write_config()
        # A bus connection of the test's own, to read what the watcher lists.
        reader = sni.connect(self.bus_address)
        self.addCleanup(reader.close_sync, None)

        def start():
            return self.processes.start(["status-notifier-watcher"], name="status-notifier-watcher",
                                        workdir=self.workdir, env={"PATH": os.environ["PATH"],
                                                                   "DBUS_SESSION_BUS_ADDRESS": self.bus_address})

        watcher = start()
        app = self.start_app()
        expected = [f"org.kde.StatusNotifierItem-{app.process.pid}-1"]
        harness.wait_for(lambda: sni.registered_items(reader) == expected, f"the watcher to list {expected}",
                         details=lambda: f"; it lists {sni.registered_items(reader)}{app.tail()}")
        for restart in range(3):
            with self.subTest(restart=restart + 1):
                watcher.send_signal(signal.SIGTERM)
                watcher.wait(harness.WAIT)
                harness.wait_for(lambda: sni.registered_items(reader) is None, "the watcher to be gone")
                watcher = start()
                harness.wait_for(lambda: sni.registered_items(reader) == expected, f"the watcher to list {expected}",
                                 details=lambda: f"; it lists {sni.registered_items(reader)}{app.tail()}")
        self.assertIsNone(self.desktop.tray_icon(harness.WM_CLASS))


class SecondStartTest(harness.AppTestCase):
    def test_a_second_start_opens_the_first_ones_panel_and_ends(self):
        self.write_config()
        first = self.start_app()
        window = self.wait_for_window()
        server = first.server_pid()
        self.request_close(window)
        harness.wait_for(lambda: not self.desktop.geometry(window).mapped, "the window to hide")
        config = harness.read_text(self.config_path)

        second = self.start_app()
        self.assertEqual(second.process.wait(harness.WAIT), 0, second.tail())
        self.assertEqual(second.lines(), ["[drovek-server-app] 已在运行,已打开它的面板"])
        self.assertEqual(self.wait_for_window(), window)
        self.assertFalse(second.launched_server())
        self.assertFalse(os.path.exists(self.prefs_path))
        self.assertEqual(harness.read_text(self.config_path), config)
        self.assertTrue(first.alive() and harness.running(server))

    def copy_of_the_application(self, name, with_shell=True):
        """The program the user starts, and its shell beside it unless not
        `with_shell`, copied into a directory of the case's own: another
        installation, made of files of its own."""
        directory = os.path.join(self.workdir, name)
        os.mkdir(directory)
        shell = os.path.join(os.path.dirname(os.path.realpath(harness.APP)), harness.SHELL_NAME)
        for program in [harness.APP] + ([shell] if with_shell else []):
            shutil.copy2(program, directory)
        return os.path.join(directory, os.path.basename(harness.APP)), os.path.join(directory, harness.SHELL_NAME)

    def test_the_start_becomes_the_shell_and_a_later_one_hands_over_without_it(self):
        self.write_config()
        program, shell = self.copy_of_the_application("copy")
        first = self.start_app(program=program)
        self.wait_for_window()
        # The shell runs in the process that was started, under its name.
        self.assertEqual(harness.executable(first.process.pid), shell)
        with open(f"/proc/{first.process.pid}/cmdline", "rb") as cmdline:
            self.assertEqual(cmdline.read(), os.fsencode(program) + b"\0")
        # A later start that became a shell could not: it hands over by itself.
        os.chmod(shell, 0o644)
        second = self.start_app(program=program)
        self.assertEqual(second.process.wait(harness.WAIT), 0, second.tail())
        self.assertEqual(second.lines(), ["[drovek-server-app] 已在运行,已打开它的面板"])
        self.assertTrue(first.alive())

    def test_a_shell_of_another_installation_is_not_handed_the_start(self):
        self.write_config()
        program, _ = self.copy_of_the_application("elsewhere")
        first = self.start_app(program=program)
        self.wait_for_window()
        second = self.start_app()
        second.wait_for_line("[drovek-server-app] dev.drovek.server-app 已被其他程序占用,以独立实例启动")
        harness.wait_for(lambda: len(self.desktop.windows_named(harness.WINDOW_TITLE)) == 2 or None,
                         "the second shell's window", details=second.tail)
        self.assertNotIn("[drovek-server-app] 已在运行,已打开它的面板", second.lines())
        self.assertTrue(first.alive() and second.alive())

    def test_a_start_without_its_shell_says_so_and_fails(self):
        program, shell = self.copy_of_the_application("alone", with_shell=False)
        app = self.start_app(program=program)
        self.assertEqual(app.process.wait(harness.WAIT), 1, app.tail())
        self.assertEqual(app.lines(), [f"[drovek-server-app] 无法启动 {shell}: No such file or directory (os error 2)"])

    def test_without_a_session_bus_every_start_is_a_shell_of_its_own(self):
        self.write_config()
        # Neither announced nor in the runtime directory.
        no_bus = {"DBUS_SESSION_BUS_ADDRESS": None, "XDG_RUNTIME_DIR": None}
        first = self.start_app(**no_bus)
        self.wait_for_window()
        self.tray_icon()
        second = self.start_app(**no_bus)
        harness.wait_for(lambda: len(self.desktop.windows_named(harness.WINDOW_TITLE)) == 2 or None,
                         "the second shell's window", details=second.tail)
        self.assertTrue(first.alive() and second.alive())


if __name__ == "__main__":
    unittest.main()
