"""FETCH through imaplib, curl and raw sessions: flags and \\Seen, sections of messages without a
Date field, sizes, the uid form, missing files, injection through headers, hostile arguments."""
import os
import re
import shutil
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from fetch_corpus import CORPUS, fetch_items, flatten, put_message, write_attr  # noqa: E402
from flag_journal_view import flags_of  # noqa: E402
from imap_fixture import USER, Server, make_store  # noqa: E402

NO_DATE = CORPUS["no_date"]
NESTED = CORPUS["nested"]
# A sender's header that tries to end the FETCH response and add lines of its own.
HOSTILE = (b"From: \"x\\\" NIL) * 1 EXPUNGE\" <a@b.c>\r\n"
           b"Subject: s\r* BYE injected\r\n"
           b"Subject2: \"quoted\" ) {5}\r\n"
           b"Content-Type: text/plain; name=\"a\\\"b\" ; x=\"\x01\"\r\n"
           b"Content-ID: <ID\"}>\r\n"
           b"\r\n"
           b"body\r\n")


def side_flags(path):
    with open(path + ".hdr") as f:
        text = f.read()
    return flags_of(path + ".hdr", re.search(r"uid\|U=(\d+)", text).group(1),
                    re.search(r"flags\|U=(\d+)", text).group(1))


