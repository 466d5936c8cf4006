#!/usr/bin/python3
"""The demo: two users (alice and bob) with GOST keys, a loopback Dovecot holding both
mailboxes, an SMTP service that delivers into them, and one gateway per user. A mail client
pointed at a gateway sends and reads mail as usual; what travels between the gateways and the
mail service is signed and encrypted.

Usage: demo.py PATH_TO_TMRDRQ FOLDER [--selftest] [--ex]
With --selftest one message goes from alice to bob and is read back in clear; then everything
stops (exit 0 when bob read it). With --ex the users' mail service is a MAPI profile each
(profile type "EX"; made with mapix-admin, found beside the gateway's build folder) instead
of Dovecot and the SMTP service: the message goes through alice's store into bob's.
"""
import os
import shutil
import signal
import smtplib
import sys
import time

SOURCE = os.path.abspath(os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
sys.path.insert(0, os.path.join(SOURCE, "tests", "e2e", "gateway"))
import gwfixture as fx  # noqa: E402

PORTS = {"dovecot_imap": 12143, "dovecot_pop3": 12110, "smtp": 12025,
         "alice_imap": 10143, "alice_smtp": 10025, "bob_imap": 11143, "bob_smtp": 11025}


def port(name):
    """The demo's fixed port, or a free one when it is taken."""
    wanted = PORTS[name]
    try:
        fx.wait_port(wanted, limit=0.2)
    except RuntimeError:
        return wanted  # nothing answers there: free
    return fx.free_port()


def decoded(data):
    """The decoded leaves of a MIME text, joined."""
    import email
    import email.policy
    out = b""
    for part in email.message_from_bytes(data, policy=email.policy.compat32).walk():
        if not part.is_multipart():
            out += (part.get_payload(decode=True) or b"") + b"\n"
    return out


def selftest(alice, bob):
    subject = "Demo self-test %d" % time.time()
    text = "Meet at noon. (self-test)"
    import email.utils
    message = ("From: Alice <alice@test.local>\r\nTo: Bob <bob@test.local>\r\nSubject: %s\r\n"
               "Date: %s\r\n\r\n%s\r\n" % (subject, email.utils.formatdate(), text))
    with smtplib.SMTP("127.0.0.1", alice.smtp_port, timeout=30) as s:
        s.sendmail(alice.email, [bob.email], message)
    import imaplib
    end = time.time() + 180
    client = imaplib.IMAP4("127.0.0.1", bob.imap_port)
    client.login(bob.email, "demo")
    while time.time() < end:
        client.select("INBOX")
        typ, data = client.search(None, "SUBJECT", '"%s"' % subject)
        if data[0].split():
            typ, fetched = client.fetch(data[0].split()[-1], "(BODY.PEEK[])")
            body = fetched[0][1]
            client.logout()
            clear = text.encode() in body + decoded(body)
            print("bob's mail client reads the message %s" % ("in clear" if clear else
                                                               "still protected"))
            return clear
        client.close()
        time.sleep(2)
    client.logout()
    print("the message did not reach bob's mail client")
    return False


def serve(alice, bob, gateways, test_only):
    """The self-test, or waiting until a signal or a gateway ends."""
    if test_only:
        return 0 if selftest(alice, bob) else 1
    stop = []
    signal.signal(signal.SIGINT, lambda *a: stop.append(1))
    signal.signal(signal.SIGTERM, lambda *a: stop.append(1))
    while not stop and all(gw.proc.poll() is None for gw in gateways):
        time.sleep(0.5)
    return 0


def main():
    if len(sys.argv) < 3:
        sys.exit(__doc__)
    program, folder = os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2])
    test_only = "--selftest" in sys.argv[3:]
    if "--ex" in sys.argv[3:]:
        return main_ex(program, folder, test_only)
    if os.geteuid() != 0:
        sys.exit("The demo runs Dovecot with mailboxes of their own user: run it as root.")
    if os.path.exists(folder):
        shutil.rmtree(folder)
    os.makedirs(folder)
    os.chmod(folder, 0o755)
    print("Making the demo PKI (GOST keys for alice and bob) ...", flush=True)
    pki = fx.make_pki(os.path.join(folder, "pki"))
    dovecot = fx.Dovecot(os.path.join(folder, "dovecot"), ["alice", "bob"],
                         imap=port("dovecot_imap"), pop3=port("dovecot_pop3")).start()
    smtp = fx.Delivery(folder, dovecot, port=port("smtp")).start()
    gateways = []
    try:
        # At the shipped debug level: full protocol traces grow the debug log by hundreds of
        # megabytes under a client's load.
        level = fx.shipped_debug_level()
        alice = fx.Gateway(program, os.path.join(folder, "alice"), pki, "alice", "IMAP",
                           dovecot, smtp, imap_port=port("alice_imap"),
                           smtp_port=port("alice_smtp"), debug_level=level)
        bob = fx.Gateway(program, os.path.join(folder, "bob"), pki, "bob", "POP3", dovecot,
                         smtp, imap_port=port("bob_imap"), smtp_port=port("bob_smtp"),
                         debug_level=level)
        for gw in (alice, bob):
            gateways.append(gw.start())
        print(BANNER.format(a=alice, b=bob, d=dovecot, s=smtp, folder=folder), flush=True)
        return serve(alice, bob, gateways, test_only)
    finally:
        print("Stopping ...", flush=True)
        for gw in gateways:
            gw.stop()
        smtp.stop()
        dovecot.stop()


