"""Protocol tests of the local IMAP server with python imaplib and curl."""
import imaplib
import os
import re
import select
import shutil
import subprocess
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from fetch_corpus import put_message, write_attr  # noqa: E402
import imap_fixture  # noqa: E402
from imap_fixture import USER, StoreCase, mutf7, mutf7_decode  # noqa: E402

CYR_TOP = "Проекты"
CYR_CHILD = "Отчёты 2026"


def names(listing):
    """(attributes, name) of LIST/LSUB data, names decoded from modified UTF-7."""
    out = []
    for item in listing:
        if item is None:
            continue
        m = re.match(rb'\(([^)]*)\) "/" (.*)$', item)
        name = m.group(2).decode()
        if name.startswith('"'):
            name = name[1:-1].replace('\\"', '"').replace("\\\\", "\\")
        out.append((m.group(1).decode(), mutf7_decode(name)))
    return out


class LoginTest(StoreCase, unittest.TestCase):
    def test_first_login_sets_password_then_only_it_is_accepted(self):
        c = self.server.client(password="first")
        c.logout()
        with self.assertRaises(imaplib.IMAP4.error) as e:
            self.server.client(password="second")
        self.assertIn("Invalid password or user name", str(e.exception))
        self.server.client(password="first").logout()
        user_file = os.path.join(self.user_root, "user")
        self.assertEqual(os.stat(user_file).st_mode & 0o777, 0o600)
        with open(user_file, "rb") as f:
            self.assertNotIn(b"first", f.read())

    def test_names_that_leave_the_store_are_refused(self):
        for name in ["../x", "..", ".", "a/b", "nosuch@test.local", "..\\x"]:
            with self.subTest(name=name):
                with self.assertRaises(imaplib.IMAP4.error):
                    self.server.client(user=name)

    def test_literal_login_and_argument_errors(self):
        r = self.server.raw()
        self.assertTrue(r.greeting.startswith("* OK ") and "IMAP Server Ready" in r.greeting)
        r.send("a1 LOGIN {%d}\r\n" % len(USER))
        self.assertEqual(r.line(), "+ Ready for additional command text")
        r.send(USER + " {6}\r\n")
        self.assertEqual(r.line(), "+ Ready for additional command text")
        r.send("s3cret\r\n")
        self.assertEqual(r.line(), "a1 OK LOGIN completed")
        r.send("a2 LOGIN a b\r\n")
        self.assertEqual(r.line(), "a2 BAD LOGIN cannot be issued in this state")
        r.close()
        r = self.server.raw()
        r.send("b1 LOGIN a b c\r\nb2 login only\r\n")
        self.assertEqual(r.line(), "b1 BAD Arguments are invalid")
        self.assertEqual(r.line(), "b2 BAD Arguments are invalid")
        r.close()

    def test_failed_logins_wait_longer_and_longer_without_stalling_others(self):
        self.server.client().logout()  # the password is set
        r = self.server.raw()
        start = time.monotonic()
        for n, user in enumerate([USER, "nosuch@test.local"]):
            r.send("w%d LOGIN %s wrong\r\n" % (n, user))
            self.assertEqual(r.line(), "w%d NO Invalid password or user name" % n)
        # The third failure of the connection waits two seconds; meanwhile a right password
        # on another connection is answered.
        r.send("w2 LOGIN %s wrong\r\n" % USER)
        self.server.client().logout()
        self.assertEqual(select.select([r.sock], [], [], 0)[0], [], "answered before the wait")
        self.assertEqual(r.line(), "w2 NO Invalid password or user name")
        self.assertGreaterEqual(time.monotonic() - start, 0.5 + 1 + 2)
        r.send("w3 LOGIN %s s3cret\r\n" % USER)
        self.assertEqual(r.line(), "w3 OK LOGIN completed")
        r.close()

    def test_missing_inbox_attr_refuses_login(self):
        os.remove(os.path.join(self.user_root, "INBOX", "attr"))
        os.remove(os.path.join(self.user_root, "Junk", "attr"))
        with self.assertRaises(imaplib.IMAP4.error) as e:
            self.server.client()
        self.assertIn("Cannot get 'INBOX' attributes", str(e.exception))


