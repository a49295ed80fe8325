#!/usr/bin/env python3
"""Read rates on the generated phone photos of make-photos.py, side by side in one run.

Readers: our search (velmarin-read of this build, and optionally another build's, e.g. main's,
as "before"), zbarimg, ZXing-C++ 1.4 alone (zxing14.cpp against Debian's library, tryHarder and
tryRotate), zxing-cpp 3.x (npm zxing-wasm under node, bench/peers). Prints read/total and the
pictures with a wrong code per format and per distortion. Asserts nothing.

usage: photo-bench.py PHOTOS [--ours PROGRAM] [--before PROGRAM] [--peers DIR] [--jobs N]
"""
import argparse
import collections
import glob
import json
import os
import re
import shutil
import subprocess
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))


def normal(text):
    """The text as compared: no symbology prefix, letters and digits alone, no leading zeros
    (UPC-A is EAN-13 with a leading 0 to some readers)."""
    text = re.sub(r"^\][A-Za-z]\d", "", text)
    text = re.sub(r"[^0-9A-Za-z]", "", text)
    return text.lstrip("0") if text.isdigit() else text


def by_velmarin(program, pictures, jobs):
    out = subprocess.run([program, "-j", str(jobs), "--json"] + pictures, capture_output=True,
                         text=True).stdout
    found = collections.defaultdict(list)
    for line in out.splitlines():
        if line.strip():
            o = json.loads(line)
            found[o["path"]].append(o.get("text", ""))
    return found


def by_zbarimg(pictures):
    found = {}
    for p in pictures:
        out = subprocess.run(["zbarimg", "-q", "-Sean2.enable", "-Sean5.enable", p],
                             capture_output=True, text=True, errors="replace").stdout
        texts, addOns, main = [], [], []
        for line in out.splitlines():
            kind, _, text = line.partition(":")
            if kind in ("EAN-2", "EAN-5"):
                addOns.append(text)
            elif kind in ("EAN-13", "EAN-8", "UPC-A", "UPC-E"):
                main.append(text)
            elif text:
                texts.append(text)
        # Add-ons come on lines of their own, before or after their symbol's: joined where
        # the picture holds one symbol for them.
        if len(main) == 1 and len(addOns) == 1:
            main[0] += addOns[0]
        else:
            texts += addOns
        found[p] = texts + main
    return found


def by_zxing14(pictures, work):
    program = os.path.join(work, "zxing14")
    subprocess.run(["g++", "-std=c++20", "-O2", "-DZX_USE_UTF8", os.path.join(HERE, "zxing14.cpp"),
                    "-lZXing", "-o", program], check=True)
    pgm = {}
    for p in pictures:
        pgm[p] = os.path.join(work, os.path.basename(p) + ".pgm")
        subprocess.run(["convert", p, "-colorspace", "gray", pgm[p]], check=True)
    out = subprocess.run([program], input="\n".join(pgm.values()) + "\n", capture_output=True,
                         text=True, errors="replace").stdout
    back = {v: k for k, v in pgm.items()}
    found = {}
    for line in out.splitlines():
        o = json.loads(line)
        found[back[o["path"]]] = [c["text"] for c in o["codes"]]
    return found


def by_zxing_wasm(pictures, peers):
    if not os.path.exists(os.path.join(peers, "node_modules", "zxing-wasm", "package.json")):
        return None
    out = subprocess.run(["node", "read-zxing-wasm.mjs"], cwd=peers, input="\n".join(pictures) + "\n",
                         capture_output=True, text=True, errors="replace").stdout.splitlines()
    found = {}
    for line in out[1:]:
        o = json.loads(line)
        found[o["path"]] = [c["text"] for c in o["codes"]]
    return found


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("photos")
    parser.add_argument("--ours", default=os.path.join(HERE, "../../build/bin/velmarin-read"))
    parser.add_argument("--before")
    parser.add_argument("--peers", default=os.path.join(HERE, "../peers"))
    parser.add_argument("--jobs", type=int, default=3)
    a = parser.parse_args()
    pictures = sorted(glob.glob(os.path.join(os.path.abspath(a.photos), "*.jpg")))
    expected = {}
    for p in pictures:
        expected[p] = [open(p[:-4] + ".txt", encoding="utf-8").read()]
        if os.path.exists(p[:-4] + ".alt"):
            expected[p].append(open(p[:-4] + ".alt", encoding="utf-8").read())
    readers = {}
    if a.before:
        readers["before"] = by_velmarin(a.before, pictures, a.jobs)
    readers["ours"] = by_velmarin(a.ours, pictures, a.jobs)
    if shutil.which("zbarimg"):
        readers["zbarimg"] = by_zbarimg(pictures)
    with tempfile.TemporaryDirectory() as work:
        readers["ZXing 1.4"] = by_zxing14(pictures, work)
    wasm = by_zxing_wasm(pictures, os.path.abspath(a.peers))
    if wasm is None:
        print("zxing-cpp 3.x skipped: zxing-wasm not installed in", a.peers)
    else:
        readers["zxing-cpp 3.x"] = wasm

    # (reader, row) -> [read, wrong, total]
    tables = {"format": collections.defaultdict(lambda: [0, 0, 0]),
              "distortion": collections.defaultdict(lambda: [0, 0, 0])}
    wrongs = []
    for p in pictures:
        fmt, distortion, _ = os.path.basename(p)[:-4].split("--")
        wants = [normal(e) for e in expected[p]]
        for name, found in readers.items():
            texts = [normal(t) for t in found.get(p, [])]
            read = any(w in texts for w in wants)
            # A bare EAN/UPC beside its add-on is a miss, not a wrong text.
            wrong = any(all(t != w and not w.startswith(t) for w in wants) for t in texts)
            if wrong:
                wrongs.append("%s: %s: %s (expected %s)" % (name, os.path.basename(p),
                                                           " | ".join(found.get(p, [])),
                                                           expected[p][0]))
            for kind, row in (("format", fmt), ("distortion", distortion)):
                cell = tables[kind][(name, row)]
                cell[0] += read
                cell[1] += wrong
                cell[2] += 1
                cell = tables[kind][(name, "all")]
                if kind == "format":
                    cell[0] += read
                    cell[1] += wrong
                    cell[2] += 1
    for kind, table in tables.items():
        rows = []
        for (_, row) in table:
            if row not in rows and row != "all":
                rows.append(row)
        if kind == "format":
            rows.append("all")
        print("\n== read / pictures (pictures with a wrong code) by %s, %d pictures" %
              (kind, len(pictures)))
        print("%-16s" % kind + "".join("%18s" % n for n in readers))
        for row in rows:
            print("%-16s" % row + "".join(
                "%18s" % ("%d/%d (%d)" % (table[(n, row)][0], table[(n, row)][2],
                                          table[(n, row)][1]) if (n, row) in table else "-")
                for n in readers))

    print("\n== wrong codes")
    for line in wrongs:
        print(line)


if __name__ == "__main__":
    main()
