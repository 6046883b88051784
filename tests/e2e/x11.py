"""The X11 side of the end-to-end tests: a virtual display with a tray host
(Xvfb, 1920x1080, and trayer), the window tree as xwininfo shows it,
xdotool's pointer and keyboard, screenshots, and a close request sent the
way a window manager sends one when the user clicks a window's close button:
a WM_DELETE_WINDOW client message.

xdotool has no such command (its windowclose destroys the window), and the
test display runs no window manager, so request_close speaks the four
requests of the X protocol that it takes, over the display's local socket.
The test display is started without authorization, so the connection needs
none.
"""

import os
import re
import socket
import struct
import subprocess
from dataclasses import dataclass

from waiting import start_announcing, wait_for

SCREEN_WIDTH, SCREEN_HEIGHT = 1920, 1080
# A popup taller than a one-line tooltip is a menu.
MENU_MIN_HEIGHT = 60


def near(pixel, colour, tolerance=4):
    return all(abs(a - b) <= tolerance for a, b in zip(pixel, colour))


@dataclass
class Geometry:
    x: int
    y: int
    width: int
    height: int
    mapped: bool | None = None  # None: not asked
    override_redirect: bool | None = None

    @property
    def centre(self):
        return self.x + self.width // 2, self.y + self.height // 2


class Screenshot:
    """The root window's pixels, as `import` gives them in 8-bit PPM."""

    def __init__(self, ppm):
        magic, size, depth, self._pixels = ppm.split(b"\n", 3)
        assert magic == b"P6" and depth == b"255", "an 8-bit PPM"
        self.width, self.height = map(int, size.split())

    def pixel(self, x, y):
        offset = (y * self.width + x) * 3
        return tuple(self._pixels[offset : offset + 3])

    def region(self, area):
        """The pixels of `area` (a Geometry), row by row."""
        return b"".join(self._pixels[((area.y + row) * self.width + area.x) * 3:][:area.width * 3]
                        for row in range(area.height))

    def dark(self, x, y):
        return sum(self.pixel(x, y)) < 300


# One line of `xwininfo -root -tree`, e.g.
#      0x400003 "dev.drovek.server-app": ("dev.drovek.server-app" "dev.drovek.server-app")  32x30+0+0  +1887+1
_TREE_LINE = re.compile(
    r'^(?P<indent> *)(?P<id>0x[0-9a-f]+) (?:"(?P<name>.*)"|\(has no name\)): \((?P<cls>.*)\)'
    r"\s+(?P<w>\d+)x(?P<h>\d+)[+-]-?\d+[+-]-?\d+\s+\+(?P<x>-?\d+)\+(?P<y>-?\d+)\s*$"
)


@dataclass
class TreeNode:
    id: int
    depth: int
    name: str
    instance: str
    geometry: Geometry
    parent: "TreeNode | None"

    def within(self, ancestor):
        node = self.parent
        while node is not None:
            if node is ancestor:
                return True
            node = node.parent
        return False