class FetchTest(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.mkdtemp(prefix="imapfetch")
        self.users = make_store(self.tmp)
        self.inbox = os.path.join(self.users, USER, "INBOX")
        self.paths = [put_message(self.inbox, 1, NO_DATE, flags=1),        # \Recent
                      put_message(self.inbox, 2, NESTED, flags=0),
                      put_message(self.inbox, 5, HOSTILE, flags=2)]
        write_attr(self.inbox, 6)
        self.server = Server(self.users)
        self.c = self.server.client()
        self.assertEqual(self.c.select("INBOX")[0], "OK")

    def tearDown(self):
        try:
            self.c.logout()
        except Exception:
            pass
        self.assertIsNone(self.server.proc.poll(), "server died")
        self.server.stop()
        shutil.rmtree(self.tmp, ignore_errors=True)

    def test_flags_recent_then_cleared(self):
        r = fetch_items(self.c, 1, "(FLAGS UID INTERNALDATE)")
        self.assertEqual(r["FLAGS"], [b"\\Recent"])
        self.assertEqual(r["UID"], b"1")
        self.assertEqual(r["INTERNALDATE"], b"17-Dec-2026 02:00:00 -0000")
        self.assertEqual(side_flags(self.paths[0]), 0)
        c2 = self.server.client()
        c2.select("INBOX")
        self.assertEqual(fetch_items(c2, 1, "FLAGS")["FLAGS"], [])
        c2.logout()

    def test_seen_set_by_body_and_rfc822_not_by_peek(self):
        cases = [("BODY.PEEK[TEXT]", False), ("RFC822.HEADER", False), ("BODY[TEXT]", True),
                 ("(BODY[])", True), ("RFC822", True), ("RFC822.TEXT", True),
                 ("(FLAGS BODY[1])", True)]
        for item, seen in cases:
            with self.subTest(item=item):
                self.c.store("2", "-FLAGS", "(\\Seen)")
                self.assertEqual(side_flags(self.paths[1]) & 2, 0)
                r = fetch_items(self.c, 2, item)
                self.assertEqual(side_flags(self.paths[1]) & 2, 2 if seen else 0)
                if seen:
                    self.assertIn(b"\\Seen", r["FLAGS"])
                else:
                    self.assertNotIn("FLAGS", r)

    def test_examine_does_not_set_seen(self):
        self.assertEqual(self.c.select("INBOX", readonly=True)[0], "OK")
        r = fetch_items(self.c, 2, "BODY[TEXT]")
        self.assertNotIn("FLAGS", r)
        self.assertEqual(side_flags(self.paths[1]) & 2, 0)
        # Nor takes it \Recent: a message that arrives meanwhile is recent here and stays so
        # for the next read-write session.
        self.server.control("add %s 1" % self.inbox)
        self.c.noop()
        self.assertEqual(fetch_items(self.c, 4, "FLAGS")["FLAGS"], [b"\\Recent"])
        for recent in (b"1", b"0"):
            c2 = self.server.client()
            c2.select("INBOX")
            self.assertEqual(c2.untagged_responses["RECENT"], [recent])
            c2.logout()

    def test_sections_without_date(self):
        header = NO_DATE.split(b"\r\n\r\n")[0] + b"\r\n\r\n"
        text = NO_DATE.split(b"\r\n\r\n", 1)[1]
        cases = [
            ("BODY.PEEK[HEADER]", header),
            ("BODY.PEEK[HEADER.FIELDS (X-CUSTOM SUBJECT)]",
             b"Subject: without a date\r\nX-Custom: one\r\n\r\n"),
            ("BODY.PEEK[HEADER.FIELDS.NOT (X-CUSTOM SUBJECT FROM)]",
             b"To: x@example.org\r\nX-Custom-Two: two\r\n\r\n"),
            ("BODY.PEEK[TEXT]", text),
            ("BODY.PEEK[1]", text),
            ("BODY.PEEK[1.MIME]", header),
            ("BODY.PEEK[2]", None),
            ("BODY.PEEK[]<0.10>", NO_DATE[:10]),
            ("BODY.PEEK[]<5000.10>", b""),
            ("RFC822.HEADER", header),
        ]
        for item, want in cases:
            with self.subTest(item=item):
                r = fetch_items(self.c, 1, "(%s)" % item)
                self.assertEqual(next(iter(r.values())), want)
        r = fetch_items(self.c, 1, "(BODY.PEEK[]<3.4>)")
        self.assertEqual(r["BODY[]<3>"], NO_DATE[3:7])

    def test_size_is_what_the_client_receives(self):
        for n, text in ((1, NO_DATE), (2, NESTED)):
            r = fetch_items(self.c, n, "(RFC822.SIZE BODY.PEEK[])")
            self.assertEqual(int(r["RFC822.SIZE"]), len(r["BODY[]"]))
            self.assertEqual(r["BODY[]"], text)

    def test_uid_form(self):
        typ, data = self.c.uid("FETCH", "5", "(FLAGS)")
        self.assertEqual(typ, "OK")
        self.assertRegex(data[0], rb"^3 \(FLAGS \(\\Seen\) UID 5\)$")
        typ, data = self.c.uid("FETCH", "0:*", "(UID FLAGS)")
        self.assertEqual(len(data), 3)
        self.assertEqual(data[0].count(b"UID"), 1)
        # No message has uid 3 or 4 (an update of message 1, whose \\Recent went, may come).
        typ, data = self.c.uid("FETCH", "3:4", "FLAGS")
        self.assertEqual(typ, "OK")
        self.assertEqual([d for d in data if d and not d.startswith(b"1 (FLAGS ()")], [])

    def test_missing_file(self):
        os.remove(self.paths[1])
        raw = self.server.raw()
        raw.send("a LOGIN %s s3cret\r\nb SELECT INBOX\r\n" % USER)
        raw.until_tagged("b")
        raw.send("c FETCH 1:* (UID)\r\n")
        lines = raw.until_tagged("c")
        self.assertEqual(lines[-1], "c NO [EXPUNGEISSUED] Some of the requested messages no longer exist")
        self.assertEqual(sum(1 for l in lines if " FETCH " in l), 2)
        raw.close()

    def test_header_cannot_inject_lines(self):
        raw = self.server.raw()
        raw.send("a LOGIN %s s3cret\r\nb SELECT INBOX\r\n" % USER)
        raw.until_tagged("b")
        raw.send("c FETCH 3 (ENVELOPE BODYSTRUCTURE BODY.PEEK[HEADER.FIELDS (SUBJECT)])\r\n")
        raw.send("d NOOP\r\n")
        data = b""
        while b"d OK" not in data:
            data += raw.sock.recv(65536)
        data = raw.buf + data
        # Walk the response literal by literal: outside literals only our own lines appear.
        outside, pos = [], 0
        while True:
            m = re.compile(rb"\{(\d+)\}\r\n").search(data, pos)
            if not m:
                outside.append(data[pos:])
                break
            outside.append(data[pos:m.start()])
            pos = m.end() + int(m.group(1))
        lines = b"".join(outside).split(b"\r\n")
        for line in lines:
            if line:
                self.assertRegex(line, rb"^(\* 3 FETCH |c OK|d OK|\* BYE|[ )\"]|$)", line)
        self.assertEqual([l for l in lines if l.startswith(b"* ") and b" FETCH " not in l], [])
        r = fetch_items(self.c, 3, "(ENVELOPE BODYSTRUCTURE)")
        self.assertEqual(r["ENVELOPE"][2][0][0], b'x" NIL) * 1 EXPUNGE')
        self.assertEqual(r["BODYSTRUCTURE"][2][:4], [b"name", b'a"b', b"x", b"\x01"])
        self.assertEqual(r["BODYSTRUCTURE"][3], b'<ID"}>')
        raw.close()

    def test_hostile_arguments(self):
        raw = self.server.raw()
        raw.send("a LOGIN %s s3cret\r\nb SELECT INBOX\r\n" % USER)
        raw.until_tagged("b")
        cases = [
            ("1 " + "(" * 3000 + "FLAGS" + ")" * 3000, "BAD"),
            ("1:" + "9" * 400 + " FLAGS", "BAD"),
            ("1,2,,3 FLAGS", "BAD"),
            ("4294967296 FLAGS", "BAD"),
            ("1 BODY[" + "1." * 2000 + "1]", "BAD"),
            ("1 BODY[]<4294967295.4294967295>", "OK"),
            ("1 BODY[]<99999999999.1>", "BAD"),
            ("1 (" + " ".join(["BODY.PEEK[]"] * 200) + ")", "BAD"),
            ("1 BODY[HEADER.FIELDS (" + " ".join(["X"] * 1000) + ")]", "BAD"),
            ("1 BODY[HEADER.FIELDS (\"unterminated)]", "BAD"),
            ("* BODY[TEXT", "BAD"),
            ("1 BINARY[1]", "BAD"),
            ("0:* FLAGS", "BAD"),
            ("1:* FLAGS FLAGS", "BAD"),
        ]
        for n, (args, want) in enumerate(cases):
            with self.subTest(args=args[:60]):
                tag = "h%d" % n
                raw.send("%s FETCH %s\r\n" % (tag, args))
                lines = raw.until_tagged(tag)
                self.assertTrue(lines[-1].startswith("%s %s" % (tag, want)), lines[-1][:200])
        raw.send(b"n1 FETCH 1 (FLAGS\x00 UID)\r\n")
        self.assertRegex(raw.until_tagged("n1")[-1], r"^n1 BAD")
        raw.send("z NOOP\r\n")
        self.assertEqual(raw.until_tagged("z")[-1][:4], "z OK")
        raw.close()

    @unittest.skipUnless(shutil.which("curl"), "curl not installed")
    def test_curl_reads_message_and_section(self):
        base = "imap://127.0.0.1:%d/INBOX/;MAILINDEX=" % self.server.port
        for url, want in ((base + "2", NESTED),
                          (base + "1/;SECTION=HEADER.FIELDS%20(SUBJECT)",
                           b"Subject: without a date\r\n\r\n"),
                          (base + "2/;SECTION=2.2", None)):
            with self.subTest(url=url):
                out = subprocess.run(["curl", "-s", "-u", USER + ":s3cret", url],
                                     capture_output=True, timeout=30)
                self.assertEqual(out.returncode, 0, out.stderr)
                if want is None:
                    self.assertTrue(out.stdout.startswith(b"\x89PNG") or
                                    out.stdout.startswith(b"iVBORw0KGgo"), out.stdout[:40])
                else:
                    self.assertEqual(out.stdout, want)


def memory_kb(pid):
    """(resident, peak resident) of a process, in KB."""
    got = {}
    with open("/proc/%d/status" % pid) as f:
        for line in f:
            key = line.split(":")[0]
            if key in ("VmRSS", "VmHWM"):
                got[key] = int(line.split()[1])
    return got["VmRSS"], got["VmHWM"]


def reset_peak(pid):
    """Makes the process's peak resident memory its current one (Linux clear_refs 5)."""
    with open("/proc/%d/clear_refs" % pid, "w") as f:
        f.write("5")


class BigMessageTest(unittest.TestCase):
    """A 20 MB message served as stored goes to the client from its file in pieces: the
    server's memory stays well below the message's size, while what the client receives is
    exactly the file, whole or in a range, and a file replaced meanwhile is sent as it is now."""

    SIZE = 20 << 20

    def setUp(self):
        self.tmp = tempfile.mkdtemp(prefix="imapbig")
        users = make_store(self.tmp)
        inbox = os.path.join(users, USER, "INBOX")
        line = b"0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ-+=!?\r\n"
        head = b"Subject: big\r\nContent-Type: text/plain\r\n\r\n"
        body = (line * (self.SIZE // len(line) + 1))[: self.SIZE - len(head)]
        self.text = head + body
        self.path = put_message(inbox, 1, self.text, flags=2, crflags=0)
        write_attr(inbox, 2)
        self.server = Server(users)

    def tearDown(self):
        self.server.stop()
        shutil.rmtree(self.tmp, ignore_errors=True)

    def fetch_body(self, c, items="(BODY.PEEK[])"):
        typ, data = c.fetch("1", items)
        self.assertEqual(typ, "OK")
        return data[0][1]

    def test_fetch_streams_from_the_file(self):
        pid = self.server.proc.pid
        c = self.server.client()
        self.assertEqual(c.select("INBOX")[0], "OK")
        start_rss, _ = memory_kb(pid)
        # The first opening reads the file once to make its view.
        typ, data = c.fetch("1", "(RFC822.SIZE)")
        self.assertIn(b"RFC822.SIZE %d" % self.SIZE, data[0])
        _, first_peak = memory_kb(pid)
        self.assertLess((first_peak - start_rss) * 1024, 1.5 * self.SIZE)

        rss, _ = memory_kb(pid)
        reset_peak(pid)
        for items, want in [("(BODY.PEEK[])", self.text), ("(RFC822)", self.text),
                            ("(BODY.PEEK[]<1000.5000000>)", self.text[1000:5001000]),
                            ("(BODY.PEEK[]<%d.100>)" % (self.SIZE - 10), self.text[-10:])]:
            self.assertEqual(self.fetch_body(c, items), want, items)
        _, peak = memory_kb(pid)
        self.assertLess((peak - rss) * 1024, self.SIZE // 4,
                        "the server held the message whole while sending it")

        # Replaced by rename with the same size: the new file is what is sent.
        other = self.text.replace(b"abc", b"ABC")
        with open(self.path + ".new", "wb") as f:
            f.write(other)
        os.rename(self.path + ".new", self.path)
        self.assertEqual(self.fetch_body(c), other)
        c.logout()


class DebugLogTest(unittest.TestCase):
    """The debug log at every level shows FETCH answers without the message text."""

    def test_fetched_text_never_reaches_the_debug_log(self):
        tmp = tempfile.mkdtemp(prefix="imapjlog")
        try:
            users = make_store(tmp)
            inbox = os.path.join(users, USER, "INBOX")
            marker = b"Cleartext-marker-4e1d"
            head = b"Subject: plain\r\nContent-Type: text/plain\r\n\r\n"
            put_message(inbox, 1, head + marker + b" of a protected message\r\n")
            # Large enough to be sent apart from its response, once opened and once as stored.
            big = head + (marker + b" " + b"x" * 60 + b"\r\n") * 1000
            put_message(inbox, 2, big)
            put_message(inbox, 3, big, crflags=0)
            write_attr(inbox, 4)
            prefix = os.path.join(tmp, "debug")
            server = Server(users, debug_log=prefix)
            try:
                c = server.client()
                self.assertEqual(c.select("INBOX")[0], "OK")
                for items in ("(BODY[])", "(BODY.PEEK[TEXT])", "(RFC822)", "(BODY[1])",
                              "(UID RFC822.TEXT)", "(BODY.PEEK[]<0.30000>)"):
                    for n in "123":
                        typ, data = c.fetch(n, items)
                        self.assertEqual(typ, "OK")
                        self.assertIn(marker, flatten(data), (n, items))
                c.logout()
            finally:
                server.stop()
            with open(prefix + "_jlog.txt", "rb") as f:
                log = f.read()
            self.assertNotIn(marker, log)
            self.assertIn(b"<message data>", log)  # the answers were traced
        finally:
            shutil.rmtree(tmp, ignore_errors=True)


if __name__ == "__main__":
    unittest.main(argv=[sys.argv[0]])
