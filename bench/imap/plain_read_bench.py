#!/usr/bin/python3
"""Reading 1,000 plain messages through the real program beside Dovecot serving the same
messages, in one run.

    /usr/bin/python3 bench/imap/plain_read_bench.py <build>/gateway/tmrdrq [N [ROUNDS]]

The same N messages of 4-50 KB (the FETCH test corpus padded: a quarter with attachments, a
fifth Cyrillic, each with its own Message-ID) go into alice's and bob's INBOX at a loopback
Dovecot. Alice's gateway `tmrdrq` synchronises her INBOX and two messages in three are marked
\\Seen on both sides; then rounds alternate between the gateway's local IMAP server (alice) and
Dovecot (bob), one connection each that selects INBOX and times FETCH 1:* (FLAGS ENVELOPE),
FETCH 1:* BODY.PEEK[], SEARCH UNSEEN and STORE 1:* +FLAGS.SILENT / -FLAGS.SILENT (\\Flagged)
(alternating). The first round of each side is printed apart (ours fills the view cache,
Dovecot its index); the medians are of the later rounds. Also prints the gateway's peak
resident memory beside the cache bounds and the machine's load."""
import os
import random
import re
import shutil
import socket
import statistics
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "tests", "e2e", "gateway"))
sys.path.insert(0, os.path.join(HERE, "..", "..", "tests", "servers_imap"))
import gwfixture as fx  # noqa: E402
from bench_gateway import peak_kib, start_until_listed  # noqa: E402
from fetch_corpus import CORPUS  # noqa: E402

LOCAL_PASSWORD = "local secret"
COMMANDS = [
    ("FETCH (FLAGS ENVELOPE)", b"FETCH 1:* (FLAGS ENVELOPE)"),
    ("FETCH BODY.PEEK[]", b"FETCH 1:* BODY.PEEK[]"),
    ("SEARCH UNSEEN", b"SEARCH UNSEEN"),
    ("STORE all flags", None),
]


