#!/usr/bin/python3
"""An SMTP server (aiosmtpd) whose replies the submission tests choose through the message:
a recipient "t<code>@..." is answered with that 4xx code (250 while OUT_DIR/rcpt-later
exists and is empty or names the code: the refusal for now has passed), "p<code>@..." with that 5xx code, every other
recipient with 250; a message with the header "X-Test-Data-Reply: <code>" gets
that reply after DATA; "X-Test-Drop-Quit: 1" makes the server close the connection instead
of answering the QUIT that follows; "X-Test-Close-After: 1" makes it close the connection
just after its reply to the message. The steps before the message are scripted by files in
OUT_DIR: "greeting.reply", "ehlo.reply" (EHLO and HELO), "auth.reply" and "mail.reply" each
hold the reply line that step gets while the file exists; while OUT_DIR/pipelining exists EHLO announces
PIPELINING, and for each MAIL a line is added to OUT_DIR/mail.log: "ahead" when the client's
RCPT and DATA had already arrived behind it (written in one go), else "alone"; each RSET
adds "rset".

Usage: scripted_smtp.py PORT OUT_DIR. Accepted messages go to OUT_DIR/<n>.eml with the
envelope in OUT_DIR/<n>.env and the number of the connection that brought it in
OUT_DIR/<n>.session; OUT_DIR/sessions holds the number of connections so far. "ready" is
printed once listening; runs until stdin closes.
"""
import os
import re
import sys
import threading

from aiosmtpd.controller import Controller
from aiosmtpd.smtp import SMTP


class Handler:
    def __init__(self, out):
        self.out, self.n, self.lock = out, 0, threading.Lock()
        self.sessions = 0

    def new_session(self):
        with self.lock:
            self.sessions += 1
            with open(os.path.join(self.out, "sessions"), "w") as f:
                f.write("%d\n" % self.sessions)
            return self.sessions

    async def handle_EHLO(self, server, session, envelope, hostname, responses):
        session.host_name = hostname
        if os.path.exists(os.path.join(self.out, "pipelining")):
            responses.insert(len(responses) - 1, "250-PIPELINING")
        return responses

    async def handle_RCPT(self, server, session, envelope, address, rcpt_options):
        m = re.match(r"([tp])(\d{3})@", address)
        if m and m.group(1) == "t" and passed(self.out, m.group(2)):
            m = None
        if m:
            return "%s scripted refusal" % m.group(2)
        envelope.rcpt_tos.append(address)
        return "250 OK"

    async def handle_DATA(self, server, session, envelope):
        data = envelope.original_content
        m = re.search(rb"^X-Test-Data-Reply: (\d{3})", data, re.M)
        if m:
            return "%s scripted data reply" % m.group(1).decode()
        session.drop_quit = re.search(rb"^X-Test-Drop-Quit: 1", data, re.M) is not None
        session.close_after = re.search(rb"^X-Test-Close-After: 1", data, re.M) is not None
        with self.lock:
            self.n += 1
            n = self.n
        with open(os.path.join(self.out, "%d.eml" % n), "wb") as f:
            f.write(data)
        with open(os.path.join(self.out, "%d.env" % n), "w") as f:
            f.write("from=%s\nto=%s\n" % (envelope.mail_from, ",".join(envelope.rcpt_tos)))
        with open(os.path.join(self.out, "%d.session" % n), "w") as f:
            f.write("%d\n" % server.session_no)
        return "250 accepted"


def passed(out, code):
    try:
        with open(os.path.join(out, "rcpt-later")) as f:
            codes = f.read().split()
    except FileNotFoundError:
        return False
    return not codes or code in codes


def scripted_reply(out, step):
    try:
        with open(os.path.join(out, step + ".reply")) as f:
            return f.read().strip()
    except FileNotFoundError:
        return None


class ScriptedSMTP(SMTP):
    greeted = False
    session_no = 0

    def connection_made(self, transport):
        self.session_no = self.event_handler.new_session()
        super().connection_made(transport)

    async def push(self, status):
        if not self.greeted:  # the first line of a session is the greeting
            self.greeted = True
            status = scripted_reply(self.event_handler.out, "greeting") or status
        await super().push(status)
        if status == "250 accepted" and getattr(self.session, "close_after", False):
            self.transport.close()

    async def smtp_EHLO(self, hostname):
        reply = scripted_reply(self.event_handler.out, "ehlo")
        if reply:
            return await self.push(reply)
        await super().smtp_EHLO(hostname)

    async def smtp_HELO(self, hostname):
        reply = scripted_reply(self.event_handler.out, "ehlo")
        if reply:
            return await self.push(reply)
        await super().smtp_HELO(hostname)

    async def smtp_MAIL(self, arg):
        waiting = bytes(getattr(self._reader, "_buffer", b""))
        ahead = b"RCPT TO:" in waiting.upper() and b"DATA\r\n" in waiting.upper()
        with open(os.path.join(self.event_handler.out, "mail.log"), "a") as f:
            f.write("ahead\n" if ahead else "alone\n")
        reply = scripted_reply(self.event_handler.out, "mail")
        if reply:
            return await self.push(reply)
        await super().smtp_MAIL(arg)

    async def smtp_RSET(self, arg):
        with open(os.path.join(self.event_handler.out, "mail.log"), "a") as f:
            f.write("rset\n")
        await super().smtp_RSET(arg)

    async def smtp_AUTH(self, arg):
        reply = scripted_reply(self.event_handler.out, "auth")
        if reply:
            return await self.push(reply)
        await super().smtp_AUTH(arg)

    async def smtp_QUIT(self, arg):
        if getattr(self.session, "drop_quit", False):
            self.transport.close()
            return
        await super().smtp_QUIT(arg)


class ScriptedController(Controller):
    def factory(self):
        return ScriptedSMTP(self.handler, hostname="scripted")


def main():
    port, out = int(sys.argv[1]), sys.argv[2]
    c = ScriptedController(Handler(out), hostname="127.0.0.1", port=port)
    c.start()
    try:
        os.write(1, b"ready\n")  # one write: the reader may close its end once it has it
    except OSError:
        pass
    try:
        sys.stdin.read()
    finally:
        c.stop()


if __name__ == "__main__":
    main()
