"""Messages for the FETCH tests, a store writer for them and a reader of FETCH responses."""
import base64
import os

from wire_session import plain, tokens


def _b64(data):
    return base64.encodebytes(data).replace(b"\n", b"\r\n")


def _lines(*lines):
    return b"\r\n".join(lines) + b"\r\n"


KOI8_SUBJECT = b"=?koi8-r?B?" + base64.b64encode("Отчёт за квартал".encode("koi8-r")) + b"?="
KOI8_NAME = b"=?koi8-r?B?" + base64.b64encode("Иван Петров".encode("koi8-r")) + b"?="
CP1251_Q = b"=?windows-1251?Q?" + b"".join(b"=%02X" % c for c in "Привет".encode("cp1251")) + b"?="
UTF8_SUBJECT = b"=?utf-8?B?" + base64.b64encode("Счёт № 5 — оплачен".encode()) + b"?="

CORPUS = {
    "plain": _lines(
        b"Date: Tue, 15 Dec 2026 10:00:00 +0300",
        b"From: Ann Smith <ann@example.org>",
        b"To: bob@example.org, \"Carol, C.\" <carol@example.org>",
        b"Cc: dave@example.org",
        b"Subject: Quarterly report",
        b"Message-ID: <m1@example.org>",
        b"",
        b"Hello Bob,",
        b"see you.",
    ),
    "cyrillic": _lines(
        b"Date: Wed, 16 Dec 2026 11:30:00 +0300",
        b"From: " + KOI8_NAME + b" <ivan@example.ru>",
        b"To: " + CP1251_Q + b" <privet@example.ru>",
        b"Subject: " + KOI8_SUBJECT,
        b"Reply-To: =?utf-8?B?" + base64.b64encode("Отдел продаж".encode()) + b"?= <sales@example.ru>",
        b"In-Reply-To: <prev@example.ru>",
        b"MIME-Version: 1.0",
        b"Content-Type: text/plain; charset=koi8-r",
        b"Content-Transfer-Encoding: 8bit",
        b"",
        "Добрый день!".encode("koi8-r"),
    ),
    "utf8_subject": _lines(
        b"Date: Wed, 16 Dec 2026 12:00:00 +0000",
        b"From: billing@example.com",
        b"Subject: " + UTF8_SUBJECT,
        b"Content-Type: text/plain; charset=\"utf-8\"",
        b"Content-Transfer-Encoding: base64",
        b"",
        _b64("Оплата получена.".encode()).rstrip(b"\r\n"),
    ),
    "attachment": _lines(
        b"Date: Thu, 17 Dec 2026 09:00:00 +0300",
        b"From: ann@example.org",
        b"To: undisclosed-recipients:;",
        b"Subject: files",
        b"MIME-Version: 1.0",
        b"Content-Type: multipart/mixed; boundary=\"=_outer\"",
        b"",
        b"This is a multi-part message.",
        b"--=_outer",
        b"Content-Type: text/plain; charset=us-ascii",
        b"Content-Language: en, ru",
        b"",
        b"See the attachment.",
        b"",
        b"--=_outer",
        b"Content-Type: application/pdf; name=\"Report Q4.pdf\"",
        b"Content-Transfer-Encoding: base64",
        b"Content-ID: <Att1.Mixed@Example.ORG>",
        b"Content-Description: Quarterly Report",
        b"Content-Disposition: attachment; filename=\"Report Q4.pdf\"",
        b"Content-MD5: Q2hlY2sgSW50ZWdyaXR5IQ==",
        b"Content-Location: http://example.org/r.pdf",
        b"",
        _b64(bytes(range(256)) * 3).rstrip(b"\r\n"),
        b"--=_outer--",
        b"epilogue",
    ),
    "nested": _lines(
        b"Date: Fri, 18 Dec 2026 08:00:00 +0300",
        b"From: Team <team@example.org>",
        b"To: list: a@example.org, b@example.org;",
        b"Subject: nested",
        b"MIME-Version: 1.0",
        b"Content-Type: multipart/mixed; boundary=b1",
        b"",
        b"--b1",
        b"Content-Type: multipart/alternative; boundary=b2",
        b"",
        b"--b2",
        b"Content-Type: text/plain; charset=utf-8",
        b"",
        "Текст".encode(),
        b"--b2",
        b"Content-Type: text/html; charset=utf-8",
        b"Content-Disposition: inline",
        b"",
        b"<p>text</p>",
        b"--b2--",
        b"--b1",
        b"Content-Type: message/rfc822",
        b"Content-Description: forwarded",
        b"",
        b"Date: Mon, 14 Dec 2026 07:00:00 +0300",
        b"From: " + KOI8_NAME + b" <ivan@example.ru>",
        b"Subject: " + KOI8_SUBJECT,
        b"Content-Type: multipart/mixed; boundary=b3",
        b"",
        b"--b3",
        b"Content-Type: text/plain; charset=koi8-r",
        b"",
        "Вложение ниже".encode("koi8-r"),
        b"--b3",
        b"Content-Type: image/png; name=x.png",
        b"Content-Transfer-Encoding: base64",
        b"Content-Disposition: attachment; filename=x.png",
        b"",
        _b64(b"\x89PNG\r\n\x1a\n" + bytes(40)).rstrip(b"\r\n"),
        b"--b3--",
        b"",
        b"--b1--",
    ),
    "no_date": _lines(
        b"From: nodate@example.org",
        b"To: x@example.org",
        b"Subject: without a date",
        b"X-Custom: one",
        b"X-Custom-Two: two",
        b"",
        b"body line",
    ),
    "no_content_type": _lines(
        b"Date: Sat, 19 Dec 2026 10:00:00 +0000",
        b"From: a@example.org",
        b"Subject: bare",
        b"",
        b"just text",
        b"and more",
    ),
}

