"""Several sessions on one mailbox: \\Recent belongs to one session, messages another session
expunged are passed over, APPEND is reported at once with the flags and date it was given."""
import glob
import os
import re
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from imap_fixture import USER, Server, StoreCase  # noqa: E402

DATE = "14-Nov-2023 22:13:20 +0300"
# A protected message as stored (this server has no key to open it).
PACKAGE = (b"MIME-Version: 1.0\r\nSubject: stored form\r\nContent-Type: application/pkcs7-mime; "
           b"smime-type=enveloped-data; name=smime.p7m\r\nContent-Transfer-Encoding: base64\r\n"
           b"\r\nMIAGCSqGSIb3DQEHA6CAMIACAQAxggE=\r\n")


class SessionCase(StoreCase):
    def setUp(self):
        super().setUp()
        self.server.client().logout()  # the first login sets the password
        self.inbox = os.path.join(self.user_root, "INBOX")

    def add(self, flags=0, folder=None):
        return int(self.server.control("add %s %d" % (folder or self.inbox, flags)).split()[1])

    def session(self, command="SELECT", mailbox="INBOX"):
        """A raw session with the mailbox selected, and the lines of its opening answer."""
        r = self.server.raw()
        self.addCleanup(r.close)
        r.send("a LOGIN %s s3cret\r\n" % USER)
        r.until_tagged("a")
        r.send("s %s %s\r\n" % (command, mailbox))
        lines = r.until_tagged("s")
        self.assertIn(" OK [READ-", lines[-1])
        return r, lines

    def cmd(self, r, text):
        r.send("t " + text + "\r\n")
        return r.until_tagged("t")

    def counts(self, lines):
        """(EXISTS, RECENT) of a list of lines (None for one that is absent)."""
        def last(word):
            found = [int(l.split()[1]) for l in lines if re.match(r"^\* \d+ %s$" % word, l)]
            return found[-1] if found else None
        return last("EXISTS"), last("RECENT")

    def recent_numbers(self, r):
        lines = self.cmd(r, "FETCH 1:* (FLAGS)")
        return [int(l.split()[1]) for l in lines if "FETCH" in l and "\\Recent" in l]


class RecentTest(SessionCase, unittest.TestCase):
    def test_a_message_is_recent_in_the_first_session_only(self):
        for _ in range(3):
            self.add()
        a, opening = self.session()
        self.assertEqual(self.counts(opening), (3, 3))
        b, opening = self.session()
        self.assertEqual(self.counts(opening), (3, 0))
        self.assertEqual(self.recent_numbers(a), [1, 2, 3])
        self.assertEqual(self.recent_numbers(b), [])
        # New messages go to the session that hears of them first.
        self.add()
        self.add()
        self.assertEqual(self.counts(self.cmd(b, "NOOP")), (5, 2))
        self.assertEqual(self.counts(self.cmd(a, "NOOP")), (5, 3))
        self.assertEqual(self.recent_numbers(a), [1, 2, 3])
        self.assertEqual(self.recent_numbers(b), [4, 5])
        # Expunged messages leave the count with them: it never exceeds EXISTS.
        self.cmd(a, "STORE 1:5 +FLAGS.SILENT (\\Deleted)")
        self.assertEqual(len([l for l in self.cmd(a, "EXPUNGE") if l.endswith("EXPUNGE")]), 5)
        self.add()
        self.assertEqual(self.counts(self.cmd(a, "NOOP")), (1, 1))
        self.assertEqual(self.counts(self.cmd(b, "NOOP")), (1, 0))
        # What a session took stays taken when the folder is read from disk again.
        self.server.control("reload %s" % self.inbox)
        _, opening = self.session()
        self.assertEqual(self.counts(opening), (1, 0))

    def test_examine_and_status_leave_recent_to_the_next_session(self):
        self.add()
        self.add()
        _, opening = self.session("EXAMINE")
        self.assertEqual(self.counts(opening), (2, 2))
        r = self.server.raw()
        self.addCleanup(r.close)
        r.send("a LOGIN %s s3cret\r\n" % USER)
        r.until_tagged("a")
        self.assertEqual(self.cmd(r, "STATUS INBOX (MESSAGES RECENT)")[0],
                         "* STATUS INBOX (MESSAGES 2 RECENT 2)")
        a, opening = self.session()
        self.assertEqual(self.counts(opening), (2, 2))
        self.assertEqual(self.cmd(r, "STATUS INBOX (MESSAGES RECENT)")[0],
                         "* STATUS INBOX (MESSAGES 2 RECENT 0)")
        # A session's own \Recent is not a flag change for it, nor is a flag set elsewhere
        # a reason to drop it.
        b, _ = self.session()
        self.cmd(b, "STORE 1 +FLAGS (\\Flagged)")
        self.assertEqual(self.cmd(a, "NOOP"),
                         ["* 1 FETCH (FLAGS (\\Recent \\Flagged))", "t OK NOOP completed"])
        self.assertEqual(self.cmd(a, "NOOP"), ["t OK NOOP completed"])


