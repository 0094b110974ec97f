#!/usr/bin/env python3
"""Test archives built with independent tools, and what independent readers
see in them.

    fixtures.py names                  the fixture names, one a line
    fixtures.py build NAME OUT         writes fixture NAME to OUT (the
                                       "volume-set" fixture also writes OUT's
                                       ".z01" companion, the "joined" and
                                       "stub" ones ".old" and ".new")
    fixtures.py build-all DIR          every fixture NAME as DIR/NAME/f.zip,
                                       with its companions (f.z01, f.old,
                                       f.new), then DIR/built
    fixtures.py many OUT COUNT         an archive of COUNT small entries
    fixtures.py bulk OUT COUNT         an archive of COUNT (at most 65535)
                                       empty stored entries named 0000000,
                                       0000001 ..., written byte by byte,
                                       quickly
    fixtures.py zip OUT COMMENT [NAME DATA COMMENT]...
                                       an archive of stored entries dated
                                       2020-01-01 with the given archive
                                       comment, each value in hex ("-" for
                                       none)
    fixtures.py append OUT [NAME DATA COMMENT]...
                                       the same entries added to the archive
                                       OUT, which keeps its archive comment
    fixtures.py random OUT SIZE        one.bin and two.bin, SIZE random bytes
                                       each, stored, archive comment
                                       "random data"
    fixtures.py sparse OUT SIZE        one.bin, SIZE zero bytes (a multiple of
                                       1 MiB) stored as a hole in a sparse
                                       file, written byte by byte
    fixtures.py joined-bulk DIR COUNT SEED
                                       COUNT random pairs of archives joined,
                                       with what their listing and unedited
                                       rewrite must be (see build_joined_bulk)
    fixtures.py listing PATH           the comment listing of PATH, computed
                                       from Python's zipfile
    fixtures.py stored-comments PATH   "name-hex comment-hex" per entry as
                                       stored in the central directory, then
                                       "archive comment-hex"; unlike check,
                                       reads no entry data, so the last volume
                                       of a set will do
    fixtures.py check PATH PW DIR      verifies every entry with zipfile, with
                                       the password PW (hex, "-" for none), and
                                       prints "crc name-hex comment-hex method
                                       compressed-size flags" per entry, then
                                       "archive comment-hex"; with DIR other
                                       than "-", writes entry i's content to
                                       DIR/i
    fixtures.py local-records PATH     per entry, in central directory order:
                                       "header-hex data-hex trailer-hex" (the
                                       local header with name and extra, the
                                       stored data, and whatever follows up to
                                       the next record: a data descriptor)

    fixtures.py serve                  runs the commands above one after
                                       another, read from standard input:
                                       "COUNT\n" and then per argument
                                       "LENGTH\n" and its bytes; answers each
                                       with "STATUS\nLENGTH\n" and what the
                                       command printed, then "LENGTH\n" and
                                       what it reported as an error

Names and comments are handled as the raw bytes of the archive: zipfile
decodes names as cp437 unless flag bit 11 says UTF-8, so they are encoded
back the same way before being read as UTF-8 with errors="replace".
"""

import io
import os
import struct
import subprocess
import sys
import tempfile
import zipfile
import zlib

CEN_SIG = 0x02014B50
LOC_SIG = 0x04034B50
EOCD_SIG = 0x06054B50
Z64_EOCD_SIG = 0x06064B50
Z64_LOC_SIG = 0x07064B50
SAT32 = 0xFFFFFFFF
SAT16 = 0xFFFF
DOS_DATE_1980 = 0x21  # 1980-01-01

ABOVE = b"@ (comment above this line)\n"
BELOW = b"@ (zip file comment below this line)\n"


# ---------------------------------------------------------------- raw records

def raw_name(info):
    """The name bytes as stored in the central directory."""
    return info.orig_filename.encode("utf-8" if info.flag_bits & 0x800 else "cp437")


def parse_central_directory(buf):
    """Splits an archive into (bytes before the central directory, central
    records as dicts, archive comment). Finds the last end record; follows
    ZIP64 records when the end record is saturated."""
    eocd = buf.rfind(struct.pack("<I", EOCD_SIG))
    assert eocd >= 0, "no end record"
    (_, _, _, _, count, size, offset, clen) = struct.unpack_from("<IHHHHIIH", buf, eocd)
    comment = buf[eocd + 22:eocd + 22 + clen]
    cd_end = eocd
    if count == SAT16 or size == SAT32 or offset == SAT32:
        loc = eocd - 20
        assert struct.unpack_from("<I", buf, loc)[0] == Z64_LOC_SIG
        z64 = struct.unpack_from("<Q", buf, loc + 8)[0]
        (_, _, _, _, _, _, _, count, size, offset) = struct.unpack_from("<IQHHIIQQQQ", buf, z64)
        cd_end = z64
    records = []
    pos = offset
    for _ in range(count):
        f = struct.unpack_from("<IHHHHHHIIIHHHHHII", buf, pos)
        assert f[0] == CEN_SIG, "bad central record at %d" % pos
        n, m, k = f[10], f[11], f[12]
        p = pos + 46
        rec = dict(made_by=f[1], needed=f[2], flags=f[3], method=f[4], time=f[5], date=f[6],
                   crc=f[7], csize=f[8], usize=f[9], disk=f[13], iattr=f[14], eattr=f[15],
                   offset=f[16], name=buf[p:p + n], extra=buf[p + n:p + n + m],
                   comment=buf[p + n + m:p + n + m + k])
        take_zip64_extra(rec)
        records.append(rec)
        pos = p + n + m + k
    assert pos <= cd_end
    return buf[:offset], records, comment


