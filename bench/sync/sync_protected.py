#!/usr/bin/python3
"""First synchronisation of N protected messages (signed and encrypted for alice with GOST
keys) by the real program, beside mbsync copying the same folder to a Maildir, from one
Dovecot on loopback. The protected message is made once by a second gateway (bob sends to
alice); N copies of it, each with its own Message-ID, are put into alice's INBOX.

The gateway's time runs from the process start until INBOX holds N listed messages (its
first pass); mbsync's is one process from start to end. Peak memory: the gateway's VmHWM
at that moment, mbsync's maxrss. Interleaved rounds, medians.

Usage: sync_protected.py PROGRAM [N [ROUNDS]]   (default 1000 messages, 3 rounds)
"""
import os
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
sys.path.insert(0, os.path.join(HERE, "..", "imap"))
import gwfixture as fx  # noqa: E402
from bench_gateway import listed, peak_kib  # noqa: E402


def protected_message(tmp, pki, dovecot, program):
    sink = fx.Delivery(tmp, None).start()
    bob = fx.Gateway(program, os.path.join(tmp, "bob"), pki, "bob", "IMAP", dovecot, sink,
                     debug_level=fx.shipped_debug_level()).start()
    try:
        text = ("From: bob@test.local\r\nTo: alice@test.local\r\nSubject: protected bench\r\n"
                "\r\n" + "A line of the protected benchmark message.\r\n" * 90)
        with smtplib.SMTP("127.0.0.1", bob.smtp_port, timeout=60) as s:
            s.sendmail("bob@test.local", ["alice@test.local"], text.encode())
        _, _, path = sink.wait(1, 120)[0]
        with open(path, "rb") as f:
            data = f.read()
    finally:
        bob.stop()
        sink.stop()
    if fx.protected_part(data) is None:
        raise SystemExit("the message bob sent is not protected")
    return data


def with_id(data, i):
    data = re.sub(rb"(?mi)^Message-ID:.*\r?\n", b"", data, count=1)
    return b"Message-ID: <pbench%d@test.local>\r\n" % i + data


def gateway_run(program, folder, pki, dovecot, n):
    sink = fx.Delivery(folder, None)
    gw = fx.Gateway(program, os.path.join(folder, "alice"), pki, "alice", "IMAP", dovecot, sink,
                    debug_level=fx.shipped_debug_level())
    inbox = os.path.join(gw.users_folder(), gw.email, "INBOX")
    t0 = time.monotonic()
    gw.start(wait=False)
    try:
        while listed(inbox) < n:
            if gw.proc.poll() is not None:
                raise SystemExit("the gateway ended: " + gw.console()[-2000:])
            time.sleep(0.02)
        seconds = time.monotonic() - t0
        peak = peak_kib(gw.proc.pid)
        # Where its memory is, when asked for: the mappings appended to the named file.
        if os.environ.get("BENCH_SYNC_SMAPS"):
            with open("/proc/%d/smaps" % gw.proc.pid) as f, \
                    open(os.environ["BENCH_SYNC_SMAPS"], "a") as out:
                out.write("== pass %d\n" % gw.proc.pid + f.read())
    finally:
        gw.stop()
    return seconds, peak


def mbsync_run(folder, dovecot):
    md = os.path.join(folder, "maildir")
    os.makedirs(md, exist_ok=True)
    conf = os.path.join(folder, "mbsyncrc")
    with open(conf, "w") as f:
        f.write("IMAPAccount bench\nHost 127.0.0.1\nPort %d\nUser alice@test.local\nPass %s\n"
                "SSLType None\nAuthMechs LOGIN\n\nIMAPStore remote\nAccount bench\n\n"
                "MaildirStore local\nPath %s/\nInbox %s/INBOX\n\nChannel bench\n"
                "Far :remote:\nNear :local:\nPatterns INBOX\nCreate Near\nSyncState *\n"
                % (dovecot.imap, fx.PASSWORD, md, md))
    # Through time(1): a child forked from this Python process would count Python's memory
    # in its peak.
    t0 = time.monotonic()
    proc = subprocess.run(["/usr/bin/time", "-f", "%M", "/usr/bin/mbsync", "-q", "-c", conf,
                           "-a"], stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    seconds = time.monotonic() - t0
    if proc.returncode != 0:
        raise SystemExit("mbsync failed: %r" % proc.stderr[-400:])
    return seconds, int(proc.stderr.decode().strip().splitlines()[-1])


def main():
    program = sys.argv[1]
    n = int(sys.argv[2]) if len(sys.argv) > 2 else 1000
    rounds = int(sys.argv[3]) if len(sys.argv) > 3 else 3
    tmp = tempfile.mkdtemp(prefix="zv_bench_psync_")
    os.chmod(tmp, 0o755)
    pki = fx.make_pki(os.path.join(tmp, "pki"))
    dovecot = fx.Dovecot(os.path.join(tmp, "dovecot"), ["alice", "bob"]).start()
    gws, mbs = [], []
    try:
        data = protected_message(tmp, pki, dovecot, program)
        for i in range(n):
            dovecot.deliver("alice", with_id(data, i))
        for r in range(rounds):
            folder = os.path.join(tmp, "round%d" % r)
            os.makedirs(folder)
            runs = [("gw", lambda: gateway_run(program, folder, pki, dovecot, n)),
                    ("mbsync", lambda: mbsync_run(folder, dovecot))]
            if r % 2:
                runs.reverse()
            for name, run in runs:
                (gws if name == "gw" else mbs).append(run())
            print("round %d: gateway %.2f s, mbsync %.2f s" % (r + 1, gws[-1][0], mbs[-1][0]),
                  file=sys.stderr)
    finally:
        dovecot.stop()
        shutil.rmtree(tmp, ignore_errors=True)
    g = statistics.median(s for s, _ in gws)
    m = statistics.median(s for s, _ in mbs)
    gp = statistics.median(p for _, p in gws)
    mp = statistics.median(p for _, p in mbs)
    print("%d protected messages, plain IMAP on loopback; medians of %d rounds" % (n, rounds))
    print("%-20s %10s %12s %10s" % ("", "seconds", "messages/s", "peak KiB"))
    print("%-20s %10.2f %12.0f %10d" % ("gateway first pass", g, n / g, gp))
    print("%-20s %10.2f %12.0f %10d" % ("mbsync first run", m, n / m, mp))
    print("ratio gateway/mbsync (messages/s): %.2f; peak memory %.2f" % (m / g, gp / mp))


if __name__ == "__main__":
    main()
