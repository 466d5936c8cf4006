"""Peers and gateways for the end-to-end tests and the demo: a GOST PKI made with openssl, a
loopback Dovecot with one mailbox per user, an SMTP service (aiosmtpd) that keeps a copy of
every message and delivers it into the recipients' Dovecot mailboxes, and gateway programs
(tmrdrq) with a configuration and certificate store per user.

Everything lives below one folder; every port is on 127.0.0.1.
"""
import email
import email.policy
import os
import shutil
import signal
import socket
import subprocess
import sys
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE = os.path.abspath(os.path.join(HERE, "..", "..", ".."))
FIXTURES = os.path.join(SOURCE, "tests", "fixtures")
sys.path.insert(0, FIXTURES)
from loopback_ports import free_port, free_ports  # noqa: E402,F401

PASSWORD = "s3cret"
DOMAIN = "test.local"
MAIL_UID = 65534
# Account passwords are stored scrambled with this mask (a setting of the main file).
MASK = bytes([0x80] * 83)


def wait_port(port, limit=20.0, proc=None):
    end = time.time() + limit
    while time.time() < end:
        if proc is not None and proc.poll() is not None:
            raise RuntimeError("process ended before port %d opened" % port)
        try:
            with socket.create_connection(("127.0.0.1", port), timeout=1):
                return
        except OSError:
            time.sleep(0.1)
    raise RuntimeError("port %d never opened" % port)


# --- PKI -------------------------------------------------------------------------------------

def make_pki(folder):
    """The test PKI of tests/fixtures (users alice, bob, ...) in folder."""
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, "pki.log"), "wb") as log:
        subprocess.run(["sh", os.path.join(FIXTURES, "make_gost_pki.sh"), folder, "0"],
                       check=True, stdout=log, stderr=log)
    return folder


def _der_items(data, pos, end):
    """(tag, header start, content start, content end) of the DER items in data[pos:end]."""
    items = []
    while pos < end:
        start, tag = pos, data[pos]
        length = data[pos + 1]
        pos += 2
        if length & 0x80:
            n = length & 0x7F
            length = int.from_bytes(data[pos:pos + n], "big")
            pos += n
        items.append((tag, start, pos, pos + length))
        pos += length
    return items


def cert_facts(pki, user):
    """(DER, SHA-1 thumbprint in upper-case hex, serial content octets reversed, issuer DER)."""
    env = dict(os.environ, OPENSSL_CONF=os.path.join(pki, "gost.cnf"))
    der = subprocess.run(["openssl", "x509", "-in", os.path.join(pki, "pki", user + ".pem"),
                          "-outform", "DER"], check=True, capture_output=True, env=env).stdout
    import hashlib
    thumb = hashlib.sha1(der).hexdigest().upper()
    _, _, c0, c1 = _der_items(der, 0, len(der))[0]
    _, _, t0, t1 = _der_items(der, c0, c1)[0]
    tbs = _der_items(der, t0, t1)
    if tbs[0][0] == 0xA0:
        tbs = tbs[1:]
    serial = der[tbs[0][2]:tbs[0][3]][::-1]
    issuer = der[tbs[2][1]:tbs[2][3]]
    return der, thumb, serial, issuer


def certstore(pki, folder, user):
    """A certificate store with the user's own certificate and key in MY."""
    if os.path.exists(folder):
        shutil.rmtree(folder)
    shutil.copytree(os.path.join(pki, "certstore"), folder)
    _, thumb, _, _ = cert_facts(pki, user)
    my = os.path.join(folder, "CurrentUser", "MY")
    shutil.copy(os.path.join(pki, "pki", user + ".pem"), os.path.join(my, thumb + ".cer"))
    key = os.path.join(my, thumb + ".key")
    shutil.copy(os.path.join(pki, "pki", user + ".key"), key)
    os.chmod(key, 0o600)
    return folder


# --- Dovecot ---------------------------------------------------------------------------------

