"""The environment of the programs the application starts: its web view
draws without GL through a WebKit variable that the application sets for
itself, while the server and the file opener (which may start a WebKit
browser) get the user's environment: without that variable, or with the
value the user gave it."""

import os

import harness

VARIABLE = "WEBKIT_DISABLE_COMPOSITING_MODE"


def environment(pid):
    with open(f"/proc/{pid}/environ", "rb") as environ:
        entries = environ.read().split(b"\0")[:-1]
    return dict(os.fsdecode(entry).partition("=")[::2] for entry in entries)


def web_process(app_pid):
    """The pid of the application's WebKit web process, wherever below it
    WebKit started it."""
    queue = [app_pid]
    while queue:
        for child in harness.children(queue.pop()):
            if (harness.read_text(f"/proc/{child}/comm") or "").startswith("WebKitWebProces"):
                return child
            queue.append(child)
    return None


class ChildEnvironment(harness.AppTestCase):
    def setUp(self):
        super().setUp()
        # An xdg-open that records its environment instead of its arguments.
        self.opener_environment = os.path.join(self.workdir, "xdg-open environment")
        path = self.opener_environment.replace("'", "'\\''")
        with open(os.path.join(self.bin_dir, "xdg-open"), "w") as out:
            out.write(f"#!/bin/sh\nenv -0 > '{path}.part' && mv '{path}.part' '{path}'\n")

    def children_see(self, **user_set):
        """The value of VARIABLE (None: unset) in the web process, the server
        and xdg-open of an application started with `user_set` added to its
        environment."""
        app = self.start_app(**user_set)
        self.wait_for_window()
        web = harness.wait_for(lambda: web_process(app.process.pid), "the web process")
        self.pick("打开配置文件")
        harness.wait_for(lambda: os.path.exists(self.opener_environment), "xdg-open to be called",
                         details=app.tail)
        with open(self.opener_environment, "rb") as recorded:
            opener = dict(os.fsdecode(entry).partition("=")[::2]
                          for entry in recorded.read().split(b"\0")[:-1])
        return (environment(web).get(VARIABLE), environment(app.server_pid()).get(VARIABLE),
                opener.get(VARIABLE))

    def test_the_variable_set_for_the_web_view_stays_out_of_the_other_programs(self):
        self.assertEqual(self.children_see(), ("1", None, None))

    def test_a_value_the_user_set_reaches_every_program(self):
        # The way back to acceleration.
        self.assertEqual(self.children_see(**{VARIABLE: "0"}), ("0", "0", "0"))
