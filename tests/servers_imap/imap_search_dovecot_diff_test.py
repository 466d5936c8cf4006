"""Differential test of SEARCH: the same messages, flags and internal dates in Dovecot
(started here, on loopback) and in our server give the same message numbers, over keys on
flags, dates, sizes, sets, header fields and bodies, with search texts sent in UTF-8,
windows-1251, KOI8-R and US-ASCII. Documented differences, left out of the comparison:
- Text in a text/html part: Dovecot searches every text part; we search text/plain parts.
- Small yo: Dovecot folds it to capital yo (Unicode case folding); we fold only 0xE0-0xFF.
- RECENT, NEW and OLD depend on the sessions each server has seen.
- KEYWORD and UNKEYWORD: we take the system flag names (\\Seen ...); Dovecot reads them as
  keywords, which no message has.
- A message without a Date field: Dovecot takes its sent date as the earliest time (SENTBEFORE
  matches it); ours match nothing for it.
- Dovecot answers OR (and NOT of a list) over negated flags as if both negations had to hold
  (OR UNSEEN UNANSWERED leaves out a seen, unanswered message); we answer the plain logic.
Internal dates lie in the past: Dovecot replaces future APPEND dates by the current time."""
import os
import shutil
import socket
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from imap_corpus import fill_folder  # noqa: E402
from imap_fixture import USER, Dovecot, Server, make_store  # noqa: E402
from search_corpus import corpus  # noqa: E402

FLAG_NAMES = [(2, "\\Seen"), (4, "\\Answered"), (8, "\\Flagged"), (16, "\\Deleted"), (32, "\\Draft")]

# (charset or None, criteria before the text, text or None)
CASES = [
    (None, "ALL", None), (None, "SEEN", None), (None, "UNSEEN", None), (None, "DELETED", None),
    (None, "NOT DELETED", None), (None, "UNDELETED FLAGGED", None),
    (None, "OR ANSWERED FLAGGED", None), (None, "(SEEN ANSWERED)", None),
    (None, "2:4", None), (None, "4:2,*", None),
    (None, "UID 2,4:5", None), (None, "LARGER 1000", None), (None, "SMALLER 400", None),
    (None, "ON 17-Dec-2024", None), (None, "BEFORE 17-Dec-2024", None),
    (None, "SINCE 17-Dec-2024", None), (None, "SENTON 17-Dec-2024", None),
    (None, "SENTSINCE 1-Jan-2000", None), (None, "SENTSINCE 16-Dec-2024", None),
    (None, "SUBJECT capitals", None), (None, "SUBJECT \"big one\"", None),
    (None, "FROM carol", None), (None, "FROM bob@test.local", None), (None, "TO second", None),
    (None, "CC erin", None), (None, "HEADER X-Project alpha", None),
    (None, "BODY \"upper case\"", None), (None, "TEXT quarterly", None), (None, "TEXT nothing", None),
    (None, "OR SUBJECT big BODY upper", None), (None, "NOT FROM test.local", None),
    ("UTF-8", "FROM", "Иван"), ("UTF-8", "FROM", "петров"), ("UTF-8", "SUBJECT", "Отчёт"),
    ("UTF-8", "SUBJECT", "привет"), ("UTF-8", "SUBJECT", "ЗИМОЙ"), ("UTF-8", "TO", "Второй"),
    ("UTF-8", "CC", "сидорова"), ("UTF-8", "BODY", "секретное"), ("UTF-8", "TEXT", "слово"),
    ("UTF-8", "BODY", "ТУМАНЕ"), ("UTF-8", "TEXT", "квартал"), ("UTF-8", "TEXT", "нет такого"),
    ("WINDOWS-1251", "SUBJECT", "мир"), ("WINDOWS-1251", "FROM", "ИВАН"),
    ("WINDOWS-1251", "BODY", "в тумане"), ("KOI8-R", "SUBJECT", "квартал"),
    ("KOI8-R", "CC", "Ерин"), ("US-ASCII", "BODY", "world"),
]
CODECS = {"UTF-8": "utf-8", "WINDOWS-1251": "cp1251", "KOI8-R": "koi8-r", "US-ASCII": "ascii"}


