"""scripts/check-macos-compile on trees of its own: what fails it, and that
every macOS-only source of the repository is compiled."""

import os
import re
import shutil
import subprocess
import sys
import tempfile
import unittest

REPO = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))
CHECK = os.path.join(REPO, "scripts", "check-macos-compile")
FAILED = re.compile(r"^check-macos-compile: (\S+) does not compile for macOS$", re.M)

NOTICE = """\
#import <Foundation/Foundation.h>
#import <UserNotifications/UserNotifications.h>

#include <memory>
#include <string>

namespace {
struct Home {
  explicit Home(std::string text) : text(std::move(text)) {}
  std::string text;
};
struct Guard {
  Home home;
  bool burst_timer = false;
};
}  // namespace

API_AVAILABLE(macos(10.14)) void ask() {
  [[UNUserNotificationCenter currentNotificationCenter]
      requestAuthorizationWithOptions:UNAuthorizationOptionAlert
                    completionHandler:^(BOOL, NSError* _Nullable) {}];
}

void post(const char* text) {
  auto guard = std::make_shared<Guard>(Guard{Home(text)});
  (void)guard;
  if (@available(macOS 10.14, *)) ask();
}
"""


# The build's generated headers (build_config.h), which the sources include.
GENERATED = os.environ.get("DROVEK_GENERATED_HEADERS")


def run_check(root):
    includes = ["-I", GENERATED] if GENERATED else []
    result = subprocess.run(
        [sys.executable, CHECK, "--root", root, *includes], capture_output=True, text=True,
        check=False
    )
    return result.returncode, FAILED.findall(result.stderr), result.stderr


def write_tree(root, files):
    for path, text in files.items():
        os.makedirs(os.path.dirname(os.path.join(root, path)), exist_ok=True)
        with open(os.path.join(root, path), "w", encoding="utf-8") as out:
            out.write(text)


class CheckMacosCompile(unittest.TestCase):
    def check_tree(self, files, failing):
        """Runs the check over `files` (path: text) and expects exactly the
        `failing` paths to be reported."""
        with tempfile.TemporaryDirectory() as root:
            write_tree(root, files)
            status, failed, stderr = run_check(root)
        self.assertEqual(failed, failing, stderr)
        self.assertEqual(status, 1 if failing else 0, stderr)
        return stderr

    def test_a_sound_file_compiles(self):
        self.check_tree({"src/desktop/notice_macos.mm": NOTICE}, [])

    def test_what_the_mac_compiler_refuses_fails_the_file(self):
        cases = [
            # A broken line.
            ("void post(const char* text) {", "void post(const char* text) { int x = ;", None),
            # The interface of a later macOS, outside a check of the version.
            ("  if (@available(macOS 10.14, *)) ask();", "  ask();",
             "'ask' is only available on macOS 10.14 or newer"),
            # A message no class declares, which ARC refuses.
            ("  (void)guard;", "  (void)guard;\n  [NSUUID fresh];", "no known class method"),
            # An aggregate that cannot be made without its members.
            ("std::make_shared<Guard>(Guard{Home(text)})", "std::make_shared<Guard>()",
             "call to implicitly-deleted default constructor"),
            # An unused variable: a warning, which the ci preset makes an error.
            ("  (void)guard;", "  int unused = 0;", "-Werror,-Wunused-variable"),
        ]
        for old, new, diagnostic in cases:
            with self.subTest(new=new):
                self.assertIn(old, NOTICE)
                stderr = self.check_tree(
                    {
                        "src/desktop/notice_macos.mm": NOTICE.replace(old, new),
                        "src/toolkit/sound.mm": NOTICE,
                    },
                    ["src/desktop/notice_macos.mm"],
                )
                if diagnostic:
                    self.assertIn(diagnostic, stderr)

    def test_every_macos_only_source_under_src_is_compiled(self):
        broken = "int broken = ;\n"
        self.check_tree(
            {
                "src/new/room/deep.mm": broken,
                "src/server/clock_macos.cpp": broken,
                # Neither under src/ nor macOS-only.
                "tests/unit/elsewhere.mm": broken,
                "src/server/clock_linux.cpp": broken,
            },
            ["src/new/room/deep.mm", "src/server/clock_macos.cpp"],
        )

    def test_a_tree_without_them_fails(self):
        with tempfile.TemporaryDirectory() as root:
            write_tree(root, {"src/a.cpp": "int a;\n"})
            status, _, stderr = run_check(root)
        self.assertEqual(status, 1)
        self.assertIn("no Objective-C++ source", stderr)

    def test_a_broken_line_in_any_source_of_the_repository_fails_it(self):
        with tempfile.TemporaryDirectory() as root:
            shutil.copytree(os.path.join(REPO, "src"), os.path.join(root, "src"))
            sources = sorted(
                os.path.relpath(os.path.join(folder, name), root)
                for folder, _, names in os.walk(os.path.join(root, "src"))
                for name in names
                if name.endswith(".mm")
            )
            self.assertTrue(sources)
            for path in sources:
                with self.subTest(path=path):
                    with open(os.path.join(root, path), encoding="utf-8") as source:
                        text = source.read()
                    # After the includes, where any declaration may stand.
                    with open(os.path.join(root, path), "w", encoding="utf-8") as out:
                        out.write(text + "\nvoid broken() { undeclared(); }\n")
                    status, failed, stderr = run_check(root)
                    with open(os.path.join(root, path), "w", encoding="utf-8") as out:
                        out.write(text)
                    self.assertEqual(failed, [path], stderr)
                    self.assertEqual(status, 1, stderr)
                    self.assertIn("use of undeclared identifier 'undeclared'", stderr)


if __name__ == "__main__":
    unittest.main()
