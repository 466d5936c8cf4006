"""Shared pieces of the protocol tests: a store folder, the test server, raw connections."""
import base64
import imaplib
import os
import shutil
import socket
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "fixtures"))
from loopback_ports import free_port, free_ports  # noqa: E402,F401

SERVER = sys.argv[1] if len(sys.argv) > 1 and not sys.argv[1].startswith("-") else None
USER = "alice@test.local"
SPECIALS = ["INBOX", "Sent", "Drafts", "Deleted", "Junk"]


def mutf7(text):
    """Modified UTF-7 of a Python string (RFC 3501 5.1.3)."""
    out, run = [], []

    def flush():
        if run:
            b = "".join(run).encode("utf-16-be")
            out.append("&" + base64.b64encode(b).decode().rstrip("=").replace("/", ",") + "-")
            run.clear()

    for ch in text:
        if 0x20 <= ord(ch) <= 0x7E:
            flush()
            out.append("&-" if ch == "&" else ch)
        else:
            run.append(ch)
    flush()
    return "".join(out)


def mutf7_decode(text):
    out, i = [], 0
    while i < len(text):
        if text[i] == "&":
            j = text.index("-", i)
            if j == i + 1:
                out.append("&")
            else:
                b64 = text[i + 1:j].replace(",", "/")
                b64 += "=" * (-len(b64) % 4)
                out.append(base64.b64decode(b64).decode("utf-16-be"))
            i = j + 1
        else:
            out.append(text[i])
            i += 1
    return "".join(out)


def write_attr(folder, deleted=0, nuid=1, uidv=1):
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, "attr"), "w") as f:
        f.write("[status]\ndeleted|U=%d\n[uids]\nnuid|U=%d\nuidv|U=%d\n" % (deleted, nuid, uidv))


def make_store(root, user=USER):
    users = os.path.join(root, "users")
    for name in SPECIALS:
        write_attr(os.path.join(users, user, name))
    return users


class Server:
    """The test server over a store folder; stdin lines change the store."""

    def __init__(self, users, debug_log=None, events=None):
        """debug_log: a path prefix; every level of the debug log goes to it + "_jlog.txt".
        events: a file that receives the event-log entries, "0x<code> <text>" a line."""
        self.port = free_port()
        env = None
        if debug_log or events:
            env = dict(os.environ)
            if debug_log:
                env["IMAP_TEST_JLOG"] = debug_log
            if events:
                env["IMAP_TEST_EVENTS"] = events
        self.proc = subprocess.Popen([SERVER, users, str(self.port)], stdin=subprocess.PIPE,
                                     stdout=subprocess.PIPE, text=True, env=env)
        line = self.proc.stdout.readline()
        assert line.startswith("READY"), line

    def control(self, line):
        self.proc.stdin.write(line + "\n")
        self.proc.stdin.flush()
        answer = self.proc.stdout.readline().strip()
        assert answer.startswith("OK"), answer
        return answer

    def client(self, user=USER, password="s3cret"):
        c = imaplib.IMAP4("127.0.0.1", self.port)
        if user:
            c.login(user, password)
        return c

    def raw(self):
        return Raw(self.port)

    def stop(self):
        if self.proc.poll() is None:
            try:
                self.proc.stdin.write("quit\n")
                self.proc.stdin.flush()
                self.proc.wait(timeout=10)
            except Exception:
                self.proc.kill()
                self.proc.wait()
        return self.proc.returncode


class Raw:
    """A plain socket session: send bytes, read lines."""

    def __init__(self, port):
        self.sock = socket.create_connection(("127.0.0.1", port), timeout=10)
        self.buf = b""
        self.greeting = self.line()

    def send(self, data):
        self.sock.sendall(data if isinstance(data, bytes) else data.encode("latin-1"))

    def line(self):
        while b"\r\n" not in self.buf:
            chunk = self.sock.recv(65536)
            if not chunk:
                raise EOFError(self.buf)
            self.buf += chunk
        line, self.buf = self.buf.split(b"\r\n", 1)
        return line.decode("latin-1")

    def until_tagged(self, tag):
        lines = []
        while True:
            l = self.line()
            lines.append(l)
            if l.startswith(tag + " "):
                return lines

    def close(self):
        self.sock.close()


class StoreCase:
    """Mix-in: a fresh store and server per test."""

    def setUp(self):
        self.tmp = tempfile.mkdtemp(prefix="imapt")
        self.users = make_store(self.tmp)
        self.user_root = os.path.join(self.users, USER)
        self.server = Server(self.users)

    def tearDown(self):
        self.server.stop()
        shutil.rmtree(self.tmp, ignore_errors=True)


FIXTURES = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "fixtures")


class Dovecot:
    """A Dovecot of the test's own on loopback ("/" separator, password s3cret), for comparing
    answers: its folder holds the configuration, a throw-away certificate and the mail."""

    def __init__(self, folder):
        self.dir = folder
        self.conf = os.path.join(folder, "dovecot.conf")
        os.makedirs(folder)
        cert, key = os.path.join(folder, "srv.pem"), os.path.join(folder, "srv.key")
        subprocess.run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", key,
                        "-out", cert, "-subj", "/CN=localhost", "-days", "1"],
                       check=True, capture_output=True)
        ports = free_ports(4)
        self.port = ports[0]
        ports = [str(port) for port in ports]
        subprocess.run(["bash", os.path.join(FIXTURES, "dovecot_start.sh"), folder, cert, key]
                       + ports + ["/"], check=True, stdout=subprocess.DEVNULL,
                       stderr=subprocess.DEVNULL)  # the daemon keeps inherited pipes open

    def save(self, data, user=USER, folder=None):
        """Delivers a message into the user's mailbox (INBOX or the named folder)."""
        command = ["doveadm", "-c", self.conf, "save", "-u", user]
        if folder:
            command += ["-m", folder]
        subprocess.run(command, input=data, check=True)

    def stop(self):
        subprocess.run(["doveadm", "-c", self.conf, "stop"], capture_output=True)