def split_extra(extra):
    out = []
    p = 0
    while p + 4 <= len(extra):
        hid, hlen = struct.unpack_from("<HH", extra, p)
        out.append((hid, extra[p + 4:p + 4 + hlen]))
        p += 4 + hlen
    return out


def take_zip64_extra(rec):
    """Moves the true sizes and offset from a ZIP64 extra record into `rec`."""
    for hid, data in split_extra(rec["extra"]):
        if hid != 1:
            continue
        p = 0
        for field in ("usize", "csize", "offset"):
            if rec[field] == SAT32 and p + 8 <= len(data):
                rec[field] = struct.unpack_from("<Q", data, p)[0]
                p += 8


# How an archive's end records are written: an end record alone; ZIP64 end
# records before a saturated end record; ZIP64 end records before an end
# record that holds the values too (as bsdtar's zip64 option writes them).
END_PLAIN, END_ZIP64, END_ZIP64_BESIDE = "plain", "zip64", "zip64-beside"


def write_archive(prefix, records, comment, zip64=False, eocd_fields=None, end=END_PLAIN):
    """Serialises central records after `prefix`, with end records written
    as `end` says. With zip64, every size and offset field is saturated and
    carried in ZIP64 extras and end records (`end` is then END_ZIP64)."""
    cd = bytearray()
    for r in records:
        extra = b"".join(struct.pack("<HH", hid, len(d)) + d
                         for hid, d in split_extra(r["extra"]) if hid != 1)
        csize, usize, off = r["csize"], r["usize"], r["offset"]
        if zip64:
            extra = struct.pack("<HHQQQ", 1, 24, usize, csize, off) + extra
            csize = usize = off = SAT32
        cd += struct.pack("<IHHHHHHIIIHHHHHII", CEN_SIG, r["made_by"], r["needed"], r["flags"],
                          r["method"], r["time"], r["date"], r["crc"], csize, usize,
                          len(r["name"]), len(extra), len(r["comment"]), r["disk"], r["iattr"],
                          r["eattr"], off)
        cd += r["name"] + extra + r["comment"]
    out = bytearray(prefix)
    cd_offset = len(out)
    out += cd
    count, size, offset = len(records), len(cd), cd_offset
    if zip64 or end != END_PLAIN:
        z64 = len(out)
        out += struct.pack("<IQHHIIQQQQ", Z64_EOCD_SIG, 44, 45, 45, 0, 0, count, count, size,
                           offset)
        out += struct.pack("<IIQI", Z64_LOC_SIG, 0, z64, 1)
        if end != END_ZIP64_BESIDE:
            count, size, offset = SAT16, SAT32, SAT32
    disk, cd_disk = (eocd_fields or {}).get("disks", (0, 0))
    out += struct.pack("<IHHHHIIH", EOCD_SIG, disk, cd_disk, count, count, size, offset,
                       len(comment))
    out += comment
    return bytes(out)


def raw_stored_zip(entries, comment=b""):
    """A stored-only archive from (name bytes, data, comment bytes) triples,
    written byte by byte so names keep whatever bytes they are given and
    flag bit 11 stays clear."""
    out = bytearray()
    records = []
    for name, data, ecomment in entries:
        crc = zlib.crc32(data)
        records.append(dict(made_by=20, needed=20, flags=0, method=0, time=0,
                            date=DOS_DATE_1980, crc=crc, csize=len(data), usize=len(data),
                            disk=0, iattr=0, eattr=0, offset=len(out), name=name, extra=b"",
                            comment=ecomment))
        out += struct.pack("<IHHHHHIIIHH", LOC_SIG, 20, 0, 0, 0, DOS_DATE_1980, crc, len(data),
                           len(data), len(name), 0)
        out += name + data
    return write_archive(bytes(out), records, comment)


# ------------------------------------------------------------------- builders

def info(name, comment=b"", method=zipfile.ZIP_STORED):
    zi = zipfile.ZipInfo(name, date_time=(2024, 5, 6, 7, 8, 10))
    zi.comment = comment
    zi.compress_type = method
    zi.external_attr = (0o40755 << 16) | 0x10 if name.endswith("/") else 0o100644 << 16
    return zi


def text(i):
    return ("line %d of some entry text\n" % i).encode() * (i % 7 + 1)