class ExpungedElsewhereTest(SessionCase, unittest.TestCase):
    def test_store_and_fetch_pass_over_what_another_session_expunged(self):
        for _ in range(3):
            self.add(2)
        a, _ = self.session()
        b, _ = self.session()
        self.cmd(b, "STORE 2 +FLAGS.SILENT (\\Deleted)")
        self.assertEqual(self.cmd(b, "EXPUNGE"), ["* 2 EXPUNGE", "t OK EXPUNGE completed"])
        # a has not been told yet: its message 2 is gone underneath it.
        cases = [
            ("STORE 1:3 +FLAGS (\\Flagged)",
             ["* 1 FETCH (FLAGS (\\Recent \\Seen \\Flagged))",
              "* 3 FETCH (FLAGS (\\Recent \\Seen \\Flagged))",
              "t OK STORE completed"]),
            ("STORE 2 +FLAGS (\\Deleted)", ["t OK STORE completed"]),
            ("STORE 2 FLAGS.SILENT ()", ["t OK STORE completed"]),
        ]
        for command, expected in cases:
            self.assertEqual(self.cmd(a, command), expected, command)
        # FETCH answers what is still there, changes nothing of the gone message; the read
        # sets \Seen again on message 1, which b took away.
        b.send("x STORE 1 -FLAGS.SILENT (\\Seen)\r\n")
        b.until_tagged("x")
        lines = self.cmd(a, "FETCH 1:3 (UID BODY[])")
        self.assertRegex(lines[-1], "^t OK +FETCH completed$")
        self.assertIn("FLAGS (\\Recent \\Seen \\Flagged)", " ".join(lines))
        # UID commands bring the session up to date first.
        self.assertEqual(self.cmd(a, "UID STORE 2 -FLAGS.SILENT (\\Seen)"),
                         ["* 2 EXPUNGE", "t OK UID STORE completed"])
        self.assertRegex(self.cmd(a, "FETCH 1:2 (UID FLAGS)")[-1], "^t OK +FETCH completed$")
        # The side files of the others hold a's changes; the gone one was not written again.
        sides = glob.glob(os.path.join(self.inbox, "*.eml.hdr"))
        self.assertEqual(len(sides), 2)
        self.assertEqual(len(glob.glob(os.path.join(self.inbox, "*.eml.hdr.dlt"))), 1)

    def test_a_message_expunged_elsewhere_is_not_served_or_logged(self):
        # Expunge takes the side file away and leaves the message file to the synchroniser:
        # a read that finds it so serves nothing of it (a protected message would otherwise
        # go out as its stored package) and logs no error.
        events = os.path.join(self.tmp, "events.txt")
        self.server.stop()
        self.server = Server(self.users, events=events)
        for _ in range(3):
            self.add(0)
        for side in glob.glob(os.path.join(self.inbox, "*.eml.hdr")):
            with open(side) as f:
                if re.search(r"uid\|U=2\b", f.read()):
                    message_2 = side[:-len(".hdr")]
        with open(message_2, "wb") as f:
            f.write(PACKAGE)
        a, _ = self.session()
        b, _ = self.session()
        self.cmd(b, "STORE 2 +FLAGS.SILENT (\\Deleted)")
        self.assertEqual(self.cmd(b, "EXPUNGE"), ["* 2 EXPUNGE", "t OK EXPUNGE completed"])
        lines = self.cmd(a, "FETCH 1:3 (BODY.PEEK[])")
        self.assertEqual([l.split(" ")[1] for l in lines if l.startswith("* ")], ["1", "3"])
        self.assertEqual(lines[-1], "t OK [EXPUNGEISSUED] Some of the messages were expunged")
        lines = self.cmd(a, "SEARCH BODY a")
        self.assertEqual(lines[-1], "t OK SEARCH completed")
        self.assertNotIn("2", lines[0].split()[2:])
        self.assertEqual(self.cmd(a, "NOOP")[0], "* 2 EXPUNGE")
        text = ""
        if os.path.exists(events):
            with open(events, encoding="cp1251") as f:
                text = f.read()
        self.assertEqual(text, "")

    def test_a_message_removed_by_the_mail_service_side_is_passed_over(self):
        for _ in range(2):
            self.add(0)
        a, _ = self.session()
        lines = self.cmd(a, "FETCH 1 (BODY.PEEK[HEADER.FIELDS (SUBJECT)])")
        self.server.control("expunge %s 1" % self.inbox)
        self.assertEqual(self.cmd(a, "STORE 1 +FLAGS (\\Seen)"), ["t OK STORE completed"])
        # Its file is still there: the text is answered as it was.
        self.assertEqual(self.cmd(a, "FETCH 1 (BODY.PEEK[HEADER.FIELDS (SUBJECT)])"), lines)
        # The synchroniser removed the file too: nothing to answer, and the completion says so.
        [gone] = [p[:-len(".hdr.dlt")] for p in glob.glob(os.path.join(self.inbox, "*.hdr.dlt"))]
        os.remove(gone)
        self.assertEqual(self.cmd(a, "FETCH 1:2 (UID)"),
                         ["* 2 FETCH (UID 2)",
                          "t OK [EXPUNGEISSUED] Some of the messages were expunged"])
        self.assertEqual(self.cmd(a, "NOOP")[0], "* 1 EXPUNGE")


