#!/usr/bin/env python3
"""Builds the outside-written .tar.gz fixtures of the unpacker's tests.

Usage: make_targz_fixtures.py OUT_DIR
       make_targz_fixtures.py --seeds FUZZ_SEEDS_DIR   (the fuzz targets' small seeds)

Writes OUT_DIR/<name>.tar.gz made by GNU tar (ustar, pax, gnu formats) and by Python's
tarfile, OUT_DIR/ref/<name>/ as GNU tar unpacks each one, and OUT_DIR/links/<name>.txt with
the entry names that are links (the unpacker makes no file for them).
"""
import gzip
import io
import os
import random
import shutil
import subprocess
import sys
import tarfile

# Names that need the long-name extensions, kept under 260 units in the Windows tests' scratch
# folder (the test's own file walk uses the short-path calls).
LONG_DIR = "site-packages/" + "nested_package_dir_" * 5
LONG_FILE = "a_module_name_longer_than_one_hundred_bytes_so_the_ustar_name_field_cannot_hold_it_" + "x" * 20 + ".py"


def write(path, data):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        f.write(data)


def make_tree(root, long_names):
    rng = random.Random(7)
    write(f"{root}/python/python.exe", bytes(rng.getrandbits(8) for _ in range(20000)))
    write(f"{root}/python/Lib/os.py", b"import sys\n" * 300)
    write(f"{root}/python/Lib/empty.txt", b"")
    write(f"{root}/python/Lib/block.bin", bytes(range(256)) * 2)  # exactly 512 bytes
    write(f"{root}/python/Lib/\u00fcn\u00efc\u00f8de.txt", "caf\u00e9\n".encode())
    write(f"{root}/python/Lib/encodings/__init__.py", b"# encodings\n")
    os.makedirs(f"{root}/python/Lib/emptydir", exist_ok=True)
    os.symlink("Lib/os.py", f"{root}/python/link.py")
    os.link(f"{root}/python/Lib/os.py", f"{root}/python/hard.py")
    if long_names:
        write(f"{root}/python/Lib/{LONG_DIR}/{LONG_FILE}", b"print('long')\n" * 50)
    else:
        # Fits ustar's prefix + name split, but not the name field alone.
        write(f"{root}/python/Lib/{LONG_DIR}/short.py", b"print('split')\n")


def gnu_tar(out, name, fmt, tree):
    archive = f"{out}/{name}.tar.gz"
    subprocess.run(["tar", "czf", archive, f"--format={fmt}", "--sort=name", "-C", tree, "python"],
                   check=True)
    return archive


def python_tar(out, tree):
    archive = f"{out}/pytarfile.tar.gz"
    with tarfile.open(archive, "w:gz", format=tarfile.PAX_FORMAT) as t:
        t.add(f"{tree}/python", arcname="python")
        extra = tarfile.TarInfo("python/" + "p" * 120 + "/data.bin")
        payload = b"\x00\x01binary\xff" * 100
        extra.size = len(payload)
        t.addfile(extra, io.BytesIO(payload))
    return archive


def tar_header(name, kind, size):
    """A ustar header with its checksum."""
    h = bytearray(512)
    h[0:len(name)] = name.encode()
    h[100:108] = b"0000644\0"
    h[124:136] = b"%011o\0" % size
    h[156:157] = kind
    h[257:265] = b"ustar\x0000"
    h[148:156] = b" " * 8
    h[148:156] = b"%06o\0 " % sum(h)
    return bytes(h)


def pad(data):
    return data + b"\0" * (-len(data) % 512)


def pax_record(key, value):
    body = f" {key}={value}\n".encode()
    n = len(body) + 1
    while len(str(n)) + len(body) != n:
        n += 1
    return str(n).encode() + body


