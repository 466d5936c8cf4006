"""Crash safety: the server is killed with SIGKILL while a client runs CREATE, RENAME and
SUBSCRIBE in a loop; after every kill the store must load whole (no duplicate uids, every
mailbox readable) and the server must serve it again."""
import imaplib
import os
import random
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


if __name__ == "__main__":
    unittest.main(argv=[sys.argv[0]])