class Desktop:
    """Xvfb with trayer as the tray host, started as `processes`, both on
    the session bus at `bus_address`; `tray_options` are trayer's options
    that differ from the usual ones (its colours, say)."""

    def __init__(self, processes, workdir, bus_address, tray_options=()):
        self.server, number = start_announcing(
            processes.start,
            ["Xvfb", "-displayfd", "{fd}", "-screen", "0", f"{SCREEN_WIDTH}x{SCREEN_HEIGHT}x24",
             "-nolisten", "tcp", "-noreset"],
            "Xvfb's display number", name="xvfb", workdir=workdir)
        self.display = ":" + number
        # The tray host is on the test's bus too, so that nothing of the
        # desktop starts a bus of its own.
        self.env = {"DISPLAY": self.display, "PATH": os.environ["PATH"],
                    "DBUS_SESSION_BUS_ADDRESS": bus_address, "NO_AT_BRIDGE": "1"}
        self._start_tray = lambda name: processes.start(
            ["trayer", "--edge", "top", "--align", "right", "--widthtype", "request", "--height", "32",
             "--transparent", "false", "--expand", "false", *tray_options],
            name=name, workdir=workdir, env=self.env)
        self._trays = 1
        self.tray = self._start_tray("trayer")
        wait_for(lambda: self._panel(self.tree()), "trayer's panel")

    def restart_tray(self):
        """Ends trayer and starts it again, as a panel that restarts."""
        self.tray.kill()
        self.tray.wait()
        wait_for(lambda: not self._panel(self.tree()), "trayer's panel to go")
        self._trays += 1
        self.tray = self._start_tray(f"trayer-{self._trays}")
        wait_for(lambda: self._panel(self.tree()), "trayer's new panel")

    def run(self, *command, check=True):
        """Runs an X tool on this display: its standard output."""
        done = subprocess.run(command, env=self.env, capture_output=True, text=True, timeout=30)
        if check and done.returncode != 0:
            raise AssertionError(f"{' '.join(command)} failed ({done.returncode}): {done.stderr.strip()}")
        return done.stdout if done.returncode == 0 else None

    def tree(self):
        """Every window, each with its parent; the top-level ones have none."""
        # xwininfo gives up on a window that goes away while it walks the tree.
        listing = wait_for(lambda: self.run("xwininfo", "-root", "-tree", check=False), "a window tree")
        nodes, stack = [], []
        for line in listing.splitlines():
            match = _TREE_LINE.match(line)
            if not match:
                continue
            depth = len(match["indent"])
            while stack and stack[-1].depth >= depth:
                stack.pop()
            instance = re.match(r'"([^"]*)"', match["cls"])
            node = TreeNode(int(match["id"], 16), depth, match["name"] or "",
                            instance[1] if instance else "",
                            Geometry(int(match["x"]), int(match["y"]), int(match["w"]), int(match["h"])),
                            stack[-1] if stack else None)
            nodes.append(node)
            stack.append(node)
        return nodes

    def _panel(self, tree):
        return next((n for n in tree if n.name == "panel" and n.instance == "panel"), None)

    def geometry(self, window):
        """The window's place on the screen and state, or None when it is gone."""
        info = self.run("xwininfo", "-id", str(window), check=False)
        if info is None:
            return None

        def field(label):
            return re.search(rf"^\s*{label}:\s*(.*)$", info, re.M)[1].strip()

        return Geometry(int(field("Absolute upper-left X")), int(field("Absolute upper-left Y")),
                        int(field("Width")), int(field("Height")),
                        mapped=field("Map State") == "IsViewable",
                        override_redirect=field("Override Redirect State") == "yes")

    def windows_named(self, title):
        found = self.run("xdotool", "search", "--name", f"^{re.escape(title)}$", check=False)
        return [int(w) for w in found.split()] if found else []

    def tray_icon(self, instance):
        """The geometry of the icon that `instance` embedded in the tray, or None."""
        icon = self._tray_icon(instance)
        return icon.geometry if icon else None

    def tray_icon_window(self, instance):
        """The window of the icon that `instance` embedded in the tray, or None."""
        icon = self._tray_icon(instance)
        return icon.id if icon else None

    def _tray_icon(self, instance):
        tree = self.tree()
        panel = self._panel(tree)
        icons = [n for n in tree if n.instance == instance and n.within(panel) and n.geometry.width > 1]
        return icons[0] if icons else None

    def popup_menu(self, instance):
        """The geometry of a popup menu of `instance` on the screen, or None."""
        found = self._popup_menu(instance)
        return found[1] if found else None

    def popup_menu_window(self, instance):
        """The window of a popup menu of `instance` on the screen, or None."""
        found = self._popup_menu(instance)
        return found[0] if found else None

    def _popup_menu(self, instance):
        for node in self.tree():
            if node.parent is None and node.instance == instance and node.geometry.height >= MENU_MIN_HEIGHT:
                state = self.geometry(node.id)
                if state is not None and state.mapped and state.override_redirect:
                    return node.id, state
        return None

    def client_leader(self, window):
        """The client leader that `window` names (WM_CLIENT_LEADER)."""
        leader = self.run("xprop", "-id", str(window), "WM_CLIENT_LEADER")
        return int(leader.rsplit("#", 1)[1], 16)

    def focus(self):
        """The window with the keyboard focus, or None."""
        focused = self.run("xdotool", "getwindowfocus", check=False)
        return int(focused) if focused else None

    def click(self, x, y, button):
        self.run("xdotool", "mousemove", str(x), str(y), "click", str(button))

    def screenshot(self):
        return Screenshot(subprocess.run(["import", "-window", "root", "-depth", "8", "ppm:-"], env=self.env,
                                         capture_output=True, timeout=30, check=True).stdout)


