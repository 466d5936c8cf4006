"""STORE, APPEND and COPY with python imaplib, raw sessions and curl; results checked on disk."""
import glob
import os
import re
import subprocess
import sys
import threading
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from flag_journal_view import flags_of  # noqa: E402
from imap_fixture import USER, StoreCase  # noqa: E402

DATE = "14-Nov-2023 22:13:20 +0300"
IMAP_DATE = re.compile(r"^[ \d]\d-[A-Z][a-z]{2}-\d{4} \d\d:\d\d:\d\d [+-]\d{4}$")


def read_conf(path):
    """{section: {key: value}} of a configuration file (values as text)."""
    out, section = {}, None
    with open(path, "rb") as f:
        for raw in f.read().decode("cp1251").splitlines():
            m = re.match(r"^\[(.*)\]$", raw)
            if m:
                section = out.setdefault(m.group(1), {})
            elif "|" in raw and "=" in raw and section is not None:
                key, rest = raw.split("|", 1)
                section[key] = rest.split("=", 1)[1]
    message = out.get("Message")
    if path.endswith(".eml.hdr") and message and "flags" in message and "uid" in message:
        message["flags"] = str(flags_of(path, message["uid"], message["flags"]))
    return out


def side_files(folder):
    """[Message] of every side file of a folder, ordered by uid."""
    out = [read_conf(p)["Message"] for p in glob.glob(os.path.join(folder, "*.eml.hdr"))]
    return sorted(out, key=lambda m: int(m["uid"]))


def message_bytes(meta):
    with open(meta["pathname"], "rb") as f:
        return f.read()


class MessageCase(StoreCase):
    def setUp(self):
        super().setUp()
        self.server.client().logout()  # the first login sets the password
        self.inbox = os.path.join(self.user_root, "INBOX")

    def folder(self, name):
        return os.path.join(self.user_root, name)

    def nuid(self, name):
        return int(read_conf(os.path.join(self.folder(name), "attr"))["uids"]["nuid"])

    def add(self, folder, flags):
        return int(self.server.control("add %s %d" % (self.folder(folder), flags)).split()[1])

    def raw_selected(self, mailbox="INBOX"):
        r = self.server.raw()
        self.addCleanup(r.close)
        r.send("a LOGIN %s s3cret\r\n" % USER)
        r.until_tagged("a")
        r.send("s SELECT %s\r\n" % mailbox)
        self.assertIn("OK [READ-WRITE]", r.until_tagged("s")[-1])
        return r

    def cmd(self, r, text):
        r.send("t " + text + "\r\n")
        return r.until_tagged("t")


