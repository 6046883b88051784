"""The command line, as a new user meets it: the options that start nothing
need no display, session bus or server, and write nothing but the autostart
entry; a start with --hidden opens no window until the tray asks."""

import json
import os
import shutil
import subprocess
import time
import unittest

from gi.repository import GLib

import harness

MANIFEST = os.path.join(os.path.dirname(__file__), "..", "..", "manifest", "app.json")
DESKTOP_ENTRY = os.environ.get("DROVEK_E2E_DESKTOP_ENTRY", "")
ENTRY_NAME = "dev.drovek.server-app.desktop"
OPTIONS = ("--hidden", "--autostart=on", "--autostart=off", "--version", "-h, --help")


def shell_beside(program):
    return os.path.join(os.path.dirname(os.path.realpath(program)), harness.SHELL_NAME)


def read_entry(path):
    """The autostart entry's keys as a session reads them, its Exec line
    split into arguments as the Desktop Entry format says."""
    keys = GLib.KeyFile()
    keys.load_from_file(path, GLib.KeyFileFlags.NONE)
    group = "Desktop Entry"
    values = {key: keys.get_string(group, key) for key in keys.get_keys(group)[0]}
    _, exec_argv = GLib.shell_parse_argv(values["Exec"])
    return values, [argument.replace("%%", "%") for argument in exec_argv]


class OptionsTest(harness.CommandTestCase):
    def test_help_and_version_print_to_standard_output_and_start_nothing(self):
        with open(MANIFEST, encoding="utf-8") as manifest:
            version = json.load(manifest)["version"]
        # The shell reads the same options when it is started itself.
        for program in (harness.APP, shell_beside(harness.APP)):
            for args in (["--help"], ["-h"], ["--hidden", "--help"]):
                with self.subTest(program=os.path.basename(program), args=args):
                    run = self.run_program(*args, program=program)
                    self.assertEqual((run.status, run.stderr), (0, ""), run)
                    self.assertTrue(run.stdout.startswith("用法: drovek-server-app [选项]\n"), run)
                    for option in OPTIONS:
                        self.assertIn(f"\n  {option} ", run.stdout)
            with self.subTest(program=os.path.basename(program), args=["--version"]):
                run = self.run_program("--version", program=program)
                self.assertEqual((run.status, run.stdout, run.stderr), (0, f"drovek-server-app {version}\n", ""))
        self.assert_nothing_started()

    def test_anything_else_is_refused_with_status_2_and_starts_nothing(self):
        for args, shown in ((["--no-such-option"], "--no-such-option"),
                            (["--autostart=maybe"], "--autostart=maybe"),
                            (["--hidden", "server.toml", "--help"], "server.toml"),
                            (["--display=:0"], "--display=:0"),
                            ([os.fsdecode(b"-\xff")], "-\ufffd")):
            with self.subTest(args=args):
                run = self.run_program(*args)
                self.assertEqual((run.status, run.stdout), (2, ""), run)
                self.assertEqual(run.stderr, f"[drovek-server-app] 未知选项: {shown}(用 --help 查看用法)\n")
        self.assert_nothing_started()


