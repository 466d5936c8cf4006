#!/usr/bin/env python3
"""TCP proxy that cuts one connection at a chosen point, then passes everything through.
Usage: cut_proxy.py LISTEN_PORT UPSTREAM_PORT DIRECTION PATTERN N
DIRECTION "s": the N-th occurrence of PATTERN in the server's data is not forwarded and both
sides are closed (the server has acted, the client never learns); "c": the same for the
client's data (the server never sees the command)."""
import socket
import sys
import threading

from proxy_serve import close_pair, serve

listen_port, upstream_port = int(sys.argv[1]), int(sys.argv[2])
direction, pattern, n = sys.argv[3], sys.argv[4].encode().decode("unicode_escape").encode("latin-1"), int(sys.argv[5])
state = {"seen": 0, "cut": False}
lock = threading.Lock()


def pump(src, dst, watch, pair):
    tail = b""
    try:
        while True:
            data = src.recv(65536)
            if not data:
                break
            if watch:
                with lock:
                    if not state["cut"]:
                        state["seen"] += (tail + data).count(pattern) - tail.count(pattern)
                        if state["seen"] >= n:
                            state["cut"] = True
                            for s in pair:
                                try:
                                    s.shutdown(socket.SHUT_RDWR)
                                except OSError:
                                    pass
                                s.close()
                            return
                tail = (tail + data)[-len(pattern):]
            dst.sendall(data)
    except OSError:
        pass
    close_pair(pair)


def from_server(src, dst, pair):
    pump(src, dst, direction == "s", pair)


def from_client(src, dst, pair):
    pump(src, dst, direction == "c", pair)


serve(listen_port, upstream_port, from_server, from_client)