def zip_with(path, entries, comment=b"", method=zipfile.ZIP_STORED, mode="w"):
    """entries: (name, data, comment) triples, written with zipfile."""
    with zipfile.ZipFile(path, mode, allowZip64=True) as zf:
        for name, data, ecomment in entries:
            zf.writestr(info(name, ecomment, method), data)
        zf.comment = comment


BASIC = [
    ("readme.txt", b"read me\n" * 20, b"the first entry"),
    ("src/main.c", b"int main(void) { return 0; }\n" * 30, b""),
    ("data.bin", bytes(range(256)) * 8, b"binary data, 2048 bytes"),
    ("notes.txt", b"", b"an empty entry"),
]


def build_method(method):
    # bsdtar cannot read an empty LZMA entry back, so that one gets data.
    entries = [(n, d or b"x", c) for n, d, c in BASIC] if method == zipfile.ZIP_LZMA else BASIC
    return lambda out: zip_with(out, entries, b"archive comment", method)


def build_example(out):
    zip_with(out, [("a.txt", b"hello\n", b"hi"), ("b/", b"", b"")], b"Z")


def build_no_comments(out):
    zip_with(out, [(n, d, b"") for n, d, _ in BASIC], b"", zipfile.ZIP_DEFLATED)


def build_zip64_count(out):
    # More entries than a 16-bit count holds: zipfile writes ZIP64 end records.
    with zipfile.ZipFile(out, "w", allowZip64=True) as zf:
        for i in range(65600):
            comment = ("comment %d" % i).encode() if i % 997 == 0 else b""
            zf.writestr(info("entries/%05d.txt" % i, comment), b"%d\n" % i)
        zf.comment = b"sixty-five thousand and six hundred entries"


def build_many(out, count):
    with zipfile.ZipFile(out, "w", allowZip64=True) as zf:
        for i in range(count):
            comment = ("note for entry %d" % i).encode() if i % 10 == 0 else b""
            zf.writestr(info("dir%03d/file%06d.txt" % (i % 500, i), comment), b"%d\n" % i)
        zf.comment = ("%d entries" % count).encode()


def build_bulk(out, count):
    with open(out, "wb") as f:
        f.write(raw_stored_zip([(b"%07d" % i, b"", b"") for i in range(count)]))


def zip64_archive(entries, comment, method=lambda i: zipfile.ZIP_STORED):
    """Entries (name, data, comment) whose sizes and offsets are all carried
    in ZIP64 records: local headers through zipfile's force_zip64, the
    central directory and end records rewritten with every field saturated.
    method(i) gives entry i's compression method."""
    buf = io.BytesIO()
    with zipfile.ZipFile(buf, "w", allowZip64=True) as zf:
        for i, (name, data, ecomment) in enumerate(entries):
            with zf.open(info(name, ecomment, method(i)), "w", force_zip64=True) as f:
                f.write(data)
    prefix, records, _ = parse_central_directory(buf.getvalue())
    for r in records:
        r["needed"] = max(r["needed"], 45)
    return write_archive(prefix, records, comment, zip64=True)


def build_zip64_size(out):
    with open(out, "wb") as f:
        f.write(zip64_archive(BASIC, b"every size in ZIP64 records",
                              lambda i: zipfile.ZIP_DEFLATED if i % 2 else zipfile.ZIP_STORED))


class Unseekable(io.RawIOBase):
    """A write-only stream, so zipfile writes data descriptors."""

    def __init__(self):
        self.data = bytearray()

    def writable(self):
        return True

    def write(self, b):
        self.data += b
        return len(b)


def build_descriptors(out):
    sink = Unseekable()
    with zipfile.ZipFile(sink, "w") as zf:
        for i, (name, data, comment) in enumerate(BASIC):
            zf.writestr(info(name, comment, zipfile.ZIP_DEFLATED if i % 2 else zipfile.ZIP_STORED),
                        data)
        zf.comment = b"entries followed by data descriptors"
    with open(out, "wb") as f:
        f.write(sink.data)


def build_directories(out):
    zip_with(out, [
        ("top/", b"", b"a directory"),
        ("top/sub/", b"", b""),
        ("top/sub/file.txt", b"inside\n", b"a file in a directory"),
        ("empty/", b"", b""),
    ], b"", zipfile.ZIP_DEFLATED)


def build_duplicates(out):
    import warnings
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        zip_with(out, [
            ("same.txt", b"first\n", b"first copy"),
            ("other.txt", b"other\n", b""),
            ("same.txt", b"second\n", b"second copy"),
            ("same.txt", b"third\n", b""),
        ], b"three entries share a name")


def build_non_utf8(out):
    with open(out, "wb") as f:
        f.write(raw_stored_zip([
            ("café.txt".encode("cp437"), b"cp437 name\n", b""),
            ("日本語.txt".encode("shift_jis"), b"Shift-JIS name\n", "コメント".encode("shift_jis")),
            (b"bad\xff\xfeend", b"invalid bytes\n", b"comment \xc3\x28 with \xed\xa0\x80 bad"),
            (b"cut\xe2\x82", b"truncated sequence\n", b"\xf0\x9f\x98"),
        ], b"archive \xff comment \xe9t\xe9"))


