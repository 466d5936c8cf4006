#!/usr/bin/python3
"""Submission through the real program: N messages from a mail client (python smtplib, one
connection) to the gateway's local SMTP server, timed until the mail service (an aiosmtpd
sink on loopback) has received all of them, each signed and encrypted; beside it the same N
messages sent by the same client straight to the sink. Medians of interleaved rounds.

Usage: submit_e2e.py [--pipelining] [--threads=T] PROGRAM [N ...]
  (default: 100 1000; rounds: 3 for N <= 100, else 1). With --pipelining the sink announces
  PIPELINING (RFC 2920) as most mail services do; smtplib never pipelines, the gateway does.
  --threads=T sets the gateway's [Init] submit_threads (its protecting threads).
"""
import multiprocessing
import os
import shutil
import smtplib
import statistics
import sys
import tempfile
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "tests", "e2e", "gateway"))
import gwfixture as fx  # noqa: E402


def message(i):
    body = "".join("Line %02d of a message of about 2 KB, number %d.\r\n" % (k, i)
                   for k in range(40))
    return ("From: alice@test.local\r\nTo: bob@test.local\r\nSubject: bench %d\r\n"
            "Message-ID: <bench%d@test.local>\r\n\r\n%s" % (i, i, body)).encode()


class Sink:
    """The mail service: an aiosmtpd sink (the e2e fixture's) in a process of its own, as a
    real service would be, so that it does not share the client's interpreter lock with the
    client while the gateway sends to it. Each message it takes is reported at once."""

    def __init__(self, folder, pipelining):
        self.port = fx.free_port()
        self.received = []
        self.conn, child = multiprocessing.Pipe(duplex=False)
        self.proc = multiprocessing.Process(target=Sink.serve, args=(folder, self.port, child, pipelining),
                                            daemon=True)
        self.proc.start()
        self.conn.recv()  # listening
        self.arrived = threading.Condition()
        threading.Thread(target=self.collect, daemon=True).start()

    def collect(self):
        # Drains the pipe at once, so that the sink never waits on a full pipe.
        while True:
            try:
                item = self.conn.recv()
            except EOFError:
                return
            with self.arrived:
                self.received.append(item)
                self.arrived.notify_all()

    @staticmethod
    def serve(folder, port, conn, pipelining):
        class Reporting(fx.Delivery):
            async def handle_EHLO(self, server, session, envelope, hostname, responses):
                session.host_name = hostname
                if pipelining:
                    responses.insert(len(responses) - 1, "250-PIPELINING")
                return responses

            async def handle_DATA(self, server, session, envelope):
                reply = await super().handle_DATA(server, session, envelope)
                conn.send(self.received[-1])
                return reply
        Reporting(folder, None, port).start()
        conn.send("ready")
        while True:
            time.sleep(3600)

    def wait(self, count, limit):
        with self.arrived:
            if not self.arrived.wait_for(lambda: len(self.received) >= count, limit):
                raise SystemExit("the sink received %d messages, expected %d"
                                 % (len(self.received), count))
            return list(self.received)

    def stop(self):
        self.proc.kill()
        self.proc.join()


def send(port, first, n):
    with smtplib.SMTP("127.0.0.1", port, timeout=120) as s:
        for i in range(first, first + n):
            s.sendmail("alice@test.local", ["bob@test.local"], message(i))


def timed(sink, port, first, n, limit):
    before = len(sink.received)
    t0 = time.monotonic()
    send(port, first, n)
    accepted = time.monotonic() - t0
    got = sink.wait(before + n, limit)
    elapsed = time.monotonic() - t0
    return elapsed, accepted, [path for _, _, path in got[before:before + n]]


def main():
    args = sys.argv[1:]
    pipelining = "--pipelining" in args
    threads = [a.split("=", 1)[1] for a in args if a.startswith("--threads=")]
    args = [a for a in args if a != "--pipelining" and not a.startswith("--threads=")]
    program = args[0]
    counts = [int(a) for a in args[1:]] or [100, 1000]
    tmp = tempfile.mkdtemp(prefix="zv_bench_submit_")
    os.chmod(tmp, 0o755)
    pki = fx.make_pki(os.path.join(tmp, "pki"))
    dovecot = fx.Dovecot(os.path.join(tmp, "dovecot"), ["alice", "bob"]).start()
    sink = Sink(tmp, pipelining)
    gw = fx.Gateway(program, os.path.join(tmp, "A"), pki, "alice", "IMAP", dovecot, sink,
                    debug_level=fx.shipped_debug_level())
    if threads:
        main_file = os.path.join(gw.conf, "tmrdrq.cfg")
        with open(main_file) as f:
            text = f.read()
        with open(main_file, "w") as f:
            f.write(text.replace("[Init]\n", "[Init]\nsubmit_threads=%s\n" % threads[0], 1))
    gw.start()
    first = 1
    rows = []
    try:
        send(gw.smtp_port, 0, 1)  # warm-up: the first pass loads the certificate stores
        sink.wait(1, 120)
        for n in counts:
            rounds = 3 if n <= 100 else 1
            through, straight, accepted = [], [], []
            for r in range(rounds):
                order = [("gw", gw.smtp_port), ("direct", sink.port)]
                if r % 2:
                    order.reverse()
                for name, port in order:
                    seconds, took, paths = timed(sink, port, first, n, 60 + n * 2)
                    first += n
                    if name == "gw":
                        for path in paths:
                            with open(path, "rb") as f:
                                if fx.protected_part(f.read()) is None:
                                    raise SystemExit("not protected: " + path)
                        through.append(seconds)
                        accepted.append(took)
                    else:
                        straight.append(seconds)
                print("n=%d round %d: gateway %.2f s (all accepted after %.2f s), direct %.2f s"
                      % (n, r + 1, through[-1], accepted[-1], straight[-1]), file=sys.stderr)
            rows.append((n, statistics.median(through), statistics.median(accepted),
                         statistics.median(straight)))
    finally:
        gw.stop()
        sink.stop()
        dovecot.stop()
        shutil.rmtree(tmp, ignore_errors=True)
    print("%8s %14s %14s %14s %8s" % ("messages", "gateway s", "accepted s", "direct s", "ratio"))
    for n, g, a, d in rows:
        print("%8d %14.2f %14.2f %14.2f %8.1f" % (n, g, a, d, g / d))


if __name__ == "__main__":
    main()