class AppendTest(MessageCase, unittest.TestCase):
    def test_flags_date_and_side_file(self):
        c = self.server.client()
        body = b"From: a@b\r\nSubject: draft\r\n\r\nline\r\n"
        typ, data = c.append("Drafts", r"(\Draft \Seen)", '"%s"' % DATE, body)
        self.assertEqual(typ, "OK", data)
        [meta] = side_files(self.folder("Drafts"))
        self.assertEqual(message_bytes(meta), body)
        self.assertEqual((meta["InternalDate"], meta["uid"], meta["flags"], meta["size"]),
                         (DATE, "1", "34", str(len(body))))
        self.assertEqual(self.nuid("Drafts"), 2)
        self.assertEqual(set(read_conf(meta["pathname"] + ".hdr")["Message"]),
                         {"pathname", "InternalDate", "size", "uid", "flags"})
        # Without flags and date: unseen, dated now; the shared mailbox counts it at once.
        typ, _ = c.append("Sent", None, None, b"Subject: x\r\n\r\ny\r\n")
        self.assertEqual(typ, "OK")
        [meta] = side_files(self.folder("Sent"))
        self.assertEqual(meta["flags"], "0")
        self.assertRegex(meta["InternalDate"], IMAP_DATE)
        typ, data = c.status("Sent", "(MESSAGES UNSEEN UIDNEXT)")
        self.assertEqual(data[0], b"Sent (MESSAGES 1 UNSEEN 1 UIDNEXT 2)")
        typ, data = c.status("Drafts", "(MESSAGES UNSEEN)")
        self.assertEqual(data[0], b"Drafts (MESSAGES 1 UNSEEN 0)")
        # A sub-folder of a special folder takes the message as it is, at once.
        c.create("INBOX/Sub")
        self.assertEqual(c.append("INBOX/Sub", None, None, body)[0], "OK")
        self.assertEqual(c.status("INBOX/Sub", "(MESSAGES)")[1][0], b"INBOX/Sub (MESSAGES 1)")
        self.assertEqual(message_bytes(side_files(os.path.join(self.inbox, "Sub"))[0]), body)
        c.logout()

    def test_refusals_leave_nothing_on_disk(self):
        r = self.server.raw()
        self.addCleanup(r.close)
        r.send("a LOGIN %s s3cret\r\n" % USER)
        r.until_tagged("a")
        cases = [
            ('APPEND Drafts "yesterday" {3}', "t BAD Invalid date-time"),
            ('APPEND Drafts "31-Feb-2024 10:00:00 +0000" {3}', "t BAD Invalid date-time"),
            ("APPEND Drafts (\\Junk) {3}", "t BAD Unknown message flag"),
            ("APPEND Drafts (\\Seen {3}", "t BAD Need more command arguments"),
            ('APPEND Drafts "%s" {3}' % DATE, None),  # checked below: extra argument
            ("APPEND Nowhere {3}", "t NO [TRYCREATE] No such mailbox"),
            ("APPEND ../../x {3}", "t NO [TRYCREATE] No such mailbox"),
        ]
        for head, expected in cases:
            r.send("t " + head + "\r\n")
            self.assertEqual(r.line(), "+ Ready for additional command text")
            if expected is None:
                r.send("abc x\r\n")
                expected = "t BAD Unnecessary argument(s)"
            else:
                r.send("abc\r\n")
            self.assertEqual(r.until_tagged("t")[-1], expected, head)
        # The date-time as a literal carrying a line break and a key.
        date = "14-Nov-2023\r\nuid|U=7 10:00 +0000"
        r.send("t APPEND Drafts {%d}\r\n" % len(date))
        r.line()
        r.send(date + " {3}\r\n")
        r.line()
        r.send("abc\r\n")
        self.assertEqual(r.until_tagged("t")[-1], "t BAD Invalid date-time")
        r.send("t APPEND Drafts {0}\r\n\r\n")
        self.assertEqual(r.until_tagged("t")[-1], "t NO Error writing message file")
        self.assertEqual(self.cmd(r, "APPEND")[-1], "t BAD Specify mailbox")
        # A literal above the message size limit is refused before anything is read.
        r.send("t APPEND Drafts {%d}\r\n" % (20 * 1024 * 1024 + 1))
        self.assertTrue(r.line().startswith("t BAD"))
        self.assertEqual(os.listdir(self.folder("Drafts")), ["attr"])
        self.assertEqual(self.nuid("Drafts"), 1)

    def test_append_to_the_selected_mailbox_is_reported(self):
        r = self.raw_selected("Drafts")
        r.send("t APPEND Drafts (\\Draft) {12}\r\n")
        self.assertEqual(r.line(), "+ Ready for additional command text")
        r.send("Subject: x\r\n\r\n")
        lines = r.until_tagged("t")
        self.assertEqual(lines[0], "* 1 EXISTS")
        self.assertEqual(lines[-1], "t OK [APPENDUID 1 1] APPEND completed")
        # A second connection that has Drafts selected hears of it at its next command.
        other = self.raw_selected("Drafts")
        r.send("t APPEND Drafts {12}\r\n")
        r.line()
        r.send("Subject: y\r\n\r\n")
        self.assertEqual(r.until_tagged("t")[0], "* 2 EXISTS")
        self.assertIn("* 2 EXISTS", self.cmd(other, "NOOP"))

    def test_large_message_imaplib_and_curl(self):
        body = b"Subject: big\r\n\r\n" + b"".join(
            b"%07d abcdefghijklmnopqrstuvwxyz0123456789\r\n" % i for i in range(140000))
        self.assertGreater(len(body), 5 * 1024 * 1024)
        c = self.server.client()
        self.assertEqual(c.append("INBOX", r"(\Seen)", None, body)[0], "OK")
        c.create("Projects")
        self.assertEqual(c.append("Projects", None, '"%s"' % DATE, b"Subject: p\r\n\r\n.\r\n")[0], "OK")
        c.logout()
        [meta] = side_files(self.inbox)
        self.assertEqual(message_bytes(meta), body)
        self.assertEqual(meta["size"], str(len(body)))
        [meta] = side_files(self.folder("Projects"))
        self.assertEqual(meta["InternalDate"], DATE)
        # curl uploads with APPEND.
        upload = os.path.join(self.tmp, "upload.eml")
        with open(upload, "wb") as f:
            f.write(b"From: curl@test\r\nSubject: curl\r\n\r\nhello\r\n")
        out = subprocess.run(["curl", "-s", "--max-time", "30", "-u", USER + ":s3cret", "-T", upload,
                              "imap://127.0.0.1:%d/Sent" % self.server.port],
                             capture_output=True, text=True)
        self.assertEqual(out.returncode, 0, out.stderr)
        [meta] = side_files(self.folder("Sent"))
        self.assertEqual(message_bytes(meta), message_bytes({"pathname": upload}))


