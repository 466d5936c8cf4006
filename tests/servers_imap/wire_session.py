"""A raw IMAP session for scripted comparisons: commands with literals out, whole responses in
(a literal inside a response line is kept in the line), and the normal form in which the
answers of two servers are compared."""
import calendar
import re
import socket
import time

LITERAL_END = re.compile(rb"\{(\d+)\}$")


class WireSession:
    def __init__(self, port, timeout=20):
        self.sock = socket.create_connection(("127.0.0.1", port), timeout=timeout)
        self.buf = b""
        self.closed = False
        self.greeting = self.response_line()
        self.n = 0

    def _fill(self):
        chunk = self.sock.recv(65536)
        if not chunk:
            self.closed = True
            raise EOFError(self.buf)
        self.buf += chunk

    def _raw_line(self):
        while b"\r\n" not in self.buf:
            self._fill()
        line, self.buf = self.buf.split(b"\r\n", 1)
        return line

    def _bytes(self, count):
        while len(self.buf) < count:
            self._fill()
        data, self.buf = self.buf[:count], self.buf[count:]
        return data

    def response_line(self):
        """One response line with the literals it announces read into it."""
        line = self._raw_line()
        while True:
            m = LITERAL_END.search(line)
            if not m:
                return line
            line += b"\r\n" + self._bytes(int(m.group(1))) + self._raw_line()

    def command(self, text, literals=()):
        """Sends "tag text"; each element of literals follows a continuation request. Returns
        the response lines up to and including the tagged one (or up to the connection end)."""
        self.n += 1
        tag = b"c%d" % self.n
        data = text if isinstance(text, bytes) else text.encode()
        return self._exchange(tag + b" " + data + b"\r\n", tag, list(literals))

    def send_raw(self, data, tag):
        """Sends bytes as they are and reads up to the line tagged tag."""
        return self._exchange(data, tag, [])

    def _exchange(self, data, tag, pieces):
        """Sends data, then each of pieces after a continuation request (CRLF after the last);
        the response lines up to and including the one tagged tag (or to the connection end)."""
        self.sock.sendall(data)
        lines = []
        try:
            while True:
                line = self.response_line()
                if pieces and line.startswith(b"+"):
                    self.sock.sendall(pieces.pop(0))
                    if not pieces:
                        self.sock.sendall(b"\r\n")
                    continue
                lines.append(line)
                if line.startswith(tag + b" "):
                    return lines
        except (EOFError, ConnectionError):
            lines.append(b"<closed>")
            return lines

    def close(self):
        self.sock.close()


# ---- normal form -------------------------------------------------------------------------

CODE = re.compile(rb"^\[([A-Za-z0-9-]+)(?: ([^\]]*))?\]")
# Codes of RFC 3501 compared by name (and, for these, by their arguments).
# CAPABILITY is optional with any status and left out.
RFC_CODES = {b"ALERT", b"BADCHARSET", b"PARSE", b"PERMANENTFLAGS", b"READ-ONLY",
             b"READ-WRITE", b"TRYCREATE", b"UIDNEXT", b"UIDVALIDITY", b"UNSEEN"}
# Codes of UIDPLUS (RFC 4315), which both servers announce: compared by their uids, the
# UIDVALIDITY value left out, uid sets as the list of their uids.
UIDPLUS_CODES = {b"APPENDUID", b"COPYUID"}
CODE_ARGS_KEPT = {b"UIDNEXT", b"UNSEEN", b"PERMANENTFLAGS"}


def tokens(data):
    """Splits an IMAP value list into atoms, strings and nested lists (lists as Python lists,
    strings as bytes, NIL as None)."""
    pos = 0

    def value():
        nonlocal pos
        c = data[pos:pos + 1]
        if c == b"(":
            pos += 1
            out = []
            while True:
                while data[pos:pos + 1] == b" ":
                    pos += 1
                if data[pos:pos + 1] == b")":
                    pos += 1
                    return out
                out.append(value())
        if c == b'"':
            pos += 1
            out = bytearray()
            while data[pos:pos + 1] != b'"':
                if data[pos:pos + 1] == b"\\":
                    pos += 1
                out += data[pos:pos + 1]
                pos += 1
            pos += 1
            return ("s", bytes(out))
        if c == b"{":
            end = data.index(b"}", pos)
            count = int(data[pos + 1:end])
            pos = end + 3
            out = data[pos:pos + count]
            pos += count
            return ("s", out)
        m = re.compile(rb"[^ ()\[\]]+(\[[^\]]*\](<[0-9.]+>)?)?").match(data, pos)
        if not m:
            raise ValueError("bad value at %d: %r" % (pos, data[pos:pos + 40]))
        pos = m.end()
        atom = m.group(0)
        return None if atom.upper() == b"NIL" else ("a", atom)

    out = []
    while pos < len(data):
        if data[pos:pos + 1] in (b" ", b"\r", b"\n"):
            pos += 1
            continue
        out.append(value())
    return out


