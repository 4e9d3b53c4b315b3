#!/usr/bin/env python3
"""Builds hostile and odd .tar.gz archives for the tools unpacker: entries that claim far more
data than they carry files for, extended headers of gigabytes, data after the end, two
spellings of one file, headers that only a careful reader reads right, and paths deep or long
enough to test the folder making and the messages.

Usage: make_hostile_targz.py OUT_DIR [GIB]

Writes OUT_DIR/<case>.tar.gz and OUT_DIR/cases.txt, one line per case: its name and what the
unpack must end with ("ok", or the words its message ends with). GIB (default 2) is the size
the large claims are made of; the data after the end is eight times that. Gigabytes of zeros
are made from one compressed mebibyte repeated (each piece flushed whole, so the pieces
stand alone), so a case of 16 GiB takes seconds to write.
"""
import os
import sys
import zlib

MIB = 1 << 20


def octal(value, width):
    return b"%0*o\0" % (width - 1, value)


def header(name, kind=b"0", size=0, size_field=None, checksum_delta=0):
    h = bytearray(512)
    h[0:len(name)] = name
    h[100:108] = octal(0o644, 8)
    h[108:116] = octal(0, 8)
    h[116:124] = octal(0, 8)
    h[124:136] = size_field if size_field is not None else octal(size, 12)
    h[136:148] = octal(0, 12)
    h[156:157] = kind
    h[257:263] = b"ustar\0"
    h[263:265] = b"00"
    h[148:156] = b" " * 8
    h[148:156] = b"%06o\0 " % (sum(h) + checksum_delta)
    return bytes(h)


def padded(data):
    return data + b"\0" * (-len(data) % 512)


def entry(name, data=b"", kind=b"0"):
    return header(name, kind, len(data)) + padded(data)


def long_name(name, kind=b"0", data=b""):
    """A GNU long name, then the entry it names."""
    return entry(b"././@LongLink", name + b"\0", b"L") + entry(b"ignored", data, kind)


def pax_record(key, value):
    body = b" " + key + b"=" + value + b"\n"
    n = len(body) + 1
    while len(str(n)) + len(body) != n:
        n += 1
    return str(n).encode() + body


END = b"\0" * 1024


