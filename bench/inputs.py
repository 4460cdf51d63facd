"""The benchmark's inputs, made from files that every machine able to build
the project already has.

By default there are two base inputs: the C++ compiler's own headers joined
as text, and its runtime libraries followed by the `cmake` program as binary.
Both are joined in a fixed order (sorted paths, then the libraries in the order
of RUNTIME_LIBRARIES), so one machine always makes the same bytes; the table
prints their sizes and SHA-256 so that figures of two runs can be seen to
belong to the same data. `--corpus DIR` replaces the base inputs with the
regular files of DIR.

Two inputs are made from the base ones: the large input (the first text
input repeated, to see how cost grows with size) and the compressed input
(the base inputs joined and packed by zlib at level 6 with a fixed header), on
which packing does not pay and selfext-make's default falls back to stored.

An input is rewritten only when its bytes change, so that the peers' packed
files, kept while they are newer than their input, are not made again.
"""

import gzip
import hashlib
import os
import re
import shutil
import subprocess
from pathlib import Path

# Runtime libraries of the C++ compiler, asked of the compiler by name in this
# order; those it does not know are left out (libc++ or libstdc++, and the
# GCC support library where the compiler links it).
RUNTIME_LIBRARIES = ["libstdc++.so", "libc++.so", "libgcc_s.so.1"]
# Header search directories of the compiler that hold its own C++ headers
# rather than the system's C headers.
CXX_HEADER_DIR = re.compile(r"/c\+\+(/|$)")
TEXT_NAME = "TEXT.TXT"
BINARY_NAME = "BINARY.BIN"
LARGE_NAME = "LARGE.TXT"
COMPRESSED_NAME = "PACKED.GZ"
# Ten copies of the text input, about 120 MB: large enough that every decoder
# runs through many dictionary fills, and its MB/s is held against the text
# input's. It repeats the text alone: the binary input's bytes cost every
# decoder more and would blur the comparison.
LARGE_COPIES = 10
COMPRESSED_LEVEL = 6
# A file counts as text when at least this share of its bytes is printable
# ASCII or white space (used for --corpus files only).
TEXT_SHARE = 0.95
TEXT_BYTES = b"\t\n\r\f" + bytes(range(32, 127))
MEMBER_NAME_STEM = 8
MEMBER_NAME_SUFFIX = 3


class InputError(Exception):
    pass


def compiler():
    for name in (os.environ.get("CXX"), "c++", "g++", "clang++"):
        if name and shutil.which(name):
            return shutil.which(name)
    raise InputError("no C++ compiler (c++, g++ or clang++) to take the default inputs from")


