#!/usr/bin/python3
"""Small misbehaving mail servers for the client tests. One connection, then exit.

Usage: fake_server.py MODE PORT RECORD [CERT KEY]
Prints "ready" once listening. Everything received is appended to RECORD.
Modes:
  tls-imap, tls-pop3, tls-smtp   TLS on accept (CERT, KEY), greeting, then records and answers OK
  strip-imap, strip-pop3, strip-smtp
                                 plain; refuses STARTTLS/STLS and answers everything else OK
  imap-cut      after LOGIN: the next reply stops in the middle and the connection closes
  imap-stall    after LOGIN: the next reply stops in the middle and nothing more comes
  imap-greet-stall  accepts and never greets
  imap-longline     greets with a line longer than any reply may be
  imap-biglit   after LOGIN: announces a 4 GB literal, sends a little, then waits
  pop3-err      after USER/PASS: RETR is answered "-ERR" and the connection stays open
  pop3-cut      after USER/PASS: RETR is answered with part of a message, then closed
  smtp-noehlo   refuses EHLO, accepts HELO and everything else
  smtp-stall    greets, then answers EHLO with a first continuation line and waits
"""
import socket
import ssl
import sys
import time

mode, port, record = sys.argv[1], int(sys.argv[2]), sys.argv[3]
proto = mode.split("-")[1] if mode.startswith(("tls-", "strip-")) else mode.split("-")[0]
GREETING = {"imap": b"* OK ready\r\n", "pop3": b"+OK ready\r\n", "smtp": b"220 test ESMTP\r\n"}

srv = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
srv.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
srv.bind(("127.0.0.1", port))
srv.listen(1)
print("ready", flush=True)
conn, _ = srv.accept()
log = open(record, "ab", buffering=0)

if mode.startswith("tls-"):
    ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    ctx.load_cert_chain(sys.argv[4], sys.argv[5])
    try:
        conn = ctx.wrap_socket(conn, server_side=True)
    except (ssl.SSLError, OSError):
        sys.exit(0)  # the client refused the certificate

buf = b""


def lines():
    global buf
    while True:
        while b"\r\n" not in buf:
            try:
                data = conn.recv(65536)
            except (ssl.SSLError, OSError):
                return
            if not data:
                return
            log.write(data)
            buf += data
        line, buf = buf.split(b"\r\n", 1)
        yield line


def send(b):
    try:
        conn.sendall(b)
    except OSError:
        sys.exit(0)


def hang():
    time.sleep(120)
    sys.exit(0)


if mode == "imap-greet-stall":
    hang()
if mode == "imap-longline":
    send(b"* OK " + b"x" * 20000 + b"\r\n")
    hang()
send(GREETING[proto])
for line in lines():
    word = line.split(b" ")
    up = line.upper()
    if proto == "imap":
        tag = word[0]
        cmd = word[1].upper() if len(word) > 1 else b""
        if cmd == b"STARTTLS" and mode.startswith("strip"):
            send(tag + b" BAD STARTTLS not available\r\n")
        elif cmd == b"LOGIN" or mode.startswith(("tls", "strip")):
            send(tag + b" OK done\r\n")
        elif mode == "imap-cut":
            send(b"* 1 FETCH (UID 1 BODY[] {100}\r\nonly part of the")
            conn.close()
            sys.exit(0)
        elif mode == "imap-stall":
            send(b"* 1 FETCH (UID 1 BODY[] {100}\r\nonly part of the")
            hang()
        elif mode == "imap-biglit":
            send(b"* 1 FETCH (UID 1 BODY[] {4294967296}\r\n" + b"x" * 1000)
            hang()
    elif proto == "pop3":
        if up == b"STLS" and mode.startswith("strip"):
            send(b"-ERR not available\r\n")
        elif up.startswith(b"RETR") and mode == "pop3-err":
            send(b"-ERR no such message\r\n")
        elif up.startswith(b"RETR") and mode == "pop3-cut":
            send(b"+OK 100 octets\r\nSubject: cut\r\n\r\nonly part")
            conn.close()
            sys.exit(0)
        else:
            send(b"+OK\r\n")
    else:
        if up.startswith(b"EHLO") and mode == "smtp-noehlo":
            send(b"502 5.5.2 EHLO not known\r\n")
        elif up.startswith(b"EHLO") and mode == "smtp-stall":
            send(b"250-test\r\n")
            hang()
        elif up.startswith(b"EHLO"):
            send(b"250-test\r\n250 8BITMIME\r\n")
        elif up == b"STARTTLS" and mode.startswith("strip"):
            send(b"502 5.5.1 not implemented\r\n")
        elif up.startswith(b"AUTH"):
            send(b"334 \r\n")
        elif up == b"DATA":
            send(b"354 go on\r\n")
        else:
            send(b"250 OK\r\n")