class StoreTest(MessageCase, unittest.TestCase):
    def test_store_forms_and_side_files(self):
        for flags in (1, 2, 0):
            self.add("INBOX", flags)
        # The session that selects first takes \Recent of the three: its FETCH answers show
        # it, the side files keep the flags without it.
        r = self.raw_selected()
        cases = [
            ("STORE 1 +FLAGS (\\Seen)", ["* 1 FETCH (FLAGS (\\Recent \\Seen))", "t OK STORE completed"], 2),
            ("STORE 1 +FLAGS (\\Seen)", ["* 1 FETCH (FLAGS (\\Recent \\Seen))", "t OK STORE completed"], 2),
            ("STORE 1 FLAGS \\Seen \\Flagged", ["* 1 FETCH (FLAGS (\\Recent \\Seen \\Flagged))",
                                                "t OK STORE completed"], 10),
            ("STORE 1 FLAGS ()", ["* 1 FETCH (FLAGS (\\Recent))", "t OK STORE completed"], 0),
            ("store 1 -flags.silent (\\Seen)", ["t OK STORE completed"], 0),
            ("STORE 1 +FLAGS (\\Recent)", ["t BAD Invalid flag"], 0),
            ("STORE 1 +FLAGS.LOUD (\\Seen)", ["t BAD item name"], 0),
            ("STORE 1 XFLAGS (\\Seen)", ["t BAD item name"], 0),
            ("STORE 1 +FLAGS ( \\Seen)", ["t BAD Syntax: space after an opening parenthesis"], 0),
            ("STORE 1 +FLAGS (\\Seen )", ["t BAD Syntax: space before a closing parenthesis"], 0),
            ("STORE 1 +FLAGS (\\Seen) x", ["t BAD Syntax: extra symbols at the command end"], 0),
            ("STORE 0 +FLAGS (\\Seen)", ["t BAD Specify a sequence set"], 0),
            ("STORE 1:99999999999 +FLAGS (\\Seen)", ["t BAD Invalid sequence set"], 0),
            ("STORE", ["t BAD Need command argument(s)"], 0),
            ("STORE 1", ["t BAD Specify item name"], 0),
        ]
        first = side_files(self.inbox)[0]["pathname"] + ".hdr"
        for command, expected, flags_on_disk in cases:
            self.assertEqual(self.cmd(r, command), expected, command)
            self.assertEqual(read_conf(first)["Message"]["flags"], str(flags_on_disk), command)
        # A flag sent as a literal is not a flag (and cannot carry a line into the side file).
        r.send("t STORE 1 FLAGS {14}\r\n")
        self.assertEqual(r.line(), "+ Ready for additional command text")
        r.send("\\Seen\r\nuid|U=9\r\n")
        self.assertEqual(r.until_tagged("t")[-1], "t BAD Invalid flag")
        self.assertEqual(read_conf(first)["Message"]["uid"], "1")
        # Silent over everything.
        self.assertEqual(self.cmd(r, "STORE 1:* FLAGS.SILENT (\\Deleted)"), ["t OK STORE completed"])
        self.assertEqual([m["flags"] for m in side_files(self.inbox)], ["16", "16", "16"])
        # A message whose file went away is skipped.
        os.remove(side_files(self.inbox)[1]["pathname"])
        self.assertEqual(self.cmd(r, "STORE 2:3 -FLAGS (\\Deleted)"),
                         ["* 3 FETCH (FLAGS (\\Recent))",
                          "t NO [EXPUNGEISSUED] Some of the requested messages no longer exist"])
        self.assertEqual(self.cmd(r, "STORE 2 +FLAGS.SILENT (\\Seen)"), ["t OK STORE completed"])
        # A read-only selection refuses.
        other = self.raw_selected()
        self.assertEqual(self.cmd(other, "EXAMINE INBOX")[-1], "t OK [READ-ONLY] EXAMINE completed")
        self.assertEqual(self.cmd(other, "STORE 1 +FLAGS (\\Seen)"), ["t NO Read-only mailbox"])

    def test_store_in_the_uid_form_and_on_an_empty_mailbox(self):
        r = self.raw_selected("Junk")
        # "*" names no message of an empty mailbox (RFC 3501 seq-number).
        self.assertEqual(self.cmd(r, "STORE 1:* +FLAGS (\\Seen)"),
                         ["t BAD Invalid sequence set: no such message"])
        for flags in (0, 0, 0):
            self.add("Junk", flags)
        self.cmd(r, "NOOP")
        self.assertEqual(self.cmd(r, "UID STORE 3 +FLAGS (\\Flagged)"),
                         ["* 3 FETCH (FLAGS (\\Recent \\Flagged) UID 3)", "t OK UID STORE completed"])
        self.assertEqual(self.cmd(r, "UID STORE 0 +FLAGS (\\Flagged)"), ["t OK UID STORE completed"])
        self.assertEqual(side_files(self.folder("Junk"))[2]["flags"], "8")

    def test_imaplib_store(self):
        self.add("INBOX", 0)
        c = self.server.client()
        c.select("INBOX")
        typ, data = c.store("1", "+FLAGS", r"(\Seen \Answered)")
        self.assertEqual(typ, "OK")
        self.assertEqual(data, [b"1 (FLAGS (\\Recent \\Seen \\Answered))"])
        typ, data = c.uid("STORE", "1", "-FLAGS", r"(\Answered)")
        self.assertEqual((typ, data), ("OK", [b"1 (FLAGS (\\Recent \\Seen) UID 1)"]))
        self.assertEqual(side_files(self.inbox)[0]["flags"], "2")
        c.logout()


