#!/usr/bin/env python3
"""A small IMAP stress client against our server and a Dovecot on the same machine, in one
run, with the ratios.

    python3 bench/imap/stress_bench.py <build>/tests/servers_imap/imap_test_server

Throughput: N client processes (CLIENTS, default "1,10") each loop for DURATION seconds
(default 5) over LOGIN, SELECT INBOX, FETCH 1 (FLAGS BODY.PEEK[]), STORE 1 +FLAGS (\\Deleted),
EXPUNGE, APPEND INBOX (1 KB), LOGOUT on the one mailbox (a new connection per cycle). Prints
cycles per second for each server and ours divided by Dovecot's (the goal is at least 1.0),
with the NO/BAD answers and lost connections counted (with several clients, STORE may meet a
message another client just expunged).

Latency: one connection, logged in and selected, times NOOP, SELECT, FETCH, STORE and APPEND
(ROUNDS times each, default 200) from sending the command to its tagged answer, and prints
the medians in milliseconds with ours divided by Dovecot's (lower is better for us).

Both parts run REPEATS times (default 3), the servers taking turns within each repeat, and
the medians over the repeats are compared, so that a change of the machine's load meets both
servers alike. BASELINE=<another imap_test_server> adds an older build of ours as "base"
(its own store), for before/after figures from one run."""
import multiprocessing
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
SERVER = sys.argv[1]
sys.argv = [sys.argv[0], SERVER]  # the fixture reads the server path from argv
import imap_fixture  # noqa: E402
from imap_fixture import USER, Dovecot, Server, make_store  # noqa: E402

DURATION = float(os.environ.get("DURATION", "5"))
CLIENTS = [int(n) for n in os.environ.get("CLIENTS", "1,10").split(",")]
ROUNDS = int(os.environ.get("ROUNDS", "200"))
REPEATS = int(os.environ.get("REPEATS", "3"))
BASELINE = os.environ.get("BASELINE")
PREFILL = 20
MESSAGE = (b"Date: Thu, 17 Dec 2026 10:00:00 +0000\r\nFrom: bench@example.org\r\n"
           b"To: alice@test.local\r\nSubject: stress\r\nContent-Type: text/plain\r\n\r\n"
           + (b"y" * 70 + b"\r\n") * 13)


class Session:
    """One IMAP connection: commands with unique tags, answers read up to their tagged line
    (literals in untagged data read by their counts)."""

    def __init__(self, port):
        self.sock = socket.create_connection(("127.0.0.1", port), timeout=30)
        self.sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        self.buf = b""
        self.count = 0
        self.line()  # greeting

    def _fill(self):
        chunk = self.sock.recv(65536)
        if not chunk:
            raise EOFError("connection closed")
        self.buf += chunk

    def line(self):
        while True:
            end = self.buf.find(b"\r\n")
            if end >= 0:
                out, self.buf = self.buf[:end], self.buf[end + 2:]
                return out
            self._fill()

    def _skip(self, n):
        while len(self.buf) < n:
            self._fill()
        self.buf = self.buf[n:]

    def _answer(self, tag):
        """The status word of the tagged line (OK, NO, BAD)."""
        prefix = tag + b" "
        while True:
            line = self.line()
            while line.endswith(b"}") and b"{" in line:
                self._skip(int(line[line.rindex(b"{") + 1:-1]))
                line = self.line()
            if line.startswith(prefix):
                return line.split(b" ", 2)[1].decode()

    def command(self, text, literal=None):
        self.count += 1
        tag = b"A%d" % self.count
        if literal is None:
            self.sock.sendall(tag + b" " + text + b"\r\n")
            return self._answer(tag)
        self.sock.sendall(tag + b" " + text + b" {%d}\r\n" % len(literal))
        line = self.line()
        if not line.startswith(b"+"):
            return line.split(b" ", 2)[1].decode()
        self.sock.sendall(literal + b"\r\n")
        return self._answer(tag)

    def close(self):
        self.sock.close()


def login(port):
    s = Session(port)
    assert s.command(b"LOGIN %s s3cret" % USER.encode()) == "OK"
    return s


CYCLE = [b"SELECT INBOX", b"FETCH 1 (FLAGS BODY.PEEK[])", b"STORE 1 +FLAGS (\\Deleted)",
         b"EXPUNGE"]


def stress_worker(port, deadline, out):
    cycles, refusals, lost = 0, 0, 0
    while time.monotonic() < deadline:
        try:
            s = login(port)
            answers = [s.command(c) for c in CYCLE]
            answers.append(s.command(b"APPEND INBOX", MESSAGE))
            answers.append(s.command(b"LOGOUT"))
            s.close()
        except (OSError, EOFError, AssertionError):
            lost += 1
            continue
        refusals += sum(1 for a in answers if a != "OK")
        cycles += 1
    out.put((cycles, refusals, lost))


