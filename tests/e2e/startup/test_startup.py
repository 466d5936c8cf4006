#!/usr/bin/env python3
"""Runs the gateway program (probe build) as a person and a service manager would."""
import imaplib
import os
import pty
import select
import signal
import smtplib
import socket
import subprocess
import sys
import tempfile
import time
import unittest

PROBE = sys.argv.pop(1) if len(sys.argv) > 1 else None
PROMPT = "ВНИМАНИЕ! Для выхода из программы нажмите клавишу 'Esc'"
SHUTDOWN = ("Waiting for GUI thread to finish ... Done\nWaiting for submit thread to finish ... "
            "Done\nWaiting for fetch thread to finish ... Done\nWaiting for imap server "
            "shutdown ... Done\nWaiting for smtp server shutdown ... Bye!\n")


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def write_config(folder, profile_type="SMTP", imap=None, smtp=None, accounts=""):
    imap = imap or free_port()
    smtp = smtp or free_port()
    conf = os.path.join(folder, "conf")
    os.makedirs(conf, exist_ok=True)
    with open(os.path.join(conf, "tmrdrq.cfg"), "w") as f:
        f.write(f"[Log]\nFileName={folder}/log/\ndbglvl=1\nUpdatePeriod=4\nMaxFileSize=100000\n"
                "HeadersNum=2\nHeader1=Date,Time,Computer,Module,Type,Code,Message\n"
                "Header2=Date,Time,Computer,Module,Type,Code,Message\nRepeatCount=10\n"
                "RepeatDelay=100\nIsGMT=0\nDelimiter=,\nDeleteFilePeriod=30\n"
                f"[Init]\nprofile=probe\n"
                f"profile_type={profile_type}\nroot_dir={folder}/root\n"
                f"imap_port={imap}\nsmtp_port={smtp}\n")
    with open(os.path.join(conf, "probe.cfg"), "w") as f:
        f.write(accounts or "[Users]\nnum=0\n")
    return conf, imap, smtp


def greeting(port):
    with socket.create_connection(("127.0.0.1", port), timeout=5) as s:
        return s.recv(100)


