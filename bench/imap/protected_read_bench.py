#!/usr/bin/python3
"""Reading 1,000 protected messages through the real program, beside Dovecot serving the same
messages in clear and beside `openssl cms` doing the crypto of the same packages, in one run.

    /usr/bin/python3 bench/imap/protected_read_bench.py <build>/gateway/tmrdrq [N [ROUNDS]]

A second gateway (bob) protects K distinct messages of 4-50 KB (signed and encrypted for
alice with the GOST PKI of tests/fixtures); N copies of them, each with its own Message-ID,
go into alice's INBOX at a loopback Dovecot, and the same texts in clear (as bob wrote them)
into bob's INBOX there. Alice's gateway synchronises her INBOX; then, through its local IMAP
server and python imaplib:
- the first listing, FETCH 1:* (FLAGS ENVELOPE), which opens every message (decrypts and
  verifies it), beside `openssl cms -decrypt` then `openssl cms -verify` (with the chain and
  the revocation list) of the same N packages, each openssl run less the start of an openssl
  process (the median time of `openssl version` under the same configuration);
- later rounds, ours and Dovecot's interleaved, one connection each: FETCH 1:* (FLAGS
  ENVELOPE), FETCH 1:* BODY.PEEK[], UID SEARCH TEXT "<word>", SEARCH UNSEEN; medians.
Also the gateway's peak resident memory (VmHWM) beside the cache bounds."""
import imaplib
import os
import random
import re
import shutil
import smtplib
import statistics
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "tests", "e2e", "gateway"))
import gwfixture as fx  # noqa: E402
from bench_gateway import peak_kib, start_until_listed  # noqa: E402

KINDS = 10  # distinct protected messages
WORD = "quarterly"  # in every third distinct message
LOCAL_PASSWORD = "local secret"
COMMANDS = [
    ("FETCH (FLAGS ENVELOPE)", lambda c: c.fetch("1:*", "(FLAGS ENVELOPE)")),
    ("FETCH BODY.PEEK[]", lambda c: c.fetch("1:*", "BODY.PEEK[]")),
    ("UID SEARCH TEXT", lambda c: c.uid("SEARCH", "TEXT", WORD)),
    ("SEARCH UNSEEN", lambda c: c.search(None, "UNSEEN")),
]


