#!/usr/bin/env python3
"""Sheets of packed QR codes photographed badly, for the sheets bench.

Usage: make_sheets.py OUTDIR [--seed N] [--per-kind N]

Every sheet holds 4-16 QR codes of versions 1-10 (qrencode), 2-4 modules apart in rows
and columns, each turned by its own angle, saved as JPEG of quality 40-90; each kind of
harm adds its own on top: a perspective of up to 40 degrees, a textured ground (checkers,
zigzag, noise), a cylinder, blur up to one module (a Gaussian of sigma up to half a
module), or all of them. Each picture NAME.jpg comes with NAME.txt: its kind on the first
line, then one line per code, the code's text. The same seed writes the same pictures.
"""
import argparse
import math
import os
import random
import subprocess
import tempfile

# Alphanumeric characters a level M symbol of each version holds (ISO/IEC 18004 table 7).
CAPACITY_M = [0, 20, 38, 61, 90, 122, 154, 178, 221, 262, 311]
ALPHANUMERIC = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ $%*+-./:"

KINDS = ["packed", "perspective", "checkers", "zigzag", "noise", "cylinder", "blur",
         "everything"]


def run(args):
    subprocess.run(args, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)


def code_text(rng, version, serial):
    # Just more than the version below holds, so that qrencode picks this version.
    low, high = CAPACITY_M[version - 1] + 1, CAPACITY_M[version]
    length = rng.randint(max(low, len(serial) + 1), high)
    body = "".join(rng.choice(ALPHANUMERIC) for _ in range(length - len(serial)))
    return (serial + body).rstrip() or serial


def write_pgm(path, width, height, pixel):
    with open(path, "wb") as f:
        f.write(b"P5 %d %d 255\n" % (width, height))
        f.write(bytes(pixel(x, y) for y in range(height) for x in range(width)))


def ground(tmp, kind, width, height, module, rng):
    """A picture of the ground the sheet lies on."""
    path = os.path.join(tmp, "ground.png")
    if kind in ("checkers", "zigzag"):
        tile = os.path.join(tmp, "tile.pgm")
        if kind == "checkers":
            # Squares of one to three modules: finder-like corners everywhere.
            side = max(2, int(module * rng.choice([1, 1.5, 2, 3])))
            write_pgm(tile, 2 * side, 2 * side,
                      lambda x, y: 30 if (x // side + y // side) % 2 else 225)
        else:
            period = max(4, int(module * rng.choice([2, 3, 4])))
            write_pgm(tile, 2 * period, 2 * period,
                      lambda x, y: 30 if (y + abs((x % (2 * period)) - period)) % period
                      < period // 2 else 220)
        run(["convert", "-size", f"{width}x{height}", f"tile:{tile}", path])
    elif kind == "noise":
        run(["convert", "-size", f"{width}x{height}", "xc:gray55", "-seed",
             str(rng.randint(1, 1 << 30)), "+noise", "Random", "-colorspace", "Gray",
             "-blur", f"0x{max(0.5, module / 2):.2f}", "-contrast-stretch", "2%", path])
    else:
        run(["convert", "-size", f"{width}x{height}", "xc:gray70", path])
    return path


def sheet(tmp, rng, index, module):
    """The white sheet with its codes, and their texts."""
    count = rng.randint(4, 16)
    columns = max(2, round(math.sqrt(count)))
    gap = rng.randint(2, 4) * module
    texts, placed = [], []
    for c in range(count):
        version = rng.randint(1, 10)
        text = code_text(rng, version, f"S{index}C{c}-")
        flat = os.path.join(tmp, f"code{c}.png")
        run(["qrencode", "-t", "PNG", "-l", "M", "-v", str(version), "-m", "0", "-s",
             str(module), "-o", flat, text])
        turned = os.path.join(tmp, f"turned{c}.png")
        run(["convert", flat, "-colorspace", "Gray", "-background", "white", "-rotate",
             f"{rng.uniform(-180, 180):.1f}", "+repage", turned])
        size = subprocess.run(["identify", "-format", "%w %h", turned], check=True,
                              capture_output=True, text=True).stdout.split()
        texts.append(text)
        placed.append((turned, int(size[0]), int(size[1])))
    # Rows of bounding boxes `gap` apart: the codes' nearest corners are that close.
    composite, x, y, row_height, width = [], gap, gap, 0, 0
    for c, (path, w, h) in enumerate(placed):
        if c and c % columns == 0:
            x, y, row_height = gap, y + row_height + gap, 0
        composite += [path, "-geometry", f"+{x}+{y}", "-composite"]
        x += w + gap
        row_height = max(row_height, h)
        width = max(width, x)
    height = y + row_height + gap
    path = os.path.join(tmp, "sheet.png")
    run(["convert", "-size", f"{width}x{height}", "xc:white"] + composite +
        ["-colorspace", "Gray", path])
    return path, width, height, texts


def tilted(width, height, degrees, rng):
    """Perspective arguments: the picture turned `degrees` about an axis through its middle."""
    t = math.radians(degrees)
    focal = 1.2 * max(width, height)
    axis = rng.choice(["x", "y"])
    corners = [(0, 0), (width, 0), (width, height), (0, height)]
    args = []
    for (x, y) in corners:
        u, v = x - width / 2, y - height / 2
        along = u if axis == "y" else v
        depth = along * math.sin(t)
        scale = focal / (focal + depth)
        if axis == "y":
            nu, nv = u * math.cos(t) * scale, v * scale
        else:
            nu, nv = u * scale, v * math.cos(t) * scale
        args.append(f"{x},{y} {nu + width / 2:.1f},{nv + height / 2:.1f}")
    return " ".join(args)


def picture(out, tmp, rng, index, kind):
    module = rng.randint(3, 5)
    path, width, height, texts = sheet(tmp, rng, index, module)
    textured = kind in ("checkers", "zigzag", "noise") or kind == "everything"
    ground_kind = rng.choice(["checkers", "zigzag", "noise"]) if kind == "everything" else kind
    margin = int(0.25 * max(width, height)) if textured else 4 * module
    W, H = width + 2 * margin, height + 2 * margin
    args = ["convert", ground(tmp, ground_kind, W, H, module, rng), path, "-geometry",
            f"+{margin}+{margin}", "-composite", "-virtual-pixel", "gray"]
    if kind in ("perspective", "everything"):
        args += ["+distort", "Perspective", tilted(W, H, rng.uniform(20, 40), rng)]
    if kind in ("cylinder", "everything"):
        # A cylinder of radius 1-3 times a code's width seen across its axis.
        args += ["-distort", "Plane2Cylinder", f"{rng.uniform(60, 120):.0f}"]
    blur = module * rng.uniform(0.25, 0.5) if kind in ("blur", "everything") else 0.4
    args += ["-blur", f"0x{blur:.2f}"]
    quality = rng.randint(40, 90)
    name = f"{index:03d}-{kind}"
    args += ["-quality", str(quality), os.path.join(out, name + ".jpg")]
    run(args)
    with open(os.path.join(out, name + ".txt"), "w") as f:
        f.write(kind + "\n")
        for t in texts:
            f.write(t + "\n")


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("out")
    parser.add_argument("--seed", type=int, default=25)
    parser.add_argument("--per-kind", type=int, default=5)
    args = parser.parse_args()
    os.makedirs(args.out, exist_ok=True)
    rng = random.Random(args.seed)
    with tempfile.TemporaryDirectory() as tmp:
        index = 0
        for kind in KINDS:
            for _ in range(args.per_kind):
                picture(args.out, tmp, rng, index, kind)
                index += 1


if __name__ == "__main__":
    main()
