#!/usr/bin/python3
"""The same download with python's imaplib / poplib, for comparison with the gateway's clients.

Usage: py_clients.py {imap,pop3} {plain,tls} COUNT USER PASSWORD
Connects to localhost (143/993 or 110/995), logs in, fetches messages 1..COUNT one by one
(UID FETCH n BODY.PEEK[] / LIST n and RETR n), logs out, and prints the seconds it took.
The CA comes from SSL_CERT_FILE.
"""
import imaplib
import os
import poplib
import ssl
import sys
import time

proto, mode, count, user, password = sys.argv[1:6]
count = int(count)
ctx = ssl.create_default_context(cafile=os.environ.get("SSL_CERT_FILE"))
t0 = time.monotonic()
total = 0
if proto == "imap":
    m = imaplib.IMAP4_SSL("localhost", 993, ssl_context=ctx) if mode == "tls" else \
        imaplib.IMAP4("localhost", 143)
    m.login(user, password)
    m.select("INBOX")
    for uid in range(1, count + 1):
        typ, data = m.uid("FETCH", str(uid), "(BODY.PEEK[])")
        total += len(data[0][1])
    m.logout()
else:
    p = poplib.POP3_SSL("localhost", 995, context=ctx) if mode == "tls" else \
        poplib.POP3("localhost", 110)
    p.user(user)
    p.pass_(password)
    for n in range(1, count + 1):
        p.list(n)
        resp, lines, octets = p.retr(n)
        total += octets
    p.quit()
print("%.6f %d" % (time.monotonic() - t0, total))