class Dovecot:
    """A private Dovecot (IMAP and POP3 on loopback) with one mailbox per user; tls: (certificate
    file, key file) offers STARTTLS and STLS on the same ports, else the ports are plain."""

    def __init__(self, folder, users, imap=None, pop3=None, tls=None):
        self.dir = folder
        self.users = users
        self.tls = tls
        ports = [port for port in free_ports(6) if port not in (imap, pop3)]
        self.imap, self.pop3 = imap or ports[0], pop3 or ports[1]
        self.imaps, self.pop3s = ports[2], ports[3]

    def maildir(self, user):
        return os.path.join(self.dir, "mail", user, "Maildir")

    def start(self):
        d = self.dir
        os.makedirs(os.path.join(d, "run"), exist_ok=True)
        os.chmod(d, 0o755)
        lines = []
        for user in self.users:
            for sub in ("new", "cur", "tmp"):
                os.makedirs(os.path.join(self.maildir(user), sub), exist_ok=True)
            lines.append("%s@%s:{PLAIN}%s:%d:%d::%s/mail/%s\n"
                         % (user, DOMAIN, PASSWORD, MAIL_UID, MAIL_UID, d, user))
        subprocess.run(["chown", "-R", "%d:%d" % (MAIL_UID, MAIL_UID), os.path.join(d, "mail")],
                       check=True)
        with open(os.path.join(d, "passwd"), "w") as f:
            f.writelines(lines)
        os.chmod(os.path.join(d, "passwd"), 0o644)
        with open(os.path.join(d, "dovecot.conf"), "w") as f:
            f.write(DOVECOT_CONF.format(T=d, IMAP=self.imap, IMAPS=self.imaps, POP3=self.pop3,
                                        POP3S=self.pop3s,
                                        SSL="ssl = yes\nssl_cert = <%s\nssl_key = <%s"
                                        % self.tls if self.tls else "ssl = no"))
        subprocess.run(["dovecot", "-c", os.path.join(d, "dovecot.conf")], check=True)
        wait_port(self.imap)
        wait_port(self.pop3)
        return self

    def stop(self):
        subprocess.run(["doveadm", "-c", os.path.join(self.dir, "dovecot.conf"), "stop"],
                       capture_output=True)

    def deliver(self, user, data):
        """Puts a message into the user's INBOX as a delivery agent would."""
        with _deliveries_lock:
            global _deliveries
            _deliveries += 1
            n = _deliveries
        name = "%d.M%dP%dQ%d.%s" % (time.time(), time.time_ns() % 1000000, os.getpid(), n,
                                    socket.gethostname())
        tmp = os.path.join(self.maildir(user), "tmp", name)
        with open(tmp, "wb") as f:
            f.write(data)
        os.chown(tmp, MAIL_UID, MAIL_UID)
        os.rename(tmp, os.path.join(self.maildir(user), "new", name))


_deliveries = 0
_deliveries_lock = threading.Lock()

DOVECOT_CONF = """base_dir = {T}/run
state_dir = {T}/run/state
log_path = {T}/dovecot.log
protocols = imap pop3
listen = 127.0.0.1
default_login_user = dovenull
default_internal_user = dovecot
{SSL}
disable_plaintext_auth = no
auth_mechanisms = plain login
mail_location = maildir:~/Maildir
first_valid_uid = 100
passdb {{
  driver = passwd-file
  args = scheme=PLAIN username_format=%u {T}/passwd
}}
userdb {{
  driver = passwd-file
  args = username_format=%u {T}/passwd
}}
service imap-login {{
  inet_listener imap {{
    port = {IMAP}
  }}
  inet_listener imaps {{
    port = {IMAPS}
  }}
}}
service pop3-login {{
  inet_listener pop3 {{
    port = {POP3}
  }}
  inet_listener pop3s {{
    port = {POP3S}
  }}
}}
service anvil {{
  chroot =
}}
pop3_uidl_format = %08Xu%08Xv
namespace inbox {{
  inbox = yes
  separator = /
  mailbox Sent {{
    auto = create
    special_use = \\Sent
  }}
  mailbox Drafts {{
    auto = create
    special_use = \\Drafts
  }}
}}
"""


# --- SMTP service ----------------------------------------------------------------------------