class FlagsElsewhereTest(SessionCase, unittest.TestCase):
    def test_fetch_answers_the_flags_another_session_stored(self):
        self.add(0)
        self.add(2)
        a, _ = self.session()
        b, _ = self.session()
        self.cmd(b, "STORE 1 +FLAGS.SILENT (\\Flagged)")
        self.cmd(b, "STORE 2 -FLAGS.SILENT (\\Seen)")
        # a has not been told: FETCH FLAGS answers the flags as they are now, once.
        self.assertEqual(self.cmd(a, "FETCH 1 (FLAGS)"),
                         ["* 1 FETCH (FLAGS (\\Recent \\Flagged))", "t OK FETCH completed"])
        # Reading the message whose \Seen b took away sets it again, for both sessions.
        lines = self.cmd(a, "FETCH 2 (BODY[HEADER.FIELDS (X-NONE)])")
        self.assertIn(" FLAGS (\\Recent \\Seen))", " ".join(lines))
        self.assertEqual(self.cmd(b, "FETCH 2 (FLAGS)")[0], "* 2 FETCH (FLAGS (\\Seen))")
        # A read that finds the flags changed elsewhere tells them with the text: its copy
        # takes them, so no later update would.
        self.cmd(b, "STORE 2 +FLAGS.SILENT (\\Answered)")
        lines = self.cmd(a, "FETCH 2 (BODY[HEADER.FIELDS (X-NONE)])")
        self.assertIn(" FLAGS (\\Recent \\Seen \\Answered))", " ".join(lines))
        self.assertEqual(self.cmd(a, "NOOP"), ["t OK NOOP completed"])


class AppendTest(SessionCase, unittest.TestCase):
    def appended(self, r, mailbox, body):
        r.send('t APPEND %s (\\Seen \\Flagged) "%s" {%d}\r\n' % (mailbox, DATE, len(body)))
        self.assertEqual(r.line(), "+ Ready for additional command text")
        r.send(body + "\r\n")
        return r.until_tagged("t")

    def test_append_is_reported_at_once_with_its_flags_and_date(self):
        body = "From: a@b\r\nTo: c@d\r\nSubject: kept\r\n\r\nline\r\n"
        c = self.server.client()
        c.create("Projects")
        c.logout()
        for mailbox in ("INBOX", "Projects"):
            with self.subTest(mailbox=mailbox):
                r, _ = self.session(mailbox=mailbox)
                lines = self.appended(r, mailbox, body)
                self.assertEqual(lines, ["* 1 EXISTS", "* 1 RECENT", "t OK [APPENDUID 1 1] APPEND completed"])
                want = '* 1 FETCH (UID 1 FLAGS (\\Recent \\Seen \\Flagged) INTERNALDATE "%s")' % DATE
                self.assertEqual(self.cmd(r, "FETCH 1 (UID FLAGS INTERNALDATE)")[0], want)
                # Whatever happens to the file afterwards, the client hears of no change.
                time.sleep(1)
                self.assertEqual(self.cmd(r, "NOOP"), ["t OK NOOP completed"])
                self.assertEqual(self.cmd(r, "FETCH 1 (UID FLAGS INTERNALDATE)")[0], want)
                other, opening = self.session(mailbox=mailbox)
                self.assertEqual(self.counts(opening), (1, 0))


class UnseenTest(SessionCase, unittest.TestCase):
    def unseen(self, r):
        """STATUS UNSEEN and the [UNSEEN n] of a fresh EXAMINE, seen from another session."""
        status = [l for l in self.cmd(r, "STATUS INBOX (UNSEEN)") if l.startswith("* STATUS")]
        other, opening = self.session("EXAMINE")
        first = [int(re.search(r"\[UNSEEN (\d+)\]", l).group(1)) for l in opening if "[UNSEEN " in l]
        other.close()
        return int(re.search(r"UNSEEN (\d+)", status[0]).group(1)), (first[0] if first else None)

    def test_unseen_follows_reads_flag_changes_and_expunges(self):
        for flags in (0, 0, 0, 0):
            self.add(flags)
        a, _ = self.session()
        status = self.server.raw()
        self.addCleanup(status.close)
        status.send("a LOGIN %s s3cret\r\n" % USER)
        status.until_tagged("a")
        self.assertEqual(self.unseen(status), (4, 1))
        steps = [
            ("STORE 1 +FLAGS.SILENT (\\Seen)", (3, 2)),
            ("FETCH 2 BODY[]", (2, 3)),
            ("STORE 1:2 -FLAGS.SILENT (\\Seen)", (4, 1)),
            ("STORE 1,3 +FLAGS.SILENT (\\Seen \\Deleted)", (2, 2)),
            ("EXPUNGE", (2, 1)),
            ("STORE 1:* +FLAGS.SILENT (\\Seen)", (0, None)),
        ]
        for command, want in steps:
            with self.subTest(command=command):
                self.assertTrue(self.cmd(a, command)[-1].startswith("t OK"))
                self.assertEqual(self.unseen(status), want)


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1])
