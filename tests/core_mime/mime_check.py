#!/usr/bin/env python3
"""Re-parses MIME messages with Python's email package in its strict policy.

Usage: mime_check.py LIST
LIST holds lines "OUTPUT<TAB>ORIGINAL". For each OUTPUT the script prints "== OUTPUT", one
line "leaf <content type> <sha256 of the decoded payload>" per leaf part, and a line
"defect <text>" for every problem: a parse error (the strict policy raises on the first
message defect), a message defect, or a header defect that the ORIGINAL does not have
already. Two header defects are expected and not reported: the file names that the writer
puts as encoded words into quoted parameter values (the established form that mail
clients read) give "encoded word inside quoted string" and "missing trailing whitespace
after encoded-word".
"""
import email
import email.policy
import hashlib
import sys

EXPECTED = ("encoded word inside quoted string", "missing trailing whitespace after encoded-word")


def header_defects(msg):
    found = set()
    for part in msg.walk():
        for name, value in part.items():
            for d in getattr(value, "defects", ()):
                text = str(d)
                if not text.startswith(EXPECTED):
                    found.add("header %s: %s: %s" % (name.lower(), type(d).__name__, text))
    return found


def check(output, original):
    print("==", output)
    try:
        msg = email.message_from_bytes(open(output, "rb").read(), policy=email.policy.strict)
    except Exception as e:
        print("defect parse error: %r" % (e,))
        return
    try:
        before = header_defects(email.message_from_bytes(open(original, "rb").read(),
                                                         policy=email.policy.default))
    except Exception:
        before = set()
    for part in msg.walk():
        if part.defects:
            print("defect %s: %r" % (part.get_content_type(), part.defects))
        if part.is_multipart():
            continue
        payload = part.get_payload(decode=True)
        if payload is not None:
            print("leaf", part.get_content_type(), hashlib.sha256(payload).hexdigest())
    for d in sorted(header_defects(msg) - before):
        print("defect", d)


def main():
    for line in open(sys.argv[1], encoding="utf-8"):
        output, original = line.rstrip("\n").split("\t")
        check(output, original)
    return 0


if __name__ == "__main__":
    sys.exit(main())
