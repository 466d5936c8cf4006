"""Differential test: the same messages in Dovecot (started here, on loopback) and in our store
give the same ENVELOPE, BODYSTRUCTURE and BODY[section] answers, up to these documented
differences:
- Type, subtype, parameter names, transfer encodings and disposition types are compared
  without regard to case (we send the type names in capitals; both forms are valid).
- A Content-Language of one value may come as a string or as a list of one string.
- Display names are compared decoded: both send a name written in ASCII (encoded words
  included) as written, but a name in raw 8-bit bytes we send as one encoded word (the
  windows-1251 charset when it holds the name, else UTF-8).
- Sections that Dovecot refuses or answers with an empty text where we answer NIL (a part
  number beyond the parts) are compared as "nothing"."""
import email
import email.header
import imaplib
import os
import shutil
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from fetch_corpus import CORPUS, SECTIONS, fetch_items, put_message, write_attr  # noqa: E402
from imap_fixture import USER, Dovecot, Server, make_store  # noqa: E402

NAMES = sorted(CORPUS)


def decoded(name):
    if name is None:
        return None
    parts = email.header.decode_header(name.decode("latin-1"))
    return "".join(p.decode(c or "latin-1") if isinstance(p, bytes) else p for p, c in parts)


def fold_case(value):
    if isinstance(value, list):
        if len(value) == 1 and isinstance(value[0], bytes):
            return fold_case(value[0])
        return [fold_case(v) for v in value]
    return value.lower() if isinstance(value, bytes) else value


def envelope_norm(env):
    out = list(env)
    for i in range(2, 8):
        if out[i] is not None:
            out[i] = [[decoded(a[0])] + a[1:] for a in out[i]]
    return out


def structure_norm(bs):
    """Body structure with the envelopes of message parts normalised, case folded."""
    if isinstance(bs, list):
        if (len(bs) > 8 and isinstance(bs[0], bytes) and bs[0].lower() == b"message"
                and isinstance(bs[1], bytes) and bs[1].lower() == b"rfc822"):
            bs = bs[:7] + [envelope_norm(bs[7])] + [structure_norm(bs[8])] + bs[9:]
            return [fold_case(v) if i != 7 else v for i, v in enumerate(bs)]
        return [structure_norm(v) for v in bs]
    return fold_case(bs)


def leaf_below_leaf(text, section):
    """Whether the section is a part number below a leaf part of a multipart message."""
    msg = email.message_from_bytes(text)
    path = section.split(".")
    if len(path) != 2 or not all(p.isdigit() for p in path) or not msg.is_multipart():
        return False
    parts = msg.get_payload()
    part = parts[int(path[0]) - 1] if int(path[0]) <= len(parts) else None
    return part is not None and not part.is_multipart() and \
        part.get_content_type() != "message/rfc822"


@unittest.skipUnless(shutil.which("dovecot") and shutil.which("openssl"), "dovecot not installed")
class FetchDovecotDiffTest(unittest.TestCase):
    maxDiff = None
    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.mkdtemp(prefix="fetchdiff")
        os.chmod(cls.tmp, 0o755)
        cls.dovecot = Dovecot(os.path.join(cls.tmp, "dovecot"))
        cls.dport = cls.dovecot.port
        users = make_store(os.path.join(cls.tmp, "ours"))
        inbox = os.path.join(users, USER, "INBOX")
        for uid, name in enumerate(NAMES, 1):
            put_message(inbox, uid, CORPUS[name], flags=2)
            cls.dovecot.save(CORPUS[name])
        write_attr(inbox, len(NAMES) + 1)
        cls.server = Server(users)
        cls.dc = imaplib.IMAP4("127.0.0.1", cls.dport)
        cls.dc.login(USER, "s3cret")
        cls.dc.select("INBOX")
        cls.oc = cls.server.client()
        cls.oc.select("INBOX")

    @classmethod
    def tearDownClass(cls):
        cls.dc.logout()
        cls.oc.logout()
        cls.server.stop()
        cls.dovecot.stop()
        shutil.rmtree(cls.tmp, ignore_errors=True)

    def both(self, n, items):
        return fetch_items(self.dc, n, items), fetch_items(self.oc, n, items)

    def test_envelope(self):
        for n, name in enumerate(NAMES, 1):
            with self.subTest(message=name):
                d, o = self.both(n, "(ENVELOPE)")
                self.assertEqual(envelope_norm(o["ENVELOPE"]), envelope_norm(d["ENVELOPE"]))

    def test_bodystructure(self):
        for n, name in enumerate(NAMES, 1):
            for item in ("BODYSTRUCTURE", "BODY"):
                with self.subTest(message=name, item=item):
                    d, o = self.both(n, "(%s)" % item)
                    self.assertEqual(structure_norm(o[item]), structure_norm(d[item]))

    def test_sections(self):
        for n, name in enumerate(NAMES, 1):
            for section in SECTIONS:
                with self.subTest(message=name, section=section):
                    item = "BODY.PEEK[%s]" % section
                    try:
                        d = fetch_items(self.dc, n, "(%s)" % item)
                        dv = next(iter(d.values()))
                    except (imaplib.IMAP4.error, AssertionError):
                        dv = None
                    o = fetch_items(self.oc, n, "(%s)" % item)
                    ov = next(iter(o.values()))
                    if ov is None and dv and leaf_below_leaf(CORPUS[name], section):
                        continue
                    self.assertEqual(ov or None, dv or None)

    def test_partial_and_size(self):
        for n, name in enumerate(NAMES, 1):
            with self.subTest(message=name):
                d, o = self.both(n, "(RFC822.SIZE BODY.PEEK[]<5.20> BODY.PEEK[TEXT]<2.7>)")
                self.assertEqual(o, d)
                self.assertEqual(int(o["RFC822.SIZE"]), len(CORPUS[name]))


if __name__ == "__main__":
    unittest.main(argv=[sys.argv[0]])
