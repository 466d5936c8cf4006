#!/usr/bin/python3
"""A stress checker for an IMAP4rev1 server: N connections loop random commands on one
mailbox, each keeping a model of the mailbox as the server told it, and every response is
checked against the model and against what the other sessions were told:

- EXISTS never goes down (only EXPUNGE removes messages); EXPUNGE numbers are in range and
  never come while a FETCH, STORE or SEARCH (not their UID forms) is answered;
- RECENT is never above EXISTS; a message is \\Recent in at most one read-write session;
- UIDs ascend with the sequence numbers, stay below the UIDNEXT of the SELECT that showed the
  message, never name a message again once its expunge was told to a session, and UIDVALIDITY
  stays put;
- one UID always has the same RFC822.SIZE, body, ENVELOPE, BODYSTRUCTURE and INTERNALDATE in
  every session, RFC822.SIZE is the length of the body, and an appended message comes back as
  it was given (bytes, flags, date);
- flags stored by one session are what the others hold after their next NOOP (and what a
  FETCH answers), unless a change is still in flight;
- an APPEND to the selected mailbox is told to its session before the tagged OK;
- no BAD, no NO (a NO [EXPUNGEISSUED] of FETCH, STORE or COPY is taken), no unsolicited BYE.

Changes the checker cannot tell apart are not checked: flags while two changes of them
overlap, the data of a message expunged meanwhile (the completion says EXPUNGEISSUED), the
flags of a \Deleted message once an EXPUNGE or CLOSE may have removed it.

Run by hand:
    imap_stress.py --port 10143 --user alice@test.local --password pw --seconds 300
The exit code is 1 when a fault was seen; the faults are printed (--verbose: with the flag
history of the message).
"""
import argparse
import datetime
import hashlib
import random
import socket
import sys
import threading
import time

INF = float("inf")
MAX_FAULTS = 200          # kept per run; more are counted only
MAX_LINE = 1 << 20        # longest response line taken (literals are counted apart)
MAX_LITERAL = 16 << 20    # largest literal taken
DATES = ["14-Nov-2023 22:13:20 +0300", "01-jan-2024 00:00:01 +0000", "29-FEB-2020 12:30:00 -0700"]
FLAG_SETS = ["", "\\Seen", "\\Seen \\Flagged", "\\Draft", "\\Answered \\Deleted"]
STORE_FLAGS = ["\\Seen", "\\Flagged", "\\Deleted", "\\Answered", "\\Draft", "\\Seen \\Deleted"]
FETCH_ITEMS = ["FLAGS", "UID", "RFC822.SIZE", "BODY.PEEK[]", "ENVELOPE", "BODYSTRUCTURE",
               "INTERNALDATE"]
NO_EXPUNGE_DURING = {"FETCH", "STORE", "SEARCH"}


class Fault(Exception):
    pass


def now():
    return time.monotonic()


# ---------------------------------------------------------------- parsing (no I/O here)

def parse_items(data, i=0, depth=0):
    """Parses IMAP data from data[i:]: atoms become str, quoted strings and literals bytes,
    NIL None, parenthesised lists Python lists. Returns (items, next index)."""
    items = []
    n = len(data)
    while i < n:
        c = data[i:i + 1]
        if c in (b" ", b"\r", b"\n"):
            i += 1
        elif c == b"(":
            sub, i = parse_items(data, i + 1, depth + 1)
            items.append(sub)
        elif c == b")":
            if depth == 0:
                raise Fault("unbalanced ')'")
            return items, i + 1
        elif c == b'"':
            j, out = i + 1, bytearray()
            while j < n and data[j:j + 1] != b'"':
                if data[j:j + 1] == b"\\":
                    j += 1
                out += data[j:j + 1]
                j += 1
            if j >= n:
                raise Fault("unterminated quoted string")
            items.append(bytes(out))
            i = j + 1
        elif c == b"{":
            j = data.index(b"}", i)
            size = int(data[i + 1:j])
            start = j + 3  # "}\r\n"
            items.append(bytes(data[start:start + size]))
            i = start + size
        else:
            j, bracket = i, 0
            while j < n:
                ch = data[j:j + 1]
                if ch == b"[":
                    bracket += 1
                elif ch == b"]":
                    bracket -= 1
                elif bracket == 0 and ch in (b" ", b"(", b")", b"\r", b"\n"):
                    break
                j += 1
            atom = data[i:j].decode("latin-1")
            items.append(None if atom.upper() == "NIL" else atom)
            i = j
    if depth:
        raise Fault("unbalanced '('")
    return items, i


