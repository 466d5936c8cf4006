#!/usr/bin/python3
"""Ten mail clients (imaplib, one thread each) work on one mailbox of the real gateway for
30 seconds: APPEND with flags, FETCH, STORE and EXPUNGE, mixed at random, while the gateway
synchronises the mailbox with its Dovecot. Every answer must be OK, no RECENT count may exceed
the EXISTS it comes with, no message may be \\Recent in two sessions, and the gateway's event
log must stay free of errors.

Usage: test_imap_stress.py PATH_TO_TMRDRQ [unittest arguments]
"""
import csv
import imaplib
import os
import random
import re
import shutil
import sys
import tempfile
import threading
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import gwfixture as fx  # noqa: E402

PROGRAM = sys.argv.pop(1) if len(sys.argv) > 1 else None
PASSWORD = "local secret"
CLIENTS = 10
SECONDS = 30
DATE = "14-Nov-2023 22:13:20 +0300"
FETCH_LINE = re.compile(rb"^\d+ \(UID (\d+) FLAGS \(([^)]*)\)\)$")


class OrderedIMAP(imaplib.IMAP4):
    """imaplib keeps untagged data by kind; the message count needs EXISTS and EXPUNGE in
    the order they came (a server may tell new messages before the expunges of the same
    answer)."""

    COUNTS = ("EXISTS", "EXPUNGE", "RECENT")

    def __init__(self, *args):
        self.counts = []
        super().__init__(*args)

    def _append_untagged(self, typ, dat):
        if typ in self.COUNTS:
            self.counts.append((typ, dat))
        super()._append_untagged(typ, dat)


class Client:
    """One mail client: its session, what it saw, and what went wrong."""

    def __init__(self, port, email, number):
        self.number = number
        self.rand = random.Random(number)
        self.imap = OrderedIMAP("127.0.0.1", port)
        self.imap.login(email, PASSWORD)
        self.exists = 0
        self.recent_uids = set()
        self.faults = []
        self.commands = 0

    def check(self, what, typ, data):
        """Records a refusal, and every RECENT above the EXISTS that came before it."""
        self.commands += 1
        if typ != "OK":
            self.faults.append("%s: %s %r" % (what, typ, data))
        for kind in OrderedIMAP.COUNTS:
            self.imap.untagged_responses.pop(kind, None)
        counts, self.imap.counts = self.imap.counts, []
        for kind, value in counts:
            if kind == "EXISTS":
                self.exists = int(value)
            elif kind == "EXPUNGE":
                self.exists -= 1
            elif int(value) > self.exists:
                self.faults.append("%s: RECENT %s above EXISTS %d" % (what, value, self.exists))

    def message(self):
        return ("From: Client %d <c%d@test.local>\r\nTo: Alice <alice@test.local>\r\n"
                "Subject: stress %d %f\r\n\r\nline one\r\nline two\r\n"
                % (self.number, self.number, self.number, time.time())).encode()

    def step(self):
        r = self.rand.random()
        if not self.exists and 0.25 <= r < 0.8:
            r = 0.0  # no message to name: a sequence number of an empty mailbox is BAD
        top = max(self.exists, 1)
        n = self.rand.randint(1, top)
        if r < 0.25:
            flags = self.rand.choice(["(\\Seen \\Flagged)", "(\\Draft)", None])
            self.check("APPEND", *self.imap.append("INBOX", flags, '"%s"' % DATE, self.message()))
            self.check("NOOP", *self.imap.noop())
        elif r < 0.45:
            typ, data = self.imap.fetch("1:*", "(UID FLAGS)")
            self.check("FETCH FLAGS", typ, data)
            for line in data if typ == "OK" else []:
                m = FETCH_LINE.match(line) if isinstance(line, bytes) else None
                if m and b"\\Recent" in m.group(2).split():
                    self.recent_uids.add(int(m.group(1)))
        elif r < 0.6:
            self.check("FETCH BODY", *self.imap.fetch("%d:%d" % (n, top), "(UID BODY[])"))
        elif r < 0.8:
            item = self.rand.choice(["+FLAGS", "-FLAGS", "+FLAGS.SILENT"])
            flag = self.rand.choice(["(\\Seen)", "(\\Flagged)", "(\\Deleted)", "(\\Answered)"])
            self.check("STORE", *self.imap.store("%d:%d" % (n, min(top, n + 2)), item, flag))
        elif r < 0.9:
            typ, data = self.imap.expunge()
            self.check("EXPUNGE", typ, data)
        else:
            self.check("UID STORE", *self.imap.uid("STORE", "1:*", "+FLAGS.SILENT", "(\\Seen)"))

    def run(self, until):
        try:
            typ, data = self.imap.select("INBOX")
            self.check("SELECT", typ, data)
            while time.time() < until:
                self.step()
            self.imap.logout()
        except Exception as e:  # a BAD, a BYE or a lost connection: reported by the test
            self.faults.append("%s after %d commands" % (repr(e), self.commands))


