"""A message's flags as the store reads them: the side file's flags key, unless the folder's
flag journal (flags.jnl) holds a record for that side file and the uid it carries, the last
such record winning. A record is a line "<uid> <flags> <name> <crc>" (8 hex digits each, crc
the CRC-32 of the line before " <crc>"); the first line that is not whole and valid ends the
journal."""
import os
import re
import zlib

RECORD = re.compile(rb"([0-9a-f]{8}) ([0-9a-f]{8}) (.+) ([0-9a-f]{8})")


def journal(folder):
    """{side-file name: (uid, flags)} of the valid records of a folder's journal."""
    out = {}
    try:
        with open(os.path.join(folder, "flags.jnl"), "rb") as f:
            data = f.read()
    except FileNotFoundError:
        return out
    for line in data.split(b"\n")[:-1]:  # the last piece is empty or a torn tail
        m = RECORD.fullmatch(line)
        if not m or zlib.crc32(line[:-9]) != int(m.group(4), 16):
            break
        out[m.group(3).decode("cp1251")] = (int(m.group(1), 16), int(m.group(2), 16))
    return out


def flags_of(side_path, uid, side_flags):
    """The flags of the message whose side file is side_path (carrying uid and side_flags)."""
    record = journal(os.path.dirname(side_path)).get(os.path.basename(side_path))
    return record[1] if record and record[0] == int(uid) else int(side_flags)