def build_unicode(out):
    zip_with(out, [
        ("grüße/ünïcödé.txt", b"utf-8 name\n", "kommentar: grüße".encode()),
        ("emoji 🎉.txt", b"party\n", "🎉 with combining e\u0301".encode()),
        ("中文.txt", b"", "注释".encode()),
    ], "archive: ✓".encode(), zipfile.ZIP_DEFLATED)


def build_multiline(out):
    zip_with(out, [
        ("two-lines.txt", b"x", b"one\ntwo"),
        ("trailing-newline.txt", b"x", b"ends with a line feed\n"),
        ("only-newline.txt", b"x", b"\n"),
        ("blank-lines.txt", b"x", b"\n\nmiddle\n\n"),
        ("crlf.txt", b"x", b"carriage\r\nreturn\r\n"),
        ("tab.txt", b"x", b"\ttab\t"),
    ], b"archive comment\nover two lines\n")


def build_markers(out):
    zip_with(out, [
        ("@ at-name.txt", b"x", b"@ looks like a name line"),
        ("backslashes.txt", b"x", b"\\@ escaped at, \\\\ two backslashes, \\ one"),
        ("markers.txt", b"x", b"@ (comment above this line)\n@ (zip file comment below this line)"),
        ("at.txt", b"x", b"@"),
    ], b"@ (zip file comment below this line)\n\\\\")


JUNK = b"\x7fELF" + bytes((i * 37 + 11) % 251 for i in range(3000)).replace(b"PK", b"pk")


def build_leading_junk(out):
    # A self-extracting layout: bytes before the first entry, with every
    # offset in the archive counted from the start of the file.
    with open(out, "wb") as f:
        f.write(JUNK)
    zip_with(out, BASIC, b"after leading junk", zipfile.ZIP_DEFLATED, mode="a")


def build_trailing_junk(out):
    zip_with(out, BASIC, b"before trailing junk", zipfile.ZIP_DEFLATED)
    with open(out, "ab") as f:
        f.write(b"\0trailing bytes that are not part of the archive\n" * 40)


def build_nested_zip_last(out):
    inner = io.BytesIO()
    zip_with(inner, [("inner.txt", b"inner\n", b"inner comment")], b"inner archive comment")
    zip_with(out, [
        ("outer.txt", b"outer\n", b"outer comment"),
        ("nested.zip", inner.getvalue(), b"a stored archive, last"),
    ], b"outer archive comment")


def add_comments(path, comments, archive_comment):
    """Rewrites the central directory of `path` with entry comments taken in
    turn from `comments` and the given archive comment."""
    with open(path, "rb") as f:
        prefix, records, _ = parse_central_directory(f.read())
    for i, r in enumerate(records):
        r["comment"] = comments[i % len(comments)]
    with open(path, "wb") as f:
        f.write(write_archive(prefix, records, archive_comment))


def tool_tree(root):
    os.makedirs(os.path.join(root, "dir", "empty"))
    for name, data in (("hello.txt", b"hello\n" * 100), ("dir/nested.txt", b"nested\n" * 50),
                       ("zeros.bin", bytes(5000))):
        with open(os.path.join(root, name), "wb") as f:
            f.write(data)
    return ["hello.txt", "dir", "zeros.bin"]


def build_by_tool(command, comments):
    def build(out):
        with tempfile.TemporaryDirectory() as root:
            files = tool_tree(root)
            tmp = os.path.join(root, "made.zip")
            subprocess.run(command(tmp) + files, cwd=root, check=True, stdout=subprocess.DEVNULL)
            if comments:
                add_comments(tmp, [b"added by a rewrite", b""], b"comments added afterwards")
            with open(tmp, "rb") as src, open(out, "wb") as dst:
                dst.write(src.read())
    return build


SEVEN_ZIP = lambda out: ["7z", "a", "-tzip", "-bd", out]
BSDTAR = lambda out: ["bsdtar", "--format", "zip", "-cf", out]


def build_bsdtar_zip64(out):
    # bsdtar's zip64 option writes ZIP64 end records before an end record
    # that holds the real values too; stored, so the archive made last,
    # with an end record of its own, lies in it as it is.
    with tempfile.TemporaryDirectory() as root:
        files = tool_tree(root)
        zip_with(os.path.join(root, "inner.zip"), [("inner.txt", b"inner\n", b"inner comment")],
                 b"inner archive comment")
        tmp = os.path.join(root, "made.zip")
        subprocess.run(["bsdtar", "--format", "zip", "--options", "zip:zip64,zip:compression=store",
                        "-cf", tmp] + files + ["inner.zip"], cwd=root, check=True,
                       stdout=subprocess.DEVNULL)
        with open(tmp, "rb") as f:
            data = f.read()
    eocd = len(data) - 22
    count, size, offset = struct.unpack_from("<HIIH", data, eocd + 10)[:3]
    assert struct.unpack_from("<I", data, eocd)[0] == EOCD_SIG
    assert struct.unpack_from("<I", data, eocd - 20)[0] == Z64_LOC_SIG
    assert (count, size, offset) != (SAT16, SAT32, SAT32) and offset + size == eocd - 76
    with open(out, "wb") as f:
        f.write(data)