def event_errors(folder):
    """The error lines of the gateway's event log (CSV files of its log folder)."""
    lines = []
    for name in sorted(os.listdir(folder)):
        if not name.endswith(".csv"):
            continue
        with open(os.path.join(folder, name), encoding="cp1251", errors="replace") as f:
            for row in csv.reader(f):
                if len(row) > 6 and row[4] in ("Error", "Ошибка"):
                    lines.append(",".join(row))
    return lines


class ConcurrentClients(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.mkdtemp(prefix="zv_stress_")
        # Removed last, once Dovecot has stopped (it needs its configuration to stop, and
        # keeps the test's output open while it runs).
        self.addCleanup(self.remove_folder)
        os.chmod(self.tmp, 0o755)  # Dovecot's mail processes run as another user
        pki = fx.make_pki(os.path.join(self.tmp, "pki"))
        self.dovecot = fx.Dovecot(os.path.join(self.tmp, "dovecot"), ["alice"]).start()
        self.addCleanup(self.dovecot.stop)
        self.smtp = fx.Delivery(self.tmp, self.dovecot).start()
        self.addCleanup(self.smtp.stop)
        self.gw = fx.Gateway(PROGRAM, os.path.join(self.tmp, "alice"), pki, "alice", "IMAP",
                             self.dovecot, self.smtp).start()
        self.addCleanup(self.gw.stop)
        # The first login sets the local password.
        c = imaplib.IMAP4("127.0.0.1", self.gw.imap_port)
        c.login(self.gw.email, PASSWORD)
        c.logout()

    def remove_folder(self):
        if os.environ.get("ZV_KEEP_E2E"):
            print("kept", self.tmp, file=sys.stderr)
        else:
            shutil.rmtree(self.tmp, ignore_errors=True)

    def test_ten_clients_on_one_mailbox(self):
        log = os.path.join(self.gw.dir, "log")
        before = len(event_errors(log))  # the start-up probes of the ports are logged
        clients = [Client(self.gw.imap_port, self.gw.email, n) for n in range(CLIENTS)]
        until = time.time() + SECONDS
        threads = [threading.Thread(target=c.run, args=(until,)) for c in clients]
        for t in threads:
            t.start()
        for t in threads:
            t.join(SECONDS + 120)
        self.assertFalse(any(t.is_alive() for t in threads), "a client hangs")
        faults = [f for c in clients for f in c.faults]
        self.assertEqual(faults[:20], [], "%d faults" % len(faults))
        self.assertGreater(sum(c.commands for c in clients), 10 * CLIENTS)
        # \Recent belongs to one session at most.
        for i, a in enumerate(clients):
            for b in clients[i + 1:]:
                self.assertEqual(a.recent_uids & b.recent_uids, set(),
                                 "clients %d and %d" % (a.number, b.number))
        self.assertGreater(len(set().union(*(c.recent_uids for c in clients))), 0)
        self.gw.stop()
        self.assertEqual(event_errors(log)[before:], [])


if __name__ == "__main__":
    unittest.main(argv=[sys.argv[0]])
