"""Started through a symbolic link in a directory that another user may
write: the application looks for its server and its web-process extension
beside its own file, never beside the link."""

import os
import shutil

import harness

EXTENSION = os.path.join("web-extensions", "drovek-web-policy.so")


def place(source, target):
    """`source` at `target` as a file of its own path there (a hard link,
    or a copy across file systems): a program started from it is there."""
    os.makedirs(os.path.dirname(target), exist_ok=True)
    try:
        os.link(source, target)
    except OSError:
        shutil.copy2(source, target)


class StartedThroughLinkTest(harness.AppTestCase):
    def test_a_server_planted_beside_the_link_is_not_run(self):
        # The application as it is installed: its executables, its extension
        # and its server side by side.
        installed = self._dir("installed")
        built = os.path.dirname(harness.APP)
        for name in (os.path.basename(harness.APP), harness.SHELL_NAME, EXTENSION):
            place(os.path.join(built, name), os.path.join(installed, name))
        place(harness.STANDIN, os.path.join(installed, "drovek-server-sidecar"))
        # A link to it where anyone may write, and a server planted beside it.
        shared = self._dir("shared")
        os.chmod(shared, 0o1777)
        link = os.path.join(shared, "drovek-server-app")
        os.symlink(os.path.join(installed, os.path.basename(harness.APP)), link)
        ran = os.path.join(self.workdir, "the planted server ran")
        planted = os.path.join(shared, "drovek-server-sidecar")
        with open(planted, "w") as out:
            out.write(f"#!/bin/sh\ntouch '{ran}'\nexit 1\n")
        os.chmod(planted, 0o755)

        self.write_config()
        app = self.start_app(program=link, DROVEK_SERVER_BIN=None)
        self.wait_for_window()
        server = app.server_pid()
        self.assertEqual(harness.executable(server), os.path.join(installed, "drovek-server-sidecar"))
        # The extension is found by the first page.
        app.wait_for_line("[drovek-server] GET / 200")
        self.pick("退出并关闭 drovek-server")
        self.assert_exits(app, 0, stopped=[server])
        self.assertFalse(os.path.exists(ran), "the planted server ran")
        self.assertEqual([line for line in app.lines() if "找不到" in line], [], app.tail())
