"""A person's session with neomutt, driven in tmux against the test server: open INBOX, read a
message, flag one, copy one to another mailbox, delete one and expunge it on quit. The
results are checked on disk."""
import glob
import os
import re
import shutil
import subprocess
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from flag_journal_view import flags_of  # noqa: E402
from imap_fixture import USER, StoreCase  # noqa: E402

MESSAGES = [
    ("Quarterly report", "Figures for the third quarter are attached below."),
    ("Lunch on Friday", "Shall we meet at noon at the usual place?"),
    ("Old newsletter", "Nobody reads this one; it can go."),
]


def message(n, subject, body):
    return ("From: Bob Sender <bob@test.local>\r\nTo: %s\r\nSubject: %s\r\n"
            "Date: Mon, 1%d Dec 2026 10:00:00 +0000\r\nMessage-ID: <m%d@test.local>\r\n"
            "MIME-Version: 1.0\r\nContent-Type: text/plain; charset=us-ascii\r\n\r\n%s\r\n"
            % (USER, subject, n, n, body)).encode()


def side_files(folder):
    """{subject: (flags, message bytes)} of the messages of a folder."""
    out = {}
    for hdr in glob.glob(os.path.join(folder, "*.eml.hdr")):
        with open(hdr, "rb") as f:
            text = f.read().decode("cp1251")
        fields = dict(re.findall(r"^(\w+)\|\w=(.*)$", text, re.M))
        with open(fields["pathname"], "rb") as f:
            data = f.read()
        subject = re.search(rb"^Subject: (.*)\r$", data, re.M).group(1).decode()
        out[subject] = (flags_of(hdr, fields["uid"], fields["flags"]), data)
    return out


@unittest.skipUnless(shutil.which("neomutt") and shutil.which("tmux"), "neomutt and tmux needed")
class NeomuttTest(StoreCase, unittest.TestCase):
    def setUp(self):
        super().setUp()
        c = self.server.client()
        c.create("Archive")
        for n, (subject, body) in enumerate(MESSAGES):
            typ, data = c.append("INBOX", None, None, message(n, subject, body))
            self.assertEqual(typ, "OK", data)
        c.logout()
        self.home = os.path.join(self.tmp, "home")
        os.makedirs(self.home)
        self.rc = os.path.join(self.home, "muttrc")
        with open(self.rc, "w") as f:
            f.write("\n".join([
                'set folder="imap://127.0.0.1:%d/"' % self.server.port,
                'set spoolfile="+INBOX"',
                'set imap_user="%s"' % USER,
                'set imap_pass="s3cret"',
                "set ssl_starttls=no", "set ssl_force_tls=no",
                'set header_cache="" message_cachedir=""',
                'set record="" postponed="+Drafts" trash=""',
                "set move=no", "set delete=yes", "set quit=yes", "set confirmappend=no",
                "set mark_old=no", "set resolve=no", "set wait_key=no", "set beep=no", "set sort=date-sent",
                "set imap_check_subscribed=no", "set mail_check=60", "set timeout=60",
                "set sidebar_visible=no", "set help=no", "set pager_index_lines=0",
                "",
            ]))
        self.session = "neomutt%d" % os.getpid()
        env = dict(os.environ, HOME=self.home, TERM="xterm", LANG="C.UTF-8")
        subprocess.run(["tmux", "kill-session", "-t", self.session], capture_output=True)
        subprocess.run(["tmux", "new-session", "-d", "-s", self.session, "-x", "160", "-y", "40",
                        "neomutt -n -F %s" % self.rc], check=True, env=env)

    def tearDown(self):
        subprocess.run(["tmux", "kill-session", "-t", self.session], capture_output=True)
        super().tearDown()

    def screen(self):
        out = subprocess.run(["tmux", "capture-pane", "-p", "-t", self.session],
                             capture_output=True, text=True)
        return out.stdout

    def wait_for(self, pattern, timeout=20):
        end = time.time() + timeout
        while time.time() < end:
            text = self.screen()
            if re.search(pattern, text):
                return text
            time.sleep(0.2)
        self.fail("screen never showed %r:\n%s" % (pattern, self.screen()))

    def keys(self, *keys):
        subprocess.run(["tmux", "send-keys", "-t", self.session] + list(keys), check=True)
        time.sleep(0.5)

    def session_ended(self, timeout=20):
        end = time.time() + timeout
        while time.time() < end:
            out = subprocess.run(["tmux", "has-session", "-t", self.session], capture_output=True)
            if out.returncode != 0:
                return True
            time.sleep(0.2)
        return False

    def test_read_flag_copy_delete(self):
        self.wait_for(r"Old newsletter")
        index = self.wait_for(r"Quarterly report")
        self.assertIn("Lunch on Friday", index)
        # Messages sort by date: Quarterly report, Lunch on Friday, Old newsletter.
        self.keys("Home")
        self.keys("Enter")  # read the first message
        self.wait_for(r"Figures for the third quarter")
        self.keys("q")
        self.wait_for(r"Lunch on Friday")
        self.keys("j")
        self.keys("F")  # flag the second
        self.keys("C")  # copy it
        self.wait_for(r"Copy to mailbox")
        self.keys("C-u")
        self.keys("=Archive", "Enter")
        archive = os.path.join(self.user_root, "Archive")
        end = time.time() + 20
        while not glob.glob(os.path.join(archive, "*.eml.hdr")) and time.time() < end:
            time.sleep(0.2)
        self.keys("j")
        self.keys("d")  # delete the third
        self.keys("q")  # quit: flags written back, deleted message expunged
        self.assertTrue(self.session_ended(), self.screen())

        inbox = side_files(os.path.join(self.user_root, "INBOX"))
        self.assertEqual(sorted(inbox), ["Lunch on Friday", "Quarterly report"])
        self.assertTrue(inbox["Quarterly report"][0] & 2, "read message is not \\Seen")
        self.assertTrue(inbox["Lunch on Friday"][0] & 8, "flagged message is not \\Flagged")
        self.assertFalse(inbox["Lunch on Friday"][0] & 16)
        archive = side_files(archive)
        self.assertEqual(list(archive), ["Lunch on Friday"])
        self.assertEqual(archive["Lunch on Friday"][1], message(1, *MESSAGES[1]))
        self.assertEqual(inbox["Lunch on Friday"][1], message(1, *MESSAGES[1]))
        # The expunged message's side file is set aside, its message file stays.
        self.assertEqual(len(glob.glob(os.path.join(self.user_root, "INBOX", "*.hdr.dlt"))), 1)


if __name__ == "__main__":
    unittest.main(argv=[sys.argv[0]])
