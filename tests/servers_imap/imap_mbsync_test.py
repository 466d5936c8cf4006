"""mbsync (isync) keeping a maildir in step with a mailbox of the test server: a message new in
the maildir is pushed to the server, and mbsync learns its uid from the APPEND answer; a second
run finds nothing left to do."""
import os
import re
import shutil
import subprocess
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from imap_fixture import USER, StoreCase  # noqa: E402

CONFIG = """IMAPAccount ours
Host 127.0.0.1
Port {port}
User {user}
Pass s3cret
SSLType None
AuthMechs LOGIN

IMAPStore server
Account ours

MaildirStore local
Path {maildir}/
Inbox {maildir}/INBOX

Channel junk
Far :server:Junk
Near :local:Junk
Create Near
Expunge None
SyncState *
Sync All
"""
PUSHED = b"From: a@test.local\r\nSubject: pushed by mbsync\r\n\r\nhello\r\n"


@unittest.skipUnless(shutil.which("mbsync"), "isync not installed")
class MbsyncTest(StoreCase, unittest.TestCase):
    def test_a_new_local_message_is_pushed_once_and_gets_its_uid(self):
        self.server.client().logout()  # the first login sets the password
        maildir = os.path.join(self.tmp, "maildir")
        new = os.path.join(maildir, "Junk", "new")
        for sub in ("cur", "new", "tmp"):
            os.makedirs(os.path.join(maildir, "Junk", sub))
        with open(os.path.join(new, "1700000000.1.host"), "wb") as f:
            f.write(PUSHED)
        config = os.path.join(self.tmp, "mbsyncrc")
        with open(config, "w") as f:
            f.write(CONFIG.format(port=self.server.port, user=USER, maildir=maildir))
        for run in range(2):
            r = subprocess.run(["mbsync", "-c", config, "junk"], capture_output=True, text=True,
                               timeout=60)
            self.assertEqual(r.returncode, 0, "run %d: %s" % (run, r.stderr))
        c = self.server.client()
        c.select("Junk")
        typ, data = c.uid("FETCH", "1:*", "(UID BODY.PEEK[HEADER.FIELDS (SUBJECT)])")
        c.logout()
        self.assertEqual(typ, "OK")
        found = [(re.search(rb"UID (\d+)", d[0]).group(1).decode(), d[1]) for d in data
                 if isinstance(d, tuple)]
        self.assertEqual(len(found), 1, data)
        uid, header = found[0]
        self.assertEqual(header.strip(), b"Subject: pushed by mbsync")
        # The maildir file carries the uid the server gave it.
        self.assertEqual(os.listdir(new), ["1700000000.1.host,U=%s" % uid])


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1])