class Delivery:
    """Takes every message handed over by SMTP, keeps a copy (out/<n>.eml) and delivers it
    into the Dovecot mailbox of each recipient of the test domain. Replies can be scripted:
    rcpt_reply maps an address to the reply of its RCPT command."""

    def __init__(self, folder, dovecot, port=None):
        self.dir = os.path.join(folder, "smtp")
        os.makedirs(self.dir, exist_ok=True)
        self.dovecot = dovecot
        self.port = port or free_port()
        self.rcpt_reply = {}
        self.received = []
        self.lock = threading.Lock()
        self.controller = None

    async def handle_RCPT(self, server, session, envelope, address, rcpt_options):
        reply = self.rcpt_reply.get(address)
        if reply:
            return reply
        envelope.rcpt_tos.append(address)
        return "250 OK"

    async def handle_DATA(self, server, session, envelope):
        data = envelope.original_content
        with self.lock:
            n = len(self.received) + 1
            path = os.path.join(self.dir, "%d.eml" % n)
            with open(path, "wb") as f:
                f.write(data)
            self.received.append((envelope.mail_from, list(envelope.rcpt_tos), path))
        for rcpt in envelope.rcpt_tos:
            user, _, domain = rcpt.partition("@")
            if domain == DOMAIN and self.dovecot is not None and user in self.dovecot.users:
                self.dovecot.deliver(user, data)
        return "250 Message accepted"

    def start(self):
        from aiosmtpd.controller import Controller
        self.controller = Controller(self, hostname="127.0.0.1", port=self.port)
        self.controller.start()
        return self

    def stop(self):
        if self.controller:
            self.controller.stop()

    def wait(self, count, limit=60.0):
        end = time.time() + limit
        while time.time() < end:
            with self.lock:
                if len(self.received) >= count:
                    return list(self.received)
            time.sleep(0.2)
        raise AssertionError("the SMTP service received %d messages, expected %d"
                             % (len(self.received), count))


# --- MAPI profiles ---------------------------------------------------------------------------

class MapixHome:
    """A MAPIX_HOME made with mapix-admin: profile "alice" with her mailbox (the default
    store) and public folders holding the folder PROJECTS, profile "bob" with his mailbox;
    both users in the shared address book, so a message submitted from one store is delivered
    into the other. Each name of more (a user of the test PKI, "carol") gets a profile and a
    mailbox the same way ("Mailbox - Carol", owner carol@...)."""

    PROJECTS = "Проекты"
    ALICE, BOB = "alice@" + DOMAIN, "bob@" + DOMAIN

    def __init__(self, program, folder, more=()):
        self.program, self.home = program, folder
        os.makedirs(folder, exist_ok=True)
        self.env = dict(os.environ, MAPIX_HOME=folder)
        self.admin("profile", "alice")
        self.admin("profile", "bob")
        self.admin("user", "Alice Smith", self.ALICE)
        self.admin("user", "Bob Jones", self.BOB)
        self.admin("store", "alice", "Mailbox - Alice", "mailbox", "--owner", self.ALICE,
                   "--default")
        self.admin("store", "alice", "Public Folders", "public", "--owner", self.ALICE)
        self.admin("folder", "alice", "Public Folders", "IPM_SUBTREE", self.PROJECTS)
        self.admin("store", "bob", "Mailbox - Bob", "mailbox", "--owner", self.BOB, "--default")
        for name in more:
            address = "%s@%s" % (name, DOMAIN)
            self.admin("profile", name)
            self.admin("user", name.capitalize() + " Test", address)
            self.admin("store", name, self.mailbox(name), "mailbox", "--owner", address,
                       "--default")

    @staticmethod
    def mailbox(name):
        """The display name of a user's mailbox store."""
        return "Mailbox - " + name.capitalize()

    def admin(self, *args):
        p = subprocess.run([self.program] + list(args), env=self.env, capture_output=True)
        if p.returncode != 0:
            raise RuntimeError("mapix-admin %r: %s" % (args, p.stderr.decode()))
        return p.stdout.decode("utf-8", "replace")

    def put(self, profile, store, folder, data, name):
        """Saves the message data (.eml bytes) into a folder of a store."""
        path = os.path.join(self.home, name)
        with open(path, "wb") as f:
            f.write(data)
        self.admin("message", profile, store, folder, path)

    def messages(self, profile, folder_path):
        """The messages of a store folder, in store order, as (subject, recipient lines of the
        dump: 'recipient <type> "<name>" "<smtp address>" "<address>"')."""
        out, inside = [], False
        for line in self.admin("dump", profile).splitlines():
            if line.startswith("folder "):
                inside = line[len("folder "):] == folder_path
            elif not inside:
                continue
            elif line == "  message":
                out.append(["", []])
            elif out and line.startswith("    0037001E = "):
                out[-1][0] = line.split(" = ", 1)[1].strip('"')
            elif out and line.startswith("    recipient "):
                out[-1][1].append(line.strip())
        return [tuple(m) for m in out]

    def subjects(self, profile, folder_path):
        """Subjects of the messages of a store folder, in store order; folder_path as the
        dump names it ("Mailbox - Alice/Top of Information Store/Inbox")."""
        out, inside = [], False
        for line in self.admin("dump", profile).splitlines():
            if line.startswith("folder "):
                inside = line[len("folder "):] == folder_path
            elif inside and line.strip().startswith("0037001E = "):
                out.append(line.split(" = ", 1)[1].strip('"'))
        return out


