"""SEARCH and UID SEARCH over a corpus with Cyrillic headers in several charsets: keys,
charsets, answers by number and by uid, and refusals of broken arguments."""
import base64
import os
import re
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from imap_corpus import fill_folder  # noqa: E402
from flag_journal_view import flags_of  # noqa: E402
from imap_fixture import USER, Server, StoreCase  # noqa: E402
from search_corpus import corpus  # noqa: E402

MISSING = b"From: gone@test.local\r\nSubject: gone\r\n\r\nALLWORD\r\n"


class SearchTest(StoreCase, unittest.TestCase):
    def setUp(self):
        super().setUp()
        self.server.stop()
        self.inbox = os.path.join(self.user_root, "INBOX")
        messages = [{"text": t, "flags": f, "date": d} for t, f, d in corpus()]
        messages.append({"text": MISSING})
        self.sides = fill_folder(self.inbox, messages)
        self.server = Server(self.users)
        os.remove(self.sides[-1][:-len(".hdr")])  # message 6 loses its file after loading
        self.r = self.server.raw()
        self.cmd("l", "LOGIN %s s3cret" % USER)
        self.cmd("s", "SELECT INBOX")

    def tearDown(self):
        self.r.close()
        super().tearDown()

    def cmd(self, tag, text):
        self.r.send(("%s %s\r\n" % (tag, text)).encode("latin-1"))
        return self.r.until_tagged(tag)

    def literal(self, tag, before, data, after=b""):
        """A command whose search text goes as a literal of raw bytes."""
        self.r.send(b"%s %s {%d}\r\n" % (tag.encode(), before.encode(), len(data)))
        self.assertTrue(self.r.line().startswith("+ "))
        self.r.send(data + after + b"\r\n")
        return self.r.until_tagged(tag)

    def found(self, lines, tag="t"):
        self.assertTrue(lines[-1].startswith(tag + " OK"), lines)
        hits = [l for l in lines if l.startswith("* SEARCH")]
        self.assertEqual(len(hits), 1, lines)
        return [int(n) for n in hits[0].split()[2:]]

    def test_keys_on_records_and_texts(self):
        cases = [
            ("ALL", [1, 2, 3, 4, 5]),
            ("UNSEEN", [2, 3, 5]),
            ("SEEN", [1, 4]),
            ("NOT DELETED", [1, 2, 4, 5]),
            ("UNDELETED", [1, 2, 4, 5]),
            ("(SEEN ANSWERED)", [4]),
            ("((SEEN) (ANSWERED))", [4]),
            ("OR FLAGGED ANSWERED", [3, 4]),
            ("NOT (SEEN ANSWERED) NOT DELETED", [1, 2, 5]),
            ("KEYWORD \\Flagged", [3]),
            ("UNKEYWORD \\seen", [2, 3, 5]),
            # Keywords the store does not keep: no message has them.
            ("KEYWORD $Junk", []),
            ("UNKEYWORD nosuch", [1, 2, 3, 4, 5]),
            ("NOT KEYWORD nosuch SEEN", [1, 4]),
            ("OR KEYWORD nosuch FLAGGED", [3]),
            ("2:4", [2, 3, 4]),
            ("4:2,5", [2, 3, 4, 5]),
            ("5:*", [5]),  # "*" is message 6, whose file is gone
            ("UID 5:3", [3, 4, 5]),
            ("UID *", []),  # "*" is uid 6, whose file is gone
            ("LARGER 4000", [5]),
            ("SMALLER 4000", [1, 2, 3, 4]),
            ("ON 17-Dec-2024", [1]),
            ("BEFORE 17-Dec-2024", [2, 4]),
            ("SINCE 18-Dec-2024", [3, 5]),
            ("SENTON 16-Dec-2024", [2]),  # the day as written, zone aside
            ("SENTSINCE 1-Jan-2000", [1, 2, 4, 5]),  # 3 has no Date
            ("SENTBEFORE 17-Dec-2024", [2, 4]),
            ("SENTBEFORE 1-Jan-2030", [1, 2, 4, 5]),
            ("SUBJECT capitals", [3]),
            ("SUBJECT \"latin capitals\"", [3]),
            ("FROM carol", [3]),
            ("TO second@test.local", [1]),
            ("TO first", [1]),
            ("CC erin", [4]),
            ("HEADER X-Project alpha", [1]),
            ("HEADER Message-ID \"\"", [1]),
            ("BODY htmlonly", []),
            ("BODY \"upper case\"", [3]),
            ("TEXT quarterly", [1]),
            ("TEXT ivan@test", [1]),
            ("TEXT zzzz", []),
            ("OR BODY \"upper case\" SUBJECT big", [3, 5]),
            ("ALLWORD", None),
        ]
        for criteria, expected in cases:
            with self.subTest(criteria=criteria):
                lines = self.cmd("t", "SEARCH " + criteria)
                if expected is None:
                    self.assertEqual(lines, ["t BAD Unknown search key"])
                else:
                    self.assertEqual(self.found(lines), expected)
                    self.assertEqual(lines[-1], "t OK SEARCH completed")

    def test_charsets(self):
        cases = [
            ("UTF-8", "FROM", "Иван", "utf-8", [1]),
            ("utf-8", "FROM", "петров", "utf-8", [1]),
            ("KOI8-R", "SUBJECT", "отчёт", "koi8-r", [1]),
            ("WINDOWS-1251", "SUBJECT", "привет", "cp1251", [2]),
            ("UTF-8", "SUBJECT", "Привет МИР", "utf-8", [2]),
            ("CP866", "TO", "второй", "cp866", [1]),
            ("UTF-16", "BODY", "секретное", "utf-16-le", [2]),
            ("UTF-8", "BODY", "секретное", "utf-8", [2]),
            ("UTF-8", "TEXT", "секретное слово", "utf-8", [2]),
            ("UTF-8", "BODY", "Ёжик", "utf-8", [4]),
            ("UTF-8", "BODY", "ЁЖИК", "utf-8", [4]),
            ("UTF-8", "BODY", "ёжик", "utf-8", []),  # small yo is not folded to capital yo
            ("UTF-8", "SUBJECT", "ёлка", "utf-8", [4]),
            ("UTF-8", "CC", "сидорова", "utf-8", [4]),
            ("UTF-8", "BODY", "日本", "utf-8", []),  # not expressible in the store's charset
            ("US-ASCII", "BODY", "world", "ascii", [1]),
        ]
        for charset, key, text, codec, expected in cases:
            with self.subTest(charset=charset, text=text):
                lines = self.literal("t", "SEARCH CHARSET %s %s" % (charset, key), text.encode(codec))
                self.assertEqual(self.found(lines), expected)
        self.assertEqual(self.cmd("t", "SEARCH CHARSET ISO-8859-1 ALL"),
                         ["t NO [BADCHARSET (US-ASCII UTF-8 UTF-16 UTF-32 WINDOWS-1251 KOI8-R "
                          "CP866)] Charset is not supported"])
        self.assertEqual(self.cmd("t", "SEARCH CHARSET"), ["t BAD Need charset value"])
        self.assertEqual(self.cmd("t", "SEARCH CHARSET UTF-8"), ["t BAD Need command argument(s)"])

    def test_a_file_gone_after_the_listing_matches_nothing(self):
        commands = [("t", "SEARCH", "TEXT e"), ("u", "UID SEARCH", "BODY e"),
                    ("t", "SEARCH", "NOT HEADER X-None x")]
        before = [self.found(self.cmd(tag, word + " " + keys), tag) for tag, word, keys in commands]
        for hits in before:
            self.assertIn(3, hits)
        # A dangling link is listed in the folder but cannot be read: the state of a message
        # file removed (by another session or the synchroniser) while a SEARCH runs.
        path = self.sides[2][:-len(".hdr")]
        os.remove(path)
        os.symlink(path + ".gone", path)
        for (tag, word, keys), hits in zip(commands, before):
            with self.subTest(keys=keys):
                lines = self.cmd(tag, word + " " + keys)
                self.assertEqual(lines[-1], "%s OK %s completed" % (tag, word))
                self.assertEqual(self.found(lines, tag), [n for n in hits if n != 3])

    def test_folded_base64_words_are_searched_whole(self):
        # Clients fold long names and subjects into padded base64 words of one charset.
        def words(*parts):
            return "\r\n ".join("=?utf-8?B?%s?=" % base64.b64encode(p.encode()).decode()
                                for p in parts)
        text = ("From: %s <ivan@test.local>\r\nSubject: %s\r\n\r\nbody\r\n"
                % (words("Иван", " Петрович"), words("Проверка ", "длинной темы ", "с кириллицей"))
                ).encode()
        self.r.send(b"a APPEND Junk {%d}\r\n" % len(text))
        self.assertTrue(self.r.line().startswith("+ "))
        self.r.send(text + b"\r\n")
        self.assertEqual(self.r.until_tagged("a")[-1], "a OK [APPENDUID 1 1] APPEND completed")
        self.cmd("s", "SELECT Junk")
        for key, needle in [("SUBJECT", "кириллицей"), ("SUBJECT", "длинной"),
                            ("FROM", "Петрович"), ("HEADER FROM", "Петрович")]:
            with self.subTest(key=key, needle=needle):
                lines = self.literal("t", "SEARCH CHARSET UTF-8 " + key, needle.encode())
                self.assertEqual(self.found(lines), [1])

    def test_uid_forms(self):
        lines = self.cmd("u", "UID SEARCH 1:*")
        self.assertEqual(self.found(lines, "u"), [1, 2, 3, 4, 5])
        self.assertEqual(lines[-1], "u OK UID SEARCH completed")
        self.assertEqual(self.found(self.cmd("u", "uid search UNSEEN NOT 3"), "u"), [2, 5])
        lines = self.literal("u", "UID SEARCH CHARSET UTF-8 SUBJECT", "квартал".encode())
        self.assertEqual(self.found(lines, "u"), [1])
        # The other uid forms reach their commands with the uid set.
        self.assertEqual(self.cmd("f", "uid fetch 5 (FLAGS)"),
                         ["* 5 FETCH (FLAGS () UID 5)", "f OK UID FETCH completed"])
        self.assertEqual(self.cmd("f", "UID STORE 2 +FLAGS (\\Flagged)"),
                         ["* 2 FETCH (FLAGS (\\Flagged) UID 2)", "f OK UID STORE completed"])
        with open(self.sides[1]) as f:
            text = f.read()
        self.assertEqual(flags_of(self.sides[1], re.search(r"uid\|U=(\d+)", text).group(1),
                                  re.search(r"flags\|U=(\d+)", text).group(1)), 8)
        self.assertEqual(self.cmd("f", "UID COPY 1:2 Junk"), ["f OK [COPYUID 1 1:2 1:2] UID COPY completed"])
        junk = os.listdir(os.path.join(self.user_root, "Junk"))
        self.assertEqual(len([n for n in junk if n.endswith(".eml.hdr")]), 2)
        self.assertEqual(self.cmd("u", "UID NOOP 5"),
                         ["u BAD Only SEARCH, FETCH, STORE, COPY, or EXPUNGE is allowed"])
        self.assertEqual(self.cmd("u", "UID"), ["u BAD Specify UID command"])
        self.assertEqual(self.cmd("u", "UID SEARCH"), ["u BAD Need command argument(s)"])
        # Uids after messages left: numbers move, uids stay.
        self.server.control("expunge %s 1" % self.inbox)
        self.assertEqual(self.cmd("n", "NOOP"), ["* 1 EXPUNGE", "n OK NOOP completed"])
        self.assertEqual(self.found(self.cmd("t", "SEARCH SEEN")), [3])
        self.assertEqual(self.found(self.cmd("u", "UID SEARCH SEEN"), "u"), [4])
        self.cmd("c", "CLOSE")
        self.assertEqual(self.cmd("u", "UID SEARCH ALL"), ["u BAD UID cannot be issued in this state"])
        self.assertEqual(self.cmd("u", "SEARCH ALL"), ["u BAD SEARCH cannot be issued in this state"])

    def test_refusals(self):
        cases = [
            ("KEYWORD \\Recent", "BAD The flag is not supported"),
            ("KEYWORD", "BAD Specify the flag"),
            ("OR SEEN", "BAD Need the second argument to OR"),
            ("(OR SEEN) ALL", "BAD Need the second argument to OR"),
            ("OR", "BAD Need the second argument to OR"),
            ("( SEEN)", "BAD Syntax: space after an opening parenthesis"),
            ("(SEEN )", "BAD Syntax: space before a closing parenthesis"),
            ("(SEEN)X", "BAD Invalid symbol after a closing parenthesis"),
            ("(SEEN", "BAD Matching parenthesis not found"),
            ("SEEN)", "BAD Matching parenthesis not found"),
            ("()", "BAD Need command argument(s)"),
            ("FROM", "BAD Need argument to FROM"),
            ("HEADER", "BAD Need the field name"),
            ("HEADER Subject", "BAD Need the string to compare with"),
            ("LARGER", "BAD Specify size"),
            ("LARGER 99999999999", "BAD Specified size is invalid"),
            ("SMALLER -1", "BAD Specified size is invalid"),
            ("BEFORE", "BAD Need argument to BEFORE"),
            ("SINCE 32-Foo-2020", "BAD Supplied string is not a date"),
            ("ON yesterday", "BAD Supplied string is not a date"),
            ("1:2,x", "BAD Invalid sequence set"),
            ("1:99999999999", "BAD Invalid sequence set"),
            ("UID 1:,", "BAD Invalid uid set"),
            ("UID", "BAD Need argument to UID"),
            ("SUBJECT \"open", "BAD Unterminated quoted string"),
            ("NOT " * 40 + "SEEN", "BAD Search keys are nested too deeply"),
            ("(" * 40 + "SEEN" + ")" * 40, "BAD Search keys are nested too deeply"),
        ]
        for criteria, reply in cases:
            with self.subTest(criteria=criteria[:40]):
                self.assertEqual(self.cmd("t", "SEARCH " + criteria), ["t " + reply])
        self.assertEqual(self.cmd("t", "SEARCH"), ["t BAD Need command argument(s)"])
        self.assertTrue(self.cmd("t", "SEARCH " + "ALL " * 1200)[0].startswith("t BAD Too many"))
        # A line beyond the server's limit is refused and the connection goes on.
        lines = self.cmd("t", "SEARCH " + "SEEN " * 3000)
        self.assertTrue(lines[-1].startswith("t BAD"), lines)
        self.assertEqual(self.found(self.cmd("t", "SEARCH SEEN")), [1, 4])

    def test_unreadable_message(self):
        path = self.sides[1][:-len(".hdr")]
        os.remove(path)
        os.mkdir(path)  # exists, cannot be read as a file
        self.assertEqual(self.found(self.cmd("t", "SEARCH UNSEEN")), [2, 3, 5])  # no file read
        self.assertEqual(self.cmd("t", "SEARCH BODY x"), ["t NO Cannot read message"])
        self.assertEqual(self.found(self.cmd("t", "SEARCH 3:* BODY upper")), [3])


if __name__ == "__main__":
    unittest.main(argv=[sys.argv[0]])