class Member:
    """One gzip member written as it goes: tar bytes, then runs of zeros, then the trailer."""

    def __init__(self, out):
        self.out = out
        self.crc = 0
        self.length = 0
        self.z = zlib.compressobj(9, zlib.DEFLATED, -15)
        out.write(b"\x1f\x8b\x08\0\0\0\0\0\0\x03")

    def bytes(self, data):
        self.crc = zlib.crc32(data, self.crc)
        self.length += len(data)
        self.out.write(self.z.compress(data))

    def zeros(self, count):
        self.out.write(self.z.flush(zlib.Z_FULL_FLUSH))
        piece = zlib.compressobj(9, zlib.DEFLATED, -15)
        one = piece.compress(bytes(MIB)) + piece.flush(zlib.Z_FULL_FLUSH)
        chunk = bytes(16 * MIB)
        for _ in range(count // MIB):
            self.out.write(one)
        for _ in range(count // len(chunk)):
            self.crc = zlib.crc32(chunk, self.crc)
        for _ in range(count % len(chunk) // MIB):
            self.crc = zlib.crc32(bytes(MIB), self.crc)
        self.length += count // MIB * MIB
        self.bytes(bytes(count % MIB))

    def close(self, crc_delta=0, length_delta=0):
        self.out.write(self.z.flush())
        self.out.write(((self.crc ^ crc_delta) & 0xFFFFFFFF).to_bytes(4, "little"))
        self.out.write(((self.length + length_delta) & 0xFFFFFFFF).to_bytes(4, "little"))


def write_case(out_dir, cases, name, expect, parts, crc_delta=0, length_delta=0):
    with open(f"{out_dir}/{name}.tar.gz", "wb") as f:
        m = Member(f)
        for part in parts:
            if isinstance(part, int):
                m.zeros(part)
            else:
                m.bytes(part)
        m.close(crc_delta, length_delta)
    cases.append((name, expect))


def main():
    out = sys.argv[1]
    gib = float(sys.argv[2]) if len(sys.argv) > 2 else 2
    claim = int(gib * 1024) * MIB
    os.makedirs(out, exist_ok=True)
    cases = []
    b_txt = entry(b"python/b.txt", b"B\n") + END
    for kind, label in ((b"5", "folder"), (b"2", "link"), (b"6", "fifo"), (b"3", "device")):
        write_case(out, cases, f"{label}-claims-{gib:g}g", "ok",
                   [header(b"python/" + label.encode(), kind, claim), claim, b_txt])
    write_case(out, cases, f"longname-claims-{gib:g}g", "its data is damaged)",
               [header(b"././@LongLink", b"L", claim), claim, b_txt])
    write_case(out, cases, f"pax-claims-{gib:g}g", "its data is damaged)",
               [header(b"PaxHeader", b"x", claim), claim, b_txt])
    write_case(out, cases, f"folder-claims-{4 * gib:g}g-holds-{1.5 * gib:g}g", "is cut short",
               [header(b"python/folder", b"5", 4 * claim), claim * 3 // 2])
    write_case(out, cases, f"zeros-{8 * gib:g}g-after-end", "holds data after its end",
               [entry(b"python/a.txt", b"A\n") + END, 8 * claim])
    big = b"A" * (64 * MIB)
    write_case(out, cases, "order-dot", "ok",
               [entry(b"python/x.txt", big) + entry(b"python/./x.txt", b"B\n") + END])
    blob = padded(entry(b"python/smuggled.txt", b"S\n")) + b"x" * 512
    base256 = b"\x80" + b"\0" * 9 + (len(blob)).to_bytes(2, "big")
    write_case(out, cases, "base256-size", "ok",
               [header(b"python/blob.bin", size_field=base256) + blob + b_txt])
    write_case(out, cases, "pax-size", "ok",
               [entry(b"PaxHeader", pax_record(b"size", str(len(blob)).encode()), b"x") +
                header(b"python/blob.bin", size=0) + blob + b_txt])
    write_case(out, cases, "empty-name", "holds a file without a name",
               [entry(b"python/a.txt", b"A\n") + entry(b"", b"E\n") + b_txt])
    write_case(out, cases, "bad-checksum", "its data is damaged)",
               [entry(b"python/a.txt", b"A\n") + header(b"python/c.txt", size=2, checksum_delta=1) +
                padded(b"C\n") + b_txt])
    write_case(out, cases, "bad-crc", "its data is damaged)", [b_txt], crc_delta=1)
    write_case(out, cases, "bad-length", "its data is damaged)", [b_txt], length_delta=1)
    # Two members, the tar split between them.
    with open(f"{out}/two-members.tar.gz", "wb") as f:
        first = Member(f)
        first.bytes(entry(b"python/a.txt", b"A\n"))
        first.close()
        second = Member(f)
        second.bytes(b_txt)
        second.close()
    cases.append(("two-members", "ok"))
    # The most folders a tools archive may nest (python/ and 255 more) is made; 2,000 deep is
    # refused before anything is made.
    for depth, expect in ((255, "ok"), (2000, "too many folders deep")):
        deep = b""
        path = b"python/"
        for _ in range(depth):
            path += b"d/"
            deep += long_name(path, b"5")
        write_case(out, cases, f"deep-{depth}", expect,
                   [deep + long_name(path + b"f.txt", b"0", b"deep\n") + END])
    # A file where a folder must go, 3.6 KB down: the message keeps the path and the reason.
    blocker = b"python/" + b"/".join([b"f" * 60] * 60) + b"/blocker"
    write_case(out, cases, "folder-blocked-4k", "Not a directory",
               [long_name(blocker, b"0", b"in the way") + long_name(blocker + b"/x.txt", b"0", b"x") + END])
    write_case(out, cases, "path-over-4096", "holds a path that is too long",
               [entry(b"PaxHeader", pax_record(b"path", b"python/" + b"p" * 5000), b"x") + entry(b"n", b"x") + END])
    with open(f"{out}/cases.txt", "w") as f:
        f.write("".join(f"{name} {expect}\n" for name, expect in cases))


if __name__ == "__main__":
    main()