class CopyTest(MessageCase, unittest.TestCase):
    def test_copy_keeps_bytes_dates_and_flags(self):
        for flags in (2 | 8, 1):
            self.add("INBOX", flags)
        c = self.server.client()
        c.create("Archive")
        c.select("INBOX")
        typ, data = c.copy("1:2", "Archive")
        self.assertEqual(typ, "OK", data)
        sources, copies = side_files(self.inbox), side_files(self.folder("Archive"))
        self.assertEqual(len(copies), 2)
        for s, d in zip(sources, copies):
            self.assertEqual(message_bytes(s), message_bytes(d))
            self.assertEqual((s["InternalDate"], s["flags"], s["size"]),
                             (d["InternalDate"], d["flags"], d["size"]))
            self.assertEqual(os.path.dirname(d["pathname"]), self.folder("Archive"))
        self.assertEqual([d["uid"] for d in copies], ["1", "2"])
        self.assertEqual(self.nuid("Archive"), 3)
        self.assertEqual(c.status("Archive", "(MESSAGES UNSEEN)")[1][0],
                         b"Archive (MESSAGES 2 UNSEEN 1)")
        typ, data = c.uid("COPY", "2", "Archive")
        self.assertEqual(typ, "OK", data)
        self.assertEqual(side_files(self.folder("Archive"))[-1]["uid"], "3")
        c.logout()

    def test_refusals_and_a_missing_file_undo_the_copies(self):
        for flags in (0, 0, 0):
            self.add("INBOX", flags)
        c = self.server.client()
        c.create("Archive")
        c.logout()
        r = self.raw_selected()
        self.assertEqual(self.cmd(r, "COPY 1 Nonexistent"), ["t NO [TRYCREATE] No such mailbox"])
        self.assertEqual(self.cmd(r, "COPY 0 Archive"), ["t BAD Specify a sequence set"])
        self.assertEqual(self.cmd(r, "COPY 1"), ["t BAD Specify mailbox name"])
        self.assertEqual(self.cmd(r, "COPY"), ["t BAD Need command argument(s)"])
        self.assertEqual(self.cmd(r, "UID COPY 0 Archive"), ["t OK UID COPY completed"])
        os.remove(side_files(self.inbox)[2]["pathname"])
        self.assertEqual(self.cmd(r, "COPY 1:3 Archive"),
                         ["t NO [EXPUNGEISSUED] Some of the requested messages no longer exist"])
        self.assertEqual(os.listdir(self.folder("Archive")), ["attr"])
        self.assertEqual(self.nuid("Archive"), 3)  # the uids given out are not reused
        self.assertEqual(self.cmd(r, "COPY 1:2 Archive"), ["t OK [COPYUID 1 1:2 3:4] COPY completed"])
        self.assertEqual([m["uid"] for m in side_files(self.folder("Archive"))], ["3", "4"])

    def test_copy_into_the_selected_mailbox_is_reported(self):
        self.add("INBOX", 2)
        r = self.raw_selected()
        # The copy is new to the mailbox: recent for the session that hears of it first.
        self.assertEqual(self.cmd(r, "COPY 1 INBOX"), ["* 2 EXISTS", "* 2 RECENT", "t OK [COPYUID 1 1 2] COPY completed"])
        self.assertEqual(len(side_files(self.inbox)), 2)

    def test_opposite_copies_and_seen_changes_do_not_block(self):
        for flags in (0, 0):
            self.add("INBOX", flags)
            self.add("Sent", flags)
        errors = []

        def worker(source, target):
            try:
                c = self.server.client()
                c.select(source)
                for i in range(15):
                    self.assertEqual(c.copy("1:2", target)[0], "OK")
                    self.assertEqual(c.store("1", "+FLAGS" if i % 2 else "-FLAGS", r"(\Seen)")[0], "OK")
                c.logout()
            except Exception as e:  # reported below
                errors.append(repr(e))

        threads = [threading.Thread(target=worker, args=p) for p in
                   [("INBOX", "Sent"), ("Sent", "INBOX"), ("INBOX", "Sent"), ("Sent", "INBOX")]]
        start = time.time()
        for t in threads:
            t.start()
        for t in threads:
            t.join(timeout=120)
        self.assertFalse(any(t.is_alive() for t in threads), "copies blocked each other")
        self.assertEqual(errors, [])
        self.assertLess(time.time() - start, 120)
        # Every copy has a uid of its own in its folder.
        for folder in ("INBOX", "Sent"):
            uids = [m["uid"] for m in side_files(self.folder(folder))]
            self.assertEqual(len(uids), len(set(uids)))
        # Two workers per direction, 15 rounds of two messages each.
        for folder in ("INBOX", "Sent"):
            self.assertEqual(len(side_files(self.folder(folder))), 2 + 2 * 15 * 2)


