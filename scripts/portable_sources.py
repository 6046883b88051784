"""The sources that macOS builds, and their text without comments: what
scripts/check-portable and scripts/check-includes read.

Every C, C++ and Objective-C++ file of the repository is built on macOS,
except those named in scripts/linux-only-files.
"""

import fnmatch
import os
import re
import subprocess

LIST_FILE = "scripts/linux-only-files"
SOURCE_SUFFIXES = (".c", ".cc", ".cpp", ".cxx", ".h", ".hh", ".hpp", ".m", ".mm", ".in")

# Comments, and the literals that may hold comment markers or quotes. A quote
# after a digit is a digit separator, not a character literal.
TOKENS = re.compile(
    r"//[^\n]*|/\*.*?\*/"
    r"|R\"([^(\s]*)\(.*?\)\1\""
    r"|\"(?:\\.|[^\"\\\n])*\""
    r"|(?<![0-9])'(?:\\.|[^'\\\n])*'",
    re.S,
)


def blanked(token):
    """The token with every character but line breaks turned into a space."""
    return re.sub(r"[^\n]", " ", token)


def without_comments(text, literals=False):
    """The text with each comment blanked out, and with `literals` each
    string and character literal too (its quotes kept); line breaks stay."""

    def blank(match):
        token = match.group(0)
        if token.startswith("/"):
            return blanked(token)
        if literals:
            return token[0] + blanked(token[1:-1]) + token[-1]
        return token

    return TOKENS.sub(blank, text)


def linux_only_patterns(root):
    with open(os.path.join(root, LIST_FILE), encoding="utf-8") as listing:
        lines = (line.strip() for line in listing)
        return [line for line in lines if line and not line.startswith("#")]


def source_files(root):
    """The files git knows of (tracked, or new and not ignored); every file
    below the root, build trees aside, where it is no git checkout."""
    try:
        listed = subprocess.run(
            ["git", "-C", root, "ls-files", "-z", "--cached", "--others", "--exclude-standard"],
            check=True,
            capture_output=True,
        ).stdout
        paths = [os.fsdecode(p) for p in listed.split(b"\0") if p]
    except (OSError, subprocess.CalledProcessError):
        paths = []
        for folder, dirs, files in os.walk(root):
            dirs[:] = [d for d in dirs if not d.startswith((".", "build"))]
            relative = os.path.relpath(folder, root)
            paths += [os.path.normpath(os.path.join(relative, f)) for f in files]
    return sorted(p for p in paths if p.endswith(SOURCE_SUFFIXES))


def portable_sources(root):
    """(path, text) of each source that macOS builds, as it is on disk."""
    patterns = linux_only_patterns(root)
    for path in source_files(root):
        if any(fnmatch.fnmatchcase(path, pattern) for pattern in patterns):
            continue
        full = os.path.join(root, path)
        if not os.path.isfile(full):
            continue  # deleted in the working tree, still in the index
        with open(full, encoding="utf-8", errors="replace") as source:
            yield path, source.read()