# --- the gateway -----------------------------------------------------------------------------

def stored_password(password):
    scrambled = bytes(b ^ m for b, m in zip(password.encode(), MASK))
    return "hex:" + scrambled.hex().upper()


def shipped_debug_level():
    """[Log] dbglvl of the sample configuration config/tmrdrq.cfg: what a new install runs
    at."""
    with open(os.path.join(SOURCE, "config", "tmrdrq.cfg"), encoding="cp1251") as f:
        for line in f:
            if line.startswith("dbglvl="):
                return int(line.split("=", 1)[1])
    return 0


class Gateway:
    """One gateway program for one user: its configuration folder, store, certificate store
    and local IMAP and SMTP ports. The tests trace everything (debug_level); the demo runs at
    the shipped level."""

    def __init__(self, program, folder, pki, user, conntype, dovecot, delivery,
                 output_flags=9, input_flags=0, notify_flags=0, extra_main="",
                 size_limit_mb=20, imap_port=None, smtp_port=None, debug_level=65535,
                 mapix_home=None, usetlsin=0, trusted=None):
        """conntype "EX": the user's mail service is the MAPI profile named after the user
        under mapix_home (made with mapix-admin); dovecot and delivery are not used.
        usetlsin: the incoming connection mode; trusted: a file of the certificates the
        gateway trusts instead of the system's."""
        self.program, self.dir, self.user = program, folder, user
        self.trusted = trusted
        self.mapix_home = mapix_home
        self.profile = user if conntype == "EX" else "demo"
        self.email = "%s@%s" % (user, DOMAIN)
        self.imap_port, self.smtp_port = imap_port or free_port(), smtp_port or free_port()
        self.proc = None
        os.makedirs(folder, exist_ok=True)
        self.conf = os.path.join(folder, "conf")
        os.makedirs(self.conf, exist_ok=True)
        self.store = certstore(pki, os.path.join(folder, "certstore"), user)
        _, _, serial, issuer = cert_facts(pki, user)
        server_port = 0 if conntype == "EX" else dovecot.imap if conntype == "IMAP" else dovecot.pop3
        with open(os.path.join(self.conf, "tmrdrq.cfg"), "w") as f:
            f.write("[Log]\nFileName={d}/log/\ndbglvl={g}\nUpdatePeriod=4\n"
                    "MaxFileSize=1000000\nHeadersNum=1\nHeader1=Date,Time,Computer,Module,Type,"
                    "Code,Message\nRepeatCount=10\nRepeatDelay=100\nIsGMT=0\nDelimiter=,\n"
                    "DeleteFilePeriod=30\n"
                    "[Init]\nprofile={pr}\nprofile_type={pt}\nroot_dir={d}/root\n"
                    "imap_port={i}\nsmtp_port={s}\ntimeout=15\npassword_mask={m}\nmsg_size_limit={z}\n"
                    "[TmrSmime]\nPath={d}\nCertificateFlags=1\nOutputMessageFlags={o}\n"
                    "InputMessageFlags={n}\nNotifyFlags={y}\nInSaveType=0\n"
                    "[{e}]\nenabled=1\nCertSerialNumber|B={sn}\nCertIssuer|B={iss}\n{x}"
                    .format(d=folder, i=self.imap_port, s=self.smtp_port, m=MASK.hex().upper(),
                            o=output_flags, n=input_flags, y=notify_flags, e=self.email,
                            sn=serial.hex().upper(), iss=issuer.hex().upper(), x=extra_main,
                            z=size_limit_mb, g=debug_level, pr=self.profile,
                            pt="EX" if conntype == "EX" else "SMTP"))
        if conntype == "EX":
            # The accounts are the MAPI profile's users; the profile file stays empty.
            open(os.path.join(self.conf, self.profile + ".cfg"), "w").close()
            return
        with open(os.path.join(self.conf, "demo.cfg"), "w") as f:
            f.write("[Users]\nnum=1\n[user0]\nconntype={c}\nserver=127.0.0.1\nport={p}\n"
                    "outserver=127.0.0.1\noutport={op}\nemail={e}\nusername={e}\n"
                    "password={pw}\nusetlsin={t}\nusetlsout=0\nauth=0\n"
                    .format(c=conntype, p=server_port, op=delivery.port, e=self.email,
                            pw=stored_password(PASSWORD), t=usetlsin))

    def env(self):
        env = dict(os.environ, TMRDRQ_CONF=self.conf, ZOLTAVEN_CERTSTORE=self.store,
                   HOME=self.dir, XDG_DATA_HOME=os.path.join(self.dir, "data"),
                   LANG="C.UTF-8", LC_ALL="C.UTF-8", DISPLAY="", WAYLAND_DISPLAY="")
        if self.mapix_home:
            env["MAPIX_HOME"] = self.mapix_home
        if self.trusted:
            env["SSL_CERT_FILE"] = self.trusted
        return env

    def start(self, wait=True):
        self.out = open(os.path.join(self.dir, "console.txt"), "wb")
        self.proc = subprocess.Popen([self.program], env=self.env(), stdin=subprocess.DEVNULL,
                                     stdout=self.out, stderr=subprocess.STDOUT)
        if wait:
            wait_port(self.imap_port, 60, self.proc)
            wait_port(self.smtp_port, 10, self.proc)
        return self

    def stop(self):
        if self.proc and self.proc.poll() is None:
            self.proc.send_signal(signal.SIGTERM)
            try:
                self.proc.wait(30)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()
        if self.proc:
            self.out.close()

    def console(self):
        with open(os.path.join(self.dir, "console.txt"), "rb") as f:
            return f.read().decode("utf-8", "replace")

    def users_folder(self):
        return os.path.join(self.dir, "root", self.profile, "users")

    def out_folder(self):
        return os.path.join(self.dir, "root", self.profile, "out")


