"""Ten connections loop random commands on one mailbox (imap_stress.py checks every answer
against what each session and the others were told). Dovecot, started here, must pass: that
validates the checker. Then the server under test must pass for 30 s, and its debug log must
hold no error."""
import glob
import os
import re
import shutil
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import imap_stress  # noqa: E402
from imap_fixture import USER, Dovecot, Server, make_store  # noqa: E402

ERROR_LINE = re.compile(rb"\[0x[0-9A-F]{8}\]")  # a failure code written by the error stacks


def stress(port, seconds, copy_box):
    args = imap_stress.parser().parse_args(
        ["--port", str(port), "--user", USER, "--seconds", str(seconds), "--copy-box", copy_box,
         "--timeout", "30"])
    return imap_stress.run(args)


class StressTest(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.mkdtemp(prefix="imapstress")
        os.chmod(self.tmp, 0o755)
        self.addCleanup(shutil.rmtree, self.tmp, True)

    def assertClean(self, shared):
        self.assertGreater(shared.counts.get("STORE", 0), 50, shared.counts)
        self.assertGreater(shared.counts.get("EXPUNGE", 0), 20, shared.counts)
        self.assertEqual(shared.faults, [], "%d faults" % shared.fault_count)

    @unittest.skipUnless(shutil.which("dovecot") and shutil.which("openssl"),
                         "dovecot not installed")
    def test_dovecot_passes_the_checker(self):
        dovecot = Dovecot(os.path.join(self.tmp, "dovecot"))
        self.addCleanup(dovecot.stop)
        self.assertClean(stress(dovecot.port, 12, "stress-copy"))

    def test_ten_clients_on_one_mailbox(self):
        prefix = os.path.join(self.tmp, "debug")
        server = Server(make_store(self.tmp), debug_log=prefix)
        try:
            server.client().logout()  # the first login sets the password
            # The test server has no keys: a second mailbox of its own would end every
            # appended message in a failed protected save. Junk keeps messages as given.
            shared = stress(server.port, 30, "Junk")
        finally:
            self.assertEqual(server.stop(), 0)
        self.assertClean(shared)
        errors = []
        for name in glob.glob(prefix + "_jlog.txt*"):
            with open(name, "rb") as f:
                errors += [l for l in f if ERROR_LINE.search(l)]
        self.assertEqual(errors[:5], [])


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1])
