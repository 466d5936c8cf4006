#!/usr/bin/python3
"""Writes the list of the functions the program runs in its common runs, for the link of the
programs built as one image (zv_one_image_program), which places them next to each other at
the start of the program's text: a run then touches far fewer pages of code.

Every function executed in these runs is listed, each run under callgrind:
- an empty run of tmrdrq (no configuration: start-up and the error end);
- the first and the idle pass of bench_sync over a folder of plain messages;
- tmrdrq started for one account with its crypto context against Dovecot holding protected
  messages, up to the moment its first pass has listed them all (the protected pass that
  bench/sync/sync_protected.py measures: the crypto start-up and the examination of each
  download);
- tmrdrq started for one account against Dovecot holding plain and protected messages: its
  first pass, a session of python imaplib (list, select, fetch, search, store, expunge) and one
  protected message sent through its SMTP server with python smtplib, then its end by SIGTERM.

The idle pass's functions come first, then the rest of the first pass's, of the protected
pass's, of the session's and of the empty run's (each run's functions lie together), then by
name; only symbols of the two programs are kept (the shared libraries' are not placed by the
link). A name a later build no longer has is skipped by the link without a warning.

Usage: hot_functions.py BUILD_DIR [OUTPUT]   (default OUTPUT: cmake/hot_functions.txt)
HOT_FUNCTIONS_KEEP=1 keeps the callgrind outputs (their folder is printed).
Needs root (bench_sync's private network namespace, Dovecot), valgrind, Dovecot, aiosmtpd.
"""
import imaplib
import os
import shutil
import smtplib
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE = os.path.dirname(HERE)
sys.path.insert(0, os.path.join(SOURCE, "tests", "e2e", "gateway"))
sys.path.insert(0, os.path.join(SOURCE, "bench", "sync"))
sys.path.insert(0, os.path.join(SOURCE, "bench", "imap"))
import gwfixture as fx  # noqa: E402
from bench_gateway import listed  # noqa: E402
from sync_protected import protected_message, with_id  # noqa: E402

# Folder sizes of the profiled runs: more than one download batch, small enough for callgrind.
PLAIN_MESSAGES = 120
SESSION_PLAIN, SESSION_PROTECTED = 20, 5
# The protected pass: more than one download batch.
PROTECTED_MESSAGES = 60


def wrapper(tmp, name, program, out_dir):
    """An executable that runs program under callgrind, one output file per process."""
    path = os.path.join(tmp, name + ".sh")
    with open(path, "w") as f:
        f.write("#!/bin/sh\nexec /usr/bin/valgrind -q --tool=callgrind --demangle=no "
                "--compress-strings=no --compress-pos=no --dump-instr=no "
                "--callgrind-out-file=%s/%s.%%p %s \"$@\"\n" % (out_dir, name, program))
    os.chmod(path, 0o755)
    return path


def empty_run(tmp, program):
    conf = os.path.join(tmp, "empty-conf")
    os.makedirs(conf, exist_ok=True)
    env = dict(os.environ, TMRDRQ_CONF=conf, HOME=conf, DISPLAY="", WAYLAND_DISPLAY="",
               LANG="C.UTF-8", LC_ALL="C.UTF-8")
    subprocess.run([program], env=env, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                   stderr=subprocess.DEVNULL, timeout=300)


def bench_passes(bench, wrapped):
    """One round of bench_sync with the wrapped build as its baseline: its first and idle pass
    run under callgrind."""
    env = dict(os.environ, BENCH_SYNC_BASELINE=wrapped)
    subprocess.run([bench, str(PLAIN_MESSAGES), "1"], env=env, check=True,
                   stdout=subprocess.DEVNULL, timeout=1800)


def plain_message(i):
    return ("From: bob@test.local\r\nTo: alice@test.local\r\nSubject: hot list %d\r\n"
            "Message-ID: <hot%d@test.local>\r\nDate: Fri, 18 Dec 2026 06:00:00 +0000\r\n"
            "\r\n%s" % (i, i, "A line of a plain message.\r\n" * 40)).encode()


