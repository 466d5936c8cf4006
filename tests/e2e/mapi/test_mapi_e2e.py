"""End to end with profile type "EX": MAPI profiles made with mapix-admin (alice with her
mailbox and public folders, bob with his mailbox) in one MAPIX_HOME, one real gateway per
user, python imaplib and smtplib as the mail clients.

- alice's client sees INBOX, Sent, Drafts, Deleted, Junk and the public folders with the
  store's messages (Cyrillic text, attachments); a message added to the store appears after
  the next pass; one the client expunges disappears from the store; one the client saves
  into Drafts reaches the store;
- a protected message from alice to bob goes out through alice's Sent Items, the layer
  delivers it into bob's store, bob's client reads it in clear, and its signed receipt
  travels back to alice's sent copy;
- gateways killed (SIGKILL) during passes and submissions: after a restart nothing is
  lost, nothing doubled, nothing sent twice;
- a message to To, Cc and Bcc recipients (the Bcc one in the envelope only): each gets one
  copy and reads it, the To and Cc recipients' copies name no Bcc recipient; protected, the
  Bcc recipient's copy is a package of their own, also when the sender's gateway is killed
  while it submits.
"""
import base64
import email
import email.header
import email.policy
import email.utils
import imaplib
import os
import shutil
import signal
import smtplib
import sys
import tempfile
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "gateway"))
import gwfixture as fx  # noqa: E402

PROGRAM = sys.argv.pop(1) if len(sys.argv) > 1 else None
ADMIN = sys.argv.pop(1) if len(sys.argv) > 1 else None
LOCAL_PASSWORD = "local secret"
ALICE, BOB = "alice@test.local", "bob@test.local"
CAROL, EX = "carol@test.local", "ex@test.local"
PROJECTS = fx.MapixHome.PROJECTS
STARTED = ("Getting MAPI stores information ... Done\nSyncronizing folders ... Done\n"
           "Preparing user accounts ... Done\nStarting threads ...\n")


def imap_utf7(name):
    """The modified UTF-7 form of a folder name (RFC 3501)."""
    if all(0x20 <= ord(c) < 0x7F for c in name):
        return name.replace("&", "&-")
    b64 = base64.b64encode(name.encode("utf-16-be")).decode().rstrip("=").replace("/", ",")
    return "&" + b64 + "-"


def mime(subject, text, to=BOB, attachment=None, charset="utf-8"):
    """A message from alice, optionally with an attachment. Messages put into a store with
    mapix-admin have windows-1251 bodies: the tool labels every body with that code page."""
    msg = email.message.EmailMessage()
    msg["From"] = "Alice Smith <%s>" % ALICE
    if to:
        msg["To"] = to
    msg["Subject"] = subject
    msg["Date"] = email.utils.formatdate()
    msg["Message-ID"] = email.utils.make_msgid(domain="test.local")
    msg.set_content(text, charset=charset)
    if attachment:
        name, data = attachment
        msg.add_attachment(data, maintype="application", subtype="octet-stream", filename=name)
    return msg.as_bytes(policy=email.policy.SMTP)


def subject_of(raw):
    value = email.message_from_bytes(raw)["Subject"] or ""
    return str(email.header.make_header(email.header.decode_header(value)))


def login(port, user):
    client = imaplib.IMAP4("127.0.0.1", port)
    client.login(user, LOCAL_PASSWORD)
    return client


def folder_subjects(port, user, folder):
    """Subjects of a gateway folder as the client lists them (SELECT also queues the folder
    for synchronisation)."""
    client = login(port, user)
    try:
        typ, count = client.select(imap_utf7(folder))
        if typ != "OK":
            return None
        if not int(count[0]):
            return []  # "1:*" names no message of an empty mailbox (BAD)
        typ, data = client.fetch("1:*", "(BODY.PEEK[HEADER.FIELDS (SUBJECT)])")
        return [subject_of(item[1]) for item in data if isinstance(item, tuple)]
    finally:
        client.logout()


def inbox_texts(port, user):
    """The full texts of the INBOX messages as the client reads them (empty while none)."""
    client = login(port, user)
    try:
        _, count = client.select("INBOX")
        if not int(count[0]):
            return []
        typ, data = client.fetch("1:*", "(BODY.PEEK[])")
        return [item[1] for item in data if isinstance(item, tuple)]
    finally:
        client.logout()


