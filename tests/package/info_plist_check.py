"""Checks the bundle's generated Info.plist: an XML property list that holds
the identity of manifest/app.json and the bundle settings macOS needs.

Usage: info_plist_check.py INFO_PLIST APP_JSON
"""
import json
import os
import plistlib
import sys


def expected_entries(manifest):
    icons = manifest["bundle"]["icon"]
    return {
        "CFBundleDisplayName": manifest["productName"],
        "CFBundleName": manifest["productName"],
        "CFBundleExecutable": manifest["mainBinaryName"],
        "CFBundleIdentifier": manifest["identifier"],
        "CFBundleShortVersionString": manifest["version"],
        "CFBundleVersion": manifest["version"],
        "CFBundleIconFile": next(os.path.basename(i) for i in icons if i.endswith(".icns")),
        "CFBundlePackageType": "APPL",
        "LSMinimumSystemVersion": manifest["bundle"]["macOS"]["minimumSystemVersion"],
        "NSHighResolutionCapable": True,
        "NSPrincipalClass": "NSApplication",
        # The dashboard is plain http on the loopback or a LAN address.
        "NSAppTransportSecurity": {"NSAllowsLocalNetworking": True},
    }


def same(got, want):
    """Equal and of the same types, also inside a dictionary: True == 1 would
    let an <integer> pass for <true/>."""
    if type(got) is not type(want):
        return False
    if isinstance(want, dict):
        return got.keys() == want.keys() and all(same(got[k], want[k]) for k in want)
    return got == want


def main(plist_path, manifest_path):
    with open(plist_path, "rb") as f:
        data = f.read()
    if not data.startswith(b"<?xml"):
        print(f"{plist_path}: not an XML property list")
        return 1
    try:
        plist = plistlib.loads(data, fmt=plistlib.FMT_XML)
    except Exception as error:  # the parser's own errors come in several types
        print(f"{plist_path}: malformed property list: {error}")
        return 1
    with open(manifest_path, encoding="utf-8") as f:
        manifest = json.load(f)

    expected = expected_entries(manifest)
    failures = 0
    for key, want in expected.items():
        got = plist.get(key)
        if not same(got, want):
            print(f"{key}: expected {want!r}, found {got!r}")
            failures += 1
    if failures:
        return 1
    print(f"{plist_path}: all {len(expected)} entries as expected")
    return 0


if __name__ == "__main__":
    if len(sys.argv) != 3:
        sys.exit(__doc__.strip().splitlines()[-1])
    sys.exit(main(sys.argv[1], sys.argv[2]))