def plain_texts():
    rnd = random.Random(28)
    words = ("report budget meeting figures summary delivery contract invoice schedule "
             "review draft approval notes project").split()
    out = []
    for k in range(KINDS):
        size = 4000 + (46000 * k) // (KINDS - 1)
        lines = []
        while sum(len(x) + 2 for x in lines) < size:
            lines.append(" ".join(rnd.choice(words) for _ in range(10)))
        if k % 3 == 0:
            lines[len(lines) // 2] += " " + WORD
        out.append("From: bob@test.local\r\nTo: alice@test.local\r\nSubject: protected read "
                   "%d\r\n\r\n%s\r\n" % (k, "\r\n".join(lines)))
    return out


def protect(tmp, pki, dovecot, program, texts):
    """The messages bob's gateway makes of the texts, in order."""
    sink = fx.Delivery(tmp, None).start()
    bob = fx.Gateway(program, os.path.join(tmp, "bob"), pki, "bob", "IMAP", dovecot, sink,
                     debug_level=fx.shipped_debug_level()).start()
    try:
        with smtplib.SMTP("127.0.0.1", bob.smtp_port, timeout=60) as s:
            for text in texts:
                s.sendmail("bob@test.local", ["alice@test.local"], text.encode())
        got = sink.wait(len(texts), 300)
    finally:
        bob.stop()
        sink.stop()
    out = {}
    for _, _, path in got:
        with open(path, "rb") as f:
            data = f.read()
        if fx.protected_part(data) is None:
            raise SystemExit("a message bob sent is not protected")
        out[path] = data
    # The sink numbers its files in the order they came.
    return [out[p] for p in sorted(out, key=lambda p: int(os.path.basename(p).split(".")[0]))]


def with_id(data, i):
    data = re.sub(rb"(?mi)^Message-ID:.*\r?\n", b"", data, count=1)
    return b"Message-ID: <pread%d@test.local>\r\n" % i + data


def timed(run):
    t0 = time.perf_counter()
    typ, data = run()
    seconds = time.perf_counter() - t0
    if typ != "OK":
        raise SystemExit("command failed: %r" % (data,))
    return seconds, data


def openssl_seconds(pki, packages, runs=3):
    """Median seconds of decrypt + verify of each package, less an openssl process start."""
    env = dict(os.environ, OPENSSL_CONF=os.path.join(pki, "gost.cnf"))
    p = os.path.join(pki, "pki")

    def run(args, data=None):
        t0 = time.perf_counter()
        r = subprocess.run(["openssl"] + args, input=data, capture_output=True, env=env)
        return time.perf_counter() - t0, r

    # The chain (root and intermediate) with the intermediate's revocation list (cms -verify
    # reads CRLs from its CA file).
    anchors = os.path.join(pki, "anchors.pem")
    with open(anchors, "wb") as out:
        for name in ("root.pem", "ica.pem", "ica.crl"):
            with open(os.path.join(p, name), "rb") as f:
                out.write(f.read())
    start = statistics.median(run(["version"])[0] for _ in range(15))
    out = []
    content_mismatch = 0
    for package in packages:
        inform = "DER" if package[:1] == b"\x30" else "SMIME"
        times = []
        for _ in range(runs):
            t1, dec = run(["cms", "-decrypt", "-inform", inform, "-recip",
                           os.path.join(p, "alice.pem"), "-inkey", os.path.join(p, "alice.key")],
                          package)
            if dec.returncode != 0:
                raise SystemExit("openssl cms -decrypt failed: %r" % dec.stderr[-300:])
            signed = dec.stdout
            sform = "DER" if signed[:1] == b"\x30" else "SMIME"
            t2, ver = run(["cms", "-verify", "-inform", sform, "-CAfile", anchors,
                           "-crl_check"] + (["-binary"] if sform == "DER" else []), signed)
            # openssl finds the content digest different from the signed one (it digests the
            # signed part in its own canonical form): that check comes last, after the chain,
            # the revocation list and the signature, so the work timed is the same.
            if ver.returncode != 0 and b"CMS_SignerInfo_verify_content" not in ver.stderr:
                raise SystemExit("openssl cms -verify failed: %r" % ver.stderr[-300:])
            content_mismatch += ver.returncode != 0
            times.append(max(0.0, t1 - start) + max(0.0, t2 - start))
        out.append(statistics.median(times))
    return out, start, content_mismatch


def main():
    program = sys.argv[1]
    n = int(sys.argv[2]) if len(sys.argv) > 2 else 1000
    rounds = int(sys.argv[3]) if len(sys.argv) > 3 else 5
    tmp = tempfile.mkdtemp(prefix="zv_bench_pread_")
    os.chmod(tmp, 0o755)
    pki = fx.make_pki(os.path.join(tmp, "pki"))
    dovecot = fx.Dovecot(os.path.join(tmp, "dovecot"), ["alice", "bob"]).start()
    gw = None
    try:
        texts = plain_texts()
        protected = protect(tmp, pki, dovecot, program, texts)
        for i in range(n):
            dovecot.deliver("alice", with_id(protected[i % KINDS], i))
            dovecot.deliver("bob", with_id(texts[i % KINDS].encode(), i))
        sizes = [len(protected[i % KINDS]) for i in range(n)]
        print("%d protected messages (%d kinds, %.1f MB stored; %.1f MB in clear)"
              % (n, KINDS, sum(sizes) / 1e6,
                 sum(len(texts[i % KINDS]) for i in range(n)) / 1e6))

        sink = fx.Delivery(tmp, None)
        gw = fx.Gateway(program, os.path.join(tmp, "alice"), pki, "alice", "IMAP", dovecot, sink,
                        debug_level=fx.shipped_debug_level())
        inbox = os.path.join(gw.users_folder(), gw.email, "INBOX")
        print("synchronised in %.1f s" % start_until_listed(gw, inbox, n))
        time.sleep(2)  # the pass ends with the folder's files

        ours = imaplib.IMAP4("127.0.0.1", gw.imap_port)
        ours.login(gw.email, LOCAL_PASSWORD)
        ours.select("INBOX")
        first, data = timed(lambda: ours.fetch("1:*", "(FLAGS ENVELOPE)"))
        if len(data) < n:
            raise SystemExit("the first listing gave fewer than %d messages" % n)
        ours.logout()

        per_kind, start, mismatch = openssl_seconds(pki,
                                                    [fx.protected_part(p) for p in protected])
        crypto = sum(per_kind[i % KINDS] for i in range(n))

        later = {"ours": [], "dovecot": []}
        for r in range(rounds):
            for side in ("ours", "dovecot"):
                if side == "ours":
                    c = imaplib.IMAP4("127.0.0.1", gw.imap_port)
                    c.login(gw.email, LOCAL_PASSWORD)
                else:
                    c = imaplib.IMAP4("127.0.0.1", dovecot.imap)
                    c.login("bob@test.local", fx.PASSWORD)
                c.select("INBOX", readonly=True)
                times = []
                for name, command in COMMANDS:
                    seconds, data = timed(lambda: command(c))
                    if name == "UID SEARCH TEXT" and len(data[0].split()) == 0:
                        raise SystemExit("%s: SEARCH TEXT found nothing" % side)
                    times.append(seconds)
                c.logout()
                later[side].append(times)
        peak = peak_kib(gw.proc.pid)
    finally:
        if gw:
            gw.stop()
        dovecot.stop()
        shutil.rmtree(tmp, ignore_errors=True)

    print("first listing FETCH 1:* (FLAGS ENVELOPE): %.2f s; openssl cms -decrypt + -verify "
          "of the same %d packages: %.2f s (%.1f ms per package, process start of %.1f ms "
          "taken off each run); ratio %.2f"
          % (first, n, crypto, 1000 * crypto / n, 1000 * start, first / crypto))
    if mismatch:
        print("(openssl cms -verify ended with a content digest mismatch in %d runs, after the "
              "chain, revocation and signature checks)" % mismatch)
    print("%-24s %12s %12s %8s   (medians of %d rounds)" % ("command", "ours", "Dovecot",
                                                          "ratio", rounds))
    for i, (name, _) in enumerate(COMMANDS):
        o = statistics.median(t[i] for t in later["ours"])
        d = statistics.median(t[i] for t in later["dovecot"])
        print("%-24s %10.4f s %10.4f s %8.2f" % (name, o, d, o / d))
    print("gateway peak resident memory: %.1f MB (view cache bound 64 MB, text cache 256 MB)"
          % (peak / 1024.0))


if __name__ == "__main__":
    main()
