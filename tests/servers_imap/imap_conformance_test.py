"""What strict clients and test suites check in the server's answers: keyword names, text
after every response code, case-insensitive dates, STORE of keywords, LSUB across
connections, deleted mailboxes and INBOX in LIST, and the event log of a dropped connection."""
import glob
import os
import re
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from flag_journal_view import flags_of  # noqa: E402
from imap_fixture import USER, Server, StoreCase  # noqa: E402

# A status response whose response code is not followed by a blank and some text.
CODE_WITHOUT_TEXT = re.compile(r"^\S+ (OK|NO|BAD|BYE|PREAUTH) \[[^\]]*\](?! \S)")


def side_flags(folder):
    """{uid: flag word} of the side files of a folder."""
    out = {}
    for path in glob.glob(os.path.join(folder, "*.eml.hdr")):
        with open(path, "rb") as f:
            text = f.read().decode("cp1251")
        uid = int(re.search(r"^uid\|U=(\d+)", text, re.M).group(1))
        out[uid] = flags_of(path, uid, re.search(r"^flags\|U=(\d+)", text, re.M).group(1))
    return out


class ConformanceCase(StoreCase):
    def setUp(self):
        super().setUp()
        self.server.client().logout()  # the first login sets the password
        self.inbox = os.path.join(self.user_root, "INBOX")

    def session(self):
        r = self.server.raw()
        self.addCleanup(r.close)
        r.send("a LOGIN %s s3cret\r\n" % USER)
        self.assertEqual(r.until_tagged("a")[-1], "a OK LOGIN completed")
        return r

    def cmd(self, r, text, tag="t"):
        r.send("%s %s\r\n" % (tag, text))
        return r.until_tagged(tag)


class KeywordAndCodeTextTest(ConformanceCase, unittest.TestCase):
    def test_mdnsent_is_a_keyword_and_every_response_code_has_text(self):
        self.server.control("add %s 64" % self.inbox)
        self.server.control("add %s 0" % self.inbox)
        self.server.control("reload %s" % self.inbox)
        r = self.session()
        lines = []
        select = self.cmd(r, "SELECT INBOX")
        lines += select
        self.assertIn("* FLAGS (\\Answered \\Flagged \\Deleted \\Seen \\Draft $MDNSent)", select)
        self.assertIn("* OK [PERMANENTFLAGS (\\Answered \\Flagged \\Deleted \\Seen \\Draft $MDNSent)]"
                      " Flags permitted", select)
        fetch = self.cmd(r, "FETCH 1:* (FLAGS)")
        lines += fetch
        self.assertRegex(fetch[0], r"^\* 1 FETCH \(FLAGS \((\\Recent )?\$MDNSent\)\)$")
        # The client sets and clears the keyword; the older spelling still names it.
        for command, expected in [("STORE 2 +FLAGS ($MDNSent)", 64),
                                  ("STORE 2 -FLAGS (\\$MDNSent)", 0),
                                  ("UID STORE 2 FLAGS ($mdnsent \\Seen)", 66)]:
            answer = self.cmd(r, command)
            lines += answer
            self.assertEqual(answer[-1].split()[1], "OK", command)
            self.assertEqual(side_flags(self.inbox)[2], expected, command)
        self.assertRegex(lines[-2], r"^\* 2 FETCH \(FLAGS \((\\Recent )?\\Seen \$MDNSent\) UID 2\)$")
        search = self.cmd(r, "SEARCH KEYWORD $MDNSent")
        self.assertEqual(search[0], "* SEARCH 1 2")
        for command in ["EXAMINE INBOX", "SELECT INBOX", "APPEND Nowhere {1}\r\nx",
                        "COPY 1 Nowhere", "SEARCH CHARSET X-NONE ALL", "STATUS INBOX (MESSAGES)",
                        "NOOP", "CAPABILITY"]:
            if "{1}" in command:
                r.send("t " + command.split("\r\n")[0] + "\r\n")
                lines.append(r.line())
                r.send("x\r\n")
                lines += r.until_tagged("t")
            else:
                lines += self.cmd(r, command)
        for line in lines:
            self.assertNotRegex(line, CODE_WITHOUT_TEXT)
            self.assertNotIn("\\$", line)
        self.assertIn("* OK [PERMANENTFLAGS ()] Read-only mailbox", lines)
        self.assertIn("t NO [TRYCREATE] No such mailbox", lines)


