#!/usr/bin/env python3
"""A plain IMAP server that answers LOGIN, LIST and LOGOUT with a fixed folder listing, for
listings a real server does not give (children before parents, hostile names).
Usage: fake_list_server.py PORT LISTFILE [RECORD [GATE]]  (LISTFILE: one untagged LIST line per
line; RECORD, when given and not "-", gets one line per LIST command answered; GATE, when given,
is a file whose existence the greeting waits for, so a client meets a server slow to answer)."""
import os
import socket
import sys
import time

port, listfile = int(sys.argv[1]), sys.argv[2]
record = sys.argv[3] if len(sys.argv) > 3 and sys.argv[3] != "-" else None
gate = sys.argv[4] if len(sys.argv) > 4 else None
lines = [l.rstrip("\n") for l in open(listfile, encoding="utf-8") if l.strip()]
srv = socket.socket()
srv.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
srv.bind(("127.0.0.1", port))
srv.listen(5)
print("ready", flush=True)
while True:
    conn, _ = srv.accept()
    f = conn.makefile("rb")
    while gate and not os.path.exists(gate):
        time.sleep(0.01)
    conn.sendall(b"* OK fake ready\r\n")
    for raw in f:
        parts = raw.decode("latin-1").rstrip("\r\n").split(" ", 2)
        if len(parts) < 2:
            continue
        tag, cmd = parts[0], parts[1].upper()
        if cmd == "LIST":
            # Recorded before the answer: a client may go on without logging out.
            if record:
                with open(record, "a") as r:
                    r.write("LIST\n")
            out = "".join(l + "\r\n" for l in lines)
            conn.sendall(out.encode("latin-1") + (tag + " OK LIST done\r\n").encode())
        elif cmd == "LOGOUT":
            conn.sendall(b"* BYE\r\n" + (tag + " OK bye\r\n").encode())
            break
        else:
            conn.sendall((tag + " OK done\r\n").encode())
    conn.close()
