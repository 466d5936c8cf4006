#!/usr/bin/env python3
"""The real gateway program started from a folder other than its configuration's: where its
event log goes, and what the person is told when it cannot be written."""
import glob
import os
import signal
import socket
import subprocess
import sys
import tempfile
import time
import unittest

TMRDRQ = sys.argv.pop(1) if len(sys.argv) > 1 else None
STARTED = "Тамрел-DRQ успешно стартовал".encode("cp1251")


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def write_config(folder, log_folder):
    conf = os.path.join(folder, "conf")
    os.makedirs(conf, exist_ok=True)
    with open(os.path.join(conf, "tmrdrq.cfg"), "w") as f:
        f.write(f"[Log]\nFileName={log_folder}\ndbglvl=1\nUpdatePeriod=4\nMaxFileSize=100000\n"
                "HeadersNum=1\nHeader1=Date,Time,Computer,Module,Type,Code,Message\n"
                "RepeatCount=10\nRepeatDelay=100\nIsGMT=0\nDelimiter=,\nDeleteFilePeriod=30\n"
                f"[Init]\nprofile=probe\nprofile_type=SMTP\nroot_dir=store\n"
                f"imap_port={free_port()}\nsmtp_port={free_port()}\n")
    with open(os.path.join(conf, "probe.cfg"), "w") as f:
        f.write("[Users]\nnum=0\n")
    return conf


class EventLog(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory()
        self.elsewhere = os.path.join(self.tmp.name, "elsewhere")
        os.makedirs(self.elsewhere)
        self.env = dict(os.environ, HOME=self.tmp.name, XDG_DATA_HOME=self.tmp.name,
                        LANG="C.UTF-8", LC_ALL="C.UTF-8")

    def tearDown(self):
        self.tmp.cleanup()

    def start(self, conf):
        self.env["TMRDRQ_CONF"] = conf
        return subprocess.Popen([TMRDRQ], env=self.env, cwd=self.elsewhere,
                                stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                stderr=subprocess.PIPE)

    def test_relative_log_folder_is_beside_the_configuration(self):
        conf = write_config(self.tmp.name, "log/")
        proc = self.start(conf)
        try:
            end = time.time() + 30
            text = b""
            while STARTED not in text and time.time() < end and proc.poll() is None:
                time.sleep(0.2)
                text = b"".join(open(p, "rb").read()
                                for p in glob.glob(os.path.join(conf, "log", "tmrdrq*.csv")))
        finally:
            proc.send_signal(signal.SIGTERM)
            out, err = proc.communicate(timeout=30)
        self.assertIn(STARTED, text, err.decode("utf-8", "replace"))
        self.assertTrue(os.path.exists(os.path.join(conf, "log", "tmrdrq_jlog.txt")))
        self.assertEqual(os.listdir(self.elsewhere), [])
        self.assertNotIn(b"event log cannot be written", err)

    def test_unwritable_log_folder_is_told_on_the_console(self):
        blocker = os.path.join(self.tmp.name, "blocker")
        open(blocker, "w").close()
        conf = write_config(self.tmp.name, blocker + "/log/")
        proc = self.start(conf)
        out, err = proc.communicate(timeout=60)
        self.assertNotEqual(proc.returncode, 0)
        self.assertIn(f"The event log cannot be written: {blocker}/log/tmrdrq".encode(), err)


if __name__ == "__main__":
    unittest.main(verbosity=2)
