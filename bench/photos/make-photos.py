#!/usr/bin/env python3
"""Generated phone photos of linear barcodes, for photo-bench.py.

Each format drawn by zint at one pixel a module, then by ImageMagick: scaled to 1-3 pixels a
module, turned, seen at an angle, wrapped on a cylinder, blurred, lit unevenly, saved as JPEG
(quality 40 where the distortion says so, else 85), on a 640x480 grey photo. Seeded: the same
arguments give the same pictures. Writes OUT/FORMAT--DISTORTION--N.jpg and beside each a
.txt of the text the service gives for it (and for UPC-E an .alt of the UPC-A number).

usage: make-photos.py OUT [--count N] [--seed S] [--jobs N]
"""
import argparse
import math
import multiprocessing
import os
import random
import subprocess
import tempfile


def check_digit(digits):
    """EAN/UPC check digit of the digits before it."""
    total = sum(int(d) * (3 if i % 2 == 0 else 1) for i, d in enumerate(reversed(digits)))
    return str((10 - total % 10) % 10)


def upce_expanded(six):
    """The UPC-A number (11 digits, number system 0) a UPC-E symbol's six digits stand for."""
    d = six
    last = d[5]
    if last in "012":
        return "0" + d[0:2] + last + "0000" + d[2:5]
    if last == "3":
        return "0" + d[0:3] + "00000" + d[3:5]
    if last == "4":
        return "0" + d[0:4] + "00000" + d[4]
    return "0" + d[0:5] + "0000" + last


def digits(r, n):
    return "".join(r.choice("0123456789") for _ in range(n))


def alnum(r, n):
    return "".join(r.choice("ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789") for _ in range(n))


# name: (zint symbology, data from a random source -> (zint data, expected text))
def formats():
    def ean13(r, addon=0):
        d = "9" + digits(r, 11)
        extra = digits(r, addon)
        return (d + ("+" + extra if addon else ""), d + check_digit(d) + extra)

    def upca(r):
        d = "0" + digits(r, 10)
        return d, d + check_digit(d)

    def upce(r):
        six = digits(r, 5) + r.choice("0123456789")
        full = "0" + six
        return full[1:], full + check_digit(upce_expanded(six))

    def ean8(r):
        d = digits(r, 7)
        return d, d + check_digit(d)

    def gs1(r):
        gtin = "0" + digits(r, 12)
        gtin += check_digit(gtin)
        lot = alnum(r, 4)
        return "[01]%s[10]%s" % (gtin, lot), "01%s10%s" % (gtin, lot)

    def codabar(r):
        d = "A" + digits(r, r.choice([6, 8, 10])) + "B"
        return d, d

    def itf(r):
        d = digits(r, r.choice([6, 8, 10, 14]))
        return d, d

    def same(make):
        def f(r):
            d = make(r)
            return d, d
        return f

    return {
        "EAN-13": ("EANX", ean13),
        "EAN-13+2": ("EANX", lambda r: ean13(r, 2)),
        "EAN-13+5": ("EANX", lambda r: ean13(r, 5)),
        "EAN-8": ("EANX", ean8),
        "UPC-A": ("UPCA", upca),
        "UPC-E": ("UPCE", upce),
        "Code 128": ("CODE128", same(lambda r: alnum(r, r.choice([6, 9, 12])).lower()
                                     if r.random() < 0.3 else alnum(r, r.choice([6, 9, 12])))),
        "GS1-128": ("GS1_128", gs1),
        "Code 39": ("CODE39", same(lambda r: alnum(r, r.choice([5, 7, 8])))),
        "Code 93": ("CODE93", same(lambda r: alnum(r, r.choice([5, 7, 9])))),
        "Codabar": ("CODABAR", codabar),
        "ITF": ("C25INTER", itf),
    }


# name: what is done to the symbol, from a random source -> options
DISTORTIONS = {
    "upright": lambda r: {},
    "1 px a module": lambda r: {"module": 1.0},
    "turned": lambda r: {"angle": r.uniform(0, 360)},
    "perspective 40": lambda r: {"angle": r.uniform(-20, 20), "tilt": r.uniform(25, 40)},
    "cylinder": lambda r: {"angle": r.uniform(-10, 10), "cylinder": True},
    "blur": lambda r: {"blur": r.uniform(0.5, 2.0), "module": r.uniform(2, 3)},
    "uneven light": lambda r: {"light": True, "angle": r.uniform(-30, 30)},
    "jpeg 40": lambda r: {"quality": 40, "angle": r.uniform(-30, 30)},
    "all at once": lambda r: {"angle": r.uniform(0, 360), "tilt": r.uniform(0, 30),
                              "blur": r.uniform(0.5, 1.5), "light": True, "quality": 40,
                              "module": r.uniform(2, 3)},
}


