"""Every mailbox command in a mailbox named in Cyrillic, and what the commands create on disk.

The same session runs twice, each time over a fresh store: once with ASCII mailbox names and
once with Cyrillic ones (sent in modified UTF-7). The store keeps names as windows-1251 text and
UTF-8 on disk, so every file the server touches in the second run has a name whose two forms
differ. The two transcripts must be the same once the names are swapped back, and every command
must succeed. Whatever CREATE, APPEND, COPY and RENAME made is private to the user."""
import os
import shutil
import stat
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from fetch_corpus import CORPUS  # noqa: E402
from imap_fixture import USER, Server, make_store, mutf7  # noqa: E402

ASCII_NAMES = {"BOX": "INBOX/Reports", "CHILD": "INBOX/Reports/Quarter", "MOVED": "INBOX/Archive",
               "MOVEDCHILD": "INBOX/Archive/Quarter"}
CYRILLIC_NAMES = {"BOX": "INBOX/Отчёты", "CHILD": "INBOX/Отчёты/Квартал", "MOVED": "INBOX/Архив",
                  "MOVEDCHILD": "INBOX/Архив/Квартал"}
DATE = '"14-Nov-2023 22:13:20 +0300"'
MESSAGES = [("(\\Seen)", CORPUS["nested"]), ("()", CORPUS["plain"]),
            ("(\\Flagged)", CORPUS["cyrillic"])]

# Every kind of FETCH item, the peeking forms before the ones that set \Seen.
FETCH_ITEMS = [
    "FLAGS", "INTERNALDATE", "RFC822.SIZE", "ENVELOPE", "BODYSTRUCTURE", "BODY", "UID", "FAST",
    "ALL", "FULL", "BODY.PEEK[]", "BODY.PEEK[HEADER]", "BODY.PEEK[TEXT]",
    "BODY.PEEK[HEADER.FIELDS (Subject From)]", "BODY.PEEK[HEADER.FIELDS.NOT (Subject)]",
    "BODY.PEEK[1]", "BODY.PEEK[1.MIME]", "BODY.PEEK[2.1]", "BODY.PEEK[]<0.20>",
    "RFC822.HEADER", "(FLAGS BODY.PEEK[HEADER.FIELDS (Date)] RFC822.SIZE)", "RFC822.TEXT",
    "BODY[TEXT]", "RFC822", "BODY[]<5.10>",
]

# The session, after the three APPENDs; names in braces are swapped for the run's names.
SESSION = [
    "LIST \"\" INBOX/*", "SUBSCRIBE {BOX}", "SUBSCRIBE {CHILD}", "LSUB \"\" INBOX/*",
    "STATUS {BOX} (MESSAGES RECENT UIDNEXT UIDVALIDITY UNSEEN)",
    "EXAMINE {BOX}", "FETCH 1:* (FLAGS UID)", "CLOSE", "SELECT {BOX}",
] + ["FETCH 1:* " + item for item in FETCH_ITEMS] + [
    "UID FETCH 1:* (UID FLAGS)",
    "SEARCH ALL", "SEARCH TEXT Bob", "SEARCH BODY see", "SEARCH SUBJECT files",
    "SEARCH HEADER From ann", "SEARCH SEEN", "SEARCH FLAGGED", "SEARCH LARGER 300",
    "UID SEARCH UNSEEN",
    "STORE 1 +FLAGS (\\Flagged)", "STORE 2 FLAGS.SILENT (\\Answered)", "STORE 1:* -FLAGS (\\Seen)",
    "UID STORE 3 +FLAGS (\\Deleted)", "FETCH 1:* (FLAGS)",
    "COPY 1 INBOX", "UID COPY 2 {CHILD}", "COPY 1:2 {BOX}",
    "EXPUNGE", "CHECK", "NOOP", "FETCH 1:* (UID FLAGS RFC822.SIZE)", "CLOSE",
    "SELECT {CHILD}", "FETCH 1 (UID BODY.PEEK[])", "CLOSE",
    "RENAME {BOX} {MOVED}", "LIST \"\" INBOX/*", "LSUB \"\" INBOX/*",
    "STATUS {MOVED} (MESSAGES UIDNEXT)", "STATUS {MOVEDCHILD} (MESSAGES)",
    "SELECT {MOVED}", "FETCH 1:* (UID BODY.PEEK[HEADER.FIELDS (Subject)])",
    "SEARCH TEXT Bob", "CLOSE",
    "EXAMINE {MOVEDCHILD}", "FETCH 1 BODY.PEEK[TEXT]", "CLOSE",
    "UNSUBSCRIBE {BOX}", "UNSUBSCRIBE {CHILD}", "DELETE {MOVEDCHILD}", "DELETE {MOVED}",
    "LIST \"\" INBOX/*", "SELECT INBOX", "FETCH 1:* (UID BODY.PEEK[])", "CLOSE",
]