SECTIONS = ["HEADER", "TEXT", "1", "1.MIME", "2", "2.MIME", "2.HEADER", "2.TEXT", "2.1",
            "2.2", "1.1", "1.2", "3", "HEADER.FIELDS (FROM SUBJECT)",
            "HEADER.FIELDS.NOT (FROM SUBJECT DATE)", "2.HEADER.FIELDS (SUBJECT)"]


def put_message(folder, uid, text, flags=0, name=None, crflags=None):
    """A message file with its side file in a store folder (the attr file must exist).
    crflags: the protection flags the synchroniser's header scan records (None: no key)."""
    path = os.path.join(folder, name or "msg-%08d.eml" % uid)
    with open(path, "wb") as f:
        f.write(text)
    with open(path + ".hdr", "w") as f:
        f.write("[Message]\npathname|S=%s\nInternalDate|S=17-Dec-2026 02:00:00 -0000\n"
                "size|U=%d\nuid|U=%d\nflags|U=%d\n" % (path, len(text), uid, flags))
        if crflags is not None:
            f.write("crflags|U=%d\n" % crflags)
    return path


def write_attr(folder, nuid, uidv=1):
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, "attr"), "w") as f:
        f.write("[status]\ndeleted|U=0\n[uids]\nnuid|U=%d\nuidv|U=%d\n" % (nuid, uidv))


def flatten(data):
    """imaplib FETCH data back into one byte stream with its literals."""
    out = b""
    for part in data:
        if isinstance(part, tuple):
            out += part[0] + b"\r\n" + part[1]
        elif part is not None:
            out += part
    return out


def parse(stream):
    """The IMAP data items of a byte stream: lists, None for NIL, bytes for strings, atoms."""
    return plain(tokens(stream))


def fetch_items(client, number, items):
    """{item name: value} of one message's FETCH response."""
    typ, data = client.fetch(str(number), items)
    assert typ == "OK", (typ, data)
    parsed = parse(flatten(data))
    assert parsed and parsed[0] == str(number).encode(), parsed
    pairs = parsed[1]
    return {pairs[i].decode().upper(): pairs[i + 1] for i in range(0, len(pairs), 2)}
