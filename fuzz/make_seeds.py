#!/usr/bin/env python3
"""Writes the seed corpora of the fuzz targets into OUT/<target>/.

Archives come from Python's zipfile, except the volume set, whose records are
laid out by hand. Each seed carries the control bytes its target reads first.
"""
import io
import struct
import sys
import zipfile
import zlib
from pathlib import Path


def zip_bytes(entries, comment=b"", method=zipfile.ZIP_STORED, streamed=False):
    """An archive of (name, data, comment) entries. `streamed` writes to a
    stream that cannot seek, which makes zipfile use data descriptors."""

    class Unseekable(io.RawIOBase):
        def __init__(self):
            self.buf = bytearray()

        def writable(self):
            return True

        def write(self, b):
            self.buf += b
            return len(b)

    sink = Unseekable() if streamed else io.BytesIO()
    with zipfile.ZipFile(sink, "w", compression=method) as z:
        for name, data, entry_comment in entries:
            info = zipfile.ZipInfo(name, date_time=(2024, 5, 6, 7, 8, 10))
            info.compress_type = method
            info.comment = entry_comment
            if streamed:
                with z.open(info, "w") as f:
                    f.write(data)
            else:
                z.writestr(info, data)
        z.comment = comment
    return bytes(sink.buf if streamed else sink.getvalue())


def zip64_bytes():
    """Small archive with ZIP64 extra records and ZIP64 end records, forced by
    lowering zipfile's limits while it writes."""
    saved = zipfile.ZIP64_LIMIT, zipfile.ZIP_FILECOUNT_LIMIT
    zipfile.ZIP64_LIMIT, zipfile.ZIP_FILECOUNT_LIMIT = 4, 1
    try:
        return zip_bytes([("a.txt", b"hello zip64", b"c1"), ("b/c.txt", b"x" * 40, b"")],
                         comment=b"zip64 archive")
    finally:
        zipfile.ZIP64_LIMIT, zipfile.ZIP_FILECOUNT_LIMIT = saved


def hand_made(entries, first_volume_count=0, prefix=b"", archive_comment=b""):
    """Records laid out by hand in two volumes: the first holds `prefix` and
    the local records of the first `first_volume_count` entries, the second
    the rest, the central directory and the end record. With no entry in the
    first volume, the result is a single archive (disk 0) after `prefix`.
    Returns (first, second)."""
    split = first_volume_count > 0
    volumes = [bytearray(prefix), bytearray()]
    central = bytearray()
    for i, (name, data, comment) in enumerate(entries):
        disk = 0 if i < first_volume_count or not split else 1
        vol = volumes[disk]
        offset = len(vol)
        crc = zlib.crc32(data)
        name_b = name.encode()
        vol += struct.pack("<IHHHHHIIIHH", 0x04034B50, 20, 0, 0, 0x3C00, 0x58A6, crc,
                           len(data), len(data), len(name_b), 0) + name_b + data
        central += struct.pack("<IHHHHHHIIIHHHHHII", 0x02014B50, 0x031E, 20, 0, 0, 0x3C00,
                               0x58A6, crc, len(data), len(data), len(name_b), 0, len(comment),
                               disk, 0, 0o100644 << 16, offset) + name_b + comment
    last = 1 if split else 0
    cd_offset = len(volumes[last])
    volumes[last] += central
    volumes[last] += struct.pack("<IHHHHIIH", 0x06054B50, last, last,
                                 len(entries) - first_volume_count, len(entries), len(central),
                                 cd_offset, len(archive_comment)) + archive_comment
    return bytes(volumes[0]), bytes(volumes[1])


