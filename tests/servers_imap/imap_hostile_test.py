"""Hostile input: every malformed command gets BAD or NO and the server keeps serving."""
import os
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from imap_fixture import USER, StoreCase  # noqa: E402


class HostileTest(StoreCase, unittest.TestCase):
    def login(self):
        r = self.server.raw()
        r.send("l LOGIN %s s3cret\r\n" % USER)
        self.assertEqual(r.line(), "l OK LOGIN completed")
        return r

    def assert_alive(self, r, tag="z"):
        r.send("%s NOOP\r\n" % tag)
        self.assertEqual(r.until_tagged(tag)[-1], "%s OK NOOP completed" % tag)

    def test_malformed_commands(self):
        cases = [
            (b"h1 LOGIN \"open\r\n", "h1 BAD Unterminated quoted string"),
            (b"h2 LIST \"a\\q\" *\r\n", "h2 BAD Invalid escape in quoted string"),
            (b"h3 CREATE a\x00b\r\n", "h3 BAD NUL byte in command"),
            (b"h4 CREATE {99999999999999999999999999}\r\n", "h4 BAD Literal too large"),
            (b"h5 CREATE {100000}\r\n", "h5 BAD Literal too large"),
            (b"h6 CREATE {12x}\r\n", "h6 BAD Invalid literal"),
            (b"h7 FROB x\r\n", "h7 BAD Unknown command"),
            (b"h8\r\n", "* BAD Syntax error"),
            (b"h9 STATUS INBOX (MESSAGES\r\n", "h9 BAD Specify status data items"),
            (b"ha SELECT\r\n", "ha BAD Arguments are invalid"),
            (b"hb CREATE \"\"\r\n", "hb NO Failed to create: "),
            (b"hc CREATE &Jjo\r\n", None),  # broken modified UTF-7: a NO with the converter's text
            (b"hd STATUS INBOX (" + b"MESSAGES " * 600 + b")\r\n", "hd BAD Too many arguments"),
        ]
        r = self.login()
        for data, expected in cases:
            with self.subTest(data=data[:30]):
                r.send(data)
                tag = data.split(b" ")[0].split(b"\r")[0].decode()
                line = r.line()
                if expected is None:
                    self.assertTrue(line.startswith(tag + " NO "), line)
                else:
                    self.assertEqual(line, expected)
                self.assert_alive(r)
        r.close()

    def test_long_line_is_refused_and_the_rest_of_it_dropped(self):
        r = self.login()
        r.send(b"g1 CREATE " + b"x" * 100000 + b"\r\ng2 NOOP\r\n")
        self.assertEqual(r.line(), "g1 BAD Command line too long")
        self.assertEqual(r.line(), "g2 OK NOOP completed")
        r.close()

    def test_deep_hierarchy_and_names_outside_the_store(self):
        r = self.login()
        deep = "/".join(["d"] * 40)
        r.send("c1 CREATE %s\r\n" % deep)
        self.assertTrue(r.line().startswith("c1 NO Failed to create"))
        r.send("c2 CREATE %s\r\n" % "/".join(["d"] * 20))
        self.assertEqual(r.line(), "c2 OK CREATE completed")
        for n, name in enumerate(["../../etc", "a/../../b", "..", "x/.", "a:b", "a//b", "&AAE-x"]):
            r.send("e%d CREATE \"%s\"\r\n" % (n, name))
            self.assertTrue(r.line().startswith("e%d NO" % n), name)
            r.send("s%d SELECT \"%s\"\r\n" % (n, name))
            self.assertEqual(r.line(), "s%d NO Cannot access mailbox" % n)
        self.assertEqual(sorted(os.listdir(self.users)), ["alice@test.local"])
        r.send("l1 LIST \"\" *\r\n")
        self.assertEqual(r.until_tagged("l1")[-1], "l1 OK LIST completed")
        r.close()

    def test_too_many_bad_commands_close_the_connection(self):
        r = self.server.raw()
        r.send(b"x\r\n" * 25)
        lines = []
        try:
            while True:
                lines.append(r.line())
        except (EOFError, ConnectionResetError):
            pass
        self.assertEqual(lines[-1], "* BYE Too many invalid commands")
        r.close()
        self.assert_alive(self.login())

    def read_to_end(self, r):
        lines = []
        try:
            while True:
                lines.append(r.line())
        except (EOFError, ConnectionResetError):
            pass
        return lines

    def test_refused_literal_is_never_read_as_commands(self):
        # A {n+} literal the client sends without waiting: within the bound its bytes are
        # dropped and the session goes on; beyond it the connection ends. Either way no line
        # of the literal runs as a command.
        line = b"x CREATE evil\r\n"
        cases = [
            (b"a1 APPEND INBOX {30000000+}\r\n", 30000000, "a1 BAD Literal too large", False),
            (b"a2 CREATE {480+}\r\n", 480, "a2 BAD Invalid literal", False),
            (b"a3 APPEND INBOX {100000000+}\r\n", 48, "a3 BAD Literal too large", True),
        ]
        for announce, size, answer, closed in cases:
            with self.subTest(announce=announce):
                r = self.login()
                r.send(announce + line * (size // len(line)) + b"\r\nn1 NOOP\r\n")
                if closed:
                    self.assertEqual(self.read_to_end(r), [answer, "* BYE Literal too large"])
                else:
                    self.assertEqual(r.line(), answer)
                    self.assertEqual(r.line(), "n1 OK NOOP completed")
                r.close()
                self.assertFalse(os.path.exists(os.path.join(self.user_root, "evil")))

    def test_no_control_bytes_in_any_response(self):
        # Names whose modified UTF-7 decodes to control bytes, in every command that takes a
        # name: no answer line may carry a byte below 0x20 or 0x7F.
        names = ["&AAA-", "&ABc-", "a&AAo-b", "&AA0-", "x&AAk-y", "&AH8-", "&ABs-[31m"]
        commands = ["CREATE {n}", "DELETE {n}", "RENAME src {n}", "RENAME {n} dst",
                    "SUBSCRIBE {n}", "UNSUBSCRIBE {n}", "STATUS {n} (MESSAGES)",
                    "EXAMINE {n}", "LIST \"\" {n}", "LSUB \"\" {n}", "SELECT INBOX",
                    "COPY 1 {n}", "APPEND {n} {{8}}\r\nx: y\r\n\r\n\r\n", "SELECT {n}"]
        r = self.login()
        r.send("s0 CREATE src\r\n")
        self.assertEqual(r.line(), "s0 OK CREATE completed")
        r.send("s1 APPEND INBOX {8}\r\n")
        r.line()
        r.send("x: y\r\n\r\n\r\n")
        self.assertEqual(r.until_tagged("s1")[-1], "s1 OK [APPENDUID 1 1] APPEND completed")
        n = 0
        for name in names:
            for command in commands:
                n += 1
                tag = "t%d" % n
                text = command.format(n='"%s"' % name)
                with self.subTest(command=text):
                    head, _, literal = text.partition("\r\n")
                    r.send(tag + " " + head + "\r\n")
                    lines = []
                    if literal:
                        lines.append(r.line())
                        if lines[-1].startswith("+ "):
                            r.send(literal)
                    lines += r.until_tagged(tag)
                    for line in lines:
                        self.assertFalse([c for c in line if ord(c) < 0x20 or ord(c) == 0x7F],
                                         repr(line))
        r.close()

    def test_pipelined_commands_after_a_literal(self):
        r = self.server.raw()
        r.send("p1 LOGIN {%d}\r\n" % len(USER))
        self.assertEqual(r.line(), "+ Ready for additional command text")
        r.send(USER + " s3cret\r\np2 CAPABILITY\r\np3 NOOP\r\n")
        self.assertEqual(r.line(), "p1 OK LOGIN completed")
        self.assertEqual(r.until_tagged("p2")[-1], "p2 OK CAPABILITY completed")
        self.assertEqual(r.line(), "p3 OK NOOP completed")
        r.close()


if __name__ == "__main__":
    unittest.main(argv=[sys.argv[0]])
