#!/usr/bin/env python3
"""Writes samples/sample.zip: a few entries with and without comments and an
archive comment, to try the command on."""
import pathlib
import zipfile

root = pathlib.Path(__file__).resolve().parent.parent
target = root / "samples" / "sample.zip"
target.parent.mkdir(exist_ok=True)

entries = [
    ("README.txt", b"Sample archive for quorbitscriven.\n", "The read-me file"),
    ("docs/", b"", ""),
    ("docs/notes.txt", b"Some notes.\n" * 20, "Two lines of\ncomment"),
    ("data/numbers.csv", b"".join(b"%d,%d\n" % (i, i * i) for i in range(200)), ""),
]
with zipfile.ZipFile(target, "w", compression=zipfile.ZIP_DEFLATED) as zf:
    for name, data, comment in entries:
        info = zipfile.ZipInfo(name, date_time=(2026, 1, 1, 12, 0, 0))
        info.compress_type = zipfile.ZIP_STORED if name.endswith("/") else zipfile.ZIP_DEFLATED
        info.external_attr = (0o40755 << 16) | 0x10 if name.endswith("/") else 0o644 << 16
        info.comment = comment.encode()
        zf.writestr(info, data)
    zf.comment = b"Archive comment of the sample"
print(target)
