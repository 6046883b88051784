"""scripts/check-includes on small trees of its own: which calls need their
header and what counts as including it."""

import os
import subprocess
import sys
import tempfile
import unittest

REPO = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))
CHECK = os.path.join(REPO, "scripts", "check-includes")
LINUX_ONLY = "src/platform/platform_linux.cpp\n"


class CheckIncludes(unittest.TestCase):
    def check_tree(self, files, reported):
        """Runs the check over `files` (path: text) and expects exactly the
        `reported` "path:line: name" findings."""
        with tempfile.TemporaryDirectory() as root:
            for path, text in {"scripts/linux-only-files": LINUX_ONLY, **files}.items():
                os.makedirs(os.path.dirname(os.path.join(root, path)), exist_ok=True)
                with open(os.path.join(root, path), "w", encoding="utf-8") as out:
                    out.write(text)
            result = subprocess.run([sys.executable, CHECK, "--root", root],
                                    capture_output=True, text=True, check=False)
        found = [line.split("() is declared")[0] for line in result.stderr.splitlines()
                 if not line.startswith("check-includes:")]
        self.assertEqual(found, reported, result.stderr)
        self.assertEqual(result.returncode, 1 if reported else 0, result.stderr)

    def test_a_call_needs_a_header_that_declares_it(self):
        kill = "void stop(int pid) { ::kill(pid, SIGKILL); }\n"
        cases = [
            # glibc's <sys/wait.h> declares kill(); macOS's does not.
            ("#include <sys/wait.h>\n" + kill, ["src/a.cpp:2: kill"]),
            ("#include <sys/wait.h>\n#include <signal.h>\n" + kill, []),
            ("#include <csignal>\n" + kill, []),
            ("#import <signal.h>\n" + kill, []),
            # Unqualified, after a word that calls, in a condition.
            ("int f(int fd) {\n  return close(fd);\n}\n", ["src/a.cpp:2: close"]),
            ("if (waitpid(pid, &s, 0) < 0 && ::write(2, m, n)) {}", [
                "src/a.cpp:1: waitpid",
                "src/a.cpp:1: write",
            ]),
            ("#include <unistd.h>\nint n = WEXITSTATUS(status);", ["src/a.cpp:2: WEXITSTATUS"]),
        ]
        for text, reported in cases:
            with self.subTest(text=text):
                self.check_tree({"src/a.cpp": text}, reported)

    def test_the_repository_s_headers_count_and_system_headers_do_not(self):
        self.check_tree(
            {
                # Beside the file, and through src/ as the build finds it.
                "tests/unit/fixture.h": '#pragma once\n#include "common/sig.h"\n',
                "src/common/sig.h": "#pragma once\n#include <signal.h>\n",
                "tests/unit/a_test.cpp": '#include "fixture.h"\nint r = ::kill(1, 0);\n',
                "src/common/sig.cpp": '#include "common/sig.h"\nint r = ::kill(1, 0);\n',
                # Headers that include each other end.
                "src/b.h": '#pragma once\n#include "c.h"\n#include <unistd.h>\n',
                "src/c.h": '#pragma once\n#include "b.h"\nint fd = ::dup(0);\n',
                # A header that only glibc's <sys/wait.h> would complete.
                "src/d.h": "#pragma once\n#include <sys/wait.h>\n",
                "src/d.cpp": '#include "d.h"\nint r = ::kill(1, 0);\n',
            },
            ["src/d.cpp:2: kill"],
        )

    def test_what_is_no_call_of_the_system_s_function(self):
        self.check_tree(
            {
                "src/other.cpp": (
                    "// kill(pid, SIGKILL) in a comment\n"
                    'const char* s = "close(fd)"; const char* r = R"(open("x"))";\n'
                    "child.kill(); p->close(); std::signal(SIGINT, h); Socket::send(b);\n"
                    "Fifo read(path);\n"  # a variable
                    "bool write(const Data& d);\n"  # a declaration
                    "Guard::~close();\n"
                    "int pipe2x(int); int n = pipe2x(1);\n"
                    "#define STOP(pid) kill(pid, 9)\n"
                ),
                # A function of the file's own: only `::open(` is the system's.
                "src/parser.cpp": (
                    "#include <string>\n"
                    "struct Parser {\n"
                    "  bool open(bool array) { return true; }\n"
                    "  bool start() { return open(false); }\n"
                    "  int raw(const char* p) { return ::open(p, 0); }\n"
                    "};\n"
                ),
                # A lambda of the same name.
                "src/lambda.cpp": "void f() {\n  auto close = [] { return 0; };\n  close();\n}\n",
                "src/platform/platform_linux.cpp": "int r = ::kill(1, 0);\n",
                "docs/notes.txt": "kill(1, 0);\n",
            },
            ["src/parser.cpp:5: open"],
        )


if __name__ == "__main__":
    unittest.main()
