#!/usr/bin/env python3
"""TCP proxy that hides capabilities of an IMAP server: its lines lose the named capabilities
and, when UIDPLUS is one of them, every [APPENDUID ...] response code; everything else passes
through unchanged.
Usage: hide_caps_proxy.py LISTEN_PORT UPSTREAM_PORT CAPABILITY..."""
import re
import sys

from proxy_serve import close_pair, serve

listen_port, upstream_port = int(sys.argv[1]), int(sys.argv[2])
hidden = [c.encode().upper() for c in sys.argv[3:]]
APPENDUID = re.compile(rb"\[APPENDUID [0-9]+ [0-9:,]+\] ?", re.IGNORECASE)
CAPS = re.compile(rb" (?:" + b"|".join(re.escape(c) for c in hidden) + rb")(?=[ \]\r])", re.IGNORECASE)


def rewrite(lines):
    if b"UIDPLUS" in hidden:
        lines = APPENDUID.sub(b"", lines)
    return CAPS.sub(b"", lines)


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
    close_pair(pair)


def from_client(src, dst, pair):
    try:
        while True:
            data = src.recv(65536)
            if not data:
                break
            dst.sendall(data)
    except OSError:
        pass
    close_pair(pair)


serve(listen_port, upstream_port, from_server, from_client)
