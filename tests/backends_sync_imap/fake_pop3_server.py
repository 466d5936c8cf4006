#!/usr/bin/env python3
"""A plain POP3 server for answers a real server does not give: a message that is larger than
LIST says, or a RETR answer without any line.
Usage: fake_pop3_server.py PORT RECORD MESSAGE...  (RECORD gets every command line received,
and "answered RETR n" after each RETR answer).
CAPA announces PIPELINING (a first MESSAGE "nocapa" makes CAPA fail instead); answers to RETR wait until the client has sent nothing more for
0.3 s, so that a client that pipelines has its later RETR commands recorded first.
Each MESSAGE, numbered from 1, is "text" (a short message), "empty" (no bytes at all) or
"lie=<size>" (announced with 100 bytes, sent with a body of <size>); its UIDL is
"<kind>-<n>" ("text-1", "empty-2", "lie-2", ...)."""
import select
import socket
import sys

port, record = int(sys.argv[1]), sys.argv[2]


def message(i, body):
    return ("From: bob@test.local\r\nSubject: m%d\r\nMessage-ID: <m%d@test>\r\n\r\n" % (i, i)
            ).encode() + body + b"\r\n"


KINDS = sys.argv[3:]
CAPA = not (KINDS and KINDS[0] == "nocapa")
if not CAPA:
    KINDS = KINDS[1:]
MESSAGES, ANNOUNCED, UIDS = [], [], []
for i, kind in enumerate(KINDS, 1):
    UIDS.append(b"%s-%d" % (kind.split("=")[0].encode(), i))
    if kind == "empty":
        MESSAGES.append(b"")
    elif kind.startswith("lie="):
        MESSAGES.append(message(i, b"x" * int(kind[4:])))
    else:
        MESSAGES.append(message(i, b"body %d" % i))
    ANNOUNCED.append(100 if kind.startswith("lie=") else len(MESSAGES[-1]))

srv = socket.socket()
srv.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
srv.bind(("127.0.0.1", port))
srv.listen(5)
print("ready", flush=True)


def note(text):
    with open(record, "a") as r:
        r.write(text + "\n")


def serve(conn):
    conn.sendall(b"+OK ready\r\n")
    pending = b""
    held = []  # RETR answers waiting for the client to pause

    def answer_held():
        for n in held:
            conn.sendall(b"+OK\r\n" + MESSAGES[n - 1] + b".\r\n")
            note("answered RETR %d" % n)
        held.clear()

    while True:
        while b"\n" not in pending:
            if held and not select.select([conn], [], [], 0.3)[0]:
                answer_held()
            data = conn.recv(65536)
            if not data:
                return
            pending += data
        raw, pending = pending.split(b"\n", 1)
        line = raw.decode("latin-1").rstrip("\r\n")
        note(line)
        words = line.split()
        cmd = words[0].upper() if words else ""
        n = int(words[1]) if len(words) > 1 and words[1].isdigit() else 0
        if cmd != "RETR":
            answer_held()
        if cmd == "STAT":
            conn.sendall(b"+OK %d %d\r\n" % (len(MESSAGES), sum(ANNOUNCED)))
        elif cmd == "LIST" and 1 <= n <= len(MESSAGES):
            conn.sendall(b"+OK %d %d\r\n" % (n, ANNOUNCED[n - 1]))
        elif cmd == "UIDL" and 1 <= n <= len(MESSAGES):
            conn.sendall(b"+OK %d %s\r\n" % (n, UIDS[n - 1]))
        elif cmd == "RETR" and 1 <= n <= len(MESSAGES):
            held.append(n)
            continue
        elif cmd == "CAPA":
            answer_held()
            if CAPA:
                conn.sendall(b"+OK\r\nUIDL\r\nPIPELINING\r\n.\r\n")
            else:
                conn.sendall(b"-ERR unknown command\r\n")
        elif cmd == "QUIT":
            answer_held()
            conn.sendall(b"+OK bye\r\n")
            return
        else:
            conn.sendall(b"+OK\r\n")


while True:
    conn, _ = srv.accept()
    try:
        serve(conn)
    except OSError:
        pass  # the client closed a connection in the middle of an answer
    conn.close()
