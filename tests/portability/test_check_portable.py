"""scripts/check-portable on small trees of its own: what it reports and what
it lets through."""

import os
import subprocess
import sys
import tempfile
import unittest

REPO = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))
GUARD = os.path.join(REPO, "scripts", "check-portable")
LINUX_ONLY = "src/platform/platform_linux.cpp\ntests/e2e/*\n"


def run_guard(root):
    return subprocess.run(
        [sys.executable, GUARD, "--root", root], capture_output=True, text=True, check=False
    )


class CheckPortable(unittest.TestCase):
    def check_tree(self, files, reported):
        """Runs the guard over `files` (path: text) with the list above and
        expects exactly the `reported` "path:line: what" findings."""
        with tempfile.TemporaryDirectory() as root:
            for path, text in {"scripts/linux-only-files": LINUX_ONLY, **files}.items():
                os.makedirs(os.path.dirname(os.path.join(root, path)), exist_ok=True)
                with open(os.path.join(root, path), "w", encoding="utf-8") as out:
                    out.write(text)
            result = run_guard(root)
        found = [line.split(" is not on macOS")[0] for line in result.stderr.splitlines()]
        found = [line for line in found if not line.startswith("check-portable:")]
        self.assertEqual(found, reported, result.stderr)
        self.assertEqual(result.returncode, 1 if reported else 0, result.stderr)

    def test_reports_uses_in_portable_code(self):
        cases = [
            ("int fds[2];\n::pipe2(fds, O_CLOEXEC);\n", ["src/a.cpp:2: pipe2"]),
            ("s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);", ["src/a.cpp:1: SOCK_CLOEXEC"]),
            ('readlink("/proc/self/exe", b, n);', ["src/a.cpp:1: /proc/"]),
            ("#include <gtk/gtk.h>\n", ["src/a.cpp:1: #include <gtk/gtk.h>"]),
            ('#include <glib.h>\n#include "linux/if.h"', [
                "src/a.cpp:1: #include <glib.h>",
                'src/a.cpp:2: #include "linux/if.h"',
            ]),
            ("int e = epoll_create1(0); int v = eventfd(0, 0);", [
                "src/a.cpp:1: epoll_create1",
                "src/a.cpp:1: eventfd",
            ]),
            # Code after a comment or a literal on the same line still counts.
            ('/* x */ f("//"); accept4(l, 0, 0, 0);', ["src/a.cpp:1: accept4"]),
            # A comment marker inside a raw string opens no comment.
            ('auto s = R"(\nsrc/*\n)";\nint e = pipe2(f, 0); /* x */', ["src/a.cpp:4: pipe2"]),
        ]
        for text, reported in cases:
            with self.subTest(text=text):
                self.check_tree({"src/a.cpp": text}, reported)

    def test_lets_through_comments_other_names_and_linux_only_files(self):
        self.check_tree(
            {
                "src/comment.cpp": "// There is no pipe2 here.\n/* nor SOCK_CLOEXEC\n /proc/ */\n",
                "src/names.cpp": "int pipe2x, my_prctl; char c = '\"'; // pipe2\n",
                # A digit separator opens no character literal.
                "src/digits.cpp": "int n = 1'000; // no pipe2 'here'\n",
                "src/platform/platform_linux.cpp": "::pipe2(fds, O_CLOEXEC);",
                "tests/e2e/harness.h": "#include <gtk/gtk.h>",
                "notes.txt": "pipe2",
            },
            [],
        )


if __name__ == "__main__":
    unittest.main()