def build_volume_set(out):
    # A set of two volumes: base.z01 holds the entries after the spanning
    # marker, base.zip the central directory (offset 0 in that volume) and
    # the end record naming disk 1.
    buf = io.BytesIO()
    zip_with(buf, BASIC, b"a volume set", zipfile.ZIP_DEFLATED)
    prefix, records, comment = parse_central_directory(buf.getvalue())
    for r in records:
        r["offset"] += 4
    last = write_archive(b"", records, comment, eocd_fields={"disks": (1, 1)})
    base = out[:-4] if out.endswith(".zip") else out
    with open(base + ".z01", "wb") as f:
        f.write(struct.pack("<I", 0x08074B50) + prefix)
    with open(out, "wb") as f:
        f.write(last)


# Two archives joined (`cat old.zip new.zip`): readers take the one at the
# end, whose offsets count from its own start. Each builder also writes the
# two archives beside OUT, as <base>.old and <base>.new.

def release(version, comment_text):
    """One release of a package: every release has the same names, sizes
    and comment lengths, so its archive has the same layout."""
    v = b"%d" % version
    return [
        ("readme.txt", (b"release " + v + b" read me\n") * 20, b"readme of release " + v),
        ("src/main.c", (b"int main(void) { return " + v + b"; }\n") * 30, b""),
        ("data.bin", bytes((i * version) % 256 for i in range(2048)), b"binary, release " + v),
    ], comment_text


def stored_zip(entries, comment, end=END_PLAIN):
    buf = io.BytesIO()
    zip_with(buf, entries, comment)
    return with_end(buf.getvalue(), end)


def with_end(data, end):
    """The archive `data` with its end records written as `end` says."""
    if end == END_PLAIN:
        return data
    prefix, records, comment = parse_central_directory(data)
    return write_archive(prefix, records, comment, end=end)


def joined_same_layout(out):
    return stored_zip(*release(1, b"the old release")), stored_zip(*release(2, b"new release"))


def joined_zip64(out):
    return (zip64_archive(*release(1, b"the old release")),
            zip64_archive(*release(2, b"new release")))


def joined_zip64_beside(out):
    return (stored_zip(*release(1, b"the old release"), END_ZIP64_BESIDE),
            stored_zip(*release(2, b"new release"), END_ZIP64_BESIDE))


def stub_zip64_beside(out):
    # Not an archive before it: a stub that its offsets do not count.
    return b"#!/bin/sh\nexec unzip -l \"$0\"\n", stored_zip(*release(2, b"new release"),
                                                             END_ZIP64_BESIDE)


def joined_landing(out):
    # new.zip's directory offset, taken as stored, lands on old.zip's
    # central record of q: new's entries take 31 + 120 bytes, and so do
    # old's entries and its record of p.
    new = raw_stored_zip([(b"r", b"R" * 120, b"r's comment")], b"new archive")
    old = raw_stored_zip([(b"p", b"P" * 37, b""), (b"q", b"Q" * 5, b"q's comment")],
                         b"old archive")
    offset = struct.unpack_from("<I", new, new.rfind(struct.pack("<I", EOCD_SIG)) + 16)[0]
    assert old[offset:offset + 4] == struct.pack("<I", CEN_SIG) and old[offset + 46:][:1] == b"q"
    return old, new


def build_joined(pair):
    def build(out):
        old, new = pair(out)
        base = out[:-4] if out.endswith(".zip") else out
        for path, data in ((out, old + new), (base + ".old", old), (base + ".new", new)):
            with open(path, "wb") as f:
                f.write(data)
    return build


NAME_POOL = ["a.txt", "b.txt", "docs/readme.md", "src/main.c", "src/util.c", "data.bin",
             "img/logo.png", "notes.txt", "z.txt"]


def random_pair(rng):
    """Two random archives, of one layout in half of the pairs, in which
    case both have the same bytes before their entries and the same kind of
    end records. Returns (old, new)."""
    def entries(names, sizes):
        return [(n, rng.randbytes(sz), rng.choice([b"", ("note %d" % rng.randrange(100)).encode()]))
                for n, sz in zip(names, sizes)]

    def archive(listed, stub, end, method):
        buf = io.BytesIO(stub)
        buf.seek(len(stub))
        zip_with(buf, listed, ("comment %d" % rng.randrange(1000)).encode(), method,
                 mode="a" if stub else "w")
        return with_end(buf.getvalue(), end)

    def layout():
        names = rng.sample(NAME_POOL, rng.randint(1, 5))
        return names, [rng.randint(0, 400) for _ in names]

    stub = lambda: rng.choice([b"", b"#!/bin/sh\nexit 0\n" + rng.randbytes(rng.randint(0, 64))])
    if rng.random() < 0.5:
        names, sizes = layout()
        old_entries = entries(names, sizes)
        # Same names, sizes and comment lengths: new contents, new comments.
        new_entries = [(n, rng.randbytes(len(d)), bytes(reversed(c))) for n, d, c in old_entries]
        front, end = stub(), rng.choice([END_PLAIN, END_ZIP64, END_ZIP64_BESIDE])
        return (archive(old_entries, front, end, zipfile.ZIP_STORED),
                archive(new_entries, front, end, zipfile.ZIP_STORED))
    method = lambda: rng.choice([zipfile.ZIP_STORED, zipfile.ZIP_DEFLATED])
    end = lambda: rng.choice([END_PLAIN, END_PLAIN, END_ZIP64, END_ZIP64_BESIDE])
    return tuple(archive(entries(*layout()), stub(), end(), method()) for _ in range(2))


