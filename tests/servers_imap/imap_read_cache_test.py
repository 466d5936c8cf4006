"""The read caches of the server as clients meet them: two connections reading one folder at
once are served the same bytes (also under the thread sanitizer); a message file replaced
behind the server's back with the same size and times, or expunged by another session, is
never answered from a cached view."""
import os
import sys
import threading
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from fetch_corpus import CORPUS, flatten, put_message, write_attr  # noqa: E402
from imap_fixture import USER, Server, StoreCase  # noqa: E402

COUNT = 24
BIG = (b"From: big@example.org\r\nSubject: big\r\nContent-Type: text/plain\r\n\r\n"
       + (b"y" * 78 + b"\r\n") * 700)  # larger than what goes out through the buffer
ITEMS = "(RFC822.SIZE ENVELOPE BODYSTRUCTURE BODY.PEEK[HEADER] BODY.PEEK[])"


class ReadCacheTest(StoreCase, unittest.TestCase):
    def setUp(self):
        super().setUp()
        self.server.stop()
        self.inbox = os.path.join(self.user_root, "INBOX")
        write_attr(self.inbox, COUNT + 1)
        base = list(CORPUS.values())
        self.paths = [put_message(self.inbox, i + 1, BIG if i % 6 == 5 else base[i % len(base)])
                      for i in range(COUNT)]
        self.server = Server(self.users)
        self.server.client().logout()  # the first login sets the password
        self.clients = []

    def tearDown(self):
        for c in self.clients:
            c.logout()
        super().tearDown()

    def selected(self):
        c = self.server.client()
        self.clients.append(c)
        c.select("INBOX")
        return c

    def test_two_connections_reading_at_once_get_the_same_bytes(self):
        results = {}

        def read(name):
            c = self.server.client()
            c.select("INBOX")
            rounds = []
            for _ in range(3):
                typ, data = c.fetch("1:*", ITEMS)
                rounds.append((typ, flatten(data)))
            c.logout()
            results[name] = rounds

        threads = [threading.Thread(target=read, args=(n,)) for n in ("a", "b")]
        for t in threads:
            t.start()
        for t in threads:
            t.join(120)
        self.assertEqual(sorted(results), ["a", "b"])
        first = results["a"][0]
        self.assertEqual(first[0], "OK")
        for name in ("a", "b"):
            for r in results[name]:
                self.assertEqual(r, first)
        # Every stored text is served whole, with the size of what is served.
        for path in self.paths:
            with open(path, "rb") as f:
                text = f.read()
            self.assertIn(b"RFC822.SIZE %d " % len(text), first[1])
            self.assertIn(b"BODY[] {%d}\r\n" % len(text) + text, first[1])

    def test_a_replaced_file_is_not_answered_from_its_view(self):
        c = self.selected()
        typ, data = c.fetch("1", "(ENVELOPE RFC822.SIZE)")
        self.assertNotIn(b'"swapped"', flatten(data))
        old = os.stat(self.paths[0])
        with open(self.paths[0], "rb") as f:
            text = f.read()
        new = b"Subject: swapped\r\n\r\n"
        new += b"z" * (len(text) - len(new))
        tmp = self.paths[0] + ".tmp"
        with open(tmp, "wb") as f:
            f.write(new)
        os.utime(tmp, ns=(old.st_atime_ns, old.st_mtime_ns))
        os.rename(tmp, self.paths[0])
        typ, data = c.fetch("1", "(ENVELOPE BODY.PEEK[HEADER.FIELDS (SUBJECT)])")
        self.assertEqual(typ, "OK")
        self.assertIn(b'"swapped"', flatten(data))
        self.assertIn(b"Subject: swapped", flatten(data))

    def test_a_message_expunged_in_another_session_is_not_served(self):
        a = self.selected()
        typ, before = a.fetch("2", "(ENVELOPE BODY.PEEK[])")
        self.assertEqual(typ, "OK")
        b = self.selected()
        b.store("2", "+FLAGS", "(\\Deleted)")
        b.expunge()
        os.remove(self.paths[1])  # as the synchroniser does once the service forgot it
        # The message is gone with its file: a's cached view of it is not answered.
        a.send(b"t FETCH 2 (ENVELOPE RFC822.SIZE)\r\n")
        lines = []
        while True:
            line = a.readline()
            lines.append(line)
            if line.startswith(b"t "):
                break
        self.assertEqual([l for l in lines if b" FETCH " in l], [])
        self.assertEqual(lines[-1], b"t OK [EXPUNGEISSUED] Some of the messages were expunged\r\n")


if __name__ == "__main__":
    unittest.main(argv=[sys.argv[0]])
