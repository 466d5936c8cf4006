"""Messages written straight into a store folder (message file and side file), for tests
that need chosen contents, dates and flags before the server loads the store."""
import os

from imap_fixture import write_attr


def put_message(folder, uid, text, flags=0, date="17-Dec-2026 02:00:00 -0000", name=None):
    """Writes one message with its side file; returns the side file's path."""
    os.makedirs(folder, exist_ok=True)
    data = text if isinstance(text, bytes) else text.encode("utf-8")
    data = data.replace(b"\r\n", b"\n").replace(b"\n", b"\r\n")
    path = os.path.join(folder, name or "msg-%08d.eml" % uid)
    with open(path, "wb") as f:
        f.write(data)
    with open(path + ".hdr", "w") as f:
        f.write("[Message]\npathname|S=%s\nInternalDate|S=%s\nsize|U=%d\nuid|U=%d\nflags|U=%d\n"
                % (path, date, len(data), uid, flags))
    return path + ".hdr"


def fill_folder(folder, messages):
    """messages: list of dicts with text and optional flags/date; uids 1..n."""
    write_attr(folder, nuid=len(messages) + 1)
    return [put_message(folder, i + 1, m["text"], m.get("flags", 0),
                        m.get("date", "17-Dec-2026 02:00:00 -0000"))
            for i, m in enumerate(messages)]


def simple(n):
    return {"text": "From: a@test.local\nSubject: message %d\n\nbody %d\n" % (n, n)}