def build_joined_bulk(out_dir, count, seed):
    """COUNT random pairs, joined: out_dir/<i>.zip, with <i>.listing, the
    listing zipfile reads from it, and <i>.want, what an unedited rewrite
    must make of it: the old archive's bytes kept whole in front, the new
    one's bytes up to its central directory, then that directory with every
    local header offset moved by the old archive's length, and a plain end
    record (nothing needs ZIP64 records)."""
    import random
    rng = random.Random(seed)
    for i in range(count):
        old, new = random_pair(rng)
        both = os.path.join(out_dir, "%d.zip" % i)
        with open(both, "wb") as f:
            f.write(old + new)
        prefix, records, comment = parse_central_directory(new)
        for r in records:
            r["offset"] += len(old)
        want = write_archive(old + prefix, records, comment)
        with zipfile.ZipFile(io.BytesIO(new)) as a, zipfile.ZipFile(both) as b, \
                zipfile.ZipFile(io.BytesIO(want)) as c:
            assert c.testzip() is None
            seen = [[(zi.filename, zi.comment, z.read(zi)) for zi in z.infolist()] + [z.comment]
                    for z in (a, b, c)]
            assert seen[0] == seen[1] == seen[2], "zipfile reads pair %d otherwise" % i
        with open(os.path.join(out_dir, "%d.want" % i), "wb") as f:
            f.write(want)
        with open(os.path.join(out_dir, "%d.listing" % i), "wb") as f:
            f.write(listing(both))


def build_empty(out):
    zip_with(out, [], b"")


def build_commented_after_writing(out):
    # Deflated entries whose first comment is set once all are written.
    with zipfile.ZipFile(out, "w", zipfile.ZIP_DEFLATED) as zf:
        zf.writestr("one.txt", "hello " * 500)
        zf.writestr(zipfile.ZipInfo("empty/"), "")
        zf.writestr("two.txt", b"x" * 70000)
        zf.getinfo("one.txt").comment = b"the first"
        zf.comment = b"whole archive"


def build_streamed(out):
    # Written to a stream that cannot seek: every entry followed by a data
    # descriptor, the middle one's with 8-byte sizes.
    sink = Unseekable()
    with zipfile.ZipFile(sink, "w", zipfile.ZIP_DEFLATED) as zf:
        zf.writestr("s1.txt", "streamed " * 100)
        with zf.open("s2.bin", "w", force_zip64=True) as w:
            w.write(b"wide" * 1000)
        zf.writestr("s3.txt", "last")
    with open(out, "wb") as f:
        f.write(sink.data)


def build_stored_and_deflated(out):
    with zipfile.ZipFile(out, "w") as zf:
        zf.comment = b"made by python"
        zi = zipfile.ZipInfo("stored.txt")
        zi.comment = "caf\u00e9".encode()
        zf.writestr(zi, b"stored data", compress_type=zipfile.ZIP_STORED)
        zf.writestr("packed.txt", b"x" * 5000, compress_type=zipfile.ZIP_DEFLATED)


def unhex(value):
    return b"" if value == "-" else bytes.fromhex(value)


def dated_entries(values):
    """(name, data, comment) from hex values in threes."""
    assert len(values) % 3 == 0, "entries come as NAME DATA COMMENT"
    return [(unhex(values[i]).decode(), unhex(values[i + 1]), unhex(values[i + 2]))
            for i in range(0, len(values), 3)]


def write_dated(path, mode, entries, comment=None):
    import warnings
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")  # names may repeat
        with zipfile.ZipFile(path, mode) as zf:
            for name, data, ecomment in entries:
                zi = zipfile.ZipInfo(name, (2020, 1, 1, 0, 0, 0))
                zi.comment = ecomment
                zf.writestr(zi, data)
            if comment is not None:
                zf.comment = comment


def build_random(out, size):
    with zipfile.ZipFile(out, "w") as zf:
        for name in ("one.bin", "two.bin"):
            zf.writestr(name, os.urandom(size))
        zf.comment = b"random data"