def fetch_pairs(lst):
    """The name-value pairs of a FETCH response's list, names upper-cased."""
    if not isinstance(lst, list) or len(lst) % 2:
        raise Fault("malformed FETCH data %r" % (lst,))
    return {str(lst[k]).upper(): lst[k + 1] for k in range(0, len(lst), 2)}


def flag_set(value):
    if not isinstance(value, list):
        raise Fault("FLAGS is not a list: %r" % (value,))
    return frozenset(str(f) for f in value)


def without_recent(flags):
    return frozenset(f for f in flags if f.lower() != "\\recent")


def internal_time(text):
    """INTERNALDATE text as a POSIX time (month names in any case)."""
    text = text.decode() if isinstance(text, bytes) else text
    day, rest = text.strip().split("-", 1)
    month, rest = rest.split("-", 1)
    stamp = "%02d-%s-%s" % (int(day), month.capitalize(), rest)
    return datetime.datetime.strptime(stamp, "%d-%b-%Y %H:%M:%S %z").timestamp()


def code_of(text):
    """The response code of a status text ("[UIDNEXT 7] ..." gives ["UIDNEXT", "7"])."""
    text = text.strip()
    if not text.startswith("["):
        return []
    return text[1:text.index("]")].split()


# ---------------------------------------------------------------- what all sessions share

class Shared:
    """What every session was told, for checks across sessions."""

    def __init__(self, max_faults=MAX_FAULTS):
        self.lock = threading.RLock()
        self.faults = []
        self.fault_count = 0
        self.max_faults = max_faults
        self.content = {}        # uid -> {item: value}
        self.expunged = {}       # uid -> time an expunge of it was first told
        self.recent_owner = {}   # uid -> session that had it \Recent
        self.events = {}         # uid -> [[sent, done, flags or None, who]]; done INF in flight
        self.appended = {}       # marker -> (bytes, flags, date or None, sent, done)
        self.marker_uid = {}     # marker -> uid
        self.uidvalidity = None
        self.uidnexts = []       # (done, value) of every SELECT/EXAMINE
        self.removals = []       # (sent, done) of every EXPUNGE and CLOSE; done INF in flight
        self.cmdlog = []         # (sent, done, session, command and answer) with --verbose
        self.commands = 0
        self.counts = {}

    def fault(self, who, text):
        with self.lock:
            self.fault_count += 1
            if len(self.faults) < self.max_faults:
                self.faults.append("%s: %s" % (who, text))

    def count(self, name):
        with self.lock:
            self.commands += 1
            self.counts[name] = self.counts.get(name, 0) + 1

    def known_flags(self, uid, sent, done):
        """The flags a command running from sent to done must find, or None when a change
        of them may be in flight or is not known."""
        with self.lock:
            events = [tuple(e) for e in self.events.get(uid, []) if e[0] < done]
        if not events:
            return None
        last = max(events, key=lambda e: e[1])
        if last[1] >= sent or last[2] is None:
            return None
        if "\\Deleted" in last[2]:
            with self.lock:
                # An EXPUNGE or CLOSE since may have removed it without telling this session:
                # what it is shown of a message gone is not checked.
                if any(r[1] >= last[0] and r[0] < done for r in self.removals):
                    return None
        if any(e is not last and e[1] >= last[0] for e in events):
            return None  # two changes overlapped: either order is right
        return last[2]

    def add_event(self, uid, sent, done, flags, who):
        """Records a change of a message's flags; returns the record (a list, to be finished
        when done is INF)."""
        event = [sent, done, flags, who]
        with self.lock:
            self.events.setdefault(uid, []).append(event)
        return event


# ---------------------------------------------------------------- one session

