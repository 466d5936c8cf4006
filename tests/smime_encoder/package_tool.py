#!/usr/bin/env python3
"""Test helper: takes a package of the S/MIME module apart with Python's email package.

  package_tool.py split SIGNED OUTDIR
      SIGNED is a multipart/signed layer. Writes OUTDIR/inner (the signed part's bytes as they
      stand), OUTDIR/signature.der (the detached signature), OUTDIR/hashstream (the raw bytes
      of every application/octet-stream part of the inner package, in package order),
      OUTDIR/records/<n>.sig and <n>.dat (each TMRSIGN.TMS record's signature and the bytes of
      the attachment it names, from the same level) and prints the inner package's tree.
  package_tool.py tree MIME
      Prints the tree of a MIME text.
"""
import email
import email.policy
import os
import re
import sys


def attachment_name(part):
    value = part.get('X-Attachment-Name')
    if value is None:
        return None
    return bytes.fromhex(value.strip()).decode('cp1251')


def tree_lines(msg, depth=0, out=None):
    if out is None:
        out = []
    ctype = msg.get_content_type()
    line = '  ' * depth + ctype
    name = attachment_name(msg)
    if name is not None:
        data = msg.get_payload(decode=True) or b''
        line += ' name=%s length=%d' % (name, len(data))
        declared = msg.get('X-Attachment-Length')
        if declared is not None and int(declared) != len(data):
            line += ' LENGTH-MISMATCH'
    out.append(line)
    if msg.is_multipart():
        for sub in msg.get_payload():
            tree_lines(sub, depth + 1, out)
    return out


def parse_records(data):
    """TMRSIGN.TMS records: list of dicts, and the carried bytes after the last record."""
    records = []
    pos = 0
    while data.startswith(b'Name-Signer:', pos):
        rec = {}
        while True:
            end = data.index(b'\r\n', pos)
            key, _, value = data[pos:end].partition(b':')
            pos = end + 2
            if key == b'Sign':
                n = int(rec['Length-Sign'])
                rec['Sign'] = data[pos:pos + n]
                pos += n
                break
            rec[key.decode()] = value.decode('cp1251')
        records.append(rec)
    return records, data[pos:]


def levels(msg):
    """Every multipart/mixed level of the inner package, outermost first."""
    found = []
    for part in msg.walk():
        if part.get_content_type() == 'multipart/mixed':
            found.append(part)
    return found


def open_nested(inner):
    """A nested message's part carries the nested level's own header lines in its header
    block, straight after "X-Method: 1" (the module's format). Python's parser sees them once
    an empty line separates the part's lines from the nested message's."""
    return re.sub(rb'(Content-Type: message/rfc822\r\nMIME-Version: 1\.0\r\n'
                  rb'X-Rendering-Position: -?\d+\r\nX-Method: 1\r\n)'
                  rb'(Content-Type: multipart/mixed;)', rb'\1\r\n\2', inner)


def split(signed_path, outdir):
    raw = open(signed_path, 'rb').read()
    outer = email.message_from_bytes(raw, policy=email.policy.compat32)
    if outer.get_content_type() != 'multipart/signed':
        sys.exit('not multipart/signed')
    boundary = outer.get_boundary().encode()
    start = raw.index(b'--' + boundary + b'\r\n') + len(boundary) + 4
    end = raw.index(b'\r\n--' + boundary + b'\r\n', start)
    inner_raw = raw[start:end]
    os.makedirs(os.path.join(outdir, 'records'), exist_ok=True)
    open(os.path.join(outdir, 'inner'), 'wb').write(inner_raw)
    sig_part = outer.get_payload()[1]
    open(os.path.join(outdir, 'signature.der'), 'wb').write(sig_part.get_payload(decode=True))
    inner = email.message_from_bytes(open_nested(inner_raw), policy=email.policy.compat32)
    stream = b''
    for part in inner.walk():
        if part.get_content_type() == 'application/octet-stream':
            stream += part.get_payload(decode=True) or b''
    open(os.path.join(outdir, 'hashstream'), 'wb').write(stream)
    n = 0
    for level in levels(inner):
        parts = [p for p in level.get_payload()
                 if p.get_content_type() == 'application/octet-stream']
        by_name = {attachment_name(p): p.get_payload(decode=True) or b'' for p in parts}
        for p in parts:
            if attachment_name(p) != 'TMRSIGN.TMS':
                continue
            records, carried = parse_records(p.get_payload(decode=True))
            for rec in records:
                n += 1
                base = os.path.join(outdir, 'records', str(n))
                open(base + '.sig', 'wb').write(rec['Sign'])
                open(base + '.dat', 'wb').write(by_name.get(rec['Name-Attachment'], b''))
                print('record %d %s' % (n, ' '.join(
                    '%s=%s' % (k, v) for k, v in rec.items() if k != 'Sign')))
            if carried:
                print('carried %d' % len(carried))
    print('\n'.join(tree_lines(inner)))


def main():
    if sys.argv[1] == 'split':
        split(sys.argv[2], sys.argv[3])
    elif sys.argv[1] == 'tree':
        msg = email.message_from_bytes(open_nested(open(sys.argv[2], 'rb').read()),
                                       policy=email.policy.compat32)
        print('\n'.join(tree_lines(msg)))


main()