def run(args):
    subprocess.run(args, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


def photo(symbology, data, o, r, out, work):
    flat = os.path.join(work, "flat.png")
    run(["zint", "-b", symbology, "-d", data, "--scale", "0.5", "--height", "40",
         "--whitesp", "12", "--vwhitesp", "4", "-o", flat])
    module = o.get("module", r.uniform(1.5, 3))
    cmd = ["convert", flat, "-colorspace", "gray", "-filter", "Triangle",
           "-resize", "%.1f%%" % (module * 100), "-bordercolor", "white", "-border", "2"]
    if o.get("cylinder"):
        # Wrapped on a cylinder whose radius is 0.6 of the symbol's width, seen from the front:
        # the sides squeezed as the surface turns away.
        cmd += ["-virtual-pixel", "white", "-fx",
                "xx=(i-w/2)/(0.6*w); abs(xx)>=1 ? 1 : p{w/2+0.6*w*asin(xx),j}"]
    if "tilt" in o:
        # Seen at an angle: the far side shorter, by the tilt's cosine seen in perspective.
        t = math.radians(o["tilt"])
        shrink = 0.5 * (1 - math.cos(t)) + 0.25 * math.sin(t)
        cmd += ["-virtual-pixel", "white", "-distort", "Perspective",
                "0,0 0,0  %%[w],0 %%[w],%%[fx:h*%.3f]  %%[w],%%[h] %%[w],%%[fx:h*%.3f]  "
                "0,%%[h] 0,%%[h]" % (shrink, 1 - shrink)]
    if "angle" in o:
        cmd += ["-background", "white", "-rotate", "%.1f" % o["angle"]]
    # Onto a grey photo: paper tone, a little grain.
    cmd += ["-background", "white", "-gravity", "center", "-extent", "640x480",
            "-level", "%d%%,%d%%" % (r.randint(0, 15), r.randint(85, 100)),
            "+level", "%d%%,%d%%" % (r.randint(5, 20), r.randint(75, 95))]
    if o.get("light"):
        light = os.path.join(work, "light.png")
        run(["convert", "-size", "640x480", "gradient:white-gray%d" % r.randint(30, 55),
             "-rotate", "%d" % r.randint(0, 359), "-gravity", "center", "-extent", "640x480",
             light])
        cmd += [light, "-compose", "multiply", "-composite"]
    if "blur" in o:
        cmd += ["-blur", "0x%.2f" % o["blur"]]
    cmd += ["-seed", str(r.randint(1, 1 << 30)), "-attenuate", "0.3", "+noise", "Gaussian",
            "-quality", str(o.get("quality", 85)), out]
    run(cmd)


def one(job):
    """One picture and its text: the job's own random source, so that a picture does not
    change when others are added."""
    seed, name, distortion, n, out = job
    symbology, make = formats()[name]
    options = DISTORTIONS[distortion]
    r = random.Random("%d/%s/%s/%d" % (seed, name, distortion, n))
    stem = os.path.join(out, "%s--%s--%d" % (name, distortion, n))
    with tempfile.TemporaryDirectory() as work:
        # zint refuses some contents (UPC-E digits no UPC-A number zero-suppresses to):
        # another draw.
        for _ in range(20):
            data, expected = make(r)
            try:
                photo(symbology, data, options(r), r, stem + ".jpg", work)
                break
            except subprocess.CalledProcessError:
                continue
    with open(stem + ".txt", "w", encoding="utf-8") as f:
        f.write(expected)
    if name == "UPC-E":
        # The UPC-A number it stands for, as some readers give it.
        with open(stem + ".alt", "w", encoding="utf-8") as f:
            upca = upce_expanded(expected[1:7])
            f.write(upca + check_digit(upca))


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("out")
    parser.add_argument("--count", type=int, default=4, help="pictures per format and distortion")
    parser.add_argument("--seed", type=int, default=26)
    parser.add_argument("--jobs", type=int, default=3)
    a = parser.parse_args()
    os.makedirs(a.out, exist_ok=True)
    jobs = [(a.seed, name, distortion, n, a.out) for name in formats()
            for distortion in DISTORTIONS for n in range(a.count)]
    with multiprocessing.Pool(a.jobs) as pool:
        pool.map(one, jobs)


if __name__ == "__main__":
    main()