def client_session(gw):
    imap = imaplib.IMAP4("127.0.0.1", gw.imap_port, timeout=600)
    imap.login(gw.email, fx.PASSWORD)
    imap.list()
    imap.select("INBOX")
    imap.fetch("1:*", "(FLAGS INTERNALDATE RFC822.SIZE ENVELOPE BODYSTRUCTURE)")
    imap.fetch("1:*", "(BODY.PEEK[HEADER.FIELDS (FROM SUBJECT DATE)])")
    imap.fetch("1:*", "(BODY.PEEK[])")
    imap.uid("SEARCH", "TEXT", "line")
    imap.store("1:3", "+FLAGS", "(\\Seen \\Deleted)")
    imap.expunge()
    imap.close()
    imap.logout()
    text = ("From: alice@test.local\r\nTo: bob@test.local\r\nSubject: hot list sent\r\n\r\n"
            + "A line of the sent message.\r\n" * 30)
    with smtplib.SMTP("127.0.0.1", gw.smtp_port, timeout=600) as s:
        s.sendmail(gw.email, ["bob@test.local"], text.encode())


def protected_pass(tmp, pki, protected, wrapped, out_dir):
    """tmrdrq's first pass of a folder of protected messages (a Dovecot of its own) under
    callgrind, its counts dumped (protected.PID.1) once the pass has listed them all; what
    runs after (the idle wait and the end) is not part of the pass: that output is dropped."""
    dovecot = fx.Dovecot(os.path.join(tmp, "dovecot-protected"), ["alice"]).start()
    try:
        for i in range(PROTECTED_MESSAGES):
            dovecot.deliver("alice", with_id(protected, i))
        folder = os.path.join(tmp, "protected")
        gw = fx.Gateway(wrapped, os.path.join(folder, "alice"), pki, "alice", "IMAP", dovecot,
                        fx.Delivery(folder, None), debug_level=fx.shipped_debug_level())
        inbox = os.path.join(gw.users_folder(), gw.email, "INBOX")
        gw.start(wait=False)
        try:
            end = time.monotonic() + 600
            while listed(inbox) < PROTECTED_MESSAGES:
                if gw.proc.poll() is not None or time.monotonic() > end:
                    raise SystemExit("the gateway did not list its protected folder: "
                                     + gw.console()[-2000:])
                time.sleep(0.05)
            subprocess.run(["callgrind_control", "--dump", str(gw.proc.pid)], check=True,
                           stdout=subprocess.DEVNULL, timeout=600)
        finally:
            gw.proc.terminate()
            gw.proc.wait(600)
            gw.out.close()
        os.remove(os.path.join(out_dir, "protected.%d" % gw.proc.pid))
    finally:
        dovecot.stop()


def gateway_session(tmp, tmrdrq, wrapped, wrapped_protected, out_dir):
    pki = fx.make_pki(os.path.join(tmp, "pki"))
    dovecot = fx.Dovecot(os.path.join(tmp, "dovecot"), ["alice", "bob"]).start()
    try:
        protected = protected_message(tmp, pki, dovecot, tmrdrq)
        protected_pass(tmp, pki, protected, wrapped_protected, out_dir)
        for i in range(SESSION_PLAIN):
            dovecot.deliver("alice", plain_message(i))
        for i in range(SESSION_PROTECTED):
            dovecot.deliver("alice", with_id(protected, i))
        sink = fx.Delivery(tmp, None).start()
        gw = fx.Gateway(wrapped, os.path.join(tmp, "alice"), pki, "alice", "IMAP", dovecot,
                        sink, debug_level=fx.shipped_debug_level())
        inbox = os.path.join(gw.users_folder(), gw.email, "INBOX")
        gw.start(wait=False)
        try:
            fx.wait_port(gw.imap_port, 600, gw.proc)
            fx.wait_port(gw.smtp_port, 600, gw.proc)
            end = time.monotonic() + 600
            while listed(inbox) < SESSION_PLAIN + SESSION_PROTECTED:
                if gw.proc.poll() is not None or time.monotonic() > end:
                    raise SystemExit("the gateway did not list its folder: "
                                     + gw.console()[-2000:])
                time.sleep(0.2)
            client_session(gw)
            sink.wait(1, 600)
        finally:
            gw.proc.terminate()
            gw.proc.wait(600)
            gw.out.close()
            sink.stop()
    finally:
        dovecot.stop()