def plain(v):
    """Value with strings and atoms as bytes (a quoted string and a literal are the same)."""
    if isinstance(v, list):
        return [plain(x) for x in v]
    return None if v is None else v[1]


def upper_atoms(v):
    if isinstance(v, list):
        return [upper_atoms(x) for x in v]
    if v is None:
        return None
    return v[1].upper() if v[0] == "a" else v[1]


def fetch_items(rest):
    """{item name: value} of the list of a FETCH response."""
    (items,) = tokens(rest)
    out = {}
    for i in range(0, len(items), 2):
        out[plain(items[i]).upper()] = plain(items[i + 1])
    return out


SPECIAL_USE = {b"\\SENT", b"\\DRAFTS", b"\\TRASH", b"\\JUNK", b"\\ARCHIVE", b"\\ALL",
               b"\\FLAGGED"}


def flag_set(values, keep_keywords=True):
    out = set()
    for v in values:
        name = plain(v)
        if name == b"\\*":
            continue
        if not keep_keywords and not name.startswith(b"\\"):
            continue
        out.add(name.upper() if name.startswith(b"\\") else name)
    return sorted(out)


def uid_list(uid_set):
    """The uids of a uid set without "*", in its order ("1:3,7" -> [1, 2, 3, 7])."""
    out = []
    for element in uid_set.split(b","):
        first, _, last = element.partition(b":")
        a, b = int(first), int(last or first)
        out += range(a, b + 1) if a <= b else range(a, b - 1, -1)
    return out


def normal_code(text):
    m = CODE.match(text)
    if not m:
        return None
    name = m.group(1).upper()
    if name in UIDPLUS_CODES:
        return (name,) + tuple(uid_list(s) for s in (m.group(2) or b"").split()[1:])
    if name not in RFC_CODES:
        return None
    if name == b"PERMANENTFLAGS":
        return (name, flag_set(tokens(m.group(2))[0], keep_keywords=False))
    return (name, m.group(2)) if name in CODE_ARGS_KEPT else (name,)


def normal_line(line):
    """The comparable form of one response line, or None for a line left out of the
    comparison (capabilities, free texts without a code)."""
    if line == b"<closed>":
        return ("closed",)
    tag, _, rest = line.partition(b" ")
    if tag == b"+":
        return ("+",)
    word, _, rest = rest.partition(b" ")
    uword = word.upper()
    if tag != b"*":
        return ("tagged", tag, uword, normal_code(rest))
    if uword in (b"OK", b"NO", b"BAD", b"BYE", b"PREAUTH"):
        code = normal_code(rest)
        if uword == b"OK" and code is None:
            return None
        return ("untagged", uword, code)
    if uword == b"CAPABILITY":
        return None
    if uword == b"FLAGS":
        return ("FLAGS", flag_set(tokens(rest)[0], keep_keywords=False))
    if uword == b"SEARCH":
        return ("SEARCH", sorted(int(n) for n in rest.split()))
    if uword in (b"LIST", b"LSUB"):
        attrs, sep, name = tokens(rest)
        kept = sorted(a.upper() for a in map(plain, attrs) if a.upper() not in SPECIAL_USE)
        return (uword, kept, plain(sep), plain(name))
    if uword == b"STATUS":
        name, items = tokens(rest)
        pairs = dict(zip(map(plain, items[0::2]), map(plain, items[1::2])))
        if b"UIDVALIDITY" in pairs:
            pairs[b"UIDVALIDITY"] = b"n"
        return ("STATUS", plain(name), sorted(pairs.items()))
    if rest.upper().startswith(b"FETCH "):
        items = fetch_items(rest[6:])
        if b"FLAGS" in items:
            items[b"FLAGS"] = sorted(f.upper() if f.startswith(b"\\") else f
                                     for f in items[b"FLAGS"])
        for name in (b"BODY", b"BODYSTRUCTURE"):
            if name in items:
                items[name] = body_form(items[name])
        return ("FETCH", int(word), sorted(items.items(), key=lambda kv: kv[0]))
    if rest.upper() in (b"EXISTS", b"RECENT", b"EXPUNGE"):
        return (rest.upper().decode(), int(word))
    return ("other", line)


