#!/usr/bin/env python3
"""The read path of 1,000 plain messages beside Dovecot on the same messages, in one run:
FETCH 1:* (FLAGS ENVELOPE), FETCH 1:* BODY.PEEK[], SEARCH UNSEEN and STORE of all flags
(STORE 1:* +FLAGS.SILENT / -FLAGS.SILENT (\\Flagged), alternating), each timed on its own.

    python3 bench/imap/read_bench.py <build>/tests/servers_imap/imap_test_server [rounds]

Messages of 4 to 50 KB (the FETCH test corpus: a quarter with attachments, Cyrillic ones
among them, each padded in its epilogue). Rounds alternate between the two servers (ours,
Dovecot, ours, ...); a round is one connection that logs in, selects INBOX and runs the four
commands. The first round of each server is printed apart (our first listing fills the view
cache, Dovecot's its index); the medians are of the later rounds. Also prints our server's
peak resident memory (VmHWM) beside the cache bounds."""
import os
import random
import shutil
import socket
import statistics
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
ROUNDS = int(sys.argv[2]) if len(sys.argv) > 2 else int(os.environ.get("ROUNDS", "7"))
from fetch_bench import USER, read_until, start_dovecot  # noqa: E402  (reads the server path from argv)
from fetch_corpus import CORPUS, put_message, write_attr  # noqa: E402
from imap_fixture import Server, make_store  # noqa: E402
from bench_gateway import peak_kib  # noqa: E402

COUNT = 1000
COMMANDS = [
    ("FETCH (FLAGS ENVELOPE)", b"FETCH 1:* (FLAGS ENVELOPE)"),
    ("FETCH BODY.PEEK[]", b"FETCH 1:* BODY.PEEK[]"),
    ("SEARCH UNSEEN", b"SEARCH UNSEEN"),
    ("STORE all flags", None),
]


def messages():
    rnd = random.Random(28)
    base = list(CORPUS.values())
    out = []
    for i in range(COUNT):
        text = base[i % len(base)]
        size = rnd.randint(4000, 50000)
        pad = max(0, size - len(text))
        out.append(text + (b"p" * 70 + b"\r\n") * (pad // 72))
    return out


def our_server(tmp, msgs):
    users = make_store(os.path.join(tmp, "ours"))
    inbox = os.path.join(users, USER, "INBOX")
    for i, text in enumerate(msgs, 1):
        # crflags=0: the synchroniser's header scan found no protection.
        put_message(inbox, i, text, flags=2 if i % 3 else 0, crflags=0)
    write_attr(inbox, COUNT + 1)
    return Server(users)


def one_round(port, n):
    sock = socket.create_connection(("127.0.0.1", port))
    read_until(sock, b"\r\n")
    sock.sendall(b"a LOGIN %s s3cret\r\nb SELECT INBOX\r\n" % USER.encode())
    read_until(sock, b"\r\nb OK")
    times = []
    for i, (_, command) in enumerate(COMMANDS):
        if command is None:
            command = b"STORE 1:* %sFLAGS.SILENT (\\Flagged)" % (b"+" if n % 2 == 0 else b"-")
        tag = b"c%d" % i
        start = time.perf_counter()
        sock.sendall(tag + b" " + command + b"\r\n")
        data = read_until(sock, b"\r\n" + tag + b" OK")
        times.append(time.perf_counter() - start)
        if i < 2:
            assert data.count(b" FETCH (") >= COUNT, data.count(b" FETCH (")
    sock.sendall(b"d LOGOUT\r\n")
    sock.close()
    return times


def main():
    tmp = tempfile.mkdtemp(prefix="readbench")
    os.chmod(tmp, 0o755)
    msgs = messages()
    print("%d messages, %.1f MB, %d later rounds" % (COUNT, sum(map(len, msgs)) / 1e6, ROUNDS))
    dove, dport = start_dovecot(tmp, msgs)
    # Dovecot's maildir holds the same \Seen flags as our side files.
    cur = os.path.join(dove, "mail", "alice", "Maildir", "cur")
    for name in os.listdir(cur):
        i = int(name.split(".M")[1].split("P")[0]) + 1
        if i % 3:
            os.rename(os.path.join(cur, name), os.path.join(cur, name + "S"))
    server = our_server(tmp, msgs)
    try:
        firsts = {"ours": one_round(server.port, 0), "dovecot": one_round(dport, 0)}
        later = {"ours": [], "dovecot": []}
        for n in range(1, ROUNDS + 1):
            later["ours"].append(one_round(server.port, n))
            later["dovecot"].append(one_round(dport, n))
        print("%-24s %12s %12s %12s %12s %8s" % ("command", "ours first", "dove first",
                                                 "ours median", "dove median", "ratio"))
        for i, (name, _) in enumerate(COMMANDS):
            ours = statistics.median(r[i] for r in later["ours"])
            theirs = statistics.median(r[i] for r in later["dovecot"])
            print("%-24s %10.4f s %10.4f s %10.4f s %10.4f s %8.2f" % (
                name, firsts["ours"][i], firsts["dovecot"][i], ours, theirs, ours / theirs))
        print("our peak resident memory: %.1f MB (view cache bound 64 MB, text cache 256 MB)"
              % (peak_kib(server.proc.pid) / 1024.0))
    finally:
        server.stop()
        subprocess.run(["doveadm", "-c", os.path.join(dove, "dovecot.conf"), "stop"],
                       capture_output=True)
        shutil.rmtree(tmp, ignore_errors=True)


if __name__ == "__main__":
    main()
