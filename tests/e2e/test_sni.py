"""The tray icon as a StatusNotifierItem, read and driven through the
protocol by a watcher and host of the test's own; the XEmbed icon where no
watcher runs."""

import os
import unittest

from gi.repository import GLib

import harness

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


class SniItemTest(harness.AppTestCase):
    def test_the_item_registers_and_describes_itself(self):
        self.write_config()
        watcher = self.start_watcher()
        app = self.start_app()
        item = watcher.wait_for_item(details=app.tail)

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
        self.assertIsNone(self.desktop.tray_icon("drovek-server-app"))
        self.assertEqual([line for line in app.lines() if line.startswith("[drovek-server-app]")], [])

    def test_the_menu_reads_as_the_tray_menu_and_its_clicks_act(self):
        self.write_config()
        watcher = self.start_watcher()
        app = self.start_app()
        item = watcher.wait_for_item(details=app.tail)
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
        self.write_config()
        watcher = self.start_watcher()
        app = self.start_app()
        item = watcher.wait_for_item(details=app.tail)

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

    def test_context_menu_pops_up_the_menu(self):
        self.write_config()
        watcher = self.start_watcher()
        app = self.start_app()
        item = watcher.wait_for_item(details=app.tail)
        item.activate("ContextMenu", 1800, 40)
        harness.wait_for(lambda: self.desktop.popup_menu("drovek-server-app"), "the menu", details=app.tail)
        self.close_menu()
        self.assertTrue(app.alive())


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
        self.assertIsNone(self.desktop.tray_icon("drovek-server-app"))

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
        harness.wait_for(lambda: self.desktop.tray_icon("drovek-server-app") is None, "the XEmbed icon to go")

    def test_a_watcher_that_comes_later_gets_the_item(self):
        self.write_config()
        app = self.start_app()
        self.tray_icon()
        self.start_watcher().wait_for_item(details=app.tail)
        harness.wait_for(lambda: self.desktop.tray_icon("drovek-server-app") is None, "the XEmbed icon to go")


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
