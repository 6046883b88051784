"""A close request sent the way a window manager sends one when the user
clicks a window's close button: a WM_DELETE_WINDOW client message.

xdotool has no such command (its windowclose destroys the window), and the
test display runs no window manager, so this speaks the four requests of the
X protocol that it takes, over the display's local socket. The test display
is started without authorization, so the connection needs none.
"""

import socket
import struct

_INTERN_ATOM = 16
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