def archives():
    """(name, single-file bytes, split point or None)."""
    files = [("hello.txt", b"hello world\n" * 3, b"greeting"),
             ("dir/", b"", b""),
             ("dir/\u00e9t\u00e9.txt", b"summer", "accent\u00e9".encode())]
    out = [
        ("stored", zip_bytes(files, comment=b"archive comment"), None),
        ("deflated", zip_bytes(files, method=zipfile.ZIP_DEFLATED), None),
        ("bzip2", zip_bytes(files[:1], method=zipfile.ZIP_BZIP2), None),
        ("descriptors", zip_bytes(files, method=zipfile.ZIP_DEFLATED, streamed=True), None),
        ("descriptors_stored", zip_bytes(files[:1], streamed=True), None),
        ("zip64", zip64_bytes(), None),
        ("empty", zip_bytes([], comment=b"nothing inside"), None),
        ("no_comment_one_entry", zip_bytes([("a", b"a", b"")]), None),
    ]
    stub, _ = hand_made([("in stub.txt", b"after a stub", b"")], prefix=b"#!/bin/sh\nexit 0\n",
                        archive_comment=b"self-extracting")
    out.append(("stub", stub, None))
    first, second = hand_made([("one.txt", b"first volume", b"c one"),
                               ("two.txt", b"second volume", b"c two")], 1,
                              archive_comment=b"two volumes")
    out.append(("two_volumes", first + second, len(first)))
    return out


COMMENT_TEXTS = [
    "@ hello.txt\ngreeting\n@ (comment above this line)\n",
    "@ a\nline one\nline two\n\n@ b\n\\@ escaped\n\\\\ back\n@ (zip file comment below this line)\nzip",
    "@ (zip file comment below this line)\nonly the archive\n",
    "@ @ doubled\nx\n@ \n",
    "@ a\r\nwindows\r\n@ b\r\n",
    "comment before a name\n",
    "@ dir/\u00e9t\u00e9.txt\n\u00e9\u00e9\n",
    "@ \ud7ff name\n\ttabbed \n",
]

COMMAND_LINES = [
    [], ["x.zip"], ["-w", "x.zip"], ["-w", "-b", "/tmp", "x.zip"], ["-q", "-w", "x.zip"],
    ["-v"], ["-L"], ["-h"], ["--help"], ["--wirte", "x.zip"], ["-wq", "x.zip"], ["-b"],
    ["--", "-w"], ["x.zip", "y.zip"], ["--temp-path=/tmp", "x.zip"], ["-\xff"],
]

LOG_SPECS = [
    "", "debug", "quorbit::zip=trace", "quorbit::scriven=info,quorbit::zip=off", "warn/open",
    "trace/^a.*b$\nabc message", "a=b=c", "x=nonsense", "/[", "a/b/c", " info , zip = debug ",
    "TRACE/(a|b)+\naaaaab", "off/\\d{2,3}\n1234",
]


def main():
    out = Path(sys.argv[1])
    seeds = {t: [] for t in ("open_archive", "rewrite_archive", "comment_input", "cli_args",
                             "log_filter")}
    for name, data, split in archives():
        at = split if split is not None else len(data) // 2
        seeds["open_archive"].append((name, struct.pack("<H", at) + data))
        seeds["rewrite_archive"].append((name, bytes([1 if split is not None else 0]) +
                                         struct.pack("<H", at) + data))
    for i, text in enumerate(COMMENT_TEXTS):
        raw = text.encode("utf-8", "surrogatepass")
        seeds["comment_input"].append((f"text{i}", bytes([0x40]) + raw))
        seeds["comment_input"].append((f"text{i}_terminal", bytes([0x07]) + raw))
    for i, words in enumerate(COMMAND_LINES):
        raw = b"\0".join(w.encode("utf-8", "surrogateescape") if w != "-\xff" else b"-\xff"
                         for w in words)
        seeds["cli_args"].append((f"line{i}", bytes([i & 1]) + raw))
    for i, spec in enumerate(LOG_SPECS):
        seeds["log_filter"].append((f"spec{i}", spec.encode()))

    for target, items in seeds.items():
        d = out / target
        d.mkdir(parents=True, exist_ok=True)
        for name, data in items:
            (d / name).write_bytes(data)


if __name__ == "__main__":
    main()
