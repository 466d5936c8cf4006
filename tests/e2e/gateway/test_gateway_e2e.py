#!/usr/bin/python3
"""Two gateway programs end to end, with real peers on loopback: Dovecot holding the mailboxes
of alice and bob, an SMTP service that delivers into them, GOST keys made by openssl.

Alice's mail client (smtplib) sends through gateway A; the SMTP service receives a protected
message that `openssl cms` opens with bob's key; once delivered into bob's mailbox, gateway B
synchronises it and bob's mail client (imaplib) fetches it in clear. Bob's account is IMAP in
one run and POP3 in the other.

Usage: test_gateway_e2e.py PATH_TO_TMRDRQ [unittest arguments]
"""
import asyncio
import email
import email.policy
import email.utils
import glob
import imaplib
import os
import re
import shutil
import smtplib
import socket
import subprocess
import sys
import tempfile
import threading
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import gwfixture as fx  # noqa: E402

PROGRAM = sys.argv.pop(1) if len(sys.argv) > 1 else None
LOCAL_PASSWORD = "local secret"


def addr(user):
    return "%s@%s" % (user, fx.DOMAIN)


def plain_message(subject, text, to="Bob <bob@test.local>"):
    """A plain message from alice; to=None gives one without any recipient (a note)."""
    return ("From: Alice <alice@test.local>\r\n%sSubject: %s\r\n"
            "Date: %s\r\nMessage-ID: <%s@test.local>\r\n"
            "MIME-Version: 1.0\r\nContent-Type: text/plain; charset=us-ascii\r\n\r\n%s\r\n"
            % ("To: %s\r\n" % to if to else "", subject, email.utils.formatdate(),
               subject.replace(" ", "."), text))


decoded_texts = fx.decoded_texts


def imap_find(port, user, subject, limit=120.0, folder="INBOX"):
    """Logs in to a gateway's local IMAP server and waits until a message with the subject
    is listed (each SELECT queues the folder for synchronisation); its full text."""
    end = time.time() + limit
    client = imaplib.IMAP4("127.0.0.1", port)
    client.login(user, LOCAL_PASSWORD)
    try:
        while time.time() < end:
            typ, _ = client.select(folder)
            if typ == "OK":
                typ, data = client.search(None, "SUBJECT", '"%s"' % subject)
                if typ == "OK" and data[0].split():
                    num = data[0].split()[-1]
                    typ, fetched = client.fetch(num, "(BODY.PEEK[])")
                    # The synchroniser may replace the message meanwhile (its answer is then
                    # empty): the next round finds its new copy.
                    if typ == "OK" and isinstance(fetched[0], tuple):
                        return fetched[0][1]
                client.close()
            time.sleep(2)
        raise AssertionError("no message %r in %s of %s" % (subject, folder, user))
    finally:
        try:
            client.logout()
        except Exception:
            pass


def mark_seen(port, user, criteria, limit=120.0, folder="INBOX"):
    """Waits until messages matching the search criteria are listed in a gateway's folder
    and sets \\Seen on them (the client has read them); the count marked."""
    end = time.time() + limit
    client = imaplib.IMAP4("127.0.0.1", port)
    client.login(user, LOCAL_PASSWORD)
    try:
        while time.time() < end:
            if client.select(folder)[0] == "OK":
                typ, data = client.search(None, *criteria)
                nums = data[0].split() if typ == "OK" else []
                if nums:
                    client.store(b",".join(nums).decode(), "+FLAGS", "(\\Seen)")
                    return len(nums)
                client.close()
            time.sleep(2)
        raise AssertionError("nothing matching %r in %s of %s" % (criteria, folder, user))
    finally:
        try:
            client.logout()
        except Exception:
            pass


def sent_subjects(port, user, prefix, count, limit=180.0):
    """Subjects starting with prefix in a gateway's Sent folder, each as often as it is
    listed: once at least count of them are listed and a second look 3 s later agrees (a
    later pass must not add anything), or when the limit passes."""
    end = time.time() + limit
    client = imaplib.IMAP4("127.0.0.1", port)
    client.login(user, LOCAL_PASSWORD)
    found, seen_once = [], None
    try:
        while time.time() < end:
            found = []
            typ, data = client.select("Sent")
            if typ == "OK":
                # "1:*" names no message of an empty mailbox (BAD).
                if int(data[0]):
                    typ, data = client.fetch("1:*", "(BODY.PEEK[HEADER.FIELDS (SUBJECT)])")
                else:
                    typ, data = "OK", []
                for item in data if typ == "OK" else []:
                    if isinstance(item, tuple):
                        subject = email.message_from_bytes(item[1])["Subject"] or ""
                        if subject.startswith(prefix):
                            found.append(subject)
                client.close()
            if len(found) >= count and sorted(found) == seen_once:
                return found
            seen_once = sorted(found) if len(found) >= count else None
            time.sleep(3)
        return found
    finally:
        try:
            client.logout()
        except Exception:
            pass


SPARE = re.compile(r"~spare-[0-9a-f]+-[0-9a-f]+$")


def console_within(gw, text, limit):
    """The gateway's console once it shows text, or as it is after limit seconds."""
    end = time.time() + limit
    while text not in gw.console() and time.time() < end:
        time.sleep(0.2)
    return gw.console()


def queue_names(folder, killed=False):
    """The names in a folder that are not the program's spare files, after checking that
    every spare is empty (a spare never holds what a file had). Right after a kill a spare
    may still hold the text of the file it was made from (its cut runs after the rename, on
    the release thread); the next start empties it before anything takes it."""
    names = []
    for name in os.listdir(folder):
        if SPARE.match(name):
            size = os.path.getsize(os.path.join(folder, name))
            assert killed or size == 0, "spare %s holds %d bytes" % (name, size)
        else:
            names.append(name)
    return names


def spares_cut_within(folder, limit):
    """Waits up to limit seconds for every spare in folder to be empty: a file released at
    the end of a pass is cut into its spare on the release thread, just after."""
    end = time.time() + limit
    while time.time() < end:
        if all(os.path.getsize(os.path.join(folder, n)) == 0
               for n in os.listdir(folder) if SPARE.match(n)):
            return
        time.sleep(0.1)