def stress(port, clients):
    out = multiprocessing.Queue()
    start = time.monotonic()
    deadline = start + DURATION
    procs = [multiprocessing.Process(target=stress_worker, args=(port, deadline, out))
             for _ in range(clients)]
    for p in procs:
        p.start()
    results = [out.get() for _ in procs]
    for p in procs:
        p.join()
    elapsed = time.monotonic() - start
    cycles = sum(r[0] for r in results)
    return cycles / elapsed, sum(r[1] for r in results), sum(r[2] for r in results)


def latency(port):
    s = login(port)
    assert s.command(b"SELECT INBOX") == "OK"
    tests = {
        "NOOP": lambda i: s.command(b"NOOP"),
        "SELECT": lambda i: s.command(b"SELECT INBOX"),
        "FETCH": lambda i: s.command(b"FETCH 1 (FLAGS BODY.PEEK[])"),
        "STORE": lambda i: s.command(b"STORE 1 %sFLAGS (\\Flagged)" % (b"+" if i % 2 else b"-")),
        "APPEND": lambda i: s.command(b"APPEND INBOX", MESSAGE),
    }
    medians = {}
    for name, run in tests.items():
        times = []
        for i in range(ROUNDS):
            started = time.perf_counter()
            answer = run(i)
            times.append(time.perf_counter() - started)
            assert answer == "OK", (name, answer)
        medians[name] = statistics.median(times) * 1000
    s.command(b"LOGOUT")
    s.close()
    return medians


def prefill(port):
    s = login(port)
    for _ in range(PREFILL):
        assert s.command(b"APPEND INBOX", MESSAGE) == "OK"
    s.command(b"LOGOUT")
    s.close()


def start_dovecot(tmp):
    dove = Dovecot(os.path.join(tmp, "dovecot"))
    # Ten clients of one user from one address: Dovecot's default allows ten connections, and
    # a closing one may still count while its successor logs in.
    with open(dove.conf, "a") as f:
        f.write("protocol imap {\n  mail_max_userip_connections = 1000\n}\n")
    subprocess.run(["doveadm", "-c", dove.conf, "reload"], check=True)
    time.sleep(0.5)
    return dove


def start_ours(tmp, name, binary):
    imap_fixture.SERVER = binary
    return Server(make_store(os.path.join(tmp, name)))


def main():
    tmp = tempfile.mkdtemp(prefix="stressbench")
    os.chmod(tmp, 0o755)
    ours = [("ours", start_ours(tmp, "ours", SERVER))]
    if BASELINE:
        ours.append(("base", start_ours(tmp, "base", BASELINE)))
    dove = start_dovecot(tmp)
    servers = [(name, srv.port) for name, srv in ours] + [("dovecot", dove.port)]
    try:
        for _, port in servers:
            login(port).close()  # the first login sets our password
            prefill(port)
        print("stress: %g s per run, %d runs each, servers in turn; cycle = LOGIN SELECT FETCH "
              "STORE EXPUNGE APPEND LOGOUT" % (DURATION, REPEATS))
        for n in CLIENTS:
            runs = {name: [] for name, _ in servers}
            for _ in range(REPEATS):
                for name, port in servers:
                    runs[name].append(stress(port, n))
            for name, _ in servers:
                rates = [r[0] for r in runs[name]]
                print("  %2d client(s) %-8s %8.1f cycles/s median (runs %s; %d NO/BAD, %d lost)"
                      % (n, name, statistics.median(rates), " ".join("%.1f" % r for r in rates),
                         sum(r[1] for r in runs[name]), sum(r[2] for r in runs[name])))
            dovecot = statistics.median(r[0] for r in runs["dovecot"])
            for name, _ in servers[:-1]:
                print("  %2d client(s) ratio %s/dovecot %.2f"
                      % (n, name, statistics.median(r[0] for r in runs[name]) / dovecot))
        print("latency: median of %d, ms (median over %d runs)" % (ROUNDS, REPEATS))
        found = {name: [] for name, _ in servers}
        for _ in range(REPEATS):
            for name, port in servers:
                found[name].append(latency(port))
        medians = {name: {c: statistics.median(run[c] for run in runs)
                          for c in runs[0]} for name, runs in found.items()}
        for command in medians["ours"]:
            b = medians["dovecot"][command]
            line = "  %-7s" % command
            for name, _ in servers[:-1]:
                a = medians[name][command]
                line += " %s %7.3f (ratio %.2f)" % (name, a, a / b)
            print(line + " dovecot %7.3f" % b)
    finally:
        for _, srv in ours:
            srv.stop()
        dove.stop()
        shutil.rmtree(tmp, ignore_errors=True)


if __name__ == "__main__":
    main()