def compiler_header_files(cxx):
    """The regular files under the compiler's own C++ header directories,
    each once, in sorted order of their real paths, and those directories."""
    result = subprocess.run([cxx, "-xc++", "-E", "-v", "-"], input=b"",
                            stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    listing = result.stderr.decode(errors="replace")
    match = re.search(r"#include <\.\.\.> search starts here:\n(.*?)\nEnd of search list",
                      listing, re.S)
    if not match:
        raise InputError(f"{cxx} does not list its header search directories")
    dirs = [Path(d.strip()) for d in match.group(1).splitlines()]
    own = [d for d in dirs if CXX_HEADER_DIR.search(str(d)) and d.is_dir()]
    files = {p.resolve() for d in own for p in d.rglob("*") if p.is_file()}
    if not files:
        raise InputError(f"{cxx} has no C++ header directory among {', '.join(map(str, dirs))}")
    return sorted(files), own


def binary_files(cxx):
    files = []
    for library in RUNTIME_LIBRARIES:
        found = subprocess.run([cxx, f"-print-file-name={library}"], stdout=subprocess.PIPE,
                               stderr=subprocess.DEVNULL).stdout.decode().strip()
        # The compiler gives the bare name back when it has no such library.
        path = Path(found).resolve()
        if found != library and path.is_file() and path not in files:
            files.append(path)
    cmake = shutil.which("cmake")
    if not cmake:
        raise InputError("no cmake to take the binary input from")
    files.append(Path(cmake).resolve())
    return files


def write_if_changed(path, data):
    """Writes `data` to `path` unless the file already holds exactly it."""
    if path.exists() and path.stat().st_size == len(data) and path.read_bytes() == data:
        return
    partial = path.with_suffix(".partial")
    partial.write_bytes(data)
    partial.rename(path)


def joined(files):
    return b"".join(f.read_bytes() for f in files)


def is_text(data):
    other = len(data.translate(None, TEXT_BYTES))
    return other <= (1 - TEXT_SHARE) * len(data)


def member_name(file_name, taken):
    """An 8.3 member name for a corpus file, unique among `taken`."""
    stem, _, suffix = file_name.upper().rpartition(".")
    if not stem:
        stem, suffix = suffix, ""
    stem = re.sub(r"[^A-Z0-9_]", "_", stem)[:MEMBER_NAME_STEM] or "FILE"
    suffix = re.sub(r"[^A-Z0-9_]", "_", suffix)[:MEMBER_NAME_SUFFIX]
    name, n = stem + ("." + suffix if suffix else ""), 1
    while name in taken:
        tail = str(n)
        name = stem[:MEMBER_NAME_STEM - len(tail)] + tail + ("." + suffix if suffix else "")
        n += 1
    taken.add(name)
    return name


def default_base_inputs(inputs_dir):
    cxx = compiler()
    headers, header_dirs = compiler_header_files(cxx)
    binaries = binary_files(cxx)
    made = []
    for label, name, files, origin in (
            ("text", TEXT_NAME, headers, f"the {len(headers)} files under "
                                         f"{', '.join(map(str, header_dirs))} ({cxx})"),
            ("binary", BINARY_NAME, binaries, ", ".join(str(b) for b in binaries))):
        path = inputs_dir / name
        write_if_changed(path, joined(files))
        made.append({"label": label, "kind": label, "path": path, "origin": origin})
    return made


def corpus_base_inputs(inputs_dir, corpus):
    files = sorted(p for p in corpus.iterdir() if p.is_file())
    if not files:
        raise InputError(f"{corpus} holds no regular file")
    made, taken = [], set()
    for source in files:
        data = source.read_bytes()
        path = inputs_dir / member_name(source.name, taken)
        write_if_changed(path, data)
        made.append({"label": source.name, "kind": "text" if is_text(data) else "binary",
                     "path": path, "origin": str(source.resolve())})
    return made


def make_inputs(inputs_dir, corpus=None, large=True):
    """The inputs as records of label, kind (text, binary, large or
    compressed), path, origin, size and SHA-256."""
    inputs_dir.mkdir(parents=True, exist_ok=True)
    base = corpus_base_inputs(inputs_dir, corpus) if corpus else default_base_inputs(inputs_dir)
    inputs = list(base)
    texts = [b for b in base if b["kind"] == "text"]
    if large and texts:
        path = inputs_dir / LARGE_NAME
        write_if_changed(path, texts[0]["path"].read_bytes() * LARGE_COPIES)
        inputs.append({"label": "large", "kind": "large", "path": path,
                       "origin": f"{texts[0]['label']} {LARGE_COPIES} times", "of": texts[0]})
    path = inputs_dir / COMPRESSED_NAME
    write_if_changed(path, gzip.compress(joined([b["path"] for b in base]),
                                         compresslevel=COMPRESSED_LEVEL, mtime=0))
    inputs.append({"label": "compressed", "kind": "compressed", "path": path,
                   "origin": f"{' + '.join(b['label'] for b in base)}, "
                             f"gzip level {COMPRESSED_LEVEL}"})
    for record in inputs:
        record["size"] = record["path"].stat().st_size
        record["sha256"] = sha256(record["path"])
    return inputs


def sha256(path):
    digest = hashlib.sha256()
    with open(path, "rb") as f:
        for block in iter(lambda: f.read(1 << 20), b""):
            digest.update(block)
    return digest.hexdigest()
