"""A small corpus for SEARCH: Cyrillic headers in several charsets and encodings, a
multipart with a base64 text part and an HTML part, a message without Date, an 8-bit
KOI8-R body, and a large one. Shared by the protocol test and the Dovecot comparison."""
import base64


def b_word(text, charset):
    return "=?%s?B?%s?=" % (charset, base64.b64encode(text.encode(charset)).decode())


def q_word(text, charset):
    data = text.encode(charset)
    out = "".join(chr(c) if (48 <= c <= 57 or 65 <= c <= 90 or 97 <= c <= 122) else "=%02X" % c
                  for c in data)
    return "=?%s?Q?%s?=" % (charset, out)


def crlf(data):
    return data.replace(b"\r\n", b"\n").replace(b"\n", b"\r\n")


def corpus():
    """(bytes, flags as a bit word, internal date) per message, in uid order."""
    m1 = ("From: %s <ivan@test.local>\n"
          "To: first@test.local, =?utf-8?B?0JLRgtC+0YDQvtC5?= <second@test.local>\n"
          "Subject: %s\n"
          "Date: Tue, 17 Dec 2024 10:00:00 +0300\n"
          "Message-ID: <m1@test.local>\n"
          "X-Project: Alpha\n\n"
          "hello world, quarterly numbers attached\n"
          % (b_word("Иван Петров", "koi8-r"), b_word("Отчёт за квартал", "koi8-r"))).encode()
    text2 = base64.encodebytes("секретное слово внутри\r\n".encode("utf-8")).decode()
    m2 = ("From: bob@test.local\n"
          "To: alice@test.local\n"
          "Subject: %s\n"
          "Date: Mon, 16 Dec 2024 23:30:00 -0500\n"
          "MIME-Version: 1.0\n"
          "Content-Type: multipart/mixed; boundary=\"zz\"\n\n"
          "--zz\n"
          "Content-Type: text/plain; charset=utf-8\n"
          "Content-Transfer-Encoding: base64\n\n%s"
          "--zz\n"
          "Content-Type: text/html; charset=us-ascii\n\n"
          "<p>htmlonly</p>\n"
          "--zz--\n" % (b_word("ПРИВЕТ мир", "windows-1251"), text2)).encode()
    m3 = (b"From: Carol Latin <carol@test.local>\n"
          b"To: alice@test.local\n"
          b"Subject: Latin CAPITALS here\n\n"
          b"UPPER CASE TEXT\n")
    m4 = ("From: dave@test.local\n"
          "To: alice@test.local\n"
          "Cc: %s <erin@test.local>\n"
          "Subject: %s\n"
          "Date: Fri, 15 Dec 2023 08:00:00 +0000\n"
          "MIME-Version: 1.0\n"
          "Content-Type: text/plain; charset=koi8-r\n"
          "Content-Transfer-Encoding: 8bit\n\n" % (q_word("Ерин Сидорова", "windows-1251"),
                                                    q_word("ёлка зимой", "utf-8"))).encode()
    m4 += "Ёжик в тумане\n".encode("koi8-r")
    m5 = (b"From: frank@test.local\nTo: alice@test.local\nSubject: big one\n"
          b"Date: Wed, 18 Dec 2024 12:00:00 +0000\n\n" + (b"x" * 70 + b"\n") * 80)
    return [
        (crlf(m1), 2, "17-Dec-2024 10:00:00 -0000"),
        (crlf(m2), 0, "16-Dec-2024 23:59:59 -0000"),
        (crlf(m3), 8 | 16, "18-Dec-2024 00:00:00 -0000"),
        (crlf(m4), 2 | 4, "15-Dec-2023 08:00:00 -0000"),
        (crlf(m5), 0, "18-Dec-2024 12:00:00 -0000"),
    ]
