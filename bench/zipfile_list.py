#!/usr/bin/env python3
"""Benchmark peer: the same listing as quorbitscriven, through Python's
zipfile (names re-encoded to their stored bytes, then read as UTF-8)."""
import sys
import zipfile

ABOVE = b"@ (comment above this line)\n"
BELOW = b"@ (zip file comment below this line)\n"


def main(path):
    out = []
    with zipfile.ZipFile(path) as zf:
        for zi in zf.infolist():
            name = zi.orig_filename.encode("utf-8" if zi.flag_bits & 0x800 else "cp437")
            out.append(b"@ " + name.decode("utf-8", "replace").encode() + b"\n")
            if zi.comment:
                out.append(zi.comment.decode("utf-8", "replace").encode() + b"\n")
            out.append(ABOVE)
        out.append(BELOW)
        if zf.comment:
            out.append(zf.comment.decode("utf-8", "replace").encode() + b"\n")
    sys.stdout.buffer.write(b"".join(out))


if __name__ == "__main__":
    main(sys.argv[1])
