"""Makes an edited listing for the rewrite benchmarks: reads a listing in
quorbitscriven's format on standard input and writes it back with every
entry comment and the archive comment replaced by new ones that start with
TAG, so successive rewrites with different tags always change every
comment.

    python3 edit_listing.py TAG < LISTING > EDITED
"""
import sys

ABOVE = b"@ (comment above this line)"
BELOW = b"@ (zip file comment below this line)"


def main(tag):
    out = []
    entry = 0
    name = None
    for line in sys.stdin.buffer.read().split(b"\n"):
        if line == BELOW:
            break
        if line == ABOVE:
            out.append(name)
            out.append(b"%s comment for entry %d" % (tag, entry))
            out.append(ABOVE)
            entry += 1
            name = None
        elif name is None and line.startswith(b"@ "):
            name = line
    out.append(BELOW)
    out.append(b"%s archive comment" % tag)
    sys.stdout.buffer.write(b"\n".join(out) + b"\n")


if __name__ == "__main__":
    main(sys.argv[1].encode())
