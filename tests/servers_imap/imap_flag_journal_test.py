"""Flag changes of many messages: a SIGKILL while clients STORE flags on every message of a
folder loses no message and leaves each message with the flags before or after a command,
never a flag set no command asked for, also with a torn record at the journal's end; two
sessions see each other's flag changes, and the flags outlive a restart."""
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
from imap_corpus import fill_folder, simple  # noqa: E402
from imap_fixture import USER, Server, make_store  # noqa: E402

MESSAGES = 300
KILLS = 6
# Each command sets or clears both: a message with only one of them was misread.
PAIR = r"(\Answered \Flagged)"


def flag_words(c):
    """{uid: set of flag names without \\Recent} of every message of the selected folder."""
    typ, data = c.uid("FETCH", "1:*", "(UID FLAGS)")
    assert typ == "OK", data
    out = {}
    for line in data:
        uid = re.search(rb"UID (\d+)", line)
        if not uid:
            continue  # an update this session was owed, sent before the answer
        uid = uid.group(1)
        flags = re.search(rb"FLAGS \(([^)]*)\)", line).group(1)
        out[int(uid)] = set(flags.decode().split()) - {"\\Recent"}
    return out


class FlagJournalTest(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.mkdtemp(prefix="imapflags")
        self.users = make_store(self.tmp)
        self.inbox = os.path.join(self.users, USER, "INBOX")
        fill_folder(self.inbox, [simple(i) for i in range(MESSAGES)])
        self.server = None

    def tearDown(self):
        if self.server:
            self.server.stop()
        shutil.rmtree(self.tmp, ignore_errors=True)

    def check_store(self):
        out = subprocess.run([imap_fixture.SERVER, "--check", self.users],
                             capture_output=True, text=True, timeout=60)
        self.assertEqual(out.returncode, 0, out.stdout + out.stderr)
        self.assertIn("LOADED", out.stdout)

    def store_until_killed(self, server, first_sign):
        sign = first_sign
        try:
            c = server.client()
            c.select("INBOX")
            while True:
                c.store("1:*", sign + "FLAGS.SILENT", PAIR)
                sign = "-" if sign == "+" else "+"
        except (imaplib.IMAP4.abort, imaplib.IMAP4.error, OSError, EOFError, BrokenPipeError):
            pass

    def test_kill_during_store_of_every_message(self):
        rnd = random.Random(11)
        whole = {"\\Answered", "\\Flagged"}
        seen_set = seen_clear = 0
        for round_ in range(KILLS):
            server = Server(self.users)
            timer = threading.Timer(rnd.uniform(0.2, 1.2),
                                    lambda p=server.proc: p.send_signal(signal.SIGKILL))
            timer.start()
            self.store_until_killed(server, "+" if round_ % 2 == 0 else "-")
            timer.join()
            server.proc.wait()
            for f in (server.proc.stdin, server.proc.stdout):
                f.close()
            journal = os.path.join(self.inbox, "flags.jnl")
            if round_ == 2 and os.path.exists(journal):
                # A write cut off inside a record, as a power loss may leave it.
                with open(journal, "ab") as f:
                    f.write(b"00000001 0000001")
            self.check_store()
            self.assertFalse(os.path.exists(journal), "loading folds the journal")
            self.assertEqual(len(glob.glob(os.path.join(self.inbox, "*.eml.hdr"))), MESSAGES)
            self.server = Server(self.users)
            c = self.server.client()
            c.select("INBOX")
            words = flag_words(c)
            self.assertEqual(sorted(words), list(range(1, MESSAGES + 1)))
            for uid, flags in words.items():
                self.assertIn(flags, (set(), whole), "uid %d" % uid)
            seen_set += sum(1 for f in words.values() if f)
            seen_clear += sum(1 for f in words.values() if not f)
            c.logout()
            self.server.stop()
            self.server = None
        # The kills landed both after a setting and after a clearing command.
        self.assertGreater(seen_set, 0)
        self.assertGreater(seen_clear, 0)

    def test_two_sessions_see_each_others_changes_and_a_restart_keeps_them(self):
        self.server = Server(self.users)
        a, b = self.server.client(), self.server.client()
        a.select("INBOX")
        b.select("INBOX")
        self.assertEqual(a.store("1:*", "+FLAGS.SILENT", r"(\Seen)")[0], "OK")
        b.noop()
        self.assertTrue(all("\\Seen" in f for f in flag_words(b).values()))
        self.assertEqual(b.uid("STORE", "2,7", "-FLAGS.SILENT", r"(\Seen)")[0], "OK")
        self.assertEqual(b.uid("STORE", "7", "+FLAGS.SILENT", r"(\Deleted)")[0], "OK")
        a.noop()
        want = {uid: {"\\Seen"} for uid in range(1, MESSAGES + 1)}
        want[2] = set()
        want[7] = {"\\Deleted"}
        self.assertEqual(flag_words(a), want)
        a.logout()
        b.logout()
        self.server.stop()
        self.server = Server(self.users)
        c = self.server.client()
        c.select("INBOX")
        self.assertEqual(flag_words(c), want)
        typ, data = c.search(None, "UNSEEN")
        self.assertEqual(data[0].split(), [b"2", b"7"])
        c.logout()


if __name__ == "__main__":
    unittest.main(argv=[sys.argv[0]])