_DESTROY_WINDOW = 4
_INTERN_ATOM = 16
_CHANGE_PROPERTY = 18
_GET_SELECTION_OWNER = 23
_SEND_EVENT = 25
_GET_INPUT_FOCUS = 43
_CLIENT_MESSAGE = 33


def _read(sock, size):
    data = b""
    while len(data) < size:
        chunk = sock.recv(size - len(data))
        if not chunk:
            raise OSError("the X server closed the connection")
        data += chunk
    return data


def _connect(display):
    number = display.lstrip(":").split(".")[0]
    sock = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
    sock.settimeout(5)
    try:
        sock.connect(f"/tmp/.X11-unix/X{number}")
        # Little-endian, protocol 11.0, no authorization.
        sock.sendall(struct.pack("<BxHHHHxx", ord("l"), 11, 0, 0, 0))
        head = _read(sock, 8)
        _read(sock, struct.unpack_from("<H", head, 6)[0] * 4)
        if head[0] != 1:
            raise OSError(f"the X server refused the connection to {display}")
    except BaseException:
        sock.close()
        raise
    return sock


def _reply(sock):
    """The next reply; an X error raises. No events come: none is selected."""
    packet = _read(sock, 32)
    if packet[0] == 0:
        raise OSError(f"X error {packet[1]} (resource 0x{struct.unpack_from('<I', packet, 4)[0]:x})")
    return packet + _read(sock, struct.unpack_from("<I", packet, 4)[0] * 4)


def _intern_atom(sock, name):
    data = name.encode()
    padded = data + b"\0" * (-len(data) % 4)
    sock.sendall(struct.pack("<BBHHxx", _INTERN_ATOM, 0, 2 + len(padded) // 4, len(data)) + padded)
    return struct.unpack_from("<I", _reply(sock), 8)[0]


def request_close(display, window):
    """Asks `window` on `display` to close; raises if there is no such window."""
    with _connect(display) as sock:
        protocols = _intern_atom(sock, "WM_PROTOCOLS")
        delete_window = _intern_atom(sock, "WM_DELETE_WINDOW")
        # Format 32; data: the protocol, the time (CurrentTime), three unused.
        event = struct.pack("<BBHII5I", _CLIENT_MESSAGE, 32, 0, window, protocols, delete_window, 0, 0, 0, 0)
        sock.sendall(struct.pack("<BBHII", _SEND_EVENT, 0, 11, window, 0) + event)
        # A round trip, so that an error of the SendEvent arrives before it.
        sock.sendall(struct.pack("<BxH", _GET_INPUT_FOCUS, 1))
        _reply(sock)


def selection_owner(display, selection):
    """The window that owns `selection` on `display`, or 0 for none."""
    with _connect(display) as sock:
        atom = _intern_atom(sock, selection)
        sock.sendall(struct.pack("<BxHI", _GET_SELECTION_OWNER, 2, atom))
        return struct.unpack_from("<I", _reply(sock), 8)[0]


def set_cardinals(display, window, name, values):
    """Sets the property `name` of `window` to 32-bit CARDINAL `values`."""
    with _connect(display) as sock:
        atom = _intern_atom(sock, name)
        cardinal = 6  # predefined
        # Mode Replace; then the property, its type, format 32 and the items.
        sock.sendall(struct.pack("<BBHIIIB3xI", _CHANGE_PROPERTY, 0, 6 + len(values), window, atom, cardinal, 32,
                                 len(values)) + struct.pack(f"<{len(values)}I", *values))
        sock.sendall(struct.pack("<BxH", _GET_INPUT_FOCUS, 1))
        _reply(sock)


def destroy_window(display, window):
    """Destroys `window` as another client of the display would
    (DestroyWindow), and waits until the X server has done it."""
    with _connect(display) as sock:
        sock.sendall(struct.pack("<BxHI", _DESTROY_WINDOW, 2, window))
        sock.sendall(struct.pack("<BxH", _GET_INPUT_FOCUS, 1))
        _reply(sock)