class CurlTest(MessageCase, unittest.TestCase):
    def curl(self, mailbox, request):
        out = subprocess.run(["curl", "-s", "--max-time", "30", "-u", USER + ":s3cret",
                              "imap://127.0.0.1:%d/%s" % (self.server.port, mailbox), "-X", request],
                             capture_output=True, text=True)
        self.assertEqual(out.returncode, 0, out.stderr)
        return out.stdout

    def test_curl_store_and_copy(self):
        for flags in (0, 2):
            self.add("INBOX", flags)
        c = self.server.client()
        c.create("Archive")
        c.logout()
        # The first session that opens INBOX hears of both messages first: recent for it.
        self.assertIn("* 1 FETCH (FLAGS (\\Recent \\Flagged))",
                      self.curl("INBOX", "STORE 1 +FLAGS (\\Flagged)"))
        self.assertEqual([m["flags"] for m in side_files(self.inbox)], ["8", "2"])
        self.curl("INBOX", "COPY 1:2 Archive")
        self.curl("INBOX", "UID COPY 2 Archive")
        copies = side_files(self.folder("Archive"))
        self.assertEqual([(m["uid"], m["flags"]) for m in copies], [("1", "8"), ("2", "2"), ("3", "2")])
        self.assertEqual(message_bytes(copies[2]), message_bytes(side_files(self.inbox)[1]))


if __name__ == "__main__":
    unittest.main(argv=[sys.argv[0]])