def build_sparse(out, size):
    name = b"one.bin"
    crc, block = 0, bytes(1 << 20)
    for _ in range(size >> 20):
        crc = zlib.crc32(block, crc)
    with open(out, "wb") as f:
        f.write(struct.pack("<IHHHHHIIIHH", LOC_SIG, 20, 0, 0, 0, DOS_DATE_1980, crc, size, size,
                            len(name), 0) + name)
        f.seek(size, 1)
        cd = f.tell()
        f.write(struct.pack("<IHHHHHHIIIHHHHHII", CEN_SIG, 20, 20, 0, 0, 0, DOS_DATE_1980, crc,
                            size, size, len(name), 0, 0, 0, 0, 0, 0) + name)
        f.write(struct.pack("<IHHHHIIH", EOCD_SIG, 0, 0, 1, 1, f.tell() - cd, cd, 0))


FIXTURES = {
    "stored": build_method(zipfile.ZIP_STORED),
    "deflated": build_method(zipfile.ZIP_DEFLATED),
    "bzip2": build_method(zipfile.ZIP_BZIP2),
    "lzma": build_method(zipfile.ZIP_LZMA),
    "example": build_example,
    "no-comments": build_no_comments,
    "zip64-count": build_zip64_count,
    "zip64-size": build_zip64_size,
    "descriptors": build_descriptors,
    "directories": build_directories,
    "duplicates": build_duplicates,
    "non-utf8": build_non_utf8,
    "unicode": build_unicode,
    "multiline": build_multiline,
    "markers": build_markers,
    "leading-junk": build_leading_junk,
    "trailing-junk": build_trailing_junk,
    "nested-zip-last": build_nested_zip_last,
    "7z": build_by_tool(SEVEN_ZIP, False),
    "7z-commented": build_by_tool(SEVEN_ZIP, True),
    "bsdtar": build_by_tool(BSDTAR, False),
    "bsdtar-commented": build_by_tool(BSDTAR, True),
    "bsdtar-zip64": build_bsdtar_zip64,
    "volume-set": build_volume_set,
    "joined": build_joined(joined_same_layout),
    "joined-zip64": build_joined(joined_zip64),
    "joined-landing": build_joined(joined_landing),
    "joined-zip64-beside": build_joined(joined_zip64_beside),
    "empty": build_empty,
    # Not among the fixtures every listing test goes through.
    "commented-after-writing": build_commented_after_writing,
    "streamed": build_streamed,
    "stored-and-deflated": build_stored_and_deflated,
    "stub-zip64-beside": build_joined(stub_zip64_beside),
}


# -------------------------------------------------------------------- readers

def listed_comment(comment):
    """A comment as listed: read as UTF-8, with a backslash before each line
    (split at line feeds) that would read back as a name or renaming line."""
    lines = comment.decode("utf-8", "replace").split("\n")
    return "\n".join("\\" + line if line.startswith(("@ ", "@=")) else line
                     for line in lines).encode()


def listing(path):
    out = bytearray()
    with zipfile.ZipFile(path) as zf:
        for zi in zf.infolist():
            out += b"@ " + raw_name(zi).decode("utf-8", "replace").encode() + b"\n"
            if zi.comment:
                out += listed_comment(zi.comment) + b"\n"
            out += ABOVE
        out += BELOW
        if zf.comment:
            out += listed_comment(zf.comment) + b"\n"
    return bytes(out)


def check(path, password=None, data_dir=None):
    lines = []
    with zipfile.ZipFile(path) as zf:
        if password is not None:
            zf.setpassword(password)
        bad = zf.testzip()
        if bad is not None:
            sys.exit("zipfile: bad entry %r" % bad)
        for i, zi in enumerate(zf.infolist()):
            lines.append("%d %s %s %d %d %d" % (zi.CRC, raw_name(zi).hex() or "-",
                                                zi.comment.hex() or "-", zi.compress_type,
                                                zi.compress_size, zi.flag_bits))
            if data_dir is not None:
                with open(os.path.join(data_dir, str(i)), "wb") as f:
                    f.write(zf.read(zi))
        lines.append("archive %s" % (zf.comment.hex() or "-"))
    return "\n".join(lines) + "\n"


def stored_comments(path):
    with open(path, "rb") as f:
        buf = f.read()
    lines = []
    with zipfile.ZipFile(path) as zf:
        # zipfile decodes names; the stored bytes come from the directory.
        cd = buf[zf.start_dir:]
        pos = 0
        for zi in zf.infolist():
            n, m, k = struct.unpack_from("<HHH", cd, pos + 28)
            lines.append("%s %s" % (cd[pos + 46:pos + 46 + n].hex() or "-", zi.comment.hex() or "-"))
            pos += 46 + n + m + k
        lines.append("archive %s" % (zf.comment.hex() or "-"))
    return "\n".join(lines) + "\n"