def receipt_table(sent_folder):
    """[RecipTable] keys of the side files in a Sent folder that have one."""
    import configparser
    tables = []
    for name in sorted(os.listdir(sent_folder)):
        if not name.endswith(".hdr"):
            continue
        with open(os.path.join(sent_folder, name), "rb") as f:
            text = f.read().decode("cp1251")
        if "[RecipTable]" not in text:
            continue
        cp = configparser.ConfigParser(strict=False, interpolation=None)
        cp.read_string(text)
        tables.append({k.split("|")[0]: v for k, v in cp["RecipTable"].items()})
    return tables


class SlowDelivery(fx.Delivery):
    """Takes each message 50 ms after its data has come: a submit pass of many messages
    then lasts long enough for a kill to land while it sends."""

    async def handle_DATA(self, server, session, envelope):
        await asyncio.sleep(0.05)
        return await super().handle_DATA(server, session, envelope)


class TwoGateways(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.mkdtemp(prefix="zv_e2e_")
        os.chmod(cls.tmp, 0o755)  # Dovecot's mail processes run as another user
        cls.pki = fx.make_pki(os.path.join(cls.tmp, "pki"))
        cls.dovecot = fx.Dovecot(os.path.join(cls.tmp, "dovecot"), ["alice", "bob"]).start()
        cls.smtp = fx.Delivery(cls.tmp, cls.dovecot).start()

    @classmethod
    def tearDownClass(cls):
        cls.smtp.stop()
        cls.dovecot.stop()
        if os.environ.get("ZV_KEEP_E2E"):
            print("kept", cls.tmp, file=sys.stderr)
        else:
            shutil.rmtree(cls.tmp, ignore_errors=True)

    def gateway(self, name, user, conntype, dovecot=None, **kw):
        gw = fx.Gateway(PROGRAM, os.path.join(self.tmp, name), self.pki, user, conntype,
                        dovecot or self.dovecot, self.smtp, **kw)
        self.addCleanup(self.report_on_failure, gw)
        self.addCleanup(gw.stop)
        return gw

    def report_on_failure(self, gw):
        failed = any(err for _, err in getattr(self._outcome, "errors", []) if err)
        if failed or os.environ.get("ZV_E2E_VERBOSE"):
            print("\n--- console of %s ---\n%s" % (gw.dir, gw.console()[-4000:]), file=sys.stderr)

    def send_and_read(self, conntype_b):
        a = self.gateway("A-" + conntype_b, "alice", "IMAP").start()
        b = self.gateway("B-" + conntype_b, "bob", conntype_b).start()
        subject = "Plan %s %d" % (conntype_b, time.time())
        text = "The secret plan for %s." % conntype_b
        before = len(self.smtp.received)
        with smtplib.SMTP("127.0.0.1", a.smtp_port, timeout=30) as s:
            s.sendmail(a.email, [b.email], plain_message(subject, text))

        # What left gateway A is protected, for bob's key.
        mail_from, rcpts, path = self.smtp.wait(before + 1, 90)[before]
        self.assertEqual(mail_from, a.email)
        self.assertEqual(rcpts, [b.email])
        with open(path, "rb") as f:
            wire = f.read()
        self.assertNotIn(text.encode(), wire)
        self.assertNotIn(text.encode(), decoded_texts(wire))
        der = fx.protected_part(wire)
        self.assertIsNotNone(der, wire[:2000])
        rc, inner = fx.cms_decrypt(self.pki, "bob", der)
        self.assertEqual(rc, 0)
        self.assertIn(text.encode(), decoded_texts(inner) + inner)
        rc, _ = fx.cms_decrypt(self.pki, "carol", der)
        self.assertNotEqual(rc, 0)  # only the recipients' keys open it

        # Bob reads it in clear through gateway B.
        clear = imap_find(b.imap_port, b.email, subject)
        self.assertTrue(text.encode() in decoded_texts(clear) + clear,
                        "bob does not read it in clear: %r" % clear[:400])
        self.assertNotIn(b"application/pkcs7-mime", clear.lower())

        # Alice's sent copy is filed in her Sent folder, protected.
        sent = imap_find(a.imap_port, a.email, subject, 30, folder="Sent")
        self.assertIsNotNone(sent)
        return a, b

    def test_imap_accounts(self):
        self.send_and_read("IMAP")

    def test_pop3_account(self):
        self.send_and_read("POP3")

    def test_append_to_own_folder_is_stored_protected_and_read_in_clear(self):
        # A copy addressed to its owner, and a note without any recipient: the owner alone is
        # a sufficient recipient of the protected form.
        a = self.gateway("A-append", "alice", "IMAP").start()
        client = imaplib.IMAP4("127.0.0.1", a.imap_port)
        client.login(a.email, LOCAL_PASSWORD)
        try:
            for folder, to in (("Projects", "Alice <alice@test.local>"), ("Notes", None)):
                with self.subTest(to=to):
                    self.append_protected(a, client, folder, to)
        finally:
            client.logout()

    def append_protected(self, a, client, folder, to):
        subject = "Own %s %d" % (folder, time.time())
        text = "Appended words kept under protection in %s" % folder
        date = "14-Nov-2023 22:13:20 +0300"
        self.assertEqual(client.create(folder)[0], "OK")
        self.assertEqual(client.select(folder)[0], "OK")
        # Fields the neutral form has no place for, and a body in quoted-printable: the client
        # must read back exactly what it stored.
        message = plain_message(subject, text, to=to).replace(
            "MIME-Version: 1.0\r\n",
            "Sender: Desk <desk@test.local>\r\nReply-To: Team <team@test.local>\r\n"
            "Cc: Friends: carol@test.local;\r\nIn-Reply-To: <earlier@test.local>\r\n"
            "X-Project: gateway\r\nMIME-Version: 1.0\r\n").replace(
            "charset=us-ascii\r\n", "charset=us-ascii\r\nContent-Transfer-Encoding: quoted-printable\r\n")
        typ, _ = client.append(folder, "(\\Seen \\Flagged)", '"%s"' % date, message.encode())
        self.assertEqual(typ, "OK")
        # The selected mailbox shows it at once, with the flags and date it was given.
        self.assertEqual(client.untagged_responses.pop("EXISTS", [None])[-1], b"1")
        typ, data = client.fetch("1", "(UID FLAGS INTERNALDATE)")
        shown = data[0]
        self.assertRegex(shown, rb"FLAGS \(\\Recent \\Seen \\Flagged\)")
        self.assertIn(('INTERNALDATE "%s"' % date).encode(), shown)
        # The stored file becomes the protected package; the plain text leaves the disk.
        path = os.path.join(a.users_folder(), a.email, folder)
        deadline = time.time() + 60
        stored = b""
        while time.time() < deadline:
            names = [n for n in os.listdir(path) if n.endswith(".eml")]
            if names:
                with open(os.path.join(path, names[0]), "rb") as f:
                    stored = f.read()
                if text.encode() not in stored:
                    break
            time.sleep(0.5)
        self.assertNotIn(text.encode(), stored)
        self.assertIsNotNone(fx.protected_part(stored), stored[:800])
        # Replaced in place: the session hears of no change, uid and flags are the same.
        client.noop()
        self.assertNotIn("EXPUNGE", client.untagged_responses)
        self.assertNotIn("EXISTS", client.untagged_responses)
        self.assertEqual(client.fetch("1", "(UID FLAGS INTERNALDATE)")[1][0], shown)
        # The client reads and searches the cleartext.
        self.assertEqual(client.select(folder)[0], "OK")
        typ, data = client.search(None, "BODY", '"kept under protection"')
        self.assertEqual((typ, len(data[0].split())), ("OK", 1))
        typ, fetched = client.fetch(data[0].split()[0], "(RFC822.SIZE BODY.PEEK[])")
        self.assertEqual(typ, "OK")
        self.assertEqual(fetched[0][1], message.encode())
        self.assertIn(b"RFC822.SIZE %d " % len(message.encode()), fetched[0][0])
        # Searches of header fields the neutral form does not keep find it too.
        for key in (("HEADER", "X-Project", "gateway"), ("CC", "carol@test.local")):
            typ, data = client.search(None, *key)
            self.assertEqual((typ, len(data[0].split())), ("OK", 1), key)
        client.close()

    def test_message_appended_to_inbox_stays_as_it_was_once_on_the_service(self):
        # A client appends to a mailbox the gateway mirrors: once the message went up to the
        # mail service, a session that has the mailbox selected sees no change: no EXPUNGE,
        # the same uid, flags and date, and no second copy.
        a = self.gateway("A-upload", "alice", "IMAP").start()
        client = imaplib.IMAP4("127.0.0.1", a.imap_port)
        client.login(a.email, LOCAL_PASSWORD)
        other = imaplib.IMAP4("127.0.0.1", a.imap_port)  # its SELECTs queue synchronisations
        other.login(a.email, LOCAL_PASSWORD)
        try:
            subject = "Upload %d" % time.time()
            date = "14-Nov-2023 22:13:20 +0300"
            self.assertEqual(client.select("INBOX")[0], "OK")
            message = plain_message(subject, "Appended here, kept here.").encode()
            typ, _ = client.append("INBOX", "(\\Seen \\Flagged)", '"%s"' % date, message)
            self.assertEqual(typ, "OK")

            def shown():
                typ, data = client.uid("SEARCH", None, "SUBJECT", '"%s"' % subject)
                self.assertEqual(typ, "OK")
                uids = data[0].split()
                self.assertEqual(len(uids), 1, uids)
                typ, data = client.uid("FETCH", uids[0], "(FLAGS INTERNALDATE BODY.PEEK[])")
                self.assertEqual(typ, "OK")
                self.assertEqual(data[0][1], message)
                return uids[0], re.sub(rb"\\Recent ?", b"", data[0][0])

            before = shown()
            self.assertIn(b"FLAGS (\\Seen \\Flagged)", before[1])
            self.assertIn(('INTERNALDATE "%s"' % date).encode(), before[1])
            maildir = self.dovecot.maildir("alice")

            def on_service():
                for sub in ("cur", "new"):
                    for name in os.listdir(os.path.join(maildir, sub)):
                        with open(os.path.join(maildir, sub, name), "rb") as f:
                            if subject.encode() in f.read():
                                return True
                return False

            end, passes_after = time.time() + 90, 0
            while time.time() < end and passes_after < 3:
                self.assertEqual(other.select("INBOX")[0], "OK")
                other.close()
                time.sleep(2)
                passes_after += on_service()
                client.noop()
                self.assertNotIn("EXPUNGE", client.untagged_responses)
            self.assertTrue(on_service(), "the message never reached the mail service")
            self.assertEqual(shown(), before)
            # Expunged here, it goes from the service too (alice's INBOX is shared by the
            # later tests, which count what arrives there).
            self.assertEqual(client.uid("STORE", before[0], "+FLAGS.SILENT", "(\\Deleted)")[0], "OK")
            self.assertEqual(client.expunge()[0], "OK")
            end = time.time() + 60
            while time.time() < end and on_service():
                self.assertEqual(other.select("INBOX")[0], "OK")
                other.close()
                time.sleep(1)
            self.assertFalse(on_service(), "the expunged message stayed on the mail service")
        finally:
            client.logout()
            other.logout()

    def test_message_a_client_puts_into_sent_reaches_the_service_once(self):
        # A client keeps a copy of what it sent in Sent, where the gateway files its own: that
        # copy is not uploaded a second time. Another message the client puts there (moved
        # in from elsewhere) is the person's mail and reaches the service.
        a = self.gateway("A-sent", "alice", "IMAP").start()
        stamp = int(time.time())
        sent = plain_message("Sent and kept %d" % stamp, "Sent through the gateway.")
        other = plain_message("Moved to Sent %d" % stamp, "Kept in Sent by the person.",
                              to="Carol <carol@test.local>")
        before = len(self.smtp.received)
        with smtplib.SMTP("127.0.0.1", a.smtp_port, timeout=30) as s:
            s.sendmail(a.email, [addr("bob")], sent)
        client = imaplib.IMAP4("127.0.0.1", a.imap_port)
        client.login(a.email, LOCAL_PASSWORD)
        sent_dir = os.path.join(self.dovecot.maildir("alice"), ".Sent")

        def on_service(text):
            found = 0
            for sub in ("cur", "new"):
                folder = os.path.join(sent_dir, sub)
                for name in os.listdir(folder) if os.path.isdir(folder) else []:
                    with open(os.path.join(folder, name), "rb") as f:
                        found += text.encode() in f.read()
            return found

        try:
            for text in (sent, other):
                self.assertEqual(client.append("Sent", "(\\Seen)", None, text.encode())[0], "OK")
            self.smtp.wait(before + 1, 90)
            sent_id = "Sent.and.kept.%d@test.local" % stamp
            end = time.time() + 90
            while time.time() < end and not (on_service("Moved to Sent %d" % stamp)
                                              and on_service(sent_id)):
                self.assertEqual(client.select("Sent")[0], "OK")
                client.noop()
                time.sleep(2)
            for _ in range(2):  # later passes add nothing
                self.assertEqual(client.select("Sent")[0], "OK")
                client.noop()
                time.sleep(2)
            self.assertEqual(on_service("Moved to Sent %d" % stamp), 1,
                             "the message put into Sent never reached the service")
            self.assertEqual(on_service(sent_id), 1, "the sent message is not there once")
            self.assertEqual(client.select("Sent")[0], "OK")
            for subject in ("Moved to Sent %d" % stamp, "Sent and kept %d" % stamp):
                typ, data = client.search(None, "SUBJECT", '"%s"' % subject)
                self.assertEqual((typ, len(data[0].split())), ("OK", 1), subject)
        finally:
            client.logout()

    def test_renamed_synchronised_mailbox_keeps_its_messages_readable(self):
        # RENAME of INBOX or of a special folder moves its messages into the new mailbox while
        # the folder itself stays and goes on being synchronised: the synchroniser's passes
        # over it must not take the moved messages' text away from the new mailbox.
        a = self.gateway("A-rename", "alice", "IMAP").start()
        for folder, server_folder in (("INBOX", ""), ("Drafts", ".Drafts")):
            with self.subTest(folder=folder):
                stamp = "%s %d" % (folder, time.time())
                text = "Words that stay readable after the rename of %s" % folder
                self.put_on_service("alice", server_folder,
                                    plain_message("Kept " + stamp, text).encode())
                imap_find(a.imap_port, a.email, "Kept " + stamp, folder=folder)
                client = imaplib.IMAP4("127.0.0.1", a.imap_port)
                client.login(a.email, LOCAL_PASSWORD)
                try:
                    archive = "Old " + folder
                    self.assertEqual(client.rename(folder, '"%s"' % archive)[0], "OK")
                    # The service still holds the message, so a pass brings it back into the
                    # folder; a later message shows that a whole pass ended after that one.
                    imap_find(a.imap_port, a.email, "Kept " + stamp, folder=folder)
                    self.put_on_service("alice", server_folder,
                                        plain_message("Later " + stamp, "later").encode())
                    imap_find(a.imap_port, a.email, "Later " + stamp, folder=folder)
                    # Every message the folder held moved along (earlier tests of the class
                    # leave some there too), and every one is read whole.
                    typ, count = client.select('"%s"' % archive, readonly=True)
                    self.assertEqual(typ, "OK")
                    typ, data = client.fetch("1:*", "(BODY.PEEK[])")
                    self.assertEqual(typ, "OK", data)
                    texts = [item[1] for item in data if isinstance(item, tuple)]
                    self.assertEqual(len(texts), int(count[0]), data)
                    self.assertEqual(len([t for t in texts if text.encode() in t]), 1)
                finally:
                    client.logout()

    def put_on_service(self, user, server_folder, data):
        """Puts a message into a folder of the user's mailbox on the service ("" for INBOX,
        ".Name" for another folder) as a delivery agent would."""
        if not server_folder:
            self.dovecot.deliver(user, data)
            return
        base = os.path.join(self.dovecot.maildir(user), server_folder)
        name = "%d.M%d.%s" % (time.time(), time.time_ns() % 1000000, socket.gethostname())
        tmp = os.path.join(base, "tmp", name)
        with open(tmp, "wb") as f:
            f.write(data)
        os.chown(tmp, fx.MAIL_UID, fx.MAIL_UID)
        os.rename(tmp, os.path.join(base, "new", name))

    def test_bcc_recipient_gets_a_copy_of_its_own(self):
        a = self.gateway("A-bcc", "alice", "IMAP").start()
        subject = "Bcc plan %d" % time.time()
        text = "The plan for bob, with a quiet copy for one more."
        before = len(self.smtp.received)
        with smtplib.SMTP("127.0.0.1", a.smtp_port, timeout=30) as s:
            # carol is in the envelope only: a Bcc recipient.
            s.sendmail(a.email, [addr("bob"), addr("carol")],
                       plain_message(subject, text))
        got = self.smtp.wait(before + 2, 90)[before:before + 2]
        by_rcpts = {tuple(rcpts): path for _, rcpts, path in got}
        self.assertEqual(sorted(by_rcpts), [(addr("bob"),), (addr("carol"),)])

        def package(rcpt):
            with open(by_rcpts[(addr(rcpt),)], "rb") as f:
                wire = f.read()
            self.assertNotIn(text.encode(), wire)
            der = fx.protected_part(wire)
            self.assertIsNotNone(der, wire[:2000])
            return wire, der

        # The shared package: bob opens it; it names carol nowhere, and she cannot open it.
        wire, shared = package("bob")
        self.assertNotIn(b"carol", wire.lower())
        rc, inner = fx.cms_decrypt(self.pki, "bob", shared)
        self.assertEqual(rc, 0)
        self.assertIn(text.encode(), decoded_texts(inner) + inner)
        self.assertNotIn(b"carol", (decoded_texts(inner) + inner).lower())
        self.assertNotEqual(fx.cms_decrypt(self.pki, "carol", shared)[0], 0)
        # Carol's own copy: she opens it (the To line shows bob); bob cannot.
        _, own = package("carol")
        rc, inner = fx.cms_decrypt(self.pki, "carol", own)
        self.assertEqual(rc, 0)
        self.assertIn(text.encode(), decoded_texts(inner) + inner)
        self.assertIn(b"bob@test.local", decoded_texts(inner) + inner)
        self.assertNotEqual(fx.cms_decrypt(self.pki, "bob", own)[0], 0)
        # Alice's Sent folder keeps the shared package once; the copy leaves the queue.
        sent = os.path.join(a.users_folder(), a.email, "Sent")
        self.assertEqual(len([n for n in os.listdir(sent) if n.endswith(".eml")]), 1)
        self.assertEqual([n for n in os.listdir(a.out_folder()) if n.endswith(".hdr")], [])

    def test_message_to_bcc_recipients_alone_goes_in_their_copies(self):
        a = self.gateway("A-bcc-only", "alice", "IMAP").start()
        subject = "Bcc only %d" % time.time()
        text = "Nobody is named on this one."
        before = len(self.smtp.received)
        with smtplib.SMTP("127.0.0.1", a.smtp_port, timeout=30) as s:
            s.sendmail(a.email, [addr("carol")], plain_message(subject, text, to=None))
        got = self.smtp.wait(before + 1, 90)[before:]
        self.assertEqual([tuple(rcpts) for _, rcpts, _ in got], [(addr("carol"),)])
        with open(got[0][2], "rb") as f:
            rc, inner = fx.cms_decrypt(self.pki, "carol", fx.protected_part(f.read()))
        self.assertEqual(rc, 0)
        self.assertIn(text.encode(), decoded_texts(inner) + inner)
        # Alice's Sent folder keeps the message once (a package for her), not Drafts.
        sent = imap_find(a.imap_port, a.email, subject, 60, folder="Sent")
        self.assertIn(text.encode(), decoded_texts(sent) + sent)
        self.assertEqual([n for n in os.listdir(a.out_folder()) if n.endswith(".hdr")], [])
        time.sleep(5)
        self.assertEqual(len(self.smtp.received), before + 1)

    def test_bcc_recipient_without_certificate_is_refused(self):
        a = self.gateway("A-bcc-nocert", "alice", "IMAP").start()
        subject = "Bcc nobody %d" % time.time()
        before = len(self.smtp.received)
        with smtplib.SMTP("127.0.0.1", a.smtp_port, timeout=30) as s:
            s.sendmail(a.email, [addr("bob"), "nobody@test.local"],
                       plain_message(subject, "Not for anyone yet."))
        # Back in alice's Drafts, told why; nothing went out, not even to bob.
        draft = imap_find(a.imap_port, a.email, subject, 90, folder="Drafts")
        self.assertIn(b"Not for anyone yet.", decoded_texts(draft) + draft)
        self.assertEqual(len(self.smtp.received), before)
        # The person is told after the message is filed in Drafts: the console may lag.
        self.assertIn("nobody@test.local", console_within(a, "nobody@test.local", 30))

    def test_recipient_refused_for_now_gets_the_message_later(self):
        # The service refuses bob for now (4xx) and takes carol: carol gets the message at
        # once and alice's Sent keeps it once; bob gets the same package alone on a later
        # pass, once the service takes him, and reads it in clear.
        a = self.gateway("A-later", "alice", "IMAP").start()
        b = self.gateway("B-later", "bob", "IMAP").start()
        subject = "Later for bob %d" % time.time()
        text = "Bob was busy; this waited for him."
        before = len(self.smtp.received)
        self.smtp.rcpt_reply[addr("bob")] = "450 4.2.1 mailbox busy, try again later"
        try:
            with smtplib.SMTP("127.0.0.1", a.smtp_port, timeout=30) as s:
                s.sendmail(a.email, [addr("bob"), addr("carol")],
                           plain_message(subject, text, to="Bob <bob@test.local>, "
                                                           "Carol <carol@test.local>"))
            got = self.smtp.wait(before + 1, 90)[before:]
            self.assertEqual([r for _, r, _ in got], [[addr("carol")]])
            self.assertEqual(sent_subjects(a.imap_port, a.email, subject, 1), [subject])
        finally:
            del self.smtp.rcpt_reply[addr("bob")]
        got = self.smtp.wait(before + 2, 90)[before:]
        self.assertEqual([r for _, r, _ in got], [[addr("carol")], [addr("bob")]])
        with open(got[0][2], "rb") as f:
            first = f.read()
        with open(got[1][2], "rb") as f:
            self.assertEqual(fx.protected_part(f.read()), fx.protected_part(first))
        clear = imap_find(b.imap_port, b.email, subject)
        self.assertIn(text.encode(), decoded_texts(clear) + clear)
        self.assertEqual(sent_subjects(a.imap_port, a.email, subject, 1), [subject])
        self.assertEqual([n for n in os.listdir(a.out_folder()) if n.endswith(".hdr")], [])

    def test_sender_written_without_angle_brackets_goes_out(self):
        """Some clients write MAIL FROM without angle brackets; the server takes the address
        after the colon, so the message must leave like any other, not stay queued."""
        a = self.gateway("A-nobrackets", "alice", "IMAP").start()
        stamp = int(time.time())
        forms = ["FROM:alice@test.local", "FROM: alice@test.local", "from:ALICE@test.local"]
        before = len(self.smtp.received)
        for n, form in enumerate(forms):
            c = socket.create_connection(("127.0.0.1", a.smtp_port), timeout=30)
            replies = c.makefile("rb")
            replies.readline()  # greeting
            body = plain_message("Bare sender %d %d" % (stamp, n), "Sent as %s." % form)
            # MAIL, RCPT, DATA and the text in one write, as a pipelining client does
            c.sendall(("MAIL %s\r\nRCPT TO:<bob@test.local>\r\nDATA\r\n%s.\r\nQUIT\r\n"
                       % (form, body)).encode())
            got = [replies.readline().strip() for _ in range(5)]
            c.close()
            self.assertEqual(got, [b"250 ok", b"250 ok", b"354 Send data. End with CRLF.CRLF",
                                   b"250 OK", b"221 Closing connection"], form)
        got = self.smtp.wait(before + len(forms), 90)[before:]
        self.assertEqual(sorted(f.lower() for f, _, _ in got), [a.email] * len(forms))
        for _, rcpts, path in got:
            self.assertEqual(rcpts, [addr("bob")])
            with open(path, "rb") as f:
                rc, inner = fx.cms_decrypt(self.pki, "bob", fx.protected_part(f.read()))
            self.assertEqual(rc, 0)
        # Each is filed once in Sent; nothing is left in the queue.
        self.assertEqual(sorted(sent_subjects(a.imap_port, a.email, "Bare sender %d" % stamp,
                                              len(forms))),
                         ["Bare sender %d %d" % (stamp, n) for n in range(len(forms))])
        spares_cut_within(a.out_folder(), 10)
        self.assertEqual(queue_names(a.out_folder()), [])

    def test_sender_put_over_a_signed_message_is_not_shown(self):
        # alice signs a note to carol (no mailbox here: nothing is left unread in another
        # test's way); a copy reaches bob with another sender in its outer header, which no
        # signature covers. Bob's client is shown the signer.
        a = self.gateway("A-forged", "alice", "IMAP", output_flags=8).start()
        b = self.gateway("B-forged", "bob", "IMAP").start()
        subject = "Signed note %d" % time.time()
        before = len(self.smtp.received)
        with smtplib.SMTP("127.0.0.1", a.smtp_port, timeout=30) as s:
            s.sendmail(a.email, ["carol@test.local"],
                       plain_message(subject, "Signed by alice.", to="Carol <carol@test.local>"))
        _, _, path = self.smtp.wait(before + 1, 90)[before]
        with open(path, "rb") as f:
            wire = f.read()
        forged = re.sub(rb"(?m)^From: [^\r\n]*", b"From: Carol <carol@test.local>", wire,
                        count=1)
        self.assertNotEqual(forged, wire)
        self.dovecot.deliver("bob", forged)
        clear = imap_find(b.imap_port, b.email, subject)
        self.assertIn(b"Signed by alice.", decoded_texts(clear) + clear)
        shown = email.message_from_bytes(clear, policy=email.policy.compat32)
        self.assertEqual(email.utils.parseaddr(shown["From"])[1], a.email, clear[:400])

    def test_receipt_travels_back(self):
        a = self.gateway("A-receipt", "alice", "IMAP", notify_flags=1).start()
        b = self.gateway("B-receipt", "bob", "IMAP").start()
        subject = "Receipt please %d" % time.time()
        with smtplib.SMTP("127.0.0.1", a.smtp_port, timeout=30) as s:
            s.sendmail(a.email, [b.email], plain_message(subject, "Confirm this."))
        # Bob's client reads it: the first opening queues a signed receipt for alice.
        self.assertEqual(mark_seen(b.imap_port, b.email, ["SUBJECT", '"%s"' % subject]), 1)
        # It reaches alice's mailbox; her client reads it; her sent copy learns of it.
        mark_seen(a.imap_port, a.email, ["UNSEEN"], limit=180)
        sent = os.path.join(a.users_folder(), a.email, "Sent")
        end = time.time() + 60
        while time.time() < end and not receipt_table(sent):
            time.sleep(1)
        tables = receipt_table(sent)
        self.assertEqual(len(tables), 1, os.listdir(sent))
        self.assertEqual(tables[0].get("total"), "1")
        self.assertEqual(tables[0].get("result0"), "2")  # bob's signature checked

    def test_pop3_oversized_message_skipped_later_ones_arrive(self):
        big = ("From: x@test.local\r\nTo: bob@test.local\r\nSubject: too big\r\n\r\n" +
               ("x" * 999 + "\r\n") * 1200).encode()
        self.dovecot.deliver("bob", big)
        b = self.gateway("B-big", "bob", "POP3", size_limit_mb=1).start()
        subject = "after the big one %d" % time.time()
        self.dovecot.deliver("bob", plain_message(subject, "small", to="bob@test.local").encode())
        clear = imap_find(b.imap_port, b.email, subject)
        self.assertIn(b"small", clear)
        client = imaplib.IMAP4("127.0.0.1", b.imap_port)
        client.login(b.email, LOCAL_PASSWORD)
        client.select("INBOX")
        typ, data = client.search(None, "SUBJECT", '"too big"')
        client.logout()
        self.assertEqual(data[0].split(), [])

    def test_start_while_server_unreachable_then_sync(self):
        stopped = fx.Dovecot(os.path.join(self.tmp, "dovecot-late"), ["bob"])
        b = fx.Gateway(PROGRAM, os.path.join(self.tmp, "B-late"), self.pki, "bob", "IMAP",
                       stopped, self.smtp)
        self.addCleanup(self.report_on_failure, b)
        self.addCleanup(b.stop)
        b.start()  # Dovecot is not running yet: the start goes on
        self.assertIsNone(b.proc.poll())
        stopped.start()
        self.addCleanup(stopped.stop)
        subject = "after the outage %d" % time.time()
        stopped.deliver("bob", plain_message(subject, "back again", to="bob@test.local").encode())
        clear = imap_find(b.imap_port, b.email, subject, 150)
        self.assertIn(b"back again", clear)

    def test_service_certificate_refused_ends_the_start_and_says_why(self):
        # Dovecot offers STARTTLS and STLS with a self-signed certificate. Trusted, the
        # gateway starts and reads mail through the channel; not trusted, the start ends
        # before any login and the person and the event log are told why.
        folder = os.path.join(self.tmp, "dovecot-selfsigned")
        os.makedirs(folder)
        cert, key = os.path.join(folder, "cert.pem"), os.path.join(folder, "key.pem")
        subprocess.run(["openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt",
                        "ec_paramgen_curve:P-256", "-nodes", "-keyout", key, "-out", cert,
                        "-days", "30", "-subj", "/CN=127.0.0.1", "-addext",
                        "subjectAltName=IP:127.0.0.1"], check=True, capture_output=True)
        os.chmod(key, 0o644)  # read by Dovecot's own user
        server = fx.Dovecot(folder, ["bob"], tls=(cert, key)).start()
        self.addCleanup(server.stop)
        server_log = os.path.join(folder, "dovecot.log")
        for conntype in ("IMAP", "POP3"):
            with self.subTest(conntype, trusted=True):
                b = self.gateway("B-tls-" + conntype, "bob", conntype, dovecot=server,
                                 usetlsin=1, trusted=cert).start()
                subject = "through the channel %s %d" % (conntype, time.time())
                server.deliver("bob", plain_message(subject, "over TLS").encode())
                self.assertIn(b"over TLS", imap_find(b.imap_port, b.email, subject, 90))
                b.stop()
            with self.subTest(conntype, trusted=False):
                b = self.gateway("B-untrusted-" + conntype, "bob", conntype, dovecot=server,
                                 usetlsin=1)
                logged = os.path.getsize(server_log)
                b.start(wait=False)
                self.assertNotEqual(b.proc.wait(60), 0)
                with open(server_log, "rb") as f:
                    f.seek(logged)
                    self.assertNotIn(b"Login:", f.read())
                self.assertIn("Ошибка инициализации", b.console())
                events = b"".join(open(p, "rb").read()
                                  for p in glob.glob(os.path.join(b.dir, "log", "*.csv")))
                self.assertIn(b"Server certificate of 127.0.0.1: self-signed certificate",
                              events)
                self.assertIn(b"VerifyServerCertificate", events)
        with open(server_log, "rb") as f:
            logins = re.findall(rb"Login: user=<bob@test.local>.*", f.read())
        self.assertTrue(logins and all(b", TLS," in line for line in logins), logins)

    def test_pop3_killed_mid_pass_nothing_lost_nothing_twice(self):
        server = fx.Dovecot(os.path.join(self.tmp, "dovecot-kill"), ["bob"])
        server.start()
        self.addCleanup(server.stop)
        count = 60
        for i in range(count):
            server.deliver("bob", plain_message("bulk %03d" % i, "line\r\n" * 4000,
                                                to="bob@test.local").encode())
        b = fx.Gateway(PROGRAM, os.path.join(self.tmp, "B-kill"), self.pki, "bob", "POP3",
                       server, self.smtp)
        self.addCleanup(self.report_on_failure, b)
        self.addCleanup(b.stop)
        inbox = os.path.join(b.users_folder(), b.email, "INBOX")
        b.start(wait=False)
        end = time.time() + 60
        while time.time() < end:
            if os.path.isdir(inbox) and len([n for n in os.listdir(inbox)
                                             if n.endswith(".eml")]) >= 5:
                break
            time.sleep(0.01)
        b.proc.kill()  # SIGKILL in the middle of the download
        b.proc.wait()
        b.out.close()
        stored_at_kill = len([n for n in os.listdir(inbox) if n.endswith(".eml.hdr")])
        self.assertLess(stored_at_kill, count, "the pass ended before the kill")
        b.start()
        end = time.time() + 180
        while time.time() < end:
            if len([n for n in os.listdir(inbox) if n.endswith(".eml.hdr")]) >= count:
                break
            time.sleep(1)
        time.sleep(3)  # a later pass must not add anything
        sides = sorted(n for n in os.listdir(inbox) if n.endswith(".eml.hdr"))
        ids = []
        for name in sides:
            with open(os.path.join(inbox, name), "rb") as f:
                text = f.read().decode("cp1251")
            ids.append([l.split("=", 1)[1] for l in text.splitlines()
                        if l.startswith("entryid")][0])
            self.assertTrue(os.path.exists(os.path.join(inbox, name[:-4])), name)
        self.assertEqual(len(ids), count)
        self.assertEqual(len(set(ids)), count, "a message was stored twice")
        self.assertEqual([n for n in os.listdir(inbox) if n.endswith(".prefetch")], [])
        emls = [n for n in os.listdir(inbox) if n.endswith(".eml")]
        self.assertEqual(len(emls), count)

    def test_submission_killed_mid_pass_nothing_lost_sent_or_filed_twice(self):
        # Each round hands three more messages to the local SMTP server, which starts a
        # submit pass over everything queued so far, and kills the program (SIGKILL) at a
        # delay that grows until passes end before it: the kills land in the queueing, in
        # the protection of a pass, in its sending and in its filing. A message the client
        # saw accepted is never lost; a kill can send again at most the one message whose
        # filing it interrupted; Sent holds each message once; nothing of an interrupted
        # protection is left behind.
        sink = SlowDelivery(os.path.join(self.tmp, "slow"), None).start()
        self.addCleanup(sink.stop)
        a = fx.Gateway(PROGRAM, os.path.join(self.tmp, "A-kill-submit"), self.pki, "alice",
                       "IMAP", self.dovecot, sink)
        self.addCleanup(self.report_on_failure, a)
        self.addCleanup(a.stop)
        stamp = "killsub %d" % time.time()
        subjects, accepted = [], []

        def hand_over(count):
            # The message in flight when the kill cuts the session may be queued or not;
            # it is not sent again, so that a second copy can only come from the program.
            try:
                with smtplib.SMTP("127.0.0.1", a.smtp_port, timeout=30) as s:
                    for _ in range(count):
                        subjects.append("%s %02d" % (stamp, len(subjects)))
                        s.sendmail(a.email, [addr("bob")],
                                   plain_message(subjects[-1], "kill test").encode())
                        accepted.append(subjects[-1])
            except (OSError, smtplib.SMTPException):
                pass

        out = a.out_folder()
        delay, kills, mid_pass, mid_send, ended, spares_at_kills = 0.05, 0, 0, 0, 0, 0
        while ended < 2 and kills < 16:
            a.start()
            killer = threading.Timer(delay, a.proc.kill)
            killer.start()
            arrived_before = len(sink.received)
            hand_over(3)
            killer.join()
            a.proc.wait()
            a.out.close()
            kills += 1
            spares_at_kills += len(os.listdir(out)) - len(queue_names(out, killed=True))
            if [n for n in os.listdir(out) if n.endswith(".hdr")]:
                mid_pass += 1
                mid_send += len(sink.received) > arrived_before
            else:
                ended += 1
            delay *= 1.3
        self.assertGreaterEqual(mid_pass, 4, "too few kills inside a pass")
        self.assertGreaterEqual(mid_send, 2, "too few kills while a pass was sending")
        self.assertGreater(spares_at_kills, 0, "no spare files were around at the kills")
        a.start()
        hand_over(1)  # its pass takes what the kills left queued
        end = time.time() + 120
        while time.time() < end and [n for n in os.listdir(out) if n.endswith(".hdr")]:
            time.sleep(0.5)
        spares_cut_within(out, 10)
        left = queue_names(out)
        self.assertEqual([n for n in left if n.endswith(".hdr")], [], "left in the queue")
        self.assertEqual([n for n in left if n.endswith((".unfiled", ".protected"))], [])

        arrived = {}
        for _, _, path in sink.received:
            with open(path, "rb") as f:
                wire = f.read()
            rc, inner = fx.cms_decrypt(self.pki, "bob", fx.protected_part(wire))
            self.assertEqual(rc, 0)
            subject = email.message_from_bytes(inner)["Subject"] or \
                email.message_from_bytes(wire)["Subject"]
            if subject and subject.startswith(stamp):
                arrived[subject] = arrived.get(subject, 0) + 1
        for subject in accepted:
            self.assertIn(subject, arrived, "an accepted message was lost")
        self.assertTrue(set(arrived) <= set(subjects))
        twice = sum(n - 1 for n in arrived.values())
        self.assertLessEqual(twice, kills, arrived)

        filed = sent_subjects(a.imap_port, a.email, stamp, len(arrived))
        self.assertEqual(sorted(filed), sorted(arrived), "Sent does not hold each once")

    def test_text_a_kill_left_in_a_spare_is_cut_at_start(self):
        # A kill between a queued file's rename to a spare name and its cut leaves its text
        # under the spare's name. The next start takes such spares over emptied before any
        # client connects (one of an earlier process, one whose pool tag is not this run's):
        # only the local IMAP port is waited for, as a connection to the SMTP port would
        # start taking the queue's spares over anyway.
        a = self.gateway("A-spare-left", "alice", "IMAP").start()
        a.stop()
        out = a.out_folder()
        left = {name: os.path.join(out, name) for name in ("~spare-1-2a00000001", "~spare-2-7")}
        for path in left.values():
            with open(path, "wb") as f:
                f.write(b"To: bob\r\n\r\nwhat the client sent\r\n")
        a.start(wait=False)
        fx.wait_port(a.imap_port, 60, a.proc)
        end = time.time() + 30
        while time.time() < end and any(os.path.exists(p) for p in left.values()):
            time.sleep(0.2)
        for name, path in left.items():
            self.assertFalse(os.path.exists(path), name + " was not taken over")
        spares = [n for n in os.listdir(out) if SPARE.match(n)]
        self.assertGreater(len(spares), 0)
        self.assertEqual(queue_names(out), [])  # every spare checked to be empty

    def test_run_without_display_does_not_map_the_toolkit(self):
        # The user-interface module and its toolkit (most of a run's memory) are loaded
        # only for a dialog when no display is named; the compound-file module and libgsf
        # with its libxml2 and ICU only for a MAPI store's compound file.
        a = self.gateway("A-no-display", "alice", "IMAP").start()
        with open("/proc/%d/maps" % a.proc.pid) as f:
            maps = f.read()
        self.assertTrue(os.path.realpath(PROGRAM) in maps, "not the program's map")
        # ZCOM, ZDMS, TMRSMIME, the debug log, the C++ runtime, and GMime with GLib and
        # GObject (and their libffi and libpcre2) are built into the program; GIO, and with it
        # libmount, libblkid and libselinux, is not part of it at all, nor are GMime's
        # gpgme-based contexts, and with them gpgme, libassuan and libgpg-error.
        for name in ("libtmrui", "libwx_", "libzvcfb", "libgsf", "libxml2", "libicuuc",
                     "libzcom.so", "libzdms.so", "libtmrsmime.so", "libjlog.so", "libstdc++",
                     "libgmime", "libglib-2.0", "libgobject-2.0", "libgio-2.0", "libgmodule",
                     "libffi", "libpcre2", "libmount", "libblkid", "libselinux",
                     "libgpgme", "libassuan", "libgpg-error"):
            self.assertFalse(name in maps, name + " is mapped")

    def test_user_interface_module_takes_the_programs_libraries(self):
        # With a display named, the module is loaded at start. It takes ZCOM, ZDMS and
        # TMRSMIME from the program: a second copy of them (their own settings, hooks, logs
        # and certificate viewer) must not come with it.
        a = self.gateway("A-display", "alice", "IMAP")
        plain_env = a.env
        a.env = lambda: dict(plain_env(), DISPLAY=":97")
        a.start()
        with open("/proc/%d/maps" % a.proc.pid) as f:
            maps = f.read()
        self.assertTrue("libtmrui" in maps, "the module was not loaded")
        for name in ("libzcom.so", "libzdms.so", "libtmrsmime.so", "libjlog.so"):
            self.assertFalse(name in maps, name + " is mapped")

    def test_removed_account_mailbox_is_set_aside(self):
        b = self.gateway("B-aside", "bob", "IMAP")
        old = os.path.join(b.users_folder(), "gone@test.local", "INBOX")
        os.makedirs(old)
        with open(os.path.join(old, "1.eml"), "w") as f:
            f.write("old mail")
        b.start()
        self.assertFalse(os.path.exists(os.path.dirname(old)))
        aside = os.path.join(b.dir, "root", "demo", "aside")
        kept = [n for n in os.listdir(aside) if n.startswith("gone@test.local.")]
        self.assertEqual(len(kept), 1)
        with open(os.path.join(aside, kept[0], "INBOX", "1.eml")) as f:
            self.assertEqual(f.read(), "old mail")


if __name__ == "__main__":
    if PROGRAM is None:
        sys.exit("usage: test_gateway_e2e.py PATH_TO_TMRDRQ")
    unittest.main()
