#!/usr/bin/env python3
"""FETCH of 1,000 messages (FLAGS, ENVELOPE, BODY[]) from our IMAP server and from Dovecot,
over the same messages in one run, with the ratio of the times.

    python3 bench/imap/fetch_bench.py <build>/tests/servers_imap/imap_test_server [rounds]

Both servers get the same 1,000 messages (the FETCH test corpus repeated, every tenth one a
message of about 200 KB). A round logs in, selects INBOX and fetches 1:*; the first round's
BODY[] also sets \\Seen on every message (side-file writes for us, index updates for
Dovecot), later rounds read only. Prints the median of the later rounds and the first round
for each server, and our time divided by Dovecot's."""
import os
import shutil
import socket
import statistics
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
TESTS = os.path.join(HERE, "..", "..", "tests", "servers_imap")
sys.path.insert(0, TESTS)
from fetch_corpus import CORPUS, put_message, write_attr  # noqa: E402

SERVER = sys.argv[1]
sys.argv = [sys.argv[0], SERVER]  # the fixture reads the server path from argv
from imap_fixture import USER, Server, free_port, make_store  # noqa: E402

COUNT = 1000
ROUNDS = int(os.environ.get("ROUNDS", "5"))
BIG = (b"Date: Mon, 14 Dec 2026 07:00:00 +0300\r\nFrom: big@example.org\r\nSubject: big\r\n"
       b"Content-Type: text/plain\r\n\r\n" + (b"x" * 78 + b"\r\n") * 2500)


def messages():
    base = list(CORPUS.values())
    return [BIG if i % 10 == 9 else base[i % len(base)] for i in range(COUNT)]


def start_dovecot(tmp, msgs):
    dove = os.path.join(tmp, "dovecot")
    os.makedirs(dove)
    cert, key = os.path.join(dove, "srv.pem"), os.path.join(dove, "srv.key")
    subprocess.run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", key,
                    "-out", cert, "-subj", "/CN=localhost", "-days", "1"],
                   check=True, capture_output=True)
    port = free_port()
    ports = [str(port)] + [str(free_port()) for _ in range(3)]
    subprocess.run(["bash", os.path.join(TESTS, "..", "fixtures", "dovecot_start.sh"), dove, cert,
                    key] + ports + ["/"], check=True, stdout=subprocess.DEVNULL,
                   stderr=subprocess.DEVNULL)
    cur = os.path.join(dove, "mail", "alice", "Maildir", "cur")
    for i, text in enumerate(msgs):
        name = os.path.join(cur, "%d.M%dP1.bench:2," % (1700000000 + i, i))
        with open(name, "wb") as f:
            f.write(text)
        os.chown(name, 65534, 65534)
    return dove, port


def our_server(tmp, msgs):
    users = make_store(os.path.join(tmp, "ours"))
    inbox = os.path.join(users, USER, "INBOX")
    for i, text in enumerate(msgs, 1):
        put_message(inbox, i, text)
    write_attr(inbox, COUNT + 1)
    return Server(users)


def read_until(sock, marker):
    """Bytes up to and including the marker (looked for only at the end of what came). Every
    read starts at the beginning of a line, so a marker "\r\nTAG OK" also matches a tagged
    line that comes first (STORE .SILENT answers with it alone)."""
    chunks, tail = [], b"\r\n"
    while marker not in tail:
        chunk = sock.recv(1 << 20)
        if not chunk:
            raise EOFError(tail)
        chunks.append(chunk)
        tail = (tail + chunk)[-(len(marker) + 4096):]
    return b"".join(chunks)


def one_round(port):
    sock = socket.create_connection(("127.0.0.1", port))
    read_until(sock, b"\r\n")
    sock.sendall(b"a LOGIN %s s3cret\r\nb SELECT INBOX\r\n" % USER.encode())
    read_until(sock, b"\r\nb OK")
    start = time.perf_counter()
    sock.sendall(b"c FETCH 1:* (FLAGS ENVELOPE BODY[])\r\n")
    data = read_until(sock, b"\r\nc OK")
    elapsed = time.perf_counter() - start
    sock.sendall(b"d LOGOUT\r\n")
    sock.close()
    assert data.count(b" FETCH (") >= COUNT, data.count(b" FETCH (")
    return elapsed


def measure(name, port):
    first = one_round(port)
    later = [one_round(port) for _ in range(ROUNDS)]
    median = statistics.median(later)
    print("%-8s first round %.3f s, later rounds median %.3f s (%.0f messages/s)"
          % (name, first, median, COUNT / median))
    return first, median


def main():
    tmp = tempfile.mkdtemp(prefix="fetchbench")
    os.chmod(tmp, 0o755)
    msgs = messages()
    print("%d messages, %.1f MB" % (COUNT, sum(map(len, msgs)) / 1e6))
    dove, dport = start_dovecot(tmp, msgs)
    server = our_server(tmp, msgs)
    try:
        ours = measure("ours", server.port)
        theirs = measure("dovecot", dport)
        print("ratio ours/dovecot: first round %.2f, later rounds %.2f"
              % (ours[0] / theirs[0], ours[1] / theirs[1]))
    finally:
        server.stop()
        subprocess.run(["doveadm", "-c", os.path.join(dove, "dovecot.conf"), "stop"],
                       capture_output=True)
        shutil.rmtree(tmp, ignore_errors=True)


if __name__ == "__main__":
    main()