def local_records(path):
    with open(path, "rb") as f:
        buf = f.read()
    with zipfile.ZipFile(path) as zf:
        infos = zf.infolist()
        starts = sorted({zi.header_offset for zi in infos} | {zf.start_dir})
    lines = []
    for zi in infos:
        pos = zi.header_offset
        sig, n, m = struct.unpack_from("<I22xHH", buf, pos)
        assert sig == LOC_SIG, "no local header at %d" % pos
        head_end = pos + 30 + n + m
        data_end = head_end + zi.compress_size
        next_start = next(s for s in starts if s > pos)
        lines.append("%s %s %s" % (buf[pos:head_end].hex(), buf[head_end:data_end].hex() or "-",
                                   buf[data_end:next_start].hex() or "-"))
    return "\n".join(lines) + "\n"


def build_all(out_dir):
    """Every fixture in a directory of its own under out_dir, each built in a
    scratch directory first so that an interrupted run leaves none half made;
    out_dir/built is written last."""
    os.makedirs(out_dir, exist_ok=True)
    for name, build in FIXTURES.items():
        final = os.path.join(out_dir, name)
        scratch = tempfile.mkdtemp(prefix="." + name, dir=out_dir)
        build(os.path.join(scratch, "f.zip"))
        if os.path.isdir(final):
            for old in os.listdir(final):
                os.unlink(os.path.join(final, old))
            os.rmdir(final)
        os.rename(scratch, final)
    with open(os.path.join(out_dir, "built"), "w") as f:
        f.write("".join(n + "\n" for n in FIXTURES))


def run_captured(argv):
    """Runs one command as main() would; returns (status, output, error
    text). What subprocesses print goes to this process's standard error."""
    import traceback
    out, err = io.BytesIO(), io.BytesIO()
    streams = sys.stdout, sys.stderr
    sys.stdout = io.TextIOWrapper(out, encoding="utf-8", write_through=True)
    sys.stderr = io.TextIOWrapper(err, encoding="utf-8", errors="backslashreplace",
                                  write_through=True)
    try:
        main(argv)
        status = 0
    except SystemExit as e:
        status = e.code if isinstance(e.code, int) else 0 if e.code is None else 1
        if not isinstance(e.code, (int, type(None))):
            print(e.code, file=sys.stderr)
    except Exception:
        traceback.print_exc()
        status = 1
    finally:
        for stream in (sys.stdout, sys.stderr):
            stream.flush()
            stream.detach()
        sys.stdout, sys.stderr = streams
    return status, out.getvalue(), err.getvalue()


def serve():
    """Answers commands from standard input until it ends, so a test starts
    Python once however many archives it makes and reads."""
    requests = os.fdopen(os.dup(0), "rb")
    replies = os.fdopen(os.dup(1), "wb")
    # Tools started by a command see no requests and write no replies.
    null = os.open(os.devnull, os.O_RDWR)
    os.dup2(null, 0)
    os.dup2(2, 1)
    os.close(null)
    while True:
        line = requests.readline()
        if not line:
            return
        argv = [sys.argv[0]]
        for _ in range(int(line)):
            length = int(requests.readline())
            argv.append(os.fsdecode(requests.read(length)))
        status, out, err = run_captured(argv)
        replies.write(b"%d\n%d\n%s%d\n%s" % (status, len(out), out, len(err), err))
        replies.flush()


def main(argv):
    cmd = argv[1] if len(argv) > 1 else ""
    if cmd == "names" and len(argv) == 2:
        sys.stdout.write("".join(n + "\n" for n in FIXTURES))
    elif cmd == "build" and len(argv) == 4:
        FIXTURES[argv[2]](argv[3])
    elif cmd == "build-all" and len(argv) == 3:
        build_all(argv[2])
    elif cmd == "serve" and len(argv) == 2:
        serve()
    elif cmd == "many" and len(argv) == 4:
        build_many(argv[2], int(argv[3]))
    elif cmd == "bulk" and len(argv) == 4:
        build_bulk(argv[2], int(argv[3]))
    elif cmd == "zip" and len(argv) >= 4:
        write_dated(argv[2], "w", dated_entries(argv[4:]), unhex(argv[3]))
    elif cmd == "append" and len(argv) >= 3:
        write_dated(argv[2], "a", dated_entries(argv[3:]))
    elif cmd == "random" and len(argv) == 4:
        build_random(argv[2], int(argv[3]))
    elif cmd == "sparse" and len(argv) == 4:
        build_sparse(argv[2], int(argv[3]))
    elif cmd == "stored-comments" and len(argv) == 3:
        sys.stdout.write(stored_comments(argv[2]))
    elif cmd == "joined-bulk" and len(argv) == 5:
        build_joined_bulk(argv[2], int(argv[3]), int(argv[4]))
    elif cmd == "listing" and len(argv) == 3:
        sys.stdout.buffer.write(listing(argv[2]))
    elif cmd == "check" and len(argv) == 5:
        password = None if argv[3] == "-" else bytes.fromhex(argv[3])
        sys.stdout.write(check(argv[2], password, None if argv[4] == "-" else argv[4]))
    elif cmd == "local-records" and len(argv) == 3:
        sys.stdout.write(local_records(argv[2]))
    else:
        sys.exit(__doc__)


if __name__ == "__main__":
    main(sys.argv)
