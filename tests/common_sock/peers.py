#!/usr/bin/env python3
"""Loopback peers for the socket tests. Server modes print "PORT <n>" once they listen.

  silent            accept and never send
  four_and_close    accept, send b"abcd", close
  trickle           accept, send one byte every 0.3 s until the peer goes away
  reset             accept, read 64 KiB, then close with a reset (SO_LINGER 0)
  echo_clients PORT N   N concurrent clients of an echo server on PORT; exit 0 when every
                        client got its own bytes back
"""
import socket
import struct
import sys
import threading
import time


def listen():
    s = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    s.bind(("127.0.0.1", 0))
    s.listen(16)
    print("PORT %d" % s.getsockname()[1], flush=True)
    return s


def serve(mode):
    srv = listen()
    keep = []
    while True:
        c, _ = srv.accept()
        keep.append(c)
        if mode == "silent":
            continue
        if mode == "four_and_close":
            c.sendall(b"abcd")
            c.close()
        elif mode == "trickle":
            threading.Thread(target=trickle, args=(c,), daemon=True).start()
        elif mode == "reset":
            got = 0
            while got < 65536:
                d = c.recv(65536)
                if not d:
                    break
                got += len(d)
            c.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
            c.close()


def trickle(c):
    try:
        while True:
            c.send(b"x")
            time.sleep(0.3)
    except OSError:
        pass


def echo_clients(port, n):
    barrier = threading.Barrier(n)
    failures = []

    def one(i):
        try:
            payload = (("client %d " % i) * (1 + i % 50)).encode()
            with socket.create_connection(("127.0.0.1", port), timeout=30) as s:
                barrier.wait(timeout=30)  # all connections open at the same time
                s.sendall(payload)
                got = b""
                while len(got) < len(payload):
                    d = s.recv(65536)
                    if not d:
                        break
                    got += d
                if got != payload:
                    failures.append("client %d got %r" % (i, got[:40]))
        except Exception as e:  # noqa: BLE001 - every failure is reported
            failures.append("client %d: %s" % (i, e))

    threads = [threading.Thread(target=one, args=(i,)) for i in range(n)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    for f in failures[:10]:
        print(f, file=sys.stderr)
    sys.exit(1 if failures else 0)


if __name__ == "__main__":
    if sys.argv[1] == "echo_clients":
        echo_clients(int(sys.argv[2]), int(sys.argv[3]))
    else:
        serve(sys.argv[1])
