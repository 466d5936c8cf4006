#!/usr/bin/env python3
"""The local SMTP server against real clients: python smtplib, swaks and raw sockets.

Usage: smtp_protocol_test.py <smtp_test_server program>
Each case checks the outbound queue on disk: the .eml byte for byte and its .eml.hdr.
"""
import concurrent.futures
import glob
import hashlib
import os
import re
import shutil
import smtplib
import socket
import subprocess
import sys
import tempfile
import time
import unittest

SERVER = None
ALICE = "alice@test.local"


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


class Server:
    def __init__(self, limit=None):
        self.dir = tempfile.mkdtemp(prefix="zvsmtp")
        self.port = free_port()
        args = [SERVER, self.dir, str(self.port)] + ([str(limit)] if limit is not None else [])
        self.proc = subprocess.Popen(args, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                     text=True)
        ready = self.proc.stdout.readline().split()
        assert ready and ready[0] == "READY", ready
        self.out = ready[2]

    def command(self, line):
        self.proc.stdin.write(line + "\n")
        self.proc.stdin.flush()
        return self.proc.stdout.readline().strip()

    def stop(self):
        if self.proc.poll() is None:
            last = self.command("quit")
            self.proc.wait(timeout=30)
            assert self.proc.returncode == 0, (last, self.proc.returncode)
        shutil.rmtree(self.dir, ignore_errors=True)

    def queued(self):
        """{.eml path: (text bytes, side-file dict)} of every complete pair."""
        pairs = {}
        for hdr in sorted(glob.glob(os.path.join(self.out, "*.eml.hdr"))):
            side = {}
            with open(hdr, encoding="cp1251") as f:
                lines = f.read().splitlines()
            for line in lines:
                if "=" in line and not line.startswith("["):
                    key, value = line.split("=", 1)
                    side[key.split("|")[0]] = value
            eml = hdr[:-4]
            with open(eml, "rb") as f:
                pairs[eml] = (f.read(), side)
        return pairs

    def files(self):
        """The queue folder's names but the server's spare files, each checked to be empty
        (a spare never holds what a file had)."""
        names = []
        for name in os.listdir(self.out):
            if re.match(r"~spare-[0-9a-f]+-[0-9a-f]+$", name):
                size = os.path.getsize(os.path.join(self.out, name))
                assert size == 0, "spare %s holds %d bytes" % (name, size)
            else:
                names.append(name)
        return sorted(names)

    def clear(self):
        for f in glob.glob(os.path.join(self.out, "*")):
            os.remove(f)


class Raw:
    """A hand-driven SMTP connection."""

    def __init__(self, port):
        self.sock = socket.create_connection(("127.0.0.1", port), timeout=20)
        self.buf = b""
        self.greeting = self.reply()

    def send(self, data):
        self.sock.sendall(data if isinstance(data, bytes) else data.encode())

    def reply(self):
        while b"\r\n" not in self.buf:
            chunk = self.sock.recv(65536)
            if not chunk:
                raise EOFError(self.buf)
            self.buf += chunk
        line, self.buf = self.buf.split(b"\r\n", 1)
        return line.decode("latin-1")

    def cmd(self, line):
        self.send(line + "\r\n")
        return self.reply()

    def closed(self):
        try:
            return self.sock.recv(1) == b""
        except ConnectionResetError:
            return True

    def close(self):
        self.sock.close()


def message(subject, body):
    return (f"From: {ALICE}\r\nTo: bob@x.test\r\nSubject: {subject}\r\n\r\n").encode() + body


class SmtpServerTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.srv = Server()

    @classmethod
    def tearDownClass(cls):
        cls.srv.stop()

    def setUp(self):
        self.srv.clear()

    def only(self):
        pairs = self.srv.queued()
        self.assertEqual(len(pairs), 1, self.srv.files())
        return next(iter(pairs.items()))

    def test_smtplib_byte_exact_with_envelope(self):
        body = (b"plain line\r\n.leading dot\r\n..two dots\r\n.\xcf\xf0\xe8\xe2\xe5\xf2\r\n"
                b"\xd0\x9f\xd1\x80\xd0\xb8 8-bit utf-8\r\nlast line\r\n")
        msg = message("exact", body)
        with smtplib.SMTP("127.0.0.1", self.srv.port) as s:
            s.ehlo("client")
            refused = s.sendmail(ALICE, ["bob@x.test", "carol@y.test"], msg,
                                 mail_options=["BODY=8BITMIME"])
            self.assertEqual(refused, {})
        eml, (text, side) = self.only()
        self.assertEqual(text, msg)
        self.assertEqual(side["pathname"], eml)
        self.assertEqual(int(side["size"]), len(msg))
        self.assertEqual(side["from"], f"FROM:<{ALICE}> BODY=8BITMIME")
        self.assertEqual(side["to0"], "to:<bob@x.test>")
        self.assertEqual(side["to1"], "to:<carol@y.test>")
        self.assertEqual(side["recipients_total"], "2")
        self.assertEqual(self.srv.command("submits"), "SUBMITS 1")

    def test_swaks(self):
        body = "first\n.dot line\n..two\nlast"
        r = subprocess.run(["swaks", "--server", f"127.0.0.1:{self.srv.port}", "--from", ALICE,
                            "--to", "bob@x.test", "--header", "Subject: swaks", "--body", body],
                           capture_output=True, text=True, timeout=60)
        self.assertEqual(r.returncode, 0, r.stdout + r.stderr)
        _, (text, side) = self.only()
        # swaks ends its text with blank lines of its own
        self.assertIn(b"\r\n\r\nfirst\r\n.dot line\r\n..two\r\nlast\r\n", text)
        self.assertEqual(side["to0"], "to:<bob@x.test>")
        self.assertEqual(side["from"], f"FROM:<{ALICE}>")

    def test_sender_must_be_an_enabled_account(self):
        for sender in ["bob@test.local", "mallory@test.local", "", "ALICE@test.local"]:
            with smtplib.SMTP("127.0.0.1", self.srv.port) as s:
                if sender == "ALICE@test.local":  # letter case does not matter
                    s.sendmail(sender, ["x@y"], b"Subject: ok\r\n\r\nok\r\n")
                    continue
                with self.assertRaises(smtplib.SMTPSenderRefused) as e:
                    s.sendmail(sender, ["x@y"], b"Subject: no\r\n\r\nno\r\n")
                self.assertEqual(e.exception.smtp_code, 550 if sender else 501)
        self.assertEqual(len(self.srv.queued()), 1)

    def test_new_mail_drops_earlier_recipients(self):
        c = Raw(self.srv.port)
        self.assertTrue(c.greeting.startswith("220 "), c.greeting)
        self.assertEqual(c.cmd(f"MAIL FROM:<{ALICE}>"), "250 ok")
        self.assertEqual(c.cmd("RCPT TO:<old@x>"), "250 ok")
        self.assertEqual(c.cmd(f"MAIL FROM:<{ALICE}>"), "250 ok")
        self.assertEqual(c.cmd("DATA"), "503 Expecting RCPT command first")
        self.assertEqual(c.cmd("RCPT TO:<new@x>"), "250 ok")
        self.assertEqual(c.cmd("DATA"), "354 Send data. End with CRLF.CRLF")
        self.assertEqual(c.cmd("hi\r\n."), "250 OK")
        self.assertEqual(c.cmd("QUIT"), "221 Closing connection")
        _, (text, side) = self.only()
        self.assertEqual(text, b"hi\r\n")
        self.assertEqual(side["to0"], "to:<new@x>")
        self.assertEqual(side["recipients_total"], "1")

    def test_non_ascii_address_without_smtputf8_is_refused(self):
        # The server announces no SMTPUTF8: an address with 8-bit bytes is not an address. It
        # is refused at once, and the transaction goes on as it was.
        with smtplib.SMTP("127.0.0.1", self.srv.port) as s:
            s.command_encoding = "utf-8"  # raw commands, past smtplib's own refusal
            self.assertEqual(s.docmd(f"MAIL FROM:<{ALICE}>"), (250, b"ok"))
            self.assertEqual(s.docmd("RCPT TO:<bob@x.test>"), (250, b"ok"))
            for line in ["MAIL FROM:<\u00e4@x>", "RCPT TO:<j\u00f6hn@example.org>",
                         "RCPT TO:<\"j\u00f6hn\"@example.org>", "RCPT TO: j\u00f6hn@example.org",
                         "RCPT TO:<bob@\u0434\u043e\u043c.example>"]:
                with self.subTest(line=line):
                    self.assertEqual(s.docmd(line),
                                     (501, b"Syntax error in the sender address"))
            self.assertEqual(s.docmd("RCPT TO:<carol@y.test>"), (250, b"ok"))
            self.assertEqual(s.data(b"Subject: kept\r\n\r\nkept\r\n"), (250, b"OK"))
        _, (text, side) = self.only()
        self.assertEqual(text, b"Subject: kept\r\n\r\nkept\r\n")
        self.assertEqual(side["from"], f"FROM:<{ALICE}>")
        self.assertEqual(side["to0"], "to:<bob@x.test>")
        self.assertEqual(side["to1"], "to:<carol@y.test>")
        self.assertEqual(side["recipients_total"], "2")

    def transfer(self, pieces, pause=0.2):
        """Sends a DATA text in separate packets; the reply after it."""
        c = Raw(self.srv.port)
        c.cmd(f"MAIL FROM:<{ALICE}>")
        c.cmd("RCPT TO:<b@x>")
        self.assertEqual(c.cmd("DATA"), "354 Send data. End with CRLF.CRLF")
        c.sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        for p in pieces:
            c.send(p)
            time.sleep(pause)
        r = c.reply()
        self.assertEqual(c.cmd("NOOP"), "250 OK")  # the session goes on in step
        c.close()
        return r

    def test_end_line_in_a_separate_packet(self):
        cases = [
            ([b"Subject: a\r\n\r\n\xe0\xe1\xe2 8-bit\r\n", b".\r\n"], b"Subject: a\r\n\r\n\xe0\xe1\xe2 8-bit\r\n"),
            ([b"x\xff\r\n", b".", b"\r", b"\n"], b"x\xff\r\n"),
            ([b"x\xffy.\r\n", b"more\r\n.\r\n"], b"x\xffy.\r\nmore\r\n"),
            ([b"a\r", b"\n..b\r\n", b".\r\n"], b"a\r\n.b\r\n"),
            ([b".\r\n"], b""),
        ]
        for pieces, stored in cases:
            self.srv.clear()
            self.assertEqual(self.transfer(pieces), "250 OK", pieces)
            _, (text, side) = self.only()
            self.assertEqual(text, stored, pieces)
            self.assertEqual(int(side["size"]), len(stored))

    def test_bare_lf_smuggling_queues_nothing(self):
        smuggle = (b"Subject: a\r\n\r\nbody\n.\r\nMAIL FROM:<" + ALICE.encode() +
                   b">\r\nRCPT TO:<victim@x>\r\nDATA\r\nforged\r\n.\r\n")
        for data in [smuggle, smuggle.replace(b"body\n.\r\n", b"body\r\n.\n"),
                     smuggle.replace(b"body\n.\r\n", b"body\r.\r\n")]:
            r = self.transfer([data], pause=0)
            self.assertTrue(r.startswith("554 "), r)
            self.assertEqual(self.srv.files(), [])

    def test_twenty_megabytes(self):
        line = b"".join(bytes([0x41 + i % 26]) for i in range(76)) + b"\xe9\r\n"
        body = line * ((20 * 1024 * 1024 - 200) // len(line))
        msg = message("big", body)
        self.assertLessEqual(len(msg), 20 * 1024 * 1024)
        with smtplib.SMTP("127.0.0.1", self.srv.port, timeout=120) as s:
            s.sendmail(ALICE, ["b@x"], msg)
        _, (text, side) = self.only()
        self.assertEqual(len(text), len(msg))
        self.assertEqual(hashlib.sha256(text).digest(), hashlib.sha256(msg).digest())
        self.assertEqual(int(side["size"]), len(msg))

    def test_twenty_parallel_senders_lose_nothing(self):
        def sender(n):
            sent = []
            with smtplib.SMTP("127.0.0.1", self.srv.port, timeout=60) as s:
                for i in range(10):
                    msg = message(f"p{n}-{i}", f"sender {n} message {i}\r\n".encode() * 50)
                    s.sendmail(ALICE, [f"r{n}@x", f"s{i}@y"], msg)
                    sent.append(msg)
            return sent

        with concurrent.futures.ThreadPoolExecutor(20) as pool:
            sent = [m for batch in pool.map(sender, range(20)) for m in batch]
        stored = sorted(text for text, _ in self.srv.queued().values())
        self.assertEqual(len(stored), 200)
        self.assertEqual(stored, sorted(sent))
        self.assertEqual(len(self.srv.files()), 400)

    def test_hostile_input_gets_error_replies(self):
        c = Raw(self.srv.port)
        c.send(b"X" * 100000 + b"\r\n")
        self.assertEqual(c.reply(), "500 Command line too long")
        # every further chunk of the long line is dropped: the next reply is for NOOP
        replies = []
        while True:
            r = c.cmd("NOOP")
            replies.append(r)
            if r == "250 OK":
                break
        self.assertTrue(all(r.startswith("500 ") for r in replies[:-1]), replies)
        self.assertEqual(c.cmd("MAIL FROM:<al\x00ice@test.local>"),
                         "500 Command line holds a NUL or a bare CR")
        self.assertEqual(c.cmd("RCPT TO:<" + "a" * 300 + ">"), "503 Expecting MAIL command first")
        self.assertEqual(c.cmd(f"MAIL FROM:<{ALICE}> " + "P" * 1100),
                         "501 Syntax error in the sender address")
        self.assertEqual(c.cmd(f"MAIL FROM:<{ALICE}>"), "250 ok")
        self.assertEqual(c.cmd("RCPT TO:<" + "a" * 300 + ">"),
                         "501 Syntax error in the sender address")
        c.send("".join(f"RCPT TO:<r{i}@x>\r\n" for i in range(1001)))
        got = [c.reply() for _ in range(1001)]
        self.assertEqual(got[:1000], ["250 ok"] * 1000)
        self.assertEqual(got[1000], "452 Too many recipients")
        # a line ended by a bare LF is refused; what follows it is the next line
        self.assertEqual(c.cmd("NOOP\nNOOP"), "500 Command line must end with CR LF")
        self.assertEqual(c.reply(), "250 OK")
        self.assertEqual(c.cmd("RSET"), "250 OK")
        c.close()
        # binary garbage: every piece gets an error reply until too many end the connection
        c = Raw(self.srv.port)
        garbage = bytes(range(11, 256)) + bytes(range(11))  # NUL, CR, 8-bit; ends in a bare LF
        c.send(garbage * 20)
        replies = [c.reply()]
        while not replies[-1].startswith("421"):
            replies.append(c.reply())
        self.assertTrue(all(r.startswith("50") for r in replies[:-1]), replies)
        self.assertEqual(replies[-1], "421 Too many errors, closing connection")
        self.assertEqual(len(replies), 21)
        self.assertTrue(c.closed())
        # the server is still there
        with smtplib.SMTP("127.0.0.1", self.srv.port) as s:
            self.assertEqual(s.noop()[0], 250)
        self.assertEqual(self.srv.files(), [])

    @unittest.skipUnless(os.geteuid() == 0 and shutil.which("setpriv"), "needs root and setpriv")
    def test_peer_of_another_user_is_refused(self):
        probe = ("import socket,sys\n"
                 f"s=socket.create_connection(('127.0.0.1',{self.srv.port}),timeout=10)\n"
                 "try:\n d=s.recv(100)\nexcept ConnectionResetError:\n d=b''\n"
                 "sys.stdout.write(repr(d))\n")
        r = subprocess.run(["setpriv", "--reuid=65534", "--regid=65534", "--clear-groups",
                            sys.executable, "-c", probe], capture_output=True, text=True,
                           timeout=30)
        self.assertEqual(r.stdout, "b''", r.stderr)  # closed before any greeting
        own = Raw(self.srv.port)
        self.assertTrue(own.greeting.startswith("220 "))
        own.close()

    def test_idle_connection_is_closed_without_reply(self):
        c = Raw(self.srv.port)
        c.sock.settimeout(30)
        start = time.time()
        self.assertTrue(c.closed())
        self.assertGreaterEqual(time.time() - start, 4)


class SizeLimitTest(unittest.TestCase):
    def test_exact_limit_accepted_one_more_refused(self):
        srv = Server(limit=1000)
        try:
            for size, code in [(1000, 250), (1001, 552), (5000, 552)]:
                srv.clear()
                body = b"y" * (size - 2) + b"\r\n"
                c = Raw(srv.port)
                c.cmd(f"MAIL FROM:<{ALICE}>")
                c.cmd("RCPT TO:<b@x>")
                c.cmd("DATA")
                self.assertEqual(c.cmd(body.decode() + "."), {
                    250: "250 OK", 552: "552 Message size exceeded the acceptable limit"}[code])
                self.assertEqual(c.cmd("NOOP"), "250 OK")
                c.close()
                files = srv.files()
                self.assertEqual(len(files), 2 if code == 250 else 0, files)
        finally:
            srv.stop()

    def test_open_connection_is_told_of_shutdown(self):
        srv = Server()
        c = Raw(srv.port)
        self.assertEqual(c.cmd("HELO x"), "250 " + c.greeting.split()[1])
        srv.proc.stdin.write("quit\n")
        srv.proc.stdin.flush()
        self.assertEqual(c.reply(), "221 Closing connection due to mail user agent shutdown")
        srv.proc.wait(timeout=30)
        self.assertEqual(srv.proc.returncode, 0)
        shutil.rmtree(srv.dir, ignore_errors=True)


if __name__ == "__main__":
    SERVER = sys.argv.pop(1)
    unittest.main(verbosity=2)
