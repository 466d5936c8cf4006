"""Crash safety: the server is killed with SIGKILL while a client runs CREATE, RENAME and
SUBSCRIBE in a loop, and while clients append, flag and expunge messages on one mailbox; after
every kill the store must load whole (no duplicate uids, every mailbox readable, every side
file whole), no message whose APPEND was answered OK may be missing, no uid may name a second
message, and the server must serve it again."""
import glob
import imaplib
import os
import random
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import threading
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import imap_fixture  # noqa: E402
from imap_fixture import USER, Server, make_store  # noqa: E402

COMMANDS = 1000
KILLS = 8
STORM_CLIENTS = 4
SIDE_KEYS = ("pathname", "InternalDate", "size", "uid", "flags")


class CrashTest(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.mkdtemp(prefix="imapcrash")
        self.users = make_store(self.tmp)

    def tearDown(self):
        shutil.rmtree(self.tmp, ignore_errors=True)

    def check_store(self):
        out = subprocess.run([imap_fixture.SERVER, "--check", self.users],
                             capture_output=True, text=True, timeout=60)
        self.assertEqual(out.returncode, 0, out.stdout + out.stderr)
        self.assertIn("LOADED", out.stdout)

    def run_commands(self, server, start, stop_at):
        """Runs commands until the connection dies; returns the next command number."""
        rnd = random.Random(start)
        n = start
        try:
            c = server.client()
            while n < stop_at:
                a, b = "m%d" % rnd.randrange(12), "m%d" % rnd.randrange(12)
                kind = n % 4
                if kind == 0:
                    c.create("%s/sub%d" % (a, n % 3))
                elif kind == 1:
                    c.rename(a, b)
                elif kind == 2:
                    c.subscribe(a)
                else:
                    c.rename("INBOX", "in%d" % n)
                n += 1
                if n % 25 == 0:
                    server.control("add %s 0" % os.path.join(self.users, USER, "INBOX"))
        except (imaplib.IMAP4.abort, OSError, EOFError, AssertionError, BrokenPipeError):
            pass
        return n

    def test_kill_during_folder_commands(self):
        n = 0
        rnd = random.Random(7)
        for round_ in range(KILLS + 1):
            server = Server(self.users)
            for _ in range(3):
                server.control("add %s 0" % os.path.join(self.users, USER, "INBOX"))
            if round_ < KILLS:
                delay = rnd.uniform(0.05, 0.6)
                timer = threading.Timer(delay, lambda p=server.proc: p.send_signal(signal.SIGKILL))
                timer.start()
                n = self.run_commands(server, n, COMMANDS)
                timer.join()
                server.proc.wait()
            else:
                n = self.run_commands(server, n, max(n + 50, COMMANDS))
                server.stop()
            for f in (server.proc.stdin, server.proc.stdout):
                f.close()
            self.check_store()
        self.assertGreaterEqual(n, COMMANDS)


    def storm_client(self, server, name, book):
        """APPEND, STORE and EXPUNGE until the connection dies. A message counts as kept once
        its APPEND was answered OK, and may vanish once this client asked to delete it."""
        c = None
        try:
            c = server.client()
            c.select("INBOX")
            for i in range(100000):
                subject = "%s-%d" % (name, i)
                text = ("Subject: %s\r\nFrom: a@test.local\r\n\r\nbody %d\r\n" % (subject, i))
                typ, _ = c.append("INBOX", r"(\Flagged)" if i % 2 else None, None,
                                  text.encode())
                if typ == "OK":
                    with book["lock"]:
                        book["acked"].add(subject)
                c.store("1:*", "+FLAGS" if i % 2 else "-FLAGS", r"(\Seen)")
                if i % 3 == 2:
                    for uid, subj in self.fetch_subjects(c, book):
                        if subj.startswith(name + "-") and subj != subject:
                            with book["lock"]:
                                book["deleting"].add(subj)
                            c.uid("STORE", uid, "+FLAGS", r"(\Deleted)")
                            c.expunge()
                            break
        except (imaplib.IMAP4.abort, imaplib.IMAP4.error, OSError, EOFError, BrokenPipeError):
            pass
        finally:
            if c is not None:
                c.shutdown()

    def fetch_subjects(self, c, book):
        """(uid, subject) of every message; each pair is checked against every pair seen
        before: a uid never names another message."""
        typ, data = c.uid("FETCH", "1:*", "(UID BODY.PEEK[HEADER.FIELDS (SUBJECT)])")
        self.assertEqual(typ, "OK")
        pairs = []
        for item in data:
            if not isinstance(item, tuple):
                continue
            uid = int(re.search(rb"UID (\d+)", item[0]).group(1))
            subject = re.search(rb"Subject: (\S+)", item[1]).group(1).decode()
            pairs.append((uid, subject))
            with book["lock"]:
                known = book["uids"].setdefault(uid, subject)
                if known != subject:
                    book["reused"].append((uid, known, subject))
        return pairs

    def check_side_files(self):
        for side in glob.glob(os.path.join(self.users, USER, "INBOX", "*.eml.hdr")):
            with open(side, encoding="latin-1") as f:
                keys = {line.split("|", 1)[0] for line in f.read().splitlines()}
            for key in SIDE_KEYS:
                self.assertIn(key, keys, side)
        self.assertEqual(glob.glob(os.path.join(self.users, USER, "INBOX", "*.damaged")), [])

    def test_kill_during_append_store_expunge(self):
        book = {"lock": threading.Lock(), "acked": set(), "deleting": set(), "uids": {},
                "reused": []}
        rnd = random.Random(11)
        for round_ in range(KILLS + 1):
            server = Server(self.users)
            if round_ > 0:  # what the killed server acknowledged is all there
                c = server.client()
                c.select("INBOX")
                present = {subj for _, subj in self.fetch_subjects(c, book)}
                c.logout()
                with book["lock"]:
                    missing = book["acked"] - book["deleting"] - present
                self.assertEqual(missing, set(), "acknowledged messages lost")
            if round_ == KILLS:
                server.stop()
            else:
                timer = threading.Timer(rnd.uniform(0.3, 1.5),
                                        lambda p=server.proc: p.send_signal(signal.SIGKILL))
                timer.start()
                clients = [threading.Thread(target=self.storm_client,
                                            args=(server, "r%dc%d" % (round_, k), book))
                           for k in range(STORM_CLIENTS)]
                for t in clients:
                    t.start()
                for t in clients:
                    t.join()
                timer.join()
                server.proc.wait()
            for f in (server.proc.stdin, server.proc.stdout):
                f.close()
            self.check_side_files()
            self.check_store()
        self.assertEqual(book["reused"], [])
        self.assertGreater(len(book["acked"]), 20)
        self.assertGreater(len(book["deleting"]), 5)


if __name__ == "__main__":
    unittest.main(argv=[sys.argv[0]])