MONTHS = ["Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"]


def instant(date):
    """INTERNALDATE as seconds since 1970 (the zone applied); "now" for a date within a day of
    the clock (a message appended without a date)."""
    m = re.match(rb"^ ?(\d{1,2})-(\w{3})-(\d{4}) (\d\d):(\d\d):(\d\d) ([+-])(\d\d)(\d\d)$", date)
    if not m:
        return date
    day, mon, year, hh, mm, ss, sign, zh, zm = m.groups()
    month = [x.lower() for x in MONTHS].index(mon.decode().lower()) + 1
    t = calendar.timegm((int(year), month, int(day), int(hh), int(mm), int(ss)))
    t -= (1 if sign == b"+" else -1) * (int(zh) * 3600 + int(zm) * 60)
    return "now" if abs(t - time.time()) < 86400 else t


def normal_response(lines):
    """The normal forms of a command's response lines. Their order is free (RFC 3501 fixes no
    order of untagged data) except that the tagged line ends it; EXPUNGE responses become the
    original numbers of the expunged messages, so that the ascending and the descending
    order compare equal."""
    out = [n for n in map(normal_line, lines) if n is not None]
    for n in out:
        if n[0] == "FETCH":
            n[2][:] = [(k, instant(v) if k == b"INTERNALDATE" else v) for k, v in n[2]]
    expunged, left = [], []
    remaining = list(range(1, 100000))  # original numbers in their current order
    for n in out:
        if n[0] == "EXPUNGE":
            expunged.append(remaining.pop(n[1] - 1))
        else:
            left.append(n)
    tagged = [n for n in left if n[0] == "tagged"]
    rest = sorted((n for n in left if n[0] != "tagged"), key=repr)
    if expunged:
        rest.append(("EXPUNGED", sorted(expunged)))
    return rest + tagged


def lower(v):
    return v.lower() if isinstance(v, bytes) else v


def params(v):
    """Parameter names fold case, and so does the value of charset."""
    if not isinstance(v, list):
        return v
    out = [lower(x) if i % 2 == 0 else x for i, x in enumerate(v)]
    for i in range(0, len(out) - 1, 2):
        if out[i] == b"charset":
            out[i + 1] = lower(out[i + 1])
    return out


def language(v):
    """A language of one value may come as a string or as a list of one string."""
    if isinstance(v, list) and len(v) == 1:
        v = v[0]
    return lower(v) if isinstance(v, bytes) else [lower(x) for x in v] if v else v


def body_form(v):
    """BODY/BODYSTRUCTURE with the case-insensitive names folded."""
    if not isinstance(v, list) or not v:
        return v
    if isinstance(v[0], list):
        parts = []
        i = 0
        while i < len(v) and isinstance(v[i], list):
            parts.append(body_form(v[i]))
            i += 1
        rest = v[i:]
        out = parts + [lower(rest[0])] if rest else parts
        ext = rest[1:]
        if ext:
            out.append(params(ext[0]))
        if len(ext) > 1:
            d = ext[1]
            out.append([lower(d[0]), params(d[1])] if isinstance(d, list) else d)
        if len(ext) > 2:
            out.append(language(ext[2]))
        out += ext[3:]
        return out
    out = [lower(v[0]), lower(v[1]), params(v[2]), v[3], v[4], lower(v[5])] + v[6:]
    t, s = out[0], out[1]
    i = 7
    if t == b"message" and s == b"rfc822":
        out[8] = body_form(out[8])
        i = 10
    elif t == b"text":
        i = 8
    # extension data: md5, disposition, language, location
    if len(out) > i + 1:
        d = out[i + 1]
        out[i + 1] = [lower(d[0]), params(d[1])] if isinstance(d, list) else d
    if len(out) > i + 2:
        out[i + 2] = language(out[i + 2])
    return out