def main_ex(program, folder, test_only):
    """Both users on MAPI profiles under one MAPIX_HOME."""
    admin = os.path.join(os.path.dirname(os.path.dirname(program)), "tools", "mapix-admin",
                         "mapix-admin")
    if os.path.exists(folder):
        shutil.rmtree(folder)
    os.makedirs(folder)
    print("Making the demo PKI (GOST keys for alice and bob) ...", flush=True)
    pki = fx.make_pki(os.path.join(folder, "pki"))
    home = fx.MapixHome(admin, os.path.join(folder, "mapix"))
    gateways = []
    try:
        level = fx.shipped_debug_level()
        alice = fx.Gateway(program, os.path.join(folder, "alice"), pki, "alice", "EX", None, None,
                           imap_port=port("alice_imap"), smtp_port=port("alice_smtp"),
                           debug_level=level, mapix_home=home.home)
        bob = fx.Gateway(program, os.path.join(folder, "bob"), pki, "bob", "EX", None, None,
                         imap_port=port("bob_imap"), smtp_port=port("bob_smtp"),
                         debug_level=level, mapix_home=home.home)
        for gw in (alice, bob):
            gateways.append(gw.start())
        print(BANNER_EX.format(a=alice, b=bob, m=home.home, folder=folder), flush=True)
        return serve(alice, bob, gateways, test_only)
    finally:
        print("Stopping ...", flush=True)
        for gw in gateways:
            gw.stop()


BANNER_EX = """
The demo is running on MAPI profiles (profile type "EX"). Point a mail client at a gateway
(no TLS; user name = the address, any password: the first login sets it):

  alice@test.local   IMAP 127.0.0.1:{a.imap_port}   SMTP 127.0.0.1:{a.smtp_port}   (profile "alice", with public folders)
  bob@test.local     IMAP 127.0.0.1:{b.imap_port}   SMTP 127.0.0.1:{b.smtp_port}   (profile "bob")

A message from alice to bob is written signed and encrypted into alice's Sent Items and
submitted there; the store delivers it into bob's store, and bob's client shows it in clear.
The stores: MAPIX_HOME={m} (mapix-admin dump alice | bob shows them).
Logs of the gateways: {folder}/alice/log/, {folder}/bob/log/.  Ctrl+C stops everything.
"""

BANNER = """
The demo is running. Point a mail client at a gateway (no TLS; user name = the address, any
password: the first login sets it):

  alice@test.local   IMAP 127.0.0.1:{a.imap_port}   SMTP 127.0.0.1:{a.smtp_port}   (account on the server: IMAP)
  bob@test.local     IMAP 127.0.0.1:{b.imap_port}   SMTP 127.0.0.1:{b.smtp_port}   (account on the server: POP3)

Send a message from alice to bob: the mail service receives it signed and encrypted with GOST
keys (copies in {s.dir}/), bob's gateway fetches it and bob's client shows it in clear.
The mail service itself: Dovecot IMAP 127.0.0.1:{d.imap}, POP3 127.0.0.1:{d.pop3}, SMTP 127.0.0.1:{s.port}.
Logs of the gateways: {folder}/alice/log/, {folder}/bob/log/.  Ctrl+C stops everything.
"""

if __name__ == "__main__":
    sys.exit(main())