class Startup(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory()
        self.env = dict(os.environ, HOME=self.tmp.name, XDG_DATA_HOME=self.tmp.name,
                        LANG="C.UTF-8", LC_ALL="C.UTF-8")

    def tearDown(self):
        self.tmp.cleanup()

    def read_until(self, fd, text, limit):
        data = b""
        end = time.time() + limit
        while time.time() < end and text.encode() not in data:
            ready, _, _ = select.select([fd], [], [], 0.1)
            if ready:
                try:
                    chunk = os.read(fd, 4096)
                except OSError:
                    break
                if not chunk:
                    break
                data += chunk
        return data.decode("utf-8", "replace").replace("\r\n", "\n")

    def test_terminal_run_and_esc(self):
        conf, imap, smtp = write_config(self.tmp.name)
        self.env["TMRDRQ_CONF"] = conf
        pid, fd = pty.fork()
        if pid == 0:
            os.execve(PROBE, [PROBE], self.env)
        out = self.read_until(fd, PROMPT, 20)
        self.assertIn("Syncronizing folders ... Done\nPreparing user accounts ... Done\n"
                      "Starting threads ...\n", out)
        self.assertIn(PROMPT, out)
        self.assertEqual(greeting(imap), b"* OK probe\r\n")
        self.assertEqual(greeting(smtp), b"220 probe\r\n")
        os.write(fd, b"x")  # any other key does nothing
        time.sleep(1.2)
        start = time.time()
        os.write(fd, b"\x1b")
        out = self.read_until(fd, "Bye!", 10)
        _, status = os.waitpid(pid, 0)
        self.assertLess(time.time() - start, 3.0)
        self.assertIn(SHUTDOWN, out)
        self.assertEqual(os.waitstatus_to_exitcode(status), 0)

    def test_sigterm_without_terminal(self):
        conf, imap, _ = write_config(self.tmp.name)
        self.env["TMRDRQ_CONF"] = conf
        proc = subprocess.Popen([PROBE], env=self.env, stdin=subprocess.DEVNULL,
                                stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        end = time.time() + 20
        while True:
            try:
                greeting(imap)
                break
            except OSError:
                self.assertLess(time.time(), end, "listener never came up")
                time.sleep(0.1)
        start = time.time()
        proc.send_signal(signal.SIGTERM)
        out, _ = proc.communicate(timeout=10)
        self.assertLess(time.time() - start, 3.0)
        self.assertEqual(proc.returncode, 0)
        self.assertTrue(out.decode("utf-8", "replace").endswith("Bye!\n"))

    def run_failing(self, **kw):
        conf, _, _ = write_config(self.tmp.name, **kw)
        self.env["TMRDRQ_CONF"] = conf
        proc = subprocess.run([PROBE], env=self.env, stdin=subprocess.DEVNULL,
                              capture_output=True, timeout=30)
        return proc.returncode, proc.stdout.decode("utf-8", "replace")

    def test_busy_port_ends_the_start_without_prompt(self):
        busy = socket.socket()
        busy.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        busy.bind(("127.0.0.1", 0))
        busy.listen(1)
        code, out = self.run_failing(imap=busy.getsockname()[1])
        busy.close()
        self.assertNotEqual(code, 0)
        self.assertNotIn(PROMPT, out)
        self.assertTrue(out.endswith("Bye!\n"))

    def test_lower_case_profile_type_is_refused(self):
        code, out = self.run_failing(profile_type="smtp")
        self.assertNotEqual(code, 0)
        self.assertNotIn("Starting threads", out)

    def test_failing_session_step_ends_the_start(self):
        self.env["PROBE_FAIL"] = "PrepareUsers"
        code, out = self.run_failing()
        self.assertNotEqual(code, 0)
        self.assertIn("Syncronizing folders ... Done\nPreparing user accounts ... ", out)
        self.assertNotIn("Starting threads", out)

    def test_mail_client_meets_the_real_local_servers(self):
        """LOGIN, LIST and SELECT over IMAP and a message handed over by SMTP, through the
        whole program: start-up, listeners, store, outbound queue and the submit request."""
        email = "alice@test.local"
        accounts = ("[Users]\nnum=1\n[user0]\nconntype=IMAP\nserver=imap.test.local\n"
                    f"email={email}\npassword=x\n")
        conf, imap, smtp = write_config(self.tmp.name, accounts=accounts)
        with open(os.path.join(conf, "tmrdrq.cfg"), "a") as f:
            f.write(f"[{email}]\nenabled=1\n")
        users = os.path.join(self.tmp.name, "root", "probe", "users")
        for name in ("INBOX", "Sent", "Drafts", "Deleted", "Junk"):
            folder = os.path.join(users, email, name)
            os.makedirs(folder)
            with open(os.path.join(folder, "attr"), "w") as f:
                f.write("[status]\ndeleted|U=0\n[uids]\nnuid|U=1\nuidv|U=1\n")
        submits = os.path.join(self.tmp.name, "submits")
        self.env.update(TMRDRQ_CONF=conf, PROBE_REAL_SERVERS="1", PROBE_SUBMITS=submits)
        proc = subprocess.Popen([PROBE], env=self.env, stdin=subprocess.DEVNULL,
                                stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        try:
            end = time.time() + 20
            while True:
                try:
                    client = imaplib.IMAP4("127.0.0.1", imap)
                    break
                except OSError:
                    self.assertLess(time.time(), end, "IMAP listener never came up")
                    time.sleep(0.1)
            client.login(email, "first password sets it")
            _, folders = client.list()
            names = b"\n".join(folders)
            for name in (b"INBOX", b"Sent", b"Drafts"):
                self.assertIn(name, names)
            typ, data = client.select("INBOX")
            self.assertEqual(typ, "OK")
            self.assertEqual(data, [b"0"])
            client.logout()
            other = imaplib.IMAP4("127.0.0.1", imap)
            self.assertRaises(imaplib.IMAP4.error, other.login, email, "another password")
            other.shutdown()

            body = ("From: alice@test.local\r\nTo: bob@test.local\r\nSubject: hi\r\n\r\n"
                    "..a line that starts with a dot\r\nend\r\n")
            with smtplib.SMTP("127.0.0.1", smtp, timeout=10) as s:
                s.sendmail(email, ["bob@test.local"], body)
                with self.assertRaises(smtplib.SMTPSenderRefused):
                    s.sendmail("mallory@test.local", ["bob@test.local"], body)
            out = os.path.join(self.tmp.name, "root", "probe", "out")
            queued = sorted(os.listdir(out))
            emls = [n for n in queued if n.endswith(".eml")]
            self.assertEqual(len(emls), 1, queued)
            self.assertIn(emls[0] + ".hdr", queued)
            with open(os.path.join(out, emls[0]), "rb") as f:
                self.assertIn(b"\r\n..a line that starts with a dot\r\n", f.read())
            end = time.time() + 5
            while not os.path.exists(submits) and time.time() < end:
                time.sleep(0.1)
            self.assertTrue(os.path.exists(submits), "the submit request did not wake Submit")
        finally:
            proc.send_signal(signal.SIGTERM)
            out, err = proc.communicate(timeout=15)
        self.assertEqual(proc.returncode, 0, err)
        self.assertTrue(out.decode("utf-8", "replace").endswith("Bye!\n"))

    def test_configuration_folder_too_long_is_refused(self):
        self.env["TMRDRQ_CONF"] = "/" + "d" * 300
        proc = subprocess.run([PROBE], env=self.env, stdin=subprocess.DEVNULL,
                              capture_output=True, timeout=30)
        self.assertNotEqual(proc.returncode, 0)
        self.assertEqual(proc.stdout, b"")

    def test_folders_are_created(self):
        code, _ = self.run_failing(profile_type="smtp")
        for sub in ("root/probe", "root/probe/out", "root/probe/users", "log"):
            self.assertTrue(os.path.isdir(os.path.join(self.tmp.name, sub)), sub)


if __name__ == "__main__":
    unittest.main(verbosity=2)
