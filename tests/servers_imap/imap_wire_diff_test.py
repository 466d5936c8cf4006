"""Differential test of the base protocol: the same command scripts (wire_script.py) run over
raw sockets against a Dovecot started here on loopback and against our server, the answers
put in a normal form (wire_session.py) and compared command by command.

The normal form leaves out what may differ between two correct servers: free texts after the
status words, capabilities, the UIDVALIDITY value (also inside APPENDUID and COPYUID, whose
uids are compared), codes of extensions we do not announce, keywords and \\* in FLAGS/PERMANENTFLAGS (we keep no keywords),
special-use attributes in LIST, the quoting of strings and the case of the case-insensitive
names in BODY/BODYSTRUCTURE. Differences between two answers that RFC 3501 both allows are
listed in ALLOWED with the reason."""
import os
import shutil
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from imap_fixture import USER, Dovecot, Server, make_store  # noqa: E402
from wire_script import SCRIPTS  # noqa: E402
from wire_session import WireSession, normal_response  # noqa: E402

SELECTING = ("SELECT", "EXAMINE")

# (script, command) -> why the two answers may differ: both are allowed by RFC 3501, or the
# difference is a documented limit of our store. The command's answer is not compared.
ALLOWED = {
    ("fetch", "FETCH 4 (BODY.PEEK[2] BODY.PEEK[2.HEADER] BODY.PEEK[2.TEXT])"):
        "the CRLF before the outer boundary belongs to the boundary (RFC 2046 5.1.1): we end "
        "the message/rfc822 part before it, Dovecot includes it",
    ("fetch", "FETCH 1:4 BODYSTRUCTURE"): "the same CRLF in the size and lines of part 2",
    ("fetch", "FETCH 1:4 BODY"): "the same CRLF in the size and lines of part 2",
    ("store_copy_expunge", "STORE 1 +FLAGS (\\Deleted)"):
        "STORE in a read-only mailbox: we refuse with NO, Dovecot ignores it with OK",
    ("search", "SEARCH TEXT \"inner html\""): "we search text/plain parts only",
    ("search", "SEARCH SENTBEFORE 8-Feb-1994"):
        "a message without Date: Dovecot takes the earliest time, we match nothing",
    ("search", "SEARCH BEFORE 32-Feb-1994"): "an impossible date: we answer BAD, Dovecot OK",
    ("mailboxes", "CREATE \"with \\\"quote\\\" and \\\\ slash\""):
        "the store's folder names cannot hold quotes and backslashes (NO)",
    ("mailboxes", "LIST \"\" with*"): "follows the refused CREATE",
    ("mailboxes", "RENAME top renamed"):
        "a \\Noselect level cannot be renamed here (NO); Dovecot renames its inferiors",
    ("mailboxes", "LIST \"\" renamed/*"): "follows the refused RENAME",
    ("mailboxes", "LIST \"\" top*"): "follows the refused RENAME",
    ("mailboxes", "RENAME other renamed/mid"):
        "this store renames within a hierarchy level only (NO)",
    ("mailboxes", "RENAME other renamed"): "follows: other still exists here",
    ("mailboxes", "DELETE renamed/mid/leaf"): "follows the refused RENAMEs",
    ("mailboxes", "DELETE renamed/mid"): "the same",
    ("mailboxes", "LIST \"\" renamed*"): "the same",
    ("mailboxes", "DELETE renamed"): "the same",
    ("mailboxes", "STATUS other (MESSAGES RECENT UIDNEXT UNSEEN)"): "the same",
    ("mailboxes", "SELECT other"): "the same",
    ("mailboxes", "STATUS other (NOSUCH)"): "the same",
    ("append_select_examine", "STATUS box (MESSAGES RECENT UIDNEXT UNSEEN)"):
        "STATUS of the selected mailbox (RFC 3501 advises against it): \\Recent belongs to "
        "one session, and we count what no session has taken",
    ("mailboxes", "RENAME INBOX old-inbox"):
        "RFC 3501 RENAME of INBOX moves its messages into the new mailbox (ours); Dovecot "
        "refuses it",
    ("mailboxes", "STATUS old-inbox (MESSAGES)"): "follows RENAME INBOX",
    ("mailboxes", "STATUS INBOX (MESSAGES)"): "follows RENAME INBOX",
    ("mailboxes", "LIST \"\" old-inbox"): "follows RENAME INBOX",
}


def comparable(command, normal):
    """Leaves out what a server may send or not: RECENT after EXPUNGE, FLAGS or PERMANENTFLAGS
    outside SELECT and EXAMINE (Dovecot announces keywords it saw in SEARCH), and UNSEEN
    outside them (we tell of a new first unseen message with the update)."""
    word = command.split(" ", 1)[0].upper()
    if word == "UID" and command.upper().startswith("UID EXPUNGE"):
        word = "EXPUNGE"
    out = []
    for n in normal:
        if n[0] == "RECENT" and word in ("EXPUNGE", "CLOSE"):
            continue
        if word not in SELECTING and (n[0] == "FLAGS" or (
                n[0] == "untagged" and n[2] and n[2][0] in (b"PERMANENTFLAGS", b"UNSEEN"))):
            continue
        out.append(n)
    return out


def run_script(port, steps, login):
    """[(command, normal response, raw lines)] of a script run in one session."""
    s = WireSession(port)
    out = []
    try:
        if login:
            s.command("LOGIN %s s3cret" % USER)
        for step in steps:
            if step == "@login":
                step = "LOGIN %s s3cret" % USER
            text, literals = (step, []) if isinstance(step, str) else step
            lines = s.command(text, literals)
            out.append((text, normal_response(lines), lines))
            if s.closed:
                break
    finally:
        s.close()
    return out


@unittest.skipUnless(shutil.which("dovecot") and shutil.which("openssl"), "dovecot not installed")
class WireDiffTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.mkdtemp(prefix="imapwire")
        os.chmod(cls.tmp, 0o755)

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.tmp, ignore_errors=True)

    def setUp(self):
        folder = tempfile.mkdtemp(dir=self.tmp)
        os.chmod(folder, 0o755)
        self.dovecot = Dovecot(os.path.join(folder, "dovecot"))
        self.addCleanup(self.dovecot.stop)
        prep = WireSession(self.dovecot.port)
        prep.command("LOGIN %s s3cret" % USER)
        for name in ("Deleted", "Junk"):
            prep.command("CREATE %s" % name)
        prep.close()
        self.server = Server(make_store(os.path.join(folder, "ours")))
        self.addCleanup(self.server.stop)
        self.server.client().logout()  # the first login sets the password

    def compare(self, name):
        steps = SCRIPTS[name]
        login = "@login" not in steps
        theirs = run_script(self.dovecot.port, steps, login)
        ours = run_script(self.server.port, steps, login)
        diffs = []
        for (cmd, d, draw), (_, o, oraw) in zip(theirs, ours):
            if comparable(cmd, d) == comparable(cmd, o) or (name, cmd) in ALLOWED:
                continue
            diffs.append("%s\n  dovecot: %r\n  ours:    %r" % (cmd, draw, oraw))
        if len(theirs) != len(ours):
            diffs.append("sessions ended after %d and %d commands" % (len(theirs), len(ours)))
        return diffs



def script_test(name):
    def test(self):
        diffs = self.compare(name)
        self.assertEqual(diffs, [], "\n" + "\n".join(diffs))
    return test


for script_name in SCRIPTS:
    setattr(WireDiffTest, "test_" + script_name, script_test(script_name))


if __name__ == "__main__":
    unittest.main(argv=[sys.argv[0]])