def protected_part(data):
    """The package of a protected message: its application/pkcs7-mime part (DER), or the
    content of its "smime.p7m" attachment (an S/MIME entity with its own header)."""
    msg = email.message_from_bytes(data, policy=email.policy.compat32)
    for part in msg.walk():
        if part.get_content_type() in ("application/pkcs7-mime", "application/x-pkcs7-mime"):
            return part.get_payload(decode=True)
        name = part.get_filename() or ""
        if name.lower().endswith(".p7m"):
            return part.get_payload(decode=True)
    return None


def decoded_texts(data):
    """Every decoded leaf of a MIME text, joined: what a reader would see of it."""
    msg = email.message_from_bytes(data, policy=email.policy.compat32)
    out = b""
    for part in msg.walk():
        if part.is_multipart():
            continue
        payload = part.get_payload(decode=True)
        if payload:
            out += payload + b"\n"
    return out


def cms_decrypt(pki, user, package):
    """openssl cms -decrypt of a package (DER or S/MIME) with the user's key:
    (returncode, output)."""
    env = dict(os.environ, OPENSSL_CONF=os.path.join(pki, "gost.cnf"))
    inform = "DER" if package[:1] == b"\x30" else "SMIME"
    p = subprocess.run(["openssl", "cms", "-decrypt", "-inform", inform,
                        "-recip", os.path.join(pki, "pki", user + ".pem"),
                        "-inkey", os.path.join(pki, "pki", user + ".key")],
                       input=package, capture_output=True, env=env)
    return p.returncode, p.stdout