class AutostartTest(harness.CommandTestCase):
    def entry_path(self, config_home=None):
        return os.path.join(config_home or self.config_home, "autostart", ENTRY_NAME)

    def test_on_writes_an_entry_that_starts_this_program_hidden_and_off_removes_it(self):
        run = self.run_program("--autostart=on")
        self.assertEqual((run.status, run.stdout, run.stderr), (0, "", ""))
        path = self.entry_path()
        subprocess.run(["desktop-file-validate", path], check=True)
        values, argv = read_entry(path)
        self.assertEqual(argv, [os.path.realpath(harness.APP), "--hidden"])
        self.assertEqual(values["TryExec"], os.path.realpath(harness.APP))
        self.assertEqual(values["X-GNOME-Autostart-enabled"], "true")
        # The rest is the desktop entry the packages install.
        installed = GLib.KeyFile()
        installed.load_from_file(DESKTOP_ENTRY, GLib.KeyFileFlags.NONE)
        for key in installed.get_keys("Desktop Entry")[0]:
            if key != "Exec":
                self.assertEqual(values[key], installed.get_string("Desktop Entry", key), key)
        # Only the entry was written.
        self.assertEqual(self.files_written(), ["config/autostart", f"config/autostart/{ENTRY_NAME}"])
        self.assertFalse(os.path.exists(self.pidfile))

        for _ in range(2):  # an entry that is gone already is no error
            run = self.run_program("--autostart=off")
            self.assertEqual((run.status, run.stdout, run.stderr), (0, "", ""))
            self.assertFalse(os.path.exists(path))

    def test_the_entry_names_the_program_behind_links_and_quotes_what_needs_it(self):
        # Another installation, in a directory whose name wants quoting,
        # started through a symbolic link from elsewhere.
        directory = os.path.join(self.workdir, "opt $HOME's \"100%\" `x`")
        os.mkdir(directory)
        for program in (harness.APP, shell_beside(harness.APP)):
            shutil.copy2(program, directory)
        program = os.path.join(directory, os.path.basename(harness.APP))
        link = os.path.join(self.workdir, "drovek-server-app")
        os.symlink(program, link)
        # Without XDG_CONFIG_HOME: ~/.config.
        run = self.run_program("--autostart=on", program=link, XDG_CONFIG_HOME=None)
        self.assertEqual((run.status, run.stdout, run.stderr), (0, "", ""))
        path = self.entry_path(os.path.join(self.home, ".config"))
        subprocess.run(["desktop-file-validate", path], check=True)
        self.assertEqual(read_entry(path)[1], [program, "--hidden"])

    def test_a_failure_is_told_with_status_1(self):
        # A directory where the entry would be.
        os.makedirs(self.entry_path())
        for option, failed in (("--autostart=on", "无法写入"), ("--autostart=off", "无法删除")):
            with self.subTest(option):
                run = self.run_program(option)
                self.assertEqual((run.status, run.stdout), (1, ""), run)
                self.assertEqual(run.stderr,
                                 f"[drovek-server-app] {failed} {self.entry_path()}: Is a directory (os error 21)\n")


class HiddenStartTest(harness.AppTestCase):
    def test_the_autostart_entry_starts_the_app_in_the_tray_and_the_tray_shows_the_window(self):
        self.write_config()
        subprocess.run([harness.APP, "--autostart=on"], env=self.app_env(), check=True)
        _, argv = read_entry(os.path.join(self.config_home, "autostart", ENTRY_NAME))
        app = self.start_app(program=argv[0], args=argv[1:])
        self.tray_icon()
        server = app.server_pid()
        # Ready, and the end of start-up (its probe of the port) has come.
        harness.wait_for(lambda: app.lines().count("[drovek-server] GET /api/instance 200") >= 2,
                         "the end of start-up", details=app.tail)
        time.sleep(1)
        self.assertEqual(self.desktop.windows_named(harness.WINDOW_TITLE), [], "a window at the end of start-up")

        # Another start with --hidden hands over nothing.
        second = self.start_app(args=["--hidden"])
        self.assertEqual(second.process.wait(harness.WAIT), 0, second.tail())
        self.assertEqual(second.lines(), ["[drovek-server-app] 已在运行"])
        self.assertFalse(second.launched_server())
        time.sleep(0.5)
        self.assertEqual(self.desktop.windows_named(harness.WINDOW_TITLE), [], "the second start showed the window")

        self.pick("打开面板")
        self.wait_for_dashboard(self.wait_for_window())
        self.assertTrue(app.alive() and harness.running(server))
        self.pick("退出并关闭 drovek-server")
        self.assert_exits(app, stopped=[server])


if __name__ == "__main__":
    unittest.main()
