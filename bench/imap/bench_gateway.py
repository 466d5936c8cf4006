"""Pieces the read benchmarks share: a synchronised folder's count, a process's peak memory,
and starting a gateway until its first pass has listed a folder."""
import os
import time


def listed(folder):
    """Messages the store lists in folder (side files)."""
    if not os.path.isdir(folder):
        return 0
    return sum(1 for n in os.listdir(folder) if n.endswith(".eml.hdr"))


def peak_kib(pid):
    """The process's high-water mark of resident memory (VmHWM) in KiB; 0 when not found."""
    with open("/proc/%d/status" % pid) as f:
        for line in f:
            if line.startswith("VmHWM:"):
                return int(line.split()[1])
    return 0


def start_until_listed(gw, inbox, n, limit=1800):
    """Starts the gateway and waits until inbox lists n messages; the seconds it took."""
    t0 = time.monotonic()
    gw.start()
    while listed(inbox) < n:
        if gw.proc.poll() is not None:
            raise SystemExit("the gateway ended: " + gw.console()[-2000:])
        if time.monotonic() - t0 > limit:
            raise SystemExit("the gateway listed %d of %d messages" % (listed(inbox), n))
        time.sleep(0.1)
    return time.monotonic() - t0
