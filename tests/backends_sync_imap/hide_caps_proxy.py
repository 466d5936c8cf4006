#!/usr/bin/env python3
"""TCP proxy that hides capabilities of an IMAP server: its lines lose the named capabilities
and, when UIDPLUS is one of them, every [APPENDUID ...] response code; everything else passes
through unchanged.
Usage: hide_caps_proxy.py LISTEN_PORT UPSTREAM_PORT CAPABILITY..."""
import re
import socket
import sys
import threading

listen_port, upstream_port = int(sys.argv[1]), int(sys.argv[2])
hidden = [c.encode().upper() for c in sys.argv[3:]]
APPENDUID = re.compile(rb"\[APPENDUID [0-9]+ [0-9:,]+\] ?", re.IGNORECASE)
CAPS = re.compile(rb" (?:" + b"|".join(re.escape(c) for c in hidden) + rb")(?=[ \]\r])", re.IGNORECASE)


def rewrite(lines):
    if b"UIDPLUS" in hidden:
        lines = APPENDUID.sub(b"", lines)
    return CAPS.sub(b"", lines)


def close(pair):
    for s in pair:
        try:
            s.shutdown(socket.SHUT_RDWR)
        except OSError:
            pass


def from_server(src, dst, pair):
    # Whole lines only: the test's messages hold neither text, so literal bytes pass as they are.
    pending = b""
    try:
        while True:
            data = src.recv(65536)
            if not data:
                break
            pending += data
            cut = pending.rfind(b"\r\n") + 2
            if cut < 2:
                continue
            lines, pending = pending[:cut], pending[cut:]
            dst.sendall(rewrite(lines))
    except OSError:
        pass
    close(pair)


def from_client(src, dst, pair):
    try:
        while True:
            data = src.recv(65536)
            if not data:
                break
            dst.sendall(data)
    except OSError:
        pass
    close(pair)


srv = socket.socket()
srv.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
srv.bind(("127.0.0.1", listen_port))
srv.listen(5)
print("ready", flush=True)
while True:
    client, _ = srv.accept()
    upstream = socket.create_connection(("127.0.0.1", upstream_port))
    pair = (client, upstream)
    threading.Thread(target=from_server, args=(upstream, client, pair), daemon=True).start()
    threading.Thread(target=from_client, args=(client, upstream, pair), daemon=True).start()