def executed(path, programs):
    """Names of the functions of programs that ran in one callgrind output file."""
    names, ob = set(), ""
    with open(path, errors="replace") as f:
        for line in f:
            if line.startswith("ob="):
                ob = line[3:].strip()
            elif line.startswith("fn=") and ob in programs:
                name = line[3:].strip()
                if name and not name.startswith("0x"):
                    names.add(name)
    return names


# The runs in the order their functions are placed: a function of the idle pass comes before
# one only the first pass runs, and so on, so that each run's functions lie together, the
# smaller passes' ones inside the larger's.
RUN_ORDER = ("idle", "first", "protected", "session", "empty")


def profiled_runs(out_dir, programs):
    """{run: names of the functions it executed}; bench_sync's two passes are told apart by
    the time their outputs were written (the first pass ends before the idle pass starts)."""
    files = sorted(os.listdir(out_dir), key=lambda n: os.stat(os.path.join(out_dir, n)).st_mtime)
    passes = [n for n in files if n.startswith("pass.")]
    kind = {n: n.split(".")[0] for n in files}
    if len(passes) == 2:
        kind[passes[0]], kind[passes[1]] = "first", "idle"
    runs = {}
    for name in files:
        found = executed(os.path.join(out_dir, name), programs)
        runs.setdefault(kind[name], set()).update(found)
        print("%s (%s): %d functions" % (name, kind[name], len(found)))
    missing = [r for r in RUN_ORDER if not runs.get(r)]
    if missing:
        raise SystemExit("runs missing from the profile: %s" % ", ".join(missing))
    return runs


def hot_order(runs):
    """Every function of the runs, ordered by the runs it belongs to (RUN_ORDER), then name."""
    names = set().union(*runs.values())
    return sorted(names, key=lambda n: (tuple(n not in runs[r] for r in RUN_ORDER), n))


def main():
    build = os.path.abspath(sys.argv[1])
    output = sys.argv[2] if len(sys.argv) > 2 else os.path.join(SOURCE, "cmake",
                                                                "hot_functions.txt")
    tmrdrq = os.path.join(build, "gateway", "tmrdrq")
    bench = os.path.join(build, "bench", "sync", "bench_sync")
    programs = {os.path.realpath(tmrdrq), os.path.realpath(bench)}
    tmp = tempfile.mkdtemp(prefix="zv_hot_")
    os.chmod(tmp, 0o755)
    out_dir = os.path.join(tmp, "callgrind")
    os.makedirs(out_dir)
    try:
        empty_run(tmp, wrapper(tmp, "empty", tmrdrq, out_dir))
        bench_passes(bench, wrapper(tmp, "pass", bench, out_dir))
        gateway_session(tmp, tmrdrq, wrapper(tmp, "session", tmrdrq, out_dir),
                        wrapper(tmp, "protected", tmrdrq, out_dir), out_dir)
        runs = profiled_runs(out_dir, programs)
        ordered = hot_order(runs)
        with open(output, "w") as f:
            f.write("".join(n + "\n" for n in ordered))
        print("%d functions from %d runs written to %s" % (len(ordered), len(runs), output))
    finally:
        if os.environ.get("HOT_FUNCTIONS_KEEP"):
            print("callgrind outputs kept in %s" % out_dir)
        else:
            shutil.rmtree(tmp, ignore_errors=True)


if __name__ == "__main__":
    main()