def inbox_of(name):
    """The receive folder of a user's mailbox as the store dump names it."""
    return fx.MapixHome.mailbox(name) + "/Top of Information Store/Inbox"


SENT_ITEMS = "Mailbox - Alice/Top of Information Store/Sent Items"


def to_bob_cc_ex(subject, text):
    """A message from alice to bob with a copy to ex; carol is added as Bcc in the envelope
    only, as a mail client sends a Bcc recipient."""
    msg = email.message_from_bytes(mime(subject, text), policy=email.policy.SMTP)
    msg["Cc"] = "Ex User <%s>" % EX
    return msg.as_bytes(policy=email.policy.SMTP)


def wait_for(check, limit=120.0, every=2.0):
    end = time.time() + limit
    while True:
        value = check()
        if value or time.time() >= end:
            return value
        time.sleep(every)


class MapiGateways(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.mkdtemp(prefix="zv_e2e_mapi_")
        cls.pki = fx.make_pki(os.path.join(cls.tmp, "pki"))

    @classmethod
    def tearDownClass(cls):
        if os.environ.get("ZV_KEEP_E2E"):
            print("kept", cls.tmp, file=sys.stderr)
        else:
            shutil.rmtree(cls.tmp, ignore_errors=True)

    def profiles(self, name, more=()):
        return fx.MapixHome(ADMIN, os.path.join(self.tmp, name, "mapix"), more)

    def gateway(self, name, user, home, **kw):
        gw = fx.Gateway(PROGRAM, os.path.join(self.tmp, name, user), self.pki, user, "EX",
                        None, None, mapix_home=home.home, **kw)
        self.addCleanup(self.report_on_failure, gw)
        self.addCleanup(gw.stop)
        return gw

    def report_on_failure(self, gw):
        failed = any(err for _, err in getattr(self._outcome, "errors", []) if err)
        if failed or os.environ.get("ZV_E2E_VERBOSE"):
            print("\n--- console of %s ---\n%s" % (gw.dir, gw.console()[-4000:]), file=sys.stderr)

    def check_attachments(self, msg, expected):
        atts = [(p.get_filename(), p.get_content()) for p in msg.iter_attachments()]
        self.assertEqual(atts, expected)

    def test_folders_and_messages_both_ways(self):
        home = self.profiles("folders")
        inbox = "Mailbox - Alice/Top of Information Store/Inbox"
        report = "Отчёт за квартал"
        home.put("alice", "Mailbox - Alice", "Inbox",
                 mime(report, "Текст отчёта\n", attachment=("итоги.bin", b"\x00\x01\x02data"),
                      charset="windows-1251"),
                 "report.eml")
        home.put("alice", "Public Folders", PROJECTS, mime("Public note", "for everybody\n"),
                 "note.eml")
        a = self.gateway("folders", "alice", home).start()
        self.assertIn(STARTED, a.console())

        client = login(a.imap_port, ALICE)
        typ, listed = client.list()
        client.logout()
        names = b"\n".join(listed).decode()
        for name in ("INBOX", "Sent", "Drafts", "Deleted", "Junk", imap_utf7(PROJECTS)):
            self.assertIn('"%s"' % name if " " in name else name, names)

        self.assertEqual(wait_for(lambda: folder_subjects(a.imap_port, ALICE, "INBOX")), [report])
        client = login(a.imap_port, ALICE)
        client.select("INBOX")
        typ, data = client.fetch("1", "(BODY.PEEK[])")
        client.logout()
        msg = email.message_from_bytes(data[0][1], policy=email.policy.default)
        self.assertIn("Текст отчёта", msg.get_body(("plain",)).get_content())
        self.check_attachments(msg, [("итоги.bin", b"\x00\x01\x02data")])
        self.assertEqual(wait_for(lambda: folder_subjects(a.imap_port, ALICE, PROJECTS)),
                         ["Public note"])

        # A message the store gets while the gateway runs appears after the next pass.
        home.put("alice", "Mailbox - Alice", "Inbox", mime("Arrived later", "new\n"), "late.eml")
        self.assertTrue(wait_for(lambda: "Arrived later" in
                                 (folder_subjects(a.imap_port, ALICE, "INBOX") or [])))
        # The client deletes and expunges it: it leaves the store.
        client = login(a.imap_port, ALICE)
        client.select("INBOX")
        typ, found = client.search(None, "SUBJECT", '"Arrived later"')
        client.store(found[0].decode(), "+FLAGS", "(\\Deleted)")
        client.expunge()
        client.logout()
        self.assertTrue(wait_for(lambda: home.subjects("alice", inbox) == [report],
                                 every=3) or
                        wait_for(lambda: folder_subjects(a.imap_port, ALICE, "INBOX") and
                                 home.subjects("alice", inbox) == [report]))
        # A message the client saves into Drafts reaches the store's Drafts.
        client = login(a.imap_port, ALICE)
        client.append("Drafts", None, None, mime("Draft of mine", "unfinished\n"))
        client.logout()
        drafts = "Mailbox - Alice/Top of Information Store/Drafts"
        self.assertTrue(wait_for(lambda: folder_subjects(a.imap_port, ALICE, "Drafts") is not None
                                 and home.subjects("alice", drafts) == ["Draft of mine"]))
        self.assertEqual(folder_subjects(a.imap_port, ALICE, "Drafts"), ["Draft of mine"])

    def test_protected_message_read_in_clear_and_receipt_travels_back(self):
        home = self.profiles("protected")
        a = self.gateway("protected", "alice", home, notify_flags=1).start()
        b = self.gateway("protected", "bob", home).start()
        subject = "Секретный план %d" % time.time()
        text = "Встреча в полдень."
        with smtplib.SMTP("127.0.0.1", a.smtp_port, timeout=30) as s:
            s.sendmail(ALICE, [BOB], mime(subject, text + "\n",
                                          attachment=("план.bin", b"\xff\x00plan")))
        # Submitted from alice's Sent Items, delivered by the layer into bob's store:
        # protected there.
        bob_inbox = "Mailbox - Bob/Top of Information Store/Inbox"
        self.assertTrue(wait_for(lambda: home.subjects("bob", bob_inbox), every=1))
        self.assertEqual(len(home.subjects("alice",
                                           "Mailbox - Alice/Top of Information Store/Sent Items")), 1)
        stored = os.path.join(b.users_folder(), BOB, "INBOX")

        texts = wait_for(lambda: inbox_texts(b.imap_port, BOB))
        self.assertEqual(len(texts), 1)
        msg = email.message_from_bytes(texts[0], policy=email.policy.default)
        self.assertEqual(subject_of(texts[0]), subject)
        self.assertIn(text, msg.get_body(("plain",)).get_content())
        # The attachment in clear, beside the record of its signature (TMRSIGN.TMS).
        atts = [(p.get_filename(), p.get_content()) for p in msg.iter_attachments()]
        self.assertIn(("план.bin", b"\xff\x00plan"), atts)
        # The copy in the store folder is the protected one.
        for name in os.listdir(stored):
            if name.endswith(".eml"):
                with open(os.path.join(stored, name), "rb") as f:
                    self.assertNotIn(text.encode(), f.read())

        # Bob's client reads it: the receipt goes back through bob's store to alice, whose
        # sent copy learns of it.
        client = login(b.imap_port, BOB)
        client.select("INBOX")
        client.store("1", "+FLAGS", "(\\Seen)")
        client.logout()

        def receipt_seen():
            client = login(a.imap_port, ALICE)
            try:
                client.select("INBOX")
                typ, data = client.search(None, "UNSEEN")
                nums = data[0].split()
                if nums:
                    client.store(b",".join(nums).decode(), "+FLAGS", "(\\Seen)")
                return bool(nums)
            finally:
                client.logout()
        self.assertTrue(wait_for(receipt_seen, limit=180))
        sent = os.path.join(a.users_folder(), ALICE, "Sent")

        def table():
            folder_subjects(a.imap_port, ALICE, "Sent")
            for name in os.listdir(sent):
                if name.endswith(".hdr"):
                    with open(os.path.join(sent, name), "rb") as f:
                        if b"[RecipTable]" in f.read():
                            return True
            return False
        self.assertTrue(wait_for(table, limit=120), os.listdir(sent))

    def kill(self, gw):
        gw.proc.send_signal(signal.SIGKILL)
        gw.proc.wait()
        gw.out.close()

    def test_killed_during_passes_and_submissions(self):
        home = self.profiles("killed")
        inbox = "Mailbox - Alice/Top of Information Store/Inbox"
        seeded = ["Сводка %02d" % n for n in range(30)]
        for n, subject in enumerate(seeded):
            home.put("alice", "Mailbox - Alice", "Inbox",
                     mime(subject, "Строка %d\n" % n, charset="windows-1251"), "s%d.eml" % n)
        a = self.gateway("killed", "alice", home, output_flags=0)
        # Killed at growing delays while the first passes download the folder.
        for delay in (0.2, 0.5, 1.0, 2.0, 3.0):
            a.start(wait=False)
            time.sleep(delay)
            self.kill(a)
        a.start()
        def listed_once():
            found = folder_subjects(a.imap_port, ALICE, "INBOX") or []
            return sorted(found) == seeded and found
        self.assertTrue(wait_for(listed_once, limit=180), folder_subjects(a.imap_port, ALICE, "INBOX"))
        self.assertEqual(sorted(home.subjects("alice", inbox)), seeded)

        # Killed while messages are submitted: each one reaches bob's store once.
        sent = []
        for n in range(8):
            subject = "Kill %d" % n
            with smtplib.SMTP("127.0.0.1", a.smtp_port, timeout=30) as s:
                s.sendmail(ALICE, [BOB], mime(subject, "text %d\n" % n))
            sent.append(subject)
            time.sleep(0.1 * n)
            self.kill(a)
            a.start()
        bob_inbox = "Mailbox - Bob/Top of Information Store/Inbox"
        self.assertTrue(wait_for(lambda: sorted(home.subjects("bob", bob_inbox)) == sent,
                                 limit=120), home.subjects("bob", bob_inbox))
        time.sleep(20)  # a later pass must not send anything again
        self.assertEqual(sorted(home.subjects("bob", bob_inbox)), sent)
        self.assertEqual(sorted(home.subjects(
            "alice", "Mailbox - Alice/Top of Information Store/Sent Items")), sent)
        self.assertEqual([n for n in os.listdir(a.out_folder()) if n.endswith(".hdr")], [])

    def test_plain_message_reaches_its_bcc_recipient_unnamed(self):
        home = self.profiles("bcc-plain", more=("carol", "ex"))
        a = self.gateway("bcc-plain", "alice", home, output_flags=0).start()
        subject = "Plain with a quiet copy %d" % time.time()
        with smtplib.SMTP("127.0.0.1", a.smtp_port, timeout=30) as s:
            s.sendmail(ALICE, [BOB, EX, CAROL], to_bob_cc_ex(subject, "for three\n"))
        # Each recipient's store has it once; only alice's sent copy names carol.
        for name in ("bob", "ex", "carol"):
            self.assertTrue(wait_for(lambda: home.messages(name, inbox_of(name)), every=1), name)
            got = home.messages(name, inbox_of(name))
            self.assertEqual([m[0] for m in got], [subject], name)
            self.assertNotIn("carol", " ".join(got[0][1]).lower(), name)
            self.assertIn(BOB, " ".join(got[0][1]), name)
        sent = home.messages("alice", SENT_ITEMS)
        self.assertEqual([m[0] for m in sent], [subject])
        self.assertTrue(any(r.startswith("recipient 3 ") and CAROL in r for r in sent[0][1]),
                        sent[0][1])

    def test_protected_message_gives_its_bcc_recipient_a_copy_of_its_own(self):
        home = self.profiles("bcc-protected", more=("carol", "ex"))
        a = self.gateway("bcc-protected", "alice", home).start()
        readers = {name: self.gateway("bcc-protected", name, home).start()
                   for name in ("bob", "ex", "carol")}
        subject = "Protected with a quiet copy %d" % time.time()
        text = "Only three of us know."
        with smtplib.SMTP("127.0.0.1", a.smtp_port, timeout=30) as s:
            s.sendmail(ALICE, [BOB, EX, CAROL], to_bob_cc_ex(subject, text + "\n"))

        def package(name):
            folder = os.path.join(readers[name].users_folder(), readers[name].email, "INBOX")
            emls = [n for n in os.listdir(folder) if n.endswith(".eml")]
            self.assertEqual(len(emls), 1, (name, emls))
            with open(os.path.join(folder, emls[0]), "rb") as f:
                stored = f.read()
            self.assertNotIn(text.encode(), stored)
            return fx.protected_part(stored)

        for name in ("bob", "ex", "carol"):
            copies = wait_for(lambda: inbox_texts(readers[name].imap_port, readers[name].email))
            self.assertEqual(len(copies), 1, name)
            msg = email.message_from_bytes(copies[0], policy=email.policy.default)
            self.assertEqual(subject_of(copies[0]), subject, name)
            self.assertIn(text, msg.get_body(("plain",)).get_content(), name)
            if name != "carol":
                self.assertIn(BOB, str(msg["To"]), name)
                self.assertNotIn(b"carol", copies[0].lower(), name)
            self.assertNotIn("carol", " ".join(home.messages(name, inbox_of(name))[0][1]), name)
        # bob's and ex's package is shared and names carol nowhere; she cannot open it, and
        # bob cannot open hers.
        shared = package("bob")
        self.assertNotIn(b"carol", shared.lower())
        self.assertNotEqual(fx.cms_decrypt(self.pki, "carol", shared)[0], 0)
        own = package("carol")
        rc, inner = fx.cms_decrypt(self.pki, "carol", own)
        self.assertEqual(rc, 0)
        self.assertIn(BOB.encode(), fx.decoded_texts(inner))  # the To line is inside
        self.assertNotEqual(fx.cms_decrypt(self.pki, "bob", own)[0], 0)
        # Alice's Sent Items keeps the shared package alone; nothing stays queued.
        self.assertEqual(home.subjects("alice", SENT_ITEMS), [subject])
        self.assertEqual([n for n in os.listdir(a.out_folder()) if n.endswith(".hdr")], [])

        # A message whose only recipient is Bcc: her own copy goes, the shared package is
        # only filed in Sent Items.
        alone = "Only a quiet copy %d" % time.time()
        with smtplib.SMTP("127.0.0.1", a.smtp_port, timeout=30) as s:
            s.sendmail(ALICE, [CAROL], mime(alone, "for carol\n", to=None))
        self.assertTrue(wait_for(lambda: alone in home.subjects("carol", inbox_of("carol")),
                                 every=1))
        self.assertTrue(wait_for(lambda: alone in home.subjects("alice", SENT_ITEMS), every=1))
        self.assertEqual(sorted(home.subjects("alice", SENT_ITEMS)), sorted([subject, alone]))
        self.assertEqual(home.subjects("carol", inbox_of("carol")).count(alone), 1)
        self.assertNotIn(alone, home.subjects("bob", inbox_of("bob")))
        self.assertTrue(wait_for(lambda: not [n for n in os.listdir(a.out_folder())
                                              if n.endswith(".hdr")], limit=30, every=1))

    def test_bcc_copies_killed_while_submitted_go_once(self):
        home = self.profiles("bcc-killed", more=("carol",))
        a = self.gateway("bcc-killed", "alice", home)
        a.start()
        sent = []
        for n in range(6):
            subject = "Quiet kill %d" % n
            with smtplib.SMTP("127.0.0.1", a.smtp_port, timeout=30) as s:
                s.sendmail(ALICE, [BOB, CAROL], mime(subject, "text %d\n" % n))
            sent.append(subject)
            time.sleep(0.15 * n)
            self.kill(a)
            a.start()

        def delivered():
            return (sorted(home.subjects("bob", inbox_of("bob"))) == sent and
                    sorted(home.subjects("carol", inbox_of("carol"))) == sent)
        self.assertTrue(wait_for(delivered, limit=180),
                        (home.subjects("bob", inbox_of("bob")),
                         home.subjects("carol", inbox_of("carol"))))
        time.sleep(20)  # a later pass must not send anything again
        self.assertEqual(sorted(home.subjects("bob", inbox_of("bob"))), sent)
        self.assertEqual(sorted(home.subjects("carol", inbox_of("carol"))), sent)
        self.assertEqual(sorted(home.subjects("alice", SENT_ITEMS)), sent)
        self.assertEqual([n for n in os.listdir(a.out_folder()) if n.endswith(".hdr")], [])
        # carol's copies are her own packages: none is bob's shared one.
        for _, recipients in home.messages("carol", inbox_of("carol")):
            self.assertEqual(recipients, [])


if __name__ == "__main__":
    if not PROGRAM or not ADMIN:
        print("usage: test_mapi_e2e.py <tmrdrq> <mapix-admin>", file=sys.stderr)
        sys.exit(2)
    unittest.main(verbosity=2)
