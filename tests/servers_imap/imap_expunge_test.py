"""CHECK, CLOSE and EXPUNGE: what the client is told and what happens to the files."""
import os
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from imap_corpus import fill_folder, simple  # noqa: E402
from imap_fixture import USER, Server, StoreCase  # noqa: E402


class ExpungeTest(StoreCase, unittest.TestCase):
    def setUp(self):
        super().setUp()
        self.server.stop()
        self.inbox = os.path.join(self.user_root, "INBOX")
        self.sides = fill_folder(self.inbox, [simple(n) for n in range(1, 6)])
        self.server = Server(self.users)

    def session(self, select="SELECT"):
        r = self.server.raw()
        r.send("l LOGIN %s s3cret\r\n" % USER)
        self.assertEqual(r.until_tagged("l")[-1], "l OK LOGIN completed")
        r.send("s %s INBOX\r\n" % select)
        self.assertIn(" OK ", r.until_tagged("s")[-1])
        return r

    def mark(self, *uids):
        for uid in uids:
            self.server.control("flags %s %d 16" % (self.inbox, uid))

    def on_disk(self):
        names = sorted(os.listdir(self.inbox))
        return ([n for n in names if n.endswith(".hdr")], [n for n in names if n.endswith(".dlt")],
                [n for n in names if n.endswith(".eml")])

    def test_expunge_renames_side_files_and_counts_down(self):
        r = self.session()
        self.mark(2, 3)
        r.send("e EXPUNGE\r\n")
        lines = r.until_tagged("e")
        self.assertEqual([l for l in lines if l.endswith("EXPUNGE")], ["* 2 EXPUNGE"] * 2)
        self.assertEqual(lines[-1], "e OK EXPUNGE completed")
        hdr, dlt, eml = self.on_disk()
        self.assertEqual(dlt, [os.path.basename(self.sides[1]) + ".dlt",
                               os.path.basename(self.sides[2]) + ".dlt"])
        self.assertEqual(len(hdr), 3)
        self.assertEqual(len(eml), 5)  # message files stay
        # A second connection and a reload no longer see them.
        c = self.server.client()
        self.assertEqual(c.select("INBOX"), ("OK", [b"3"]))
        self.server.control("reload %s" % self.inbox)
        c.logout()
        r.send("n NOOP\r\n")
        self.assertEqual(r.until_tagged("n"), ["n OK NOOP completed"])

    def test_examine_removes_nothing(self):
        r = self.session("EXAMINE")
        self.mark(2)
        r.send("e EXPUNGE\r\n")
        lines = r.until_tagged("e")
        self.assertEqual(lines[-1], "e OK EXPUNGE completed")
        self.assertFalse([l for l in lines if l.endswith(" EXPUNGE")])
        r.send("c CLOSE\r\n")
        self.assertEqual(r.until_tagged("c"), ["c OK CLOSE completed"])
        self.assertEqual(self.on_disk()[1], [])

    def test_close_is_silent_and_leaves_selected_state(self):
        r = self.session()
        self.mark(1, 5)
        r.send("c CLOSE\r\n")
        self.assertEqual(r.until_tagged("c"), ["c OK CLOSE completed"])
        self.assertEqual(len(self.on_disk()[1]), 2)
        for command in ["CHECK", "EXPUNGE", "CLOSE"]:
            r.send("x %s\r\n" % command)
            self.assertEqual(r.until_tagged("x"), ["x BAD %s cannot be issued in this state" % command])
        c = self.server.client()
        self.assertEqual(c.select("INBOX"), ("OK", [b"3"]))
        c.logout()

    def test_arguments_and_states(self):
        r = self.server.raw()
        r.send("a expunge\r\n")
        self.assertEqual(r.until_tagged("a"), ["a BAD expunge cannot be issued in this state"])
        r.send("b CHECK\r\n")
        self.assertEqual(r.until_tagged("b"), ["b BAD CHECK cannot be issued in this state"])
        r = self.session()
        for command in ["CHECK now", "CLOSE x", "EXPUNGE 1"]:
            r.send("x %s\r\n" % command)
            self.assertEqual(r.until_tagged("x")[-1],
                             "x BAD No arguments are expected for this command")
        self.mark(4)
        r.send("k CHECK\r\n")  # reports what changed meanwhile
        self.assertEqual(r.until_tagged("k"), ["* 4 FETCH (FLAGS (\\Deleted))", "k OK CHECK completed"])
        self.assertEqual(self.on_disk()[1], [])

    def test_failed_rename(self):
        blocked = self.sides[2] + ".dlt"
        open(blocked, "w").close()
        r = self.session()
        self.mark(2, 3, 4)
        r.send("e EXPUNGE\r\n")
        lines = r.until_tagged("e")
        self.assertEqual(lines[-1], "e NO Cannot expunge: 3")
        self.assertFalse(os.path.exists(self.sides[3] + ".dlt"))  # the walk stopped
        self.assertTrue(os.path.exists(self.sides[2]))
        r.send("n NOOP\r\n")  # the one removed before the failure is reported now
        self.assertEqual(r.until_tagged("n"), ["* 2 EXPUNGE", "n OK NOOP completed"])
        r.send("c CLOSE\r\n")
        self.assertEqual(r.until_tagged("c"), ["c OK CLOSE completed"])
        self.assertTrue(os.path.exists(self.sides[2]))  # kept, the others removed
        self.assertTrue(os.path.exists(self.sides[3] + ".dlt"))
        c = self.server.client()
        self.assertEqual(c.select("INBOX"), ("OK", [b"3"]))
        c.logout()


if __name__ == "__main__":
    unittest.main(argv=[sys.argv[0]])