class DateCaseTest(ConformanceCase, unittest.TestCase):
    def test_month_names_in_any_case(self):
        c = self.server.client()
        body = b"Date: Sat, 24 Mar 2007 10:00:00 +0000\r\nSubject: old\r\n\r\nold\r\n"
        self.assertEqual(c.append("INBOX", None, '"24-mar-2007 10:00:00 +0000"', body)[0], "OK")
        body = b"Date: Mon, 14 Dec 2026 10:00:00 +0000\r\nSubject: new\r\n\r\nnew\r\n"
        self.assertEqual(c.append("INBOX", None, '"14-DEC-2026 10:00:00 +0000"', body)[0], "OK")
        c.select("INBOX")
        for criteria, expected in [("SENTBEFORE 24-mar-2007", b""),
                                   ("SENTBEFORE 25-mAR-2007", b"1"),
                                   ("SENTON 24-MAR-2007", b"1"),
                                   ("SENTSINCE 1-dec-2026", b"2"),
                                   ("BEFORE 25-mar-2007", b"1"),
                                   ("ON 24-Mar-2007", b"1"),
                                   ("SINCE 14-dec-2026", b"2"),
                                   ("BEFORE 01-JAN-2000", b"")]:
            typ, data = c.search(None, criteria)
            self.assertEqual((typ, data), ("OK", [expected]), criteria)
        c.logout()


class KeywordStoreTest(ConformanceCase, unittest.TestCase):
    def test_keywords_are_refused_with_no_and_the_session_goes_on(self):
        self.server.control("add %s 0" % self.inbox)
        r = self.session()
        self.cmd(r, "SELECT INBOX")
        for command in ["STORE 1 FLAGS ($Junk)", "STORE 1 +FLAGS (\\Seen NonJunk)",
                        "UID STORE 1 -FLAGS.SILENT ($Forwarded)"]:
            answer = self.cmd(r, command)
            self.assertEqual(len(answer), 1, command)
            self.assertRegex(answer[0], r"^t NO (?i:keywords) ", command)
            self.assertEqual(side_flags(self.inbox)[1], 0, command)
        # Syntax errors stay BAD; the session still works afterwards.
        self.assertEqual(self.cmd(r, "STORE 1 +FLAGS (\\Bogus)"), ["t BAD Invalid flag"])
        self.assertEqual(self.cmd(r, "STORE 1 +FLAGS (\\Seen)")[-1], "t OK STORE completed")
        self.assertEqual(side_flags(self.inbox)[1], 2)


class LsubAcrossConnectionsTest(ConformanceCase, unittest.TestCase):
    def test_lsub_sees_what_another_connection_subscribed(self):
        first, second = self.server.client(), self.server.client()
        first.create("shared")
        self.assertEqual(second.lsub('""', "*"), ("OK", [None]))
        self.assertEqual(first.subscribe("shared")[0], "OK")
        self.assertEqual(second.lsub('""', "*"), ("OK", [b'() "/" shared']))
        self.assertEqual(second.unsubscribe("shared")[0], "OK")
        self.assertEqual(first.lsub('""', "*"), ("OK", [None]))
        first.logout()
        second.logout()


