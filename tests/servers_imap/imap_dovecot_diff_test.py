"""Differential test: the same folder tree made in Dovecot (started here, on loopback) and in
our server gives the same LIST and STATUS answers, up to these documented differences:
- Dovecot quotes every name; we send atoms bare (names are compared unquoted).
- Dovecot adds special-use attributes (\\Sent, \\Drafts) and lists levels that exist only
  as parents with \\Noselect or \\NonExistent; we list a folder level without attr file or a
  deleted mailbox with \\Noselect. Only the selectable mailboxes must agree exactly, and
  every name Dovecot lists must be listed by us.
- Our \\HasChildren counts selectable direct children only; children attributes are
  compared for selectable mailboxes whose children are selectable.
- UIDVALIDITY differs (Dovecot takes the clock) and RECENT depends on sessions:
  STATUS compares MESSAGES, UIDNEXT and UNSEEN."""
import imaplib
import os
import re
import shutil
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from imap_fixture import USER, Dovecot, Server, make_store, mutf7  # noqa: E402

TREE = ["a", "a/b", "a/b/c", "Проекты", "Проекты/Отчёты 2026", "with space", "x/y/z", "gone"]
SPECIALS = ["Deleted", "Junk"]


def parse_list(data):
    out = {}
    for item in data:
        m = re.match(rb'\(([^)]*)\) "/" (.*)$', item)
        name = m.group(2).decode()
        if name.startswith('"'):
            name = name[1:-1].replace('\\"', '"').replace("\\\\", "\\")
        out[name] = set(m.group(1).decode().split())
    return out


def selectable(attrs):
    return not ({"\\Noselect", "\\NonExistent"} & attrs)


def quoted(name):
    return '"%s"' % name


@unittest.skipUnless(shutil.which("dovecot") and shutil.which("openssl"), "dovecot not installed")
class DovecotDiffTest(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.mkdtemp(prefix="imapdiff")
        os.chmod(self.tmp, 0o755)
        self.dovecot = Dovecot(os.path.join(self.tmp, "dovecot"))
        self.dport = self.dovecot.port
        self.users = make_store(os.path.join(self.tmp, "ours"))
        self.server = Server(self.users)

    def tearDown(self):
        self.server.stop()
        self.dovecot.stop()
        shutil.rmtree(self.tmp, ignore_errors=True)

    def build(self, c, ours):
        for name in TREE:
            self.assertEqual(c.create(quoted(mutf7(name)))[0], "OK", name)
        if not ours:
            for name in SPECIALS:
                c.create(name)
        self.assertEqual(c.delete("gone")[0], "OK")
        self.assertEqual(c.rename("a/b/c", "a/b/d")[0], "OK")

    def add_messages(self, ours, count=3):
        if ours:
            for _ in range(count):
                self.server.control("add %s 0" % os.path.join(self.users, USER, "a"))
        else:
            for n in range(count):
                self.dovecot.save(b"Subject: m%d\r\n\r\nbody\r\n" % n, folder="a")

    def test_list_and_status_agree(self):
        dc = imaplib.IMAP4("127.0.0.1", self.dport)
        dc.login(USER, "s3cret")
        oc = self.server.client()
        self.build(dc, False)
        self.build(oc, True)
        self.add_messages(False)
        self.add_messages(True)
        for pattern in ["*", "%", "a/%", "*b*", quoted(mutf7("Проекты") + "/*")]:
            with self.subTest(pattern=pattern):
                d = parse_list(dc.list('""', pattern)[1])
                o = parse_list(oc.list('""', pattern)[1])
                d_sel = {n for n, a in d.items() if selectable(a)}
                o_sel = {n for n, a in o.items() if selectable(a)}
                self.assertEqual(o_sel, d_sel)
                self.assertLessEqual(set(d), set(o))
                for n in o_sel:
                    if "\\HasNoChildren" in d[n]:
                        self.assertIn("\\HasNoChildren", o[n], n)
        for name in ["a", "a/b/d", "INBOX", "with space"]:
            with self.subTest(status=name):
                items = "(MESSAGES UIDNEXT UNSEEN)"
                d = dc.status(quoted(name), items)
                o = oc.status(quoted(name), items)
                self.assertEqual(d[0], "OK")
                strip = lambda r: re.sub(rb"^.*?\(", b"(", r[1][0])  # noqa: E731
                self.assertEqual(strip(o), strip(d))
        self.assertEqual(dc.status("nosuch", "(MESSAGES)")[0], oc.status("nosuch", "(MESSAGES)")[0])
        self.assertEqual(oc.status("gone", "(MESSAGES)")[0], "NO")
        dc.logout()
        oc.logout()


if __name__ == "__main__":
    unittest.main(argv=[sys.argv[0]])