def make_seeds(seeds):
    """Small archives for fuzz_targz (first byte 1: the .tar.gz as is; 0: the bare tar), two
    gzip members among them and a pax size= record, and pax header data for fuzz_pax."""
    work = f"{seeds}/.work"
    shutil.rmtree(work, ignore_errors=True)
    os.makedirs(f"{work}/tree/python/Lib/" + "d" * 90)
    write(f"{work}/tree/python/python.exe", b"MZ" + b"\0" * 60)
    write(f"{work}/tree/python/Lib/" + "d" * 90 + "/" + "m" * 40 + ".py", b"x = 1\n")
    os.symlink("python.exe", f"{work}/tree/python/link")
    for target in ("fuzz_targz", "fuzz_pax"):
        shutil.rmtree(f"{seeds}/{target}", ignore_errors=True)
        os.makedirs(f"{seeds}/{target}")
    for fmt in ("ustar", "pax", "gnu"):
        tar = f"{work}/{fmt}.tar"
        subprocess.run(["tar", "cf", tar, f"--format={fmt}", "--sort=name", "--mtime=2024-01-01",
                        "--owner=0", "--group=0", "--numeric-owner", "-C", f"{work}/tree", "python"],
                       check=True)
        with open(tar, "rb") as f:
            data = f.read().rstrip(b"\0")
        data += b"\0" * ((-len(data)) % 512)
        with open(f"{seeds}/fuzz_targz/{fmt}-tar", "wb") as f:
            f.write(b"\0" + data)
        with open(f"{seeds}/fuzz_targz/{fmt}-gz", "wb") as f:
            f.write(b"\1" + gzip.compress(data, mtime=0))
        # The tar split over two gzip members, as gzip -c a >x; gzip -c b >>x makes it.
        half = len(data) // 1024 * 512
        with open(f"{seeds}/fuzz_targz/{fmt}-two-members", "wb") as f:
            f.write(b"\1" + gzip.compress(data[:half], mtime=0) + gzip.compress(data[half:], mtime=0))
    # A pax header whose size= record overrides the next header's size field.
    sized = b"x = 2\n"
    pax_data = pax_record("size", str(len(sized))) + pax_record("path", "python/sized.py")
    ustar_header = bytearray(tar_header("PaxHeader", b"x", len(pax_data)))
    file_header = tar_header("python/zero.py", b"0", 0)
    tar = bytes(ustar_header) + pad(pax_data) + file_header + pad(sized) + b"\0" * 1024
    with open(f"{seeds}/fuzz_targz/pax-size-tar", "wb") as f:
        f.write(b"\0" + tar)
    pax = [pax_record("path", "python/" + "n" * 120), pax_record("mtime", "1.5") + pax_record("path", "a/b"),
           b"9 path=\n" + pax_record("linkpath", "x"), pax_record("size", "1024") + pax_record("path", "s"),
           pax_record("size", "99999999999999999999") + pax_record("size", "12x")]
    for i, data in enumerate(pax):
        with open(f"{seeds}/fuzz_pax/record-{i}", "wb") as f:
            f.write(data)
    shutil.rmtree(work)


def main():
    if sys.argv[1] == "--seeds":
        make_seeds(sys.argv[2])
        return
    out = sys.argv[1]
    shutil.rmtree(out, ignore_errors=True)
    os.makedirs(f"{out}/ref")
    os.makedirs(f"{out}/links")
    work = f"{out}/trees"
    make_tree(f"{work}/short", long_names=False)
    make_tree(f"{work}/long", long_names=True)
    archives = [
        gnu_tar(out, "ustar", "ustar", f"{work}/short"),
        gnu_tar(out, "pax", "pax", f"{work}/long"),
        gnu_tar(out, "gnu", "gnu", f"{work}/long"),
        python_tar(out, f"{work}/long"),
    ]
    for archive in archives:
        name = os.path.basename(archive)[: -len(".tar.gz")]
        ref = f"{out}/ref/{name}"
        os.makedirs(ref)
        subprocess.run(["tar", "xzf", archive, "-C", ref], check=True)
        with tarfile.open(archive) as t:
            links = [m.name for m in t.getmembers() if m.issym() or m.islnk()]
        with open(f"{out}/links/{name}.txt", "w", encoding="utf-8") as f:
            f.write("".join(n + "\n" for n in links))
    shutil.rmtree(work)


if __name__ == "__main__":
    main()