class Session:
    """One connection, its model of the mailbox, and the checks of every response."""

    def __init__(self, shared, args, number, rand):
        self.shared, self.args, self.rand = shared, args, rand
        self.name = "s%d" % number
        self.sock = socket.create_connection((args.host, args.port), timeout=args.timeout)
        self.sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        self.buf = b""
        self.tag = 0
        self.selected = False
        self.readonly = False
        # Per sequence number: [uid or None, sent of the command that told it, UIDNEXT bound,
        # told by SELECT/EXAMINE].
        self.slots = []
        self.flags = {}          # uid -> flags as told
        self.cmd = None          # (name, sent) of the command being answered
        self.arrivals = 0
        self.uidnext = None
        self.stored = {}         # uid -> flags a STORE answered with
        self.contents = []       # (uid, FETCH items) to check when the command completes
        self.seen_log = {}       # uid -> flags told, for --verbose
        self.fetched_flags = []  # (uid, flags, when) answered by FETCH, checked the same way
        self.logging_out = False
        greeting = self.read_response()
        if not greeting.startswith(b"* OK"):
            raise Fault("greeting %r" % greeting[:80])

    def fault(self, text):
        self.shared.fault(self.name, "%s (during %s)" % (text, self.cmd[0] if self.cmd else "-"))

    # -- I/O

    def read_line(self):
        while True:
            k = self.buf.find(b"\r\n")
            if k >= 0:
                line, self.buf = self.buf[:k], self.buf[k + 2:]
                return line
            if len(self.buf) > MAX_LINE:
                raise Fault("response line longer than %d" % MAX_LINE)
            chunk = self.sock.recv(65536)
            if not chunk:
                raise Fault("connection closed by the server")
            self.buf += chunk

    def read_bytes(self, size):
        while len(self.buf) < size:
            chunk = self.sock.recv(max(65536, size - len(self.buf)))
            if not chunk:
                raise Fault("connection closed inside a literal")
            self.buf += chunk
        out, self.buf = self.buf[:size], self.buf[size:]
        return out

    def read_response(self):
        """One whole response, literals in place ("{n}\\r\\n" + n bytes)."""
        out = self.read_line()
        while out.endswith(b"}") and b"{" in out:
            size = int(out[out.rindex(b"{") + 1:-1])
            if size > MAX_LITERAL:
                raise Fault("literal of %d bytes" % size)
            out += b"\r\n" + self.read_bytes(size) + self.read_line()
        return out

    def command(self, name, text, literal=None, may_fail=False):
        """Sends one command, checks every response; returns (status, status text).
        may_fail: a NO is not a fault."""
        self.tag += 1
        tag = "a%d" % self.tag
        sent = now()
        self.cmd = (name, sent)
        self.shared.count(name)
        line = "%s %s" % (tag, text)
        self.text = text
        if literal is not None:
            self.sock.sendall(("%s {%d}\r\n" % (line, len(literal))).encode("latin-1"))
            while True:
                resp = self.read_response()
                if resp.startswith(b"+"):
                    break
                if resp.startswith(tag.encode() + b" "):
                    return self.finish(name, resp, tag, may_fail)
                self.untagged(resp)
            self.sock.sendall(literal + b"\r\n")
        else:
            self.sock.sendall((line + "\r\n").encode("latin-1"))
        while True:
            resp = self.read_response()
            if resp.startswith(tag.encode() + b" "):
                return self.finish(name, resp, tag, may_fail)
            if resp.startswith(b"+"):
                raise Fault("unexpected continuation %r" % resp[:80])
            self.untagged(resp)

    def finish(self, name, resp, tag, may_fail):
        text = resp[len(tag) + 1:].decode("latin-1")
        if self.args.verbose:
            with self.shared.lock:
                self.shared.cmdlog.append((self.cmd[1], now(), self.name,
                                           self.text + " -> " + text))
        status, _, rest = text.partition(" ")
        status = status.upper()
        code = code_of(rest)
        issue = bool(code) and code[0].upper() == "EXPUNGEISSUED"
        contents, self.contents = self.contents, []
        for uid, pairs in contents:
            with self.shared.lock:
                gone = uid in self.shared.expunged
            # What a server answers for a message expunged meanwhile (empty data) is not
            # the message: the completion says so.
            if not (issue and gone):
                self.check_content(uid, pairs)
        fetched, self.fetched_flags = self.fetched_flags, []
        for uid, flags, when in fetched:
            with self.shared.lock:
                gone = uid in self.shared.expunged
            want = self.shared.known_flags(uid, self.cmd[1], when)
            if want is not None and without_recent(flags) != want and not (issue or gone):
                self.fault("FETCH FLAGS of UID %d: %s, stored %s%s" %
                           (uid, sorted(without_recent(flags)), sorted(want), self.history(uid)))
        if status == "BAD":
            self.fault("BAD for %s: %s" % (name, rest))
        elif status == "NO" and not may_fail:
            if not (issue and name in ("FETCH", "UID FETCH", "STORE", "UID STORE", "COPY")):
                self.fault("NO for %s: %s" % (name, rest))
        return status, rest

    # -- untagged responses

    def untagged(self, resp):
        if not resp.startswith(b"* "):
            raise Fault("not a response: %r" % resp[:80])
        items, _ = parse_items(resp[2:])
        if not items:
            raise Fault("empty untagged response")
        first = str(items[0]).upper()
        if first == "BYE":
            if not self.logging_out:
                self.fault("BYE: %r" % resp[:120])
            return
        if first in ("OK", "NO", "BAD", "PREAUTH"):
            if first in ("NO", "BAD"):
                self.fault("untagged %s: %r" % (first, resp[:120]))
            self.status_code(resp[2 + len(first):].decode("latin-1"))
            return
        if first.isdigit() and len(items) > 1:
            kind = str(items[1]).upper()
            n = int(first)
            if kind == "EXISTS":
                return self.exists(n)
            if kind == "EXPUNGE":
                return self.expunge(n)
            if kind == "RECENT":
                if n > len(self.slots):
                    self.fault("RECENT %d above EXISTS %d" % (n, len(self.slots)))
                return
            if kind == "FETCH":
                return self.fetch(n, fetch_pairs(items[2]))
        if first == "SEARCH":
            return self.search([int(x) for x in items[1:]])
        # FLAGS, LIST, LSUB, STATUS, CAPABILITY: nothing to check here

    def status_code(self, text):
        code = code_of(text)
        if not code:
            return
        key = code[0].upper()
        if key == "UIDVALIDITY":
            value = int(code[1])
            with self.shared.lock:
                if self.shared.uidvalidity is None:
                    self.shared.uidvalidity = value
                elif self.shared.uidvalidity != value:
                    self.fault("UIDVALIDITY %d, was %d" % (value, self.shared.uidvalidity))
        elif key == "UIDNEXT":
            self.uidnext = int(code[1])

    def exists(self, n):
        if n < len(self.slots):
            self.fault("EXISTS %d below the %d messages known (no EXPUNGE)" % (n, len(self.slots)))
            return
        self.arrivals += n - len(self.slots)
        by_select = self.cmd[0] in ("SELECT", "EXAMINE")
        bound = self.uidnext if by_select else None
        self.slots.extend([None, self.cmd[1], bound, by_select]
                          for _ in range(n - len(self.slots)))

    def expunge(self, n):
        if self.cmd[0] in NO_EXPUNGE_DURING:
            self.fault("EXPUNGE %d while answering %s" % (n, self.cmd[0]))
        if not 1 <= n <= len(self.slots):
            self.fault("EXPUNGE %d out of 1..%d" % (n, len(self.slots)))
            return
        uid = self.slots.pop(n - 1)[0]
        if uid is not None:
            self.flags.pop(uid, None)
            t = now()
            with self.shared.lock:
                if t < self.shared.expunged.get(uid, t + 1):
                    self.shared.expunged[uid] = t

    def learn_uid(self, n, uid):
        slot = self.slots[n - 1]
        if slot[0] is not None:
            if slot[0] != uid:
                self.fault("message %d was UID %d, now UID %d" % (n, slot[0], uid))
            return
        lower = max((s[0] for s in self.slots[:n - 1] if s[0] is not None), default=0)
        upper = min((s[0] for s in self.slots[n:] if s[0] is not None), default=None)
        if uid <= lower or (upper is not None and uid >= upper):
            self.fault("UID %d at %d does not ascend (between %d and %s)" % (uid, n, lower, upper))
        if slot[2] is not None and uid >= slot[2]:
            self.fault("UID %d not below UIDNEXT %d" % (uid, slot[2]))
        with self.shared.lock:
            gone = self.shared.expunged.get(uid)
        # A new SELECT lists what exists; other commands may announce a message that went
        # meanwhile (its EXPUNGE must wait for a command that may carry it).
        if gone is not None and gone < slot[1] and slot[3]:
            self.fault("UID %d listed by a SELECT after its expunge was told" % uid)
        slot[0] = uid

    def fetch(self, n, pairs):
        if not 1 <= n <= len(self.slots):
            self.fault("FETCH for message %d of %d" % (n, len(self.slots)))
            return
        if "UID" in pairs:
            self.learn_uid(n, int(pairs["UID"]))
        uid = self.slots[n - 1][0]
        if "FLAGS" in pairs:
            flags = flag_set(pairs["FLAGS"])
            if uid is not None:
                self.flags[uid] = flags
                if self.args.verbose:
                    self.seen_log.setdefault(uid, []).append(
                        "%s@%.3f:%s" % (self.cmd[0], now(), sorted(flags)))
                self.check_recent(uid, flags)
                self.on_flags(uid, flags)
        if uid is not None:
            self.contents.append((uid, pairs))

    def on_flags(self, uid, flags):
        name, sent = self.cmd
        if name in ("FETCH", "UID FETCH"):
            self.fetched_flags.append((uid, flags, now()))
        if name in ("STORE", "UID STORE"):
            self.stored[uid] = without_recent(flags)

    def check_recent(self, uid, flags):
        if self.readonly or "\\recent" not in {f.lower() for f in flags}:
            return
        with self.shared.lock:
            owner = self.shared.recent_owner.setdefault(uid, self.name)
        if owner != self.name:
            self.fault("UID %d \\Recent here and in %s" % (uid, owner))

    def check_content(self, uid, pairs):
        seen = {}
        body = pairs.get("BODY[]")
        if body is not None:
            seen["body"] = hashlib.sha1(body).hexdigest()
        if "RFC822.SIZE" in pairs:
            seen["size"] = int(pairs["RFC822.SIZE"])
        if "ENVELOPE" in pairs:
            seen["envelope"] = repr(pairs["ENVELOPE"])
        if "BODYSTRUCTURE" in pairs:
            seen["bodystructure"] = repr(pairs["BODYSTRUCTURE"])
        if "INTERNALDATE" in pairs:
            seen["date"] = internal_time(pairs["INTERNALDATE"])
        if body is not None and "size" in seen and seen["size"] != len(body):
            self.fault("UID %d RFC822.SIZE %d, body %d bytes" % (uid, seen["size"], len(body)))
        with self.shared.lock:
            known = self.shared.content.setdefault(uid, {})
            for key, value in seen.items():
                if known.setdefault(key, value) != value:
                    self.fault("UID %d %s differs between sessions: %r, was %r"
                               % (uid, key, value, known[key]))
            marker = None
            if body is not None:
                k = body.find(b"X-Stress-Id: ")
                if k >= 0:
                    marker = body[k + 13:body.index(b"\r\n", k)].decode()
            known_marker = marker and self.shared.marker_uid.setdefault(marker, uid)
            appended = self.shared.appended.get(marker) if marker else None
        if not marker or not appended:
            return
        if known_marker != uid:
            self.fault("appended message %s is UID %d and UID %d" % (marker, known_marker, uid))
            return
        data, flags, date, sent, done = appended
        if self.args.exact_bodies and body != data:
            self.fault("UID %d is not the message appended" % uid)
        if date and "date" in seen and seen["date"] != internal_time(date):
            self.fault("UID %d INTERNALDATE is not the APPEND date %s" % (uid, date))
        with self.shared.lock:
            first = uid not in self.shared.events or all(
                e[3] != "append" for e in self.shared.events[uid])
        if first and done < INF:
            self.shared.add_event(uid, sent, done, flags, "append")

    def history(self, uid):
        """The recorded flag changes of a message, for a fault text (--verbose)."""
        if not self.args.verbose:
            return ""
        with self.shared.lock:
            events = [tuple(e) for e in self.shared.events.get(uid, [])]
        start = max((e[1] for e in events if e[1] < INF), default=0) - 0.02
        with self.shared.lock:
            stores = [c for c in self.shared.cmdlog if c[1] >= start and "STORE" in c[3]]
        told = " ".join(self.seen_log.get(uid, [])[-4:])
        since = " | ".join("%s %.3f-%.3f %s" % (c[2], c[0], c[1], c[3]) for c in stores)
        changes = ", ".join("%s %.3f-%.3f %s" % (e[3], e[0], e[1], sorted(e[2] or ["?"]))
                            for e in events)
        return "; told here: %s; stores since: %s; changes: %s; now %.3f" % (
            told, since, changes, now())

    def search(self, numbers):
        if self.cmd[0] == "SEARCH":
            for n in numbers:
                if not 1 <= n <= len(self.slots):
                    self.fault("SEARCH gave message %d of %d" % (n, len(self.slots)))
        elif self.cmd[0] == "UID SEARCH":
            known = {s[0] for s in self.slots}
            top = max((u for u in known if u is not None), default=0)
            with self.shared.lock:
                gone = {u for u in numbers if self.shared.expunged.get(u, now()) < self.cmd[1]}
            for uid in numbers:
                if uid in gone and uid not in known and uid <= top:
                    self.fault("UID SEARCH gave UID %d, expunged before" % uid)

    # -- commands

    def login(self):
        status, _ = self.command("LOGIN", "LOGIN %s %s" % (quote(self.args.user),
                                                          quote(self.args.password)))
        if status != "OK":
            raise Fault("login refused")

    def select(self, readonly):
        self.slots, self.flags, self.uidnext = [], {}, None
        self.readonly = readonly
        name = "EXAMINE" if readonly else "SELECT"
        with self.shared.lock:
            floor = max((v for d, v in self.shared.uidnexts if d < now()), default=0)
        status, _ = self.command(name, "%s %s" % (name, self.args.mailbox))
        self.selected = status == "OK"
        if self.uidnext is not None:
            if self.uidnext < floor:
                self.fault("UIDNEXT %d below %d told earlier" % (self.uidnext, floor))
            with self.shared.lock:
                self.shared.uidnexts.append((now(), self.uidnext))
        self.fill()

    def fill(self):
        """Learns the UIDs and flags of every message not known yet (new ones may come
        while it asks). Returns whether every UID is known."""
        for _ in range(3):
            missing = [i + 1 for i, s in enumerate(self.slots) if s[0] is None]
            if not missing:
                return True
            self.command("FETCH", "FETCH %d:%d (UID FLAGS)" % (missing[0], missing[-1]))
        return all(s[0] is not None for s in self.slots)

    def some_range(self, most=5):
        n = len(self.slots)
        a = self.rand.randint(1, n)
        return a, min(n, a + self.rand.randint(0, most - 1))

    def append(self):
        flags = self.rand.choice(FLAG_SETS)
        date = self.rand.choice(DATES + [None])
        marker = "%s-%d-%d" % (self.name, self.tag + 1, self.rand.randint(0, 1 << 30))
        lines = self.rand.randint(1, 40)
        body = ("From: Stress %s <%s@test.local>\r\nTo: Alice <alice@test.local>\r\n"
                "Subject: stress %s\r\nX-Stress-Id: %s\r\nMessage-ID: <%s@test.local>\r\n"
                "MIME-Version: 1.0\r\nContent-Type: text/plain; charset=us-ascii\r\n\r\n"
                % (self.name, self.name, marker, marker, marker)
                + "".join("line %d of %s\r\n" % (k, marker) for k in range(lines))).encode()
        box = self.args.copy_box if self.rand.random() < 0.1 else self.args.mailbox
        text = "APPEND %s (%s)" % (box, flags) + (' "%s"' % date if date else "")
        before, sent = self.arrivals, now()
        with self.shared.lock:
            self.shared.appended[marker] = (body, frozenset(flags.split()), date, sent, INF)
        status, _ = self.command("APPEND", text, body)
        done = now()
        with self.shared.lock:
            self.shared.appended[marker] = (body, frozenset(flags.split()), date, sent, done)
        # An appended message may be expunged by another session before it is told: one
        # appended \Deleted, or one another session saw, marked \Deleted and removed while
        # this APPEND was answered (seen of Dovecot on a loaded machine).
        if status == "OK" and box == self.args.mailbox and self.selected \
                and self.arrivals == before and "\\Deleted" not in flags \
                and not self.removed_between(sent, done):
            self.fault("APPEND to the selected mailbox answered without EXISTS")

    def removed_between(self, sent, done):
        """Whether an EXPUNGE or CLOSE of any session overlapped [sent, done]."""
        with self.shared.lock:
            return any(r[1] >= sent and r[0] < done for r in self.shared.removals)

    def removal(self, name):
        """EXPUNGE or CLOSE, recorded for the flag checks of the others."""
        record = [now(), INF]
        with self.shared.lock:
            self.shared.removals.append(record)
        self.command(name, name)
        record[1] = now()

    def noop(self):
        self.command("NOOP", "NOOP")
        sent = self.cmd[1]
        done = now()
        for s in self.slots:
            uid = s[0]
            if uid is None or uid not in self.flags:
                continue
            want = self.shared.known_flags(uid, sent, done)
            have = without_recent(self.flags[uid])
            with self.shared.lock:
                gone = uid in self.shared.expunged  # its flags no longer matter
            if want is not None and have != want and not gone:
                self.fault("UID %d flags %s after NOOP, stored %s%s"
                           % (uid, sorted(have), sorted(want), self.history(uid)))

    def store(self):
        # Every message a STORE may touch must be known, to record the change for it.
        if not self.fill() or not self.slots:
            return
        a, b = self.some_range()
        op = self.rand.choice(["+FLAGS", "-FLAGS", "FLAGS", "+FLAGS.SILENT", "-FLAGS.SILENT"])
        flags = self.rand.choice(STORE_FLAGS)
        use_uid = self.rand.random() < 0.3
        targets = {s[0] for s in self.slots[a - 1:b] if s[0] is not None}
        if use_uid and targets:
            lo, hi = min(targets), max(targets)
            targets = {s[0] for s in self.slots if s[0] is not None and lo <= s[0] <= hi}
        # In flight from before it is sent until its answer is read.
        sent = now()
        events = {uid: self.shared.add_event(uid, sent, INF, None, self.name) for uid in targets}
        self.stored = {}
        if use_uid and targets:
            self.command("UID STORE", "UID STORE %d:%d %s (%s)" % (lo, hi, op, flags))
        else:
            self.command("STORE", "STORE %d:%d %s (%s)" % (a, b, op, flags))
        done = now()
        if op.endswith(".SILENT"):
            # A FETCH during a silent STORE is another session's earlier change, reported
            # before this one was made (a UID command sends the pending updates first): it is
            # not the result of this STORE.
            self.stored = {}
        with self.shared.lock:
            for uid, event in events.items():
                # Silent, or the message went meanwhile: the result is not known.
                event[1], event[2] = done, self.stored.get(uid)
        for uid in targets:
            if uid not in self.stored:
                self.flags.pop(uid, None)  # not told of this session's own change

    def fetch_some(self):
        a, b = self.some_range()
        items = ["UID"] + self.rand.sample(FETCH_ITEMS, self.rand.randint(1, 4))
        if self.rand.random() < 0.3:
            uids = [s[0] for s in self.slots[a - 1:b] if s[0] is not None]
            if uids:
                self.command("UID FETCH", "UID FETCH %d:%d (%s)" % (min(uids), max(uids),
                                                                   " ".join(items)))
                return
        self.command("FETCH", "FETCH %d:%d (%s)" % (a, b, " ".join(items)))

    def step(self):
        r = self.rand.random()
        if not self.slots and r < 0.55:
            r = 0.0  # nothing to work on: add a message
        if r < 0.18:
            self.append()
        elif r < 0.40:
            self.fetch_some()
        elif r < 0.55 and not self.readonly:
            self.store()
        elif r < 0.62:
            key = self.rand.choice(["ALL", "UNSEEN", "DELETED", "FLAGGED", "SINCE 1-Jan-2020",
                                    "SENTBEFORE 24-mar-2030", "SUBJECT stress"])
            if self.rand.random() < 0.4:
                self.command("UID SEARCH", "UID SEARCH " + key)
            else:
                self.command("SEARCH", "SEARCH " + key)
        elif r < 0.67 and self.slots:
            a, b = self.some_range(3)
            self.command("COPY", "COPY %d:%d %s" % (a, b, self.args.copy_box))
        elif r < 0.75 and not self.readonly:
            self.removal("EXPUNGE")
        elif r < 0.88:
            self.noop()
        elif r < 0.91:
            self.command("CHECK", "CHECK")
        elif r < 0.94:
            self.select(self.rand.random() < 0.2)
        elif r < 0.97:
            if not self.readonly:
                self.removal("CLOSE")
                self.selected = False
                self.slots, self.flags = [], {}
            self.select(self.rand.random() < 0.2)
        else:
            return False  # log out and come back
        self.fill()
        return True

    def logout(self):
        self.logging_out = True
        self.command("LOGOUT", "LOGOUT")
        self.sock.close()