class DeletedMailboxListTest(ConformanceCase, unittest.TestCase):
    def listed(self, c, pattern="*"):
        typ, data = c.list('""', pattern)
        self.assertEqual(typ, "OK")
        out = {}
        for item in data:
            if item is None:
                continue
            m = re.match(rb'\(([^)]*)\) "/" (.*)$', item)
            out[m.group(2).decode()] = m.group(1).decode()
        return out

    def test_deleted_mailbox_is_listed_only_while_it_has_inferiors(self):
        c = self.server.client()
        for name in ["lone", "p", "p/q", "d", "d/e", "d/e/f"]:
            self.assertEqual(c.create(name)[0], "OK", name)
        self.assertEqual(c.delete("lone")[0], "OK")
        self.assertEqual(c.delete("p")[0], "OK")
        listed = self.listed(c)
        self.assertNotIn("lone", listed)
        self.assertEqual(listed["p"], "\\Noselect \\HasChildren")
        self.assertEqual(listed["p/q"], "\\HasNoChildren")
        self.assertNotIn("lone", self.listed(c, "%"))
        self.assertEqual(self.listed(c, "lone"), {})
        self.assertEqual(self.listed(c, "p"), {"p": "\\Noselect \\HasChildren"})
        # Deleted down to the last inferior: nothing of the branch is left in LIST.
        self.assertEqual(c.delete("p/q")[0], "OK")
        listed = self.listed(c)
        self.assertNotIn("p", listed)
        self.assertNotIn("p/q", listed)
        self.assertEqual(self.listed(c, "p"), {})
        # A deleted mailbox whose only inferior is deleted but has one of its own stays.
        self.assertEqual(c.delete("d")[0], "OK")
        self.assertEqual(c.delete("d/e")[0], "OK")
        listed = self.listed(c)
        self.assertEqual(listed["d"], "\\Noselect \\HasChildren")
        self.assertEqual(listed["d/e"], "\\Noselect \\HasChildren")
        self.assertEqual(listed["d/e/f"], "\\HasNoChildren")
        # Created again, the mailbox is back.
        self.assertEqual(c.create("lone")[0], "OK")
        self.assertEqual(self.listed(c, "lone"), {"lone": "\\HasNoChildren"})
        c.logout()

    def test_inbox_is_listed_as_inbox_in_any_case(self):
        c = self.server.client()
        self.assertEqual(c.create("INBOX/Sub")[0], "OK")
        for typed, listed in [("inbox", "INBOX"), ("InBoX", "INBOX"), ("INBOX", "INBOX"),
                              ("inbox/Sub", "INBOX/Sub"), ("Inbox/%", "INBOX/Sub")]:
            self.assertEqual(list(self.listed(c, typed)), [listed], typed)
        c.logout()


class RawUtf8NameTest(ConformanceCase, unittest.TestCase):
    def test_a_raw_utf8_name_is_refused_with_a_text_the_user_can_read(self):
        r = self.session()
        raw = "Заметки".encode("utf-8").decode("latin-1")  # as a client without UTF-7 sends it
        for command in ['CREATE "%s"' % raw, 'SELECT "%s"' % raw, 'RENAME Junk "%s"' % raw]:
            self.assertEqual(self.cmd(r, command), ["t NO Mailbox name is not valid modified UTF-7"],
                             command)
        # A well-formed name of a character outside windows-1251 keeps its own text.
        self.assertEqual(self.cmd(r, "CREATE &Ti0-"), [
            "t NO unicode_to_cp1251 error: cannot convert code point 20013 to cp1251 character"])


class DroppedConnectionTest(ConformanceCase, unittest.TestCase):
    def test_a_client_that_drops_the_connection_is_logged_once(self):
        events = os.path.join(self.tmp, "events.txt")
        server = Server(self.users, events=events)
        self.addCleanup(server.stop)
        c = server.client()
        c.select("INBOX")
        c.logout()  # a proper end: nothing to log
        for stage in ["greeting", "login", "select"]:
            r = server.raw()
            if stage != "greeting":
                r.send("a LOGIN %s s3cret\r\n" % USER)
                r.until_tagged("a")
            if stage == "select":
                r.send("b SELECT INBOX\r\n")
                r.until_tagged("b")
            r.close()
        deadline = time.time() + 10
        lines = []
        while time.time() < deadline and len(lines) < 3:
            time.sleep(0.1)
            if os.path.exists(events):
                with open(events, encoding="cp1251") as f:
                    lines = f.read().splitlines()
        time.sleep(0.5)  # a second entry of the same drop would follow at once
        with open(events, encoding="cp1251") as f:
            lines = f.read().splitlines()
        self.assertEqual(len(lines), 3, lines)
        self.assertTrue(all(line.startswith("0xE069000A ") for line in lines), lines)


if __name__ == "__main__":
    unittest.main(argv=[sys.argv[0]])
