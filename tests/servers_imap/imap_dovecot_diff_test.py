"""Differential test: the same folder tree made in Dovecot (started here, on loopback) and in
our server gives the same LIST and STATUS answers, up to these documented differences:
- Dovecot quotes every name; we send atoms bare (names are compared unquoted).
- Dovecot adds special-use attributes (\\Sent, \\Drafts) and lists levels that exist only
  as parents with \\Noselect or \\NonExistent; we list a folder level without attr file or a
  deleted mailbox with \\Noselect. Only the selectable mailboxes must agree exactly, and
  every name Dovecot lists must be listed by us.
- Our \\HasChildren counts selectable direct children only; children attributes are
  compared for selectable mailboxes whose children are selectable.
- UIDVALIDITY differs by design (Dovecot takes the clock) and RECENT depends on sessions:
  STATUS compares MESSAGES, UIDNEXT and UNSEEN."""
import imaplib
import os
import re
import shutil
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from imap_fixture import USER, Server, free_port, make_store, mutf7  # noqa: E402

FIXTURES = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "fixtures")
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
        self.dove = os.path.join(self.tmp, "dovecot")
        os.makedirs(self.dove)
        cert, key = os.path.join(self.dove, "srv.pem"), os.path.join(self.dove, "srv.key")
        subprocess.run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", key,
                        "-out", cert, "-subj", "/CN=localhost", "-days", "1"],
                       check=True, capture_output=True)
        self.dport = free_port()
        ports = [str(self.dport)] + [str(free_port()) for _ in range(3)]
        subprocess.run(["bash", os.path.join(FIXTURES, "dovecot_start.sh"), self.dove, cert, key]
                       + ports + ["/"], check=True, stdout=subprocess.DEVNULL,
                       stderr=subprocess.DEVNULL)  # the daemon keeps inherited pipes open
        self.users = make_store(os.path.join(self.tmp, "ours"))
        self.server = Server(self.users)

    def tearDown(self):
        self.server.stop()
        subprocess.run(["doveadm", "-c", os.path.join(self.dove, "dovecot.conf"), "stop"],
                       capture_output=True)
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
                subprocess.run(["doveadm", "-c", os.path.join(self.dove, "dovecot.conf"), "save",
                                "-u", USER, "-m", "a"], input=b"Subject: m%d\r\n\r\nbody\r\n" % n,
                               check=True)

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