def quote(text):
    return '"%s"' % text.replace("\\", "\\\\").replace('"', '\\"')


def prepare(args, shared):
    """Makes the copy mailbox and puts a few messages into the mailbox."""
    s = Session(shared, args, 0, random.Random(args.seed))
    s.name = "setup"
    s.login()
    for box in {args.mailbox, args.copy_box} - {"INBOX"}:
        s.command("CREATE", "CREATE %s" % box, may_fail=True)  # NO when it exists
    s.select(False)
    for _ in range(args.initial):
        s.append()
    s.logout()


def client(args, shared, number, until):
    rand = random.Random(args.seed * 1000 + number)
    serial = 0
    while now() < until:
        serial += 1
        try:
            s = Session(shared, args, number * 1000 + serial, rand)
            s.login()
            s.select(rand.random() < 0.2)
            while now() < until and s.step():
                pass
            s.logout()
        except Exception as e:  # noqa: BLE001 - a lost session is a fault, the run goes on
            shared.fault("s%d" % (number * 1000 + serial), "%s: %s" % (type(e).__name__, e))
            time.sleep(0.2)


def run(args):
    shared = Shared()
    prepare(args, shared)
    until = now() + args.seconds
    threads = [threading.Thread(target=client, args=(args, shared, n + 1, until))
               for n in range(args.clients)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    return shared


def parser():
    p = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    p.add_argument("--host", default="127.0.0.1")
    p.add_argument("--port", type=int, required=True)
    p.add_argument("--user", default="alice@test.local")
    p.add_argument("--password", default="s3cret")
    p.add_argument("--mailbox", default="INBOX")
    p.add_argument("--copy-box", default="stress-copy",
                   help="second mailbox: target of COPY and of some APPENDs (made when missing)")
    p.add_argument("--clients", type=int, default=10)
    p.add_argument("--seconds", type=float, default=30)
    p.add_argument("--initial", type=int, default=10, help="messages appended first")
    p.add_argument("--seed", type=int, default=1)
    p.add_argument("--timeout", type=float, default=60)
    p.add_argument("--verbose", action="store_true", help="fault texts show the flag history")
    p.add_argument("--no-exact-bodies", dest="exact_bodies", action="store_false",
                   help="do not require a message to come back byte for byte as appended")
    return p


def main():
    args = parser().parse_args()
    shared = run(args)
    print("%d commands: %s" % (shared.commands, ", ".join(
        "%s %d" % kv for kv in sorted(shared.counts.items()))))
    for f in shared.faults:
        print("FAULT", f)
    print("%d faults" % shared.fault_count)
    return 1 if shared.fault_count else 0


if __name__ == "__main__":
    sys.exit(main())