def messages(count):
    rnd = random.Random(28)
    base = list(CORPUS.values())
    out = []
    for i in range(count):
        text = re.sub(rb"(?mi)^Message-ID:.*\r?\n", b"", base[i % len(base)], count=1)
        text = b"Message-ID: <plainread%d@test.local>\r\n" % i + text
        pad = max(0, rnd.randint(4000, 50000) - len(text))
        out.append(text + (b"p" * 70 + b"\r\n") * (pad // 72))
    return out


def seen_set(count):
    """Two messages in three are read (the same numbers on both sides)."""
    return ",".join(str(i) for i in range(1, count + 1) if i % 3 != 1)


def unseen_count(count):
    return (count + 2) // 3


def mark_seen(port, user, password, count):
    sock = socket.create_connection(("127.0.0.1", port))
    read_until(sock, b"* OK")
    sock.sendall(b'a LOGIN %s "%s"\r\nb SELECT INBOX\r\nc STORE %s +FLAGS.SILENT (\\Seen)\r\n'
                 % (user.encode(), password.encode(), seen_set(count).encode()))
    if b"c OK" not in read_until(sock, b"c "):
        raise SystemExit("could not mark the read messages")
    sock.sendall(b"d LOGOUT\r\n")
    sock.close()


def read_until(sock, tag):
    """Reads up to and with the whole line that starts with tag (b"* OK" for the greeting)."""
    data = bytearray()
    mark = b"\r\n" + tag
    while True:
        chunk = sock.recv(1 << 20)
        if not chunk:
            raise SystemExit("connection closed: %r" % bytes(data[-300:]))
        data += chunk
        at = 0 if data.startswith(tag) else data.find(mark, max(0, len(data) - len(chunk) - 200))
        if at >= 0 and data.endswith(b"\r\n") and data.find(b"\r\n", at + 2) == len(data) - 2:
            return bytes(data)


def one_round(port, user, password, n, count):
    sock = socket.create_connection(("127.0.0.1", port))
    read_until(sock, b"* OK")
    sock.sendall(b'a LOGIN %s "%s"\r\nb SELECT INBOX\r\n' % (user.encode(), password.encode()))
    read_until(sock, b"b ")
    times = []
    for i, (_, command) in enumerate(COMMANDS):
        if command is None:
            command = b"STORE 1:* %sFLAGS.SILENT (\\Flagged)" % (b"+" if n % 2 == 0 else b"-")
        tag = b"c%d" % i
        start = time.perf_counter()
        sock.sendall(tag + b" " + command + b"\r\n")
        data = read_until(sock, tag + b" ")
        times.append(time.perf_counter() - start)
        if b"\r\n" + tag + b" OK" not in data and not data.startswith(tag + b" OK"):
            raise SystemExit("%s failed: %r" % (command, data[-300:]))
        if i < 2 and data.count(b" FETCH (") < count:
            raise SystemExit("%s gave %d messages" % (command, data.count(b" FETCH (")))
        if i == 2 and len(data.split(b"\r\n")[0].split()) - 2 != unseen_count(count):
            raise SystemExit("SEARCH UNSEEN: %r" % data[:200])
    sock.sendall(b"d LOGOUT\r\n")
    sock.close()
    return times


def main():
    program = sys.argv[1]
    n = int(sys.argv[2]) if len(sys.argv) > 2 else 1000
    rounds = int(sys.argv[3]) if len(sys.argv) > 3 else 7
    tmp = tempfile.mkdtemp(prefix="zv_bench_plread_")
    os.chmod(tmp, 0o755)
    pki = fx.make_pki(os.path.join(tmp, "pki"))
    dovecot = fx.Dovecot(os.path.join(tmp, "dovecot"), ["alice", "bob"]).start()
    gw = None
    try:
        msgs = messages(n)
        for text in msgs:
            for user in ("alice", "bob"):
                dovecot.deliver(user, text)
        print("%d plain messages, %.1f MB, %d later rounds, load %.1f"
              % (n, sum(map(len, msgs)) / 1e6, rounds, os.getloadavg()[0]))
        sink = fx.Delivery(tmp, None)
        gw = fx.Gateway(program, os.path.join(tmp, "alice"), pki, "alice", "IMAP", dovecot, sink,
                        debug_level=fx.shipped_debug_level())
        inbox = os.path.join(gw.users_folder(), gw.email, "INBOX")
        print("synchronised in %.1f s" % start_until_listed(gw, inbox, n))
        time.sleep(2)  # the pass ends with the folder's files

        sides = {"ours": (gw.imap_port, gw.email, LOCAL_PASSWORD),
                 "dovecot": (dovecot.imap, "bob@test.local", fx.PASSWORD)}
        for side in sides.values():
            mark_seen(*side, n)
        firsts = {s: one_round(*sides[s], 0, n) for s in ("ours", "dovecot")}
        later = {"ours": [], "dovecot": []}
        for r in range(1, rounds + 1):
            for s in ("ours", "dovecot"):
                later[s].append(one_round(*sides[s], r, n))
        peak = peak_kib(gw.proc.pid)
        load = os.getloadavg()[0]
    finally:
        if gw:
            gw.stop()
        dovecot.stop()
        shutil.rmtree(tmp, ignore_errors=True)

    print("%-24s %12s %12s %12s %12s %8s" % ("command", "ours first", "dove first",
                                             "ours median", "dove median", "ratio"))
    for i, (name, _) in enumerate(COMMANDS):
        o = statistics.median(t[i] for t in later["ours"])
        d = statistics.median(t[i] for t in later["dovecot"])
        print("%-24s %10.4f s %10.4f s %10.4f s %10.4f s %8.2f"
              % (name, firsts["ours"][i], firsts["dovecot"][i], o, d, o / d))
    print("gateway peak resident memory: %.1f MB (view cache bound 64 MB, text cache 256 MB); "
          "load at the end %.1f" % (peak / 1024.0, load))


if __name__ == "__main__":
    main()