class BasicTest(StoreCase, unittest.TestCase):
    def test_capability_noop_logout_and_states(self):
        r = self.server.raw()
        r.send("a1 CAPABILITY\r\n")
        self.assertEqual(r.line(), "* CAPABILITY CHILDREN IMAP4rev1 UIDPLUS")
        self.assertEqual(r.line(), "a1 OK CAPABILITY completed")
        r.send("a2 NOOP x\r\na3 select INBOX\r\na4 FROB\r\n")
        self.assertEqual(r.line(), "a2 BAD No arguments are expected for this command")
        self.assertEqual(r.line(), "a3 BAD select cannot be issued in this state")
        self.assertEqual(r.line(), "a4 BAD Unknown command")
        r.send("a5 LOGOUT\r\n")
        self.assertEqual(r.line(), "* BYE Tamrel DRQ IMAP Server logging out")
        self.assertEqual(r.line(), "a5 OK LOGOUT completed")
        r.close()


class MailboxTest(StoreCase, unittest.TestCase):
    def test_list_patterns_over_a_cyrillic_tree(self):
        c = self.server.client()
        for name in ["a/b/c", CYR_TOP + "/" + CYR_CHILD, "with space"]:
            typ, data = c.create(mutf7(name) if " " not in name else '"%s"' % mutf7(name))
            self.assertEqual(typ, "OK", data)
        typ, data = c.list('""', "*")
        got = names(data)
        self.assertIn(("\\Noselect \\HasChildren", "a"), got)  # a/b is listed below it
        self.assertIn(("\\Noselect \\HasChildren", "a/b"), got)
        self.assertIn(("\\HasNoChildren", "a/b/c"), got)
        self.assertIn(("\\Noselect \\HasChildren", CYR_TOP), got)
        self.assertIn(("\\HasNoChildren", CYR_TOP + "/" + CYR_CHILD), got)
        self.assertIn(("\\HasNoChildren", "with space"), got)
        self.assertIn(("\\HasNoChildren", "INBOX"), got)
        # Each mailbox comes after its descendants.
        order = [n for _, n in got]
        self.assertLess(order.index("a/b/c"), order.index("a/b"))
        self.assertLess(order.index("a/b"), order.index("a"))
        top = [n for _, n in names(c.list('""', "%")[1])]
        self.assertEqual(sorted(top), sorted(["a", CYR_TOP, "with space"] + ["INBOX", "Sent", "Drafts", "Deleted", "Junk"]))
        self.assertEqual([n for _, n in names(c.list('""', mutf7(CYR_TOP) + "/%")[1])],
                         [CYR_TOP + "/" + CYR_CHILD])
        self.assertEqual([n for _, n in names(c.list("a", "%")[1])], ["a/b"])
        self.assertEqual(names(c.list('""', '""')[1]), [("\\Noselect", "")])
        typ, data = c.list("nosuch", "*")
        self.assertEqual(typ, "NO")
        c.logout()

    def test_list_of_a_deep_tree_among_message_files(self):
        # Folders made on disk: "d1/.../d8" with a message-laden folder at every level, a
        # folder without attr file (listed only while something below it is), and names of
        # plain files beside them that LIST must not take for folders.
        chain = ["d%d" % i for i in range(1, 9)]
        active, bare = [], ["bare", "bare/empty", "d1/d2/hollow"]
        for depth in range(1, len(chain) + 1):
            active.append("/".join(chain[:depth]))
            active.append("/".join(chain[:depth - 1] + ["box%d" % depth]))
        active.append("bare/inner")
        for name in active + bare:
            folder = os.path.join(self.user_root, name)
            os.makedirs(folder, exist_ok=True)
            if name in active:
                write_attr(folder, 41)
                for uid in range(1, 41):
                    put_message(folder, uid, b"Subject: m\r\n\r\nbody\r\n")
        for name in ["d1/file", "d1/d2/d3/file.eml", "notafolder"]:
            with open(os.path.join(self.user_root, name), "wb") as f:
                f.write(b"x")

        def attrs(name):
            below = [n for n in active if n.startswith(name + "/")]
            shown = below or name in active
            return (("" if name in active else "\\Noselect ") +
                    ("\\HasChildren" if below else "\\HasNoChildren")) if shown else None
        c = self.server.client()
        got = names(c.list('""', "*")[1])
        want = {n: attrs(n) for n in active + bare if attrs(n)}
        mine = {n: a for a, n in got if n not in ("INBOX", "Sent", "Drafts", "Deleted", "Junk")}
        self.assertEqual(mine, want)
        order = [n for _, n in got]
        for n in want:  # each after its descendants
            for d in want:
                if d.startswith(n + "/"):
                    self.assertLess(order.index(d), order.index(n), (d, n))
        self.assertEqual(sorted(n for _, n in names(c.list("d1/d2/d3", "%")[1])),
                         ["d1/d2/d3/box4", "d1/d2/d3/d4"])
        self.assertEqual([a for a, n in names(c.list('""', "bare")[1])],
                         ["\\Noselect \\HasChildren"])
        c.logout()

    def test_create_delete_rename_with_descendants(self):
        c = self.server.client()
        for n in ["p", "p/x", "p/x/y"]:
            self.assertEqual(c.create(n)[0], "OK")
        for existing in ["p", "p/x/", "INBOX", "inbox"]:
            self.assertEqual(c.create(existing), ("NO", [b"Mailbox already exists"]), existing)
        for other_level in ["q/r", "p/x/z"]:  # well-formed: NO, not BAD
            self.assertEqual(c.rename("p", other_level),
                             ("NO", [b"A mailbox can be renamed only within its hierarchy level"]))
        typ, data = c.rename("p", "q")
        self.assertEqual(typ, "OK", data)
        got = dict((n, a) for a, n in names(c.list('""', "*")[1]))
        self.assertEqual(got["q"], "\\HasChildren")
        self.assertEqual(got["q/x"], "\\HasChildren")
        self.assertEqual(got["q/x/y"], "\\HasNoChildren")
        # Renamed away with everything below: deleted, and nothing left that LIST shows.
        self.assertNotIn("p", got)
        self.assertNotIn("p/x", got)
        self.assertEqual(c.select("p")[0], "NO")
        self.assertEqual(c.status("p", "(MESSAGES)")[0], "NO")
        self.assertEqual(c.rename("p", "z")[0], "NO")
        self.assertEqual(c.delete("q/x/y")[0], "OK")
        typ, data = c.delete("q/x/y")
        self.assertEqual((typ, data), ("NO", [b"Mailbox is already deleted"]))
        self.assertEqual(c.delete("nosuch")[0], "NO")
        for n in ["INBOX", "inbox", "/INBOX", mutf7("Входящие")]:
            self.assertEqual(c.delete(n), ("NO", [b"Inbox cannot be deleted"]), n)
        self.assertEqual(c.create("q/x/y")[0], "OK")  # a deleted mailbox becomes active again
        self.assertEqual(c.select("q/x/y")[0], "OK")
        self.assertEqual(c.delete("q/x/y"), ("NO", [b"Selected mailbox cannot be deleted"]))
        for bad in ["a/../../x", "..", "x/./y", "a:b"]:
            self.assertEqual(c.create(bad)[0], "NO", bad)
        self.assertFalse(os.path.exists(os.path.join(self.users, "x")))
        c.logout()

    def test_rename_moves_messages_and_keeps_uids_unique(self):
        inbox = os.path.join(self.user_root, "INBOX")
        for _ in range(3):
            self.server.control("add %s 2" % inbox)
        c = self.server.client()
        c.create("old")
        self.assertEqual(c.rename("INBOX", "old-mail")[0], "OK")
        self.assertEqual(c.status("INBOX", "(MESSAGES)")[1], [b"INBOX (MESSAGES 0)"])
        self.server.control("add %s 0" % os.path.join(self.user_root, "old-mail"))
        typ, data = c.select("old-mail")
        self.assertEqual(data, [b"4"])
        typ, uidnext = c.response("UIDNEXT")
        self.assertEqual(uidnext, [b"5"])
        # The message files moved with their side files: INBOX, which the synchroniser goes on
        # sweeping of message files without side file, keeps none of them.
        self.assertEqual(len([f for f in os.listdir(inbox) if f.endswith(".eml")]), 0)
        self.assertEqual(len([f for f in os.listdir(inbox) if f.endswith(".eml.hdr")]), 0)
        moved = os.listdir(os.path.join(self.user_root, "old-mail"))
        self.assertEqual(sorted(f + ".hdr" for f in moved if f.endswith(".eml")),
                         sorted(f for f in moved if f.endswith(".eml.hdr")))
        self.assertEqual(len([f for f in moved if f.endswith(".eml")]), 4)
        typ, data = c.fetch("1:4", "(BODY.PEEK[HEADER.FIELDS (SUBJECT)])")
        self.assertEqual((typ, len([d for d in data if isinstance(d, tuple)])), ("OK", 4))
        c.logout()

    def test_rename_moves_message_files_of_a_moved_store(self):
        # A store moved or copied to another place keeps side files naming the old place; the
        # message file beside the side file is the message's, and it moves with the side file.
        # A copy left at the old place is not touched.
        inbox = os.path.join(self.user_root, "INBOX")
        write_attr(inbox, 4)
        text = b"Subject: moved store\r\n\r\nbody\r\n"
        beside = put_message(inbox, 1, text)
        stale = put_message(inbox, 2, text)
        copied = put_message(inbox, 3, text)
        old_copy = os.path.join(self.tmp, "old-copy", os.path.basename(copied))
        os.makedirs(os.path.dirname(old_copy))
        shutil.copyfile(copied, old_copy)
        for path, recorded in ((stale, "/old-store-place/%s/INBOX/%s" % (USER, os.path.basename(stale))),
                               (copied, old_copy)):
            with open(path + ".hdr") as f:
                side = f.read()
            with open(path + ".hdr", "w") as f:
                f.write(side.replace("pathname|S=" + path, "pathname|S=" + recorded))
        self.server.control("reload %s" % inbox)
        c = self.server.client()
        self.assertEqual(c.rename("INBOX", "kept")[0], "OK")
        self.assertEqual([f for f in os.listdir(inbox) if f.endswith(".eml")], [])
        kept = os.path.join(self.user_root, "kept")
        moved = os.listdir(kept)
        names = [os.path.basename(p) for p in (beside, stale, copied)]
        self.assertEqual(sorted(f for f in moved if f.endswith(".eml")), names)
        for name in names:
            with open(os.path.join(kept, name + ".hdr")) as f:
                self.assertIn("pathname|S=%s\n" % os.path.join(kept, name), f.read())
        with open(old_copy, "rb") as f:
            self.assertEqual(f.read(), text)
        c.select("kept")
        typ, data = c.fetch("1:3", "(BODY.PEEK[])")
        self.assertEqual([d[1] for d in data if isinstance(d, tuple)], [text, text, text])
        c.logout()

    def test_rename_over_names_left_in_a_deleted_mailbox(self):
        # A RENAME cut after a message file got its second name leaves that name in the new
        # folder; once that mailbox is deleted and the RENAME is made again, the name is the
        # very file and is taken. Another file of the same name is never replaced.
        src = os.path.join(self.user_root, "src")
        write_attr(src, 3)
        text = b"Subject: linked\r\n\r\nbody\r\n"
        linked = put_message(src, 1, text)
        other = put_message(src, 2, text)
        dst = os.path.join(self.user_root, "dst")
        imap_fixture.write_attr(dst, deleted=1)
        os.link(linked, os.path.join(dst, os.path.basename(linked)))
        c = self.server.client()
        self.assertEqual(c.rename("src", "dst")[0], "OK")
        self.assertEqual(sorted(f for f in os.listdir(dst) if f.endswith(".eml")),
                         [os.path.basename(linked), os.path.basename(other)])
        c.select("dst")
        typ, data = c.fetch("1:2", "(BODY.PEEK[])")
        self.assertEqual([d[1] for d in data if isinstance(d, tuple)], [text, text])
        c.logout()
        # A different file under the name: the RENAME stops, nothing is overwritten or lost.
        again = os.path.join(self.user_root, "again")
        write_attr(again, 2)
        mine = put_message(again, 1, b"Subject: mine\r\n\r\nmine\r\n", name="clash.eml")
        back = os.path.join(self.user_root, "back")
        imap_fixture.write_attr(back, deleted=1)
        with open(os.path.join(back, "clash.eml"), "wb") as f:
            f.write(b"left behind")
        c = self.server.client()
        self.assertEqual(c.rename("again", "back")[0], "NO")
        with open(mine, "rb") as f:
            self.assertEqual(f.read(), b"Subject: mine\r\n\r\nmine\r\n")
        self.assertTrue(os.path.exists(mine + ".hdr"))
        c.logout()

    def test_status_and_select_answers(self):
        inbox = os.path.join(self.user_root, "INBOX")
        self.server.control("add %s 2" % inbox)
        self.server.control("add %s 0" % inbox)
        self.server.control("add %s 1" % inbox)
        self.server.control("reload %s" % inbox)  # counters as loading gives them
        c = self.server.client()
        typ, data = c.status("INBOX", "(messages UNSEEN uidnext UIDVALIDITY RECENT)")
        self.assertEqual(data, [b"INBOX (MESSAGES 3 UNSEEN 2 UIDNEXT 4 UIDVALIDITY 1 RECENT 1)"])
        r = self.server.raw()
        r.send("a LOGIN %s s3cret\r\n" % USER)
        r.line()
        r.send("s1 STATUS INBOX ()\r\ns2 STATUS INBOX ( MESSAGES )\r\ns3 STATUS INBOX MESSAGES\r\n"
               "s4 STATUS INBOX (MESSAGES FOO)\r\ns5 STATUS INBOX (MESSAGES) extra\r\n"
               "s6 STATUS nosuch (MESSAGES)\r\n")
        self.assertEqual(r.until_tagged("s1"), ["* STATUS INBOX ()", "s1 OK STATUS completed"])
        self.assertEqual(r.until_tagged("s2"), ["* STATUS INBOX (MESSAGES 3)", "s2 OK STATUS completed"])
        self.assertEqual(r.until_tagged("s3"), ["s3 BAD Status items must be enclosed in parentheses"])
        self.assertEqual(r.until_tagged("s4"), ["s4 BAD Unknown status data item"])
        self.assertEqual(r.until_tagged("s5"), ["* STATUS INBOX (MESSAGES 3)", "s5 BAD Unnecessary argument(s)"])
        self.assertEqual(r.until_tagged("s6"), ["s6 NO Cannot access mailbox"])
        r.send("e1 EXAMINE INBOX\r\n")
        self.assertEqual(r.until_tagged("e1"), [
            "* 3 EXISTS", "* 1 RECENT", "* OK [UNSEEN 2] First unseen message",
            "* OK [UIDVALIDITY 1] UIDs valid", "* OK [UIDNEXT 4] Predicted next UID",
            "* FLAGS (\\Answered \\Flagged \\Deleted \\Seen \\Draft $MDNSent)",
            "* OK [PERMANENTFLAGS ()] Read-only mailbox", "e1 OK [READ-ONLY] EXAMINE completed"])
        r.send("e2 SELECT " + mutf7("Входящие") + "\r\n")
        lines = r.until_tagged("e2")
        self.assertEqual(lines[-1], "e2 OK [READ-WRITE] SELECT completed")
        self.assertIn("* OK [PERMANENTFLAGS (\\Answered \\Flagged \\Deleted \\Seen \\Draft $MDNSent)]"
                      " Flags permitted", lines)
        r.send("e3 SELECT nosuch\r\ne4 SELECT a/../x\r\n")
        self.assertEqual(r.until_tagged("e3"), ["e3 NO Cannot access mailbox"])
        self.assertEqual(r.until_tagged("e4"), ["e4 NO Cannot access mailbox"])
        r.close()
        c.logout()

    def test_subscribe_lsub_and_aliases(self):
        c = self.server.client()
        for n in ["a", "a/b", "a/c"]:
            c.create(n)
        self.assertEqual(c.subscribe("a/")[0], "OK")
        self.assertEqual(c.subscribe("/a/b")[0], "OK")
        self.assertEqual(c.subscribe("a/b")[0], "OK")  # once only
        self.assertEqual(c.subscribe("nosuch"), ("NO", [b"No such mailbox"]))
        self.assertEqual(c.unsubscribe("a/"), ("NO", [b"Subscription not found"]))
        self.assertEqual(names(c.lsub('""', "*")[1]), [("", "a"), ("", "a/b")])
        c.delete("a")
        self.assertEqual(names(c.lsub('""', "*")[1]), [("\\Noselect", "a"), ("", "a/b")])
        self.assertEqual(c.unsubscribe("a")[0], "OK")
        self.assertEqual(names(c.lsub('""', "%")[1]), [("\\Noselect", "a")])
        self.assertEqual(names(c.lsub('""', "a")[1]), [])
        # Another name of Sent becomes its alias; LIST then shows Sent under that name.
        self.assertEqual(c.subscribe(mutf7("Отправленные"))[0], "OK")
        listed = [n for _, n in names(c.list('""', "%")[1])]
        self.assertIn("Отправленные", listed)
        self.assertNotIn("Sent", listed)
        self.assertEqual(c.subscribe("Sent"), ("NO", [b"No such mailbox"]))
        with open(os.path.join(self.user_root, "user"), "rb") as f:
            text = f.read()
        self.assertRegex(text, rb"s_0\|S=a/b")
        c.logout()
        c = self.server.client()  # the alias and subscriptions come back at the next LOGIN
        self.assertIn("Отправленные", [n for _, n in names(c.list('""', "*")[1])])
        self.assertEqual(len(names(c.lsub('""', "*")[1])), 2)
        c.logout()