class Session:
    def __init__(self, port):
        self.sock = socket.create_connection(("127.0.0.1", port), timeout=20)
        self.buf = b""
        self.line()
        self.n = 0

    def line(self):
        while b"\r\n" not in self.buf:
            chunk = self.sock.recv(65536)
            if not chunk:
                raise EOFError(self.buf)
            self.buf += chunk
        line, self.buf = self.buf.split(b"\r\n", 1)
        return line

    def command(self, text, literal=None):
        self.n += 1
        tag = b"t%d" % self.n
        if literal is None:
            self.sock.sendall(tag + b" " + text + b"\r\n")
        else:
            self.sock.sendall(tag + b" " + text + b" {%d}\r\n" % len(literal))
            first = self.line()
            if not first.startswith(b"+"):
                return [first]
            self.sock.sendall(literal + b"\r\n")
        lines = []
        while True:
            l = self.line()
            lines.append(l)
            if l.startswith(tag + b" "):
                return lines

    def search(self, charset, criteria, text):
        head = b"SEARCH " + (b"CHARSET " + charset.encode() + b" " if charset else b"")
        lines = self.command(head + criteria.encode("latin-1"),
                             text.encode(CODECS[charset]) if text is not None else None)
        status = lines[-1].split()[1]
        hits = [l for l in lines if l.startswith(b"* SEARCH")]
        return status, (sorted(int(n) for n in hits[0].split()[2:]) if hits else None)


@unittest.skipUnless(shutil.which("dovecot") and shutil.which("openssl"), "dovecot not installed")
class SearchDovecotDiffTest(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.mkdtemp(prefix="searchdiff")
        os.chmod(self.tmp, 0o755)
        self.dovecot = Dovecot(os.path.join(self.tmp, "dovecot"))
        self.dport = self.dovecot.port
        self.users = make_store(os.path.join(self.tmp, "ours"))
        messages = corpus()
        fill_folder(os.path.join(self.users, USER, "INBOX"),
                    [{"text": t, "flags": f, "date": d} for t, f, d in messages])
        self.server = Server(self.users)
        d = Session(self.dport)
        r = d.command(b"LOGIN %s s3cret" % USER.encode())
        assert r[-1].split()[1] == b"OK", r
        for text, flags, date in messages:
            names = " ".join(n for bit, n in FLAG_NAMES if flags & bit)
            date = date.replace("-0000", "+0000")
            r = d.command(b'APPEND INBOX (%s) "%s"' % (names.encode(), date.encode()), text)
            assert r[-1].split()[1] == b"OK", r
        d.sock.close()

    def tearDown(self):
        self.server.stop()
        self.dovecot.stop()
        shutil.rmtree(self.tmp, ignore_errors=True)

    def open(self, port):
        s = Session(port)
        self.assertEqual(s.command(b"LOGIN %s s3cret" % USER.encode())[-1].split()[1], b"OK")
        self.assertEqual(s.command(b"SELECT INBOX")[-1].split()[1], b"OK")
        return s

    def test_search_results_agree(self):
        dc, oc = self.open(self.dport), self.open(self.server.port)
        for charset, criteria, text in CASES:
            with self.subTest(charset=charset, criteria=criteria, text=text):
                d, o = dc.search(charset, criteria, text), oc.search(charset, criteria, text)
                self.assertEqual(d[0], b"OK")
                self.assertEqual(o, d)
        for criteria in ["CHARSET ISO-8859-1 ALL", "CHARSET X-NONE ALL"]:
            with self.subTest(criteria=criteria):
                d = dc.command(b"SEARCH " + criteria.encode())[-1]
                o = oc.command(b"SEARCH " + criteria.encode())[-1]
                self.assertRegex(o, rb"^t\d+ NO \[BADCHARSET \(")
                if b"BADCHARSET" in d:
                    self.assertRegex(d, rb"^t\d+ NO \[BADCHARSET")
        for criteria in [b"FOO", b"(SEEN", b"OR SEEN", b"LARGER x"]:
            with self.subTest(criteria=criteria):
                self.assertEqual(dc.command(b"SEARCH " + criteria)[-1].split()[1], b"BAD")
                self.assertEqual(oc.command(b"SEARCH " + criteria)[-1].split()[1], b"BAD")


if __name__ == "__main__":
    unittest.main(argv=[sys.argv[0]])
