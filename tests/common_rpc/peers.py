#!/usr/bin/env python3
"""A peer that speaks the parameter exchange on its own, for the exchange tests.

Wire: header = type (1 byte) + length (u32 big-endian); the receiver answers status A
(4 accepts), then the sender sends the payload (4 bytes for types 1 and 2, length bytes for 3
and 4), then the receiver answers status B (0 accepts). Statuses are signed 32-bit big-endian.

Each mode serves one connection, prints "PORT <n>" first and exits 0 when every check held.
"""
import socket
import struct
import sys

ACCEPT = 4
BAD_TYPE = 0xE06A0002
NO_SPACE = 0xE06A0003
BUFFER_TOO_SMALL = 0xE0660006


def recv_exact(c, n):
    data = b""
    while len(data) < n:
        d = c.recv(n - len(data))
        if not d:
            raise EOFError("peer closed after %d of %d bytes" % (len(data), n))
        data += d
    return data


def u32(c):
    return struct.unpack(">I", recv_exact(c, 4))[0]


def send_u32(c, v):
    c.sendall(struct.pack(">I", v & 0xFFFFFFFF))


def pass_param(c, ptype, value):
    """Passes one parameter; returns (status A, status B or None)."""
    if ptype in (1, 2):
        length, payload = 4, struct.pack(">I", value)
    else:
        payload = value
        length = len(payload)
    c.sendall(struct.pack(">BI", ptype, length))
    a = u32(c)
    if a & 0x80000000:
        return a, None
    c.sendall(payload)
    return a, u32(c)


def get_param(c, expected, capacity=1 << 20):
    ptype = recv_exact(c, 1)[0]
    length = u32(c)
    if ptype != expected:
        send_u32(c, BAD_TYPE)
        raise ValueError("type %d, expected %d" % (ptype, expected))
    if ptype in (3, 4) and length > capacity:
        send_u32(c, NO_SPACE)
        raise ValueError("too long")
    send_u32(c, ACCEPT)
    n = 4 if ptype in (1, 2) else length
    payload = recv_exact(c, n)
    send_u32(c, 0)
    if ptype in (1, 2):
        return struct.unpack(">I", payload)[0]
    return payload


def check(cond, what):
    if not cond:
        print("check failed: " + what, file=sys.stderr, flush=True)
        sys.exit(1)


# --- modes -----------------------------------------------------------------------------

def echo_four(c):
    """Receives one parameter of each type and passes them back in the same order."""
    fn = get_param(c, 1)
    num = get_param(c, 2)
    text = get_param(c, 3)
    data = get_param(c, 4)
    check(text.endswith(b"\0"), "text ends in NUL")
    for ptype, value in ((1, fn), (2, num), (3, text), (4, data)):
        a, b = pass_param(c, ptype, value)
        check(a == ACCEPT and b == 0, "type %d accepted (%x, %r)" % (ptype, a, b))


def oversized(c):
    c.sendall(struct.pack(">BI", 4, 0xFFFFFFFF))
    check(u32(c) == NO_SPACE, "oversized length refused in status A")


def unterminated(c):
    a, b = pass_param(c, 3, b"abcde")
    check(a == ACCEPT, "header accepted")
    check(b is not None and b & 0x80000000, "unterminated text refused in status B")


def small_buffer(c):
    a, b = pass_param(c, 3, b"hello\0")
    check(a == NO_SPACE and b is None, "6 bytes refused by a 4-byte buffer: %x" % a)


def expect_number(c):
    """The C++ side passes a text where a number is expected: refuse it."""
    try:
        get_param(c, 2)
        check(False, "type mismatch noticed")
    except ValueError:
        pass


def wrong_type(c):
    """Passes a text to a receiver that expects a number."""
    a, b = pass_param(c, 3, b"abc\0")
    check(a == BAD_TYPE and b is None, "text refused with the type status: %x" % a)


def optional(c):
    a, b = pass_param(c, 2, 0)  # absent item
    check(a == ACCEPT and b == 0, "presence 0 accepted")
    a, b = pass_param(c, 2, 1)
    check(a == ACCEPT and b == 0, "presence 1 accepted")
    a, b = pass_param(c, 4, b"\x00\x01binary\xff")
    check(a == ACCEPT and b == 0, "item accepted")
    # and the C++ side passes an absent and a present text back
    check(get_param(c, 2) == 0, "absent item sends presence 0 only")
    check(get_param(c, 2) == 1, "present item")
    check(get_param(c, 3) == b"back\0", "item text")


def reply_status(c):
    send_u32(c, BUFFER_TOO_SMALL)
    send_u32(c, 7)


def conf_server(c):
    """A configuration server: functions 0 (get string), 1 (read file), 2 (write file).
    State lives in files of the folder named on the command line."""
    folder = sys.argv[2]
    fn = get_param(c, 1)
    path = get_param(c, 3)[:-1].decode("cp1251")
    store = folder + "/" + path.replace("/", "_")
    if fn == 0:
        section = get_param(c, 3)[:-1].decode("cp1251")
        key = get_param(c, 3)[:-1].decode("cp1251")
        capacity = get_param(c, 2)
        get_param(c, 2)  # key type
        value = None
        try:
            current = None
            for line in open(store, "rb").read().decode("cp1251").split("\n"):
                if line.startswith("["):
                    current = line[1:line.index("]")]
                elif current == section and "=" in line:
                    name = line.split("=", 1)[0]
                    if len(name) > 2 and name[-2] == "|":
                        name = name[:-2]
                    if name.lower() == key.lower():
                        value = line.split("=", 1)[1]
        except FileNotFoundError:
            pass
        if value is None:
            send_u32(c, 0xE0660005)
            return
        send_u32(c, 0)
        pass_param(c, 3, value.encode("cp1251") + b"\0")
    elif fn == 1:
        capacity = get_param(c, 2)
        try:
            text = open(store, "rb").read()
        except FileNotFoundError:
            send_u32(c, 0x80070002)
            return
        if capacity < len(text) + 1:
            send_u32(c, BUFFER_TOO_SMALL)
            pass_param(c, 2, len(text) + 1)
            return
        send_u32(c, 0)
        pass_param(c, 4, text)
    elif fn == 2:
        length = get_param(c, 2)
        data = get_param(c, 4)
        check(len(data) == length, "announced length")
        open(store, "wb").write(data)
        send_u32(c, 0)


MODES = {f.__name__: f for f in (echo_four, oversized, unterminated, small_buffer,
                                 expect_number, wrong_type, optional, reply_status,
                                 conf_server)}

if __name__ == "__main__":
    srv = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    srv.bind(("127.0.0.1", 0))
    srv.listen(4)
    print("PORT %d" % srv.getsockname()[1], flush=True)
    srv.settimeout(60)
    while True:  # a configuration server serves one call per connection until stopped
        conn, _ = srv.accept()
        conn.settimeout(30)
        MODES[sys.argv[1]](conn)
        conn.close()
        if sys.argv[1] != "conf_server":
            sys.exit(0)