class UpdatesTest(StoreCase, unittest.TestCase):
    def test_two_connections_see_changes_in_order(self):
        inbox = os.path.join(self.user_root, "INBOX")
        for _ in range(4):
            self.server.control("add %s 2" % inbox)
        r1, r2 = self.server.raw(), self.server.raw()
        for r in (r1, r2):
            r.send("l LOGIN %s s3cret\r\ns SELECT INBOX\r\n" % USER)
            r.until_tagged("s")
        self.server.control("expunge %s 2" % inbox)
        self.server.control("expunge %s 3" % inbox)
        self.server.control("add %s 0" % inbox)
        self.server.control("flags %s 4 10" % inbox)
        r1.send("n NOOP\r\n")
        # r1 selected first: the messages are recent for it, the new one too (it hears of it
        # first), and never more of them than exist; the new one is the first unseen.
        self.assertEqual(r1.until_tagged("n"), [
            "* 2 EXPUNGE", "* 2 EXPUNGE", "* 3 EXISTS", "* 3 RECENT",
            "* OK [UNSEEN 3] First unseen message", "* 2 FETCH (FLAGS (\\Recent \\Seen \\Flagged))", "n OK NOOP completed"])
        r1.send("n2 NOOP\r\n")
        self.assertEqual(r1.until_tagged("n2"), ["n2 OK NOOP completed"])
        r2.send("c CAPABILITY\r\n")
        lines = r2.until_tagged("c")
        self.assertEqual(lines[:4], ["* 2 EXPUNGE", "* 2 EXPUNGE", "* 3 EXISTS", "* 0 RECENT"])
        self.assertEqual(lines[-2:], ["* CAPABILITY CHILDREN IMAP4rev1 UIDPLUS", "c OK CAPABILITY completed"])
        r1.close()
        r2.close()