class Run:
    """One session over a fresh store with the given names; the transcript with the names'
    wire forms swapped back for their keys."""

    def __init__(self, test, names):
        self.test, self.names = test, names
        self.wire = {key: mutf7(name) for key, name in names.items()}
        self.tmp = tempfile.mkdtemp(prefix="imapcyr")
        test.addCleanup(shutil.rmtree, self.tmp, True)
        old_mask = os.umask(0o022)  # the usual mask: what is private is made so on purpose
        try:
            self.users = make_store(self.tmp)
            self.root = os.path.join(self.users, USER)
            for path in walk(self.root):  # the store as the gateway prepares it
                os.chmod(path, 0o700 if os.path.isdir(path) else 0o600)
            self.server = Server(self.users)
        finally:
            os.umask(old_mask)
        test.addCleanup(self.server.stop)
        self.server.client().logout()  # the first login sets the password
        self.r = self.server.raw()
        test.addCleanup(self.r.close)
        self.tags = 0
        self.transcript = []
        self.command("LOGIN %s s3cret" % USER)

    def folder(self, key):
        return os.path.join(self.users, USER, *self.names[key].split("/"))

    def normalised(self, line):
        for key in sorted(self.wire, key=lambda k: -len(self.wire[k])):
            line = line.replace(self.wire[key], "{%s}" % key)
        return line

    def command(self, text, literal=None):
        self.tags += 1
        tag = "Q%03d" % self.tags
        line = tag + " " + text.format(**self.wire)
        if literal is None:
            self.r.send(line + "\r\n")
        else:
            self.r.send("%s {%d}\r\n" % (line, len(literal)))
            self.test.assertEqual(self.r.line(), "+ Ready for additional command text")
            self.r.send(literal + b"\r\n")
        lines = self.r.until_tagged(tag)
        self.test.assertRegex(lines[-1], r"^%s OK " % tag, "%s\n%s" % (line, "\n".join(lines)))
        self.transcript.append(text)
        self.transcript += [self.normalised(l) for l in lines]
        return lines

    def loose(self):
        """Folders of the user's store that are not 0700 and files that are not 0600."""
        out = []
        for path in walk(self.root):
            mode = stat.S_IMODE(os.lstat(path).st_mode)
            if mode != (0o700 if os.path.isdir(path) else 0o600):
                out.append("%s %o" % (os.path.relpath(path, self.root), mode))
        return out


def walk(root):
    """Every folder and file under root, root included."""
    yield root
    for folder, dirs, files in os.walk(root):
        for name in dirs + files:
            yield os.path.join(folder, name)


class CyrillicMailboxTest(unittest.TestCase):
    def session(self, names):
        run = Run(self, names)
        run.command("CREATE {BOX}")
        run.command("CREATE {CHILD}")
        for flags, text in MESSAGES:
            run.command("APPEND {BOX} %s %s" % (flags, DATE), literal=text)
        run.made = sorted(os.listdir(run.folder("BOX")))
        for text in SESSION:
            run.command(text)
        return run

    def test_every_command_answers_as_in_an_ascii_mailbox(self):
        plain = self.session(ASCII_NAMES)
        cyrillic = self.session(CYRILLIC_NAMES)
        # On disk the folders carry the names in UTF-8.
        self.assertTrue(os.path.isdir(os.path.join(cyrillic.users, USER, "INBOX", "Архив")))
        self.assertEqual(len(cyrillic.made), len(plain.made))
        self.assertEqual(cyrillic.transcript, plain.transcript)
        # Every appended message comes back whole in a FETCH of the whole text.
        text = "\r\n".join(cyrillic.transcript)
        for _, message in MESSAGES:
            self.assertIn(message.decode("latin-1"), text)
        self.assertNotIn("no longer exist", text)

    def test_what_create_append_copy_and_rename_make_is_private(self):
        run = Run(self, CYRILLIC_NAMES)
        steps = [["CREATE {BOX}", "CREATE {CHILD}"],
                 ["APPEND {BOX} %s %s" % (flags, DATE) for flags, _ in MESSAGES],
                 ["SELECT {BOX}", "COPY 1:2 {CHILD}", "COPY 3 INBOX", "CLOSE"],
                 ["RENAME {BOX} {MOVED}"],
                 ["RENAME INBOX Old"]]  # a new folder of the user's own for INBOX's messages
        for step in steps:
            for text, (_, message) in zip(step, MESSAGES * 2):
                run.command(text, literal=message if text.startswith("APPEND") else None)
            self.assertEqual(run.loose(), [], step)
        self.assertTrue(os.path.isdir(os.path.join(run.root, "Old", "Архив", "Квартал")))


if __name__ == "__main__":
    unittest.main(argv=[sys.argv[0]])