class StopTest(StoreCase, unittest.TestCase):
    def test_idle_connections_end_soon_after_the_stop_flag(self):
        idle = self.server.raw()
        selected = self.server.raw()
        selected.send("l LOGIN %s s3cret\r\ns SELECT INBOX\r\n" % USER)
        selected.until_tagged("s")
        started = time.monotonic()
        self.assertEqual(self.server.stop(), 0)
        self.assertLess(time.monotonic() - started, 4.0)
        for r in (idle, selected):
            # A connection that was between two commands when the flag came says BYE first.
            with self.assertRaises((EOFError, ConnectionResetError)):
                while True:
                    self.assertTrue(r.line().startswith("* BYE "))


class PeerCheckTest(StoreCase, unittest.TestCase):
    @unittest.skipUnless(os.geteuid() == 0 and shutil.which("setpriv"), "needs root and setpriv")
    def test_process_of_another_user_is_closed_at_once(self):
        probe = ("import socket\ns = socket.create_connection(('127.0.0.1', %d), timeout=5)\n"
                 "try:\n    print('RECV', repr(s.recv(100)))\n"
                 "except ConnectionResetError:\n    print('RESET')\n" % self.server.port)
        out = subprocess.run(["setpriv", "--reuid=65534", "--regid=65534", "--clear-groups",
                              "/usr/bin/python3", "-c", probe], capture_output=True, text=True,
                             timeout=30, cwd="/")
        self.assertIn(out.stdout.strip(), ["RECV b''", "RESET"], out.stderr)
        self.assertTrue(self.server.raw().greeting.startswith("* OK "))  # our own user still served


class CurlTest(StoreCase, unittest.TestCase):
    def test_curl_lists_and_examines(self):
        self.server.client().logout()  # sets the password
        self.server.client().create('"Curl box"')
        url = "imap://127.0.0.1:%d/" % self.server.port
        out = subprocess.run(["curl", "-s", "--max-time", "20", "-u", USER + ":s3cret", url],
                             capture_output=True, text=True)
        self.assertEqual(out.returncode, 0, out.stderr)
        self.assertIn('"Curl box"', out.stdout)
        self.assertIn("INBOX", out.stdout)
        out = subprocess.run(["curl", "-s", "--max-time", "20", "-u", USER + ":s3cret", url,
                              "-X", "STATUS INBOX (MESSAGES UIDNEXT)"], capture_output=True, text=True)
        self.assertEqual(out.returncode, 0, out.stderr)
        self.assertIn("* STATUS INBOX (MESSAGES 0 UIDNEXT 1)", out.stdout)
        out = subprocess.run(["curl", "-s", "--max-time", "20", "-u", USER + ":wrong", url],
                             capture_output=True, text=True)
        self.assertNotEqual(out.returncode, 0)


if __name__ == "__main__":
    unittest.main(argv=[sys.argv[0]])
