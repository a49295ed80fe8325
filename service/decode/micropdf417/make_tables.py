#!/usr/bin/env python3
"""Writes Tables.inc: the codeword bar patterns of the three clusters, the row address
patterns in their cycle, and the symbol variants, all read off symbols that zint draws.

The codewords come from PDF417 symbols (the same patterns) of random bytes in byte
compaction, whose data codewords follow from the bytes and whose check codewords this script
computes itself: a pattern seen for two values, or a check word that does not match, stops it.
The row address patterns and variants come from one MicroPDF417 symbol of each size.

Usage: make_tables.py > Tables.inc   (needs zint on PATH)
"""
import random
import subprocess
import sys
import tempfile

PRIME = 929


def dump(arguments, barcode):
    out = subprocess.run(["zint", f"--barcode={barcode}", "--dump"] + arguments,
                         capture_output=True, check=True).stdout.decode()
    return ["".join(f"{int(h, 16):04b}" for h in line.replace(" ", ""))
            for line in out.strip().split("\n")]


def runs(bits):
    widths, last = [], None
    for b in bits:
        if b == last:
            widths[-1] += 1
        else:
            widths.append(1)
            last = b
    return widths


def check_words(data, count):
    generator = [1]
    for i in range(1, count + 1):
        root = pow(3, i, PRIME)
        product = [0] * (len(generator) + 1)
        for j, c in enumerate(generator):
            product[j] = (product[j] + c) % PRIME
            product[j + 1] = (product[j + 1] - root * c) % PRIME
        generator = product
    remainder = list(data) + [0] * count
    for i in range(len(data)):
        c = remainder[i]
        for j in range(1, count + 1):
            remainder[i + j] = (remainder[i + j] - c * generator[j]) % PRIME
    return [(-r) % PRIME for r in remainder[-count:]]


def cluster_of(bits):
    w = runs(bits)
    return (w[0] - w[2] + w[4] - w[6] + 9) % 9


def codeword_tables():
    tables = {0: {}, 3: {}, 6: {}}
    random.seed(417)
    level, columns = 6, 12
    check_count = 2 ** (level + 1)
    with tempfile.NamedTemporaryFile() as data_file:
        while min(len(t) for t in tables.values()) < PRIME:
            size = 6 * random.randint(60, 100)
            data = bytes(random.randint(0x80, 0xFF) for _ in range(size))
            data_file.seek(0)
            data_file.truncate()
            data_file.write(data)
            data_file.flush()
            rows = dump(["--binary", f"--secure={level}", f"--cols={columns}", "-i",
                         data_file.name], 55)
            # Start pattern and left row indicator, the data columns, then the right indicator.
            patterns = [row[34 + 17 * c:51 + 17 * c] for row in rows for c in range(columns)]
            data_count = len(patterns) - check_count
            values = [data_count, 924]
            for i in range(0, size, 6):
                number = int.from_bytes(data[i:i + 6], "big")
                values += [number // 900 ** (4 - k) % 900 for k in range(5)]
            values += [900] * (data_count - len(values))
            values += check_words(values, check_count)
            for i, (pattern, value) in enumerate(zip(patterns, values)):
                cluster = cluster_of(pattern)
                if cluster != (i // columns % 3) * 3:
                    sys.exit(f"row {i // columns} drawn in cluster {cluster}")
                if tables[cluster].setdefault(value, pattern) != pattern:
                    sys.exit(f"two patterns for {value} in cluster {cluster}")
    return tables


WIDTHS = {1: 38, 2: 55, 3: 82, 4: 99}


def parts(columns):
    """The row's parts left to right: L, C (centre) and R address patterns, d data codewords."""
    middle = {1: "d", 2: "dd", 3: "dCdd", 4: "ddCdd"}[columns]
    return "L" + middle + "R"


def read_row(row, columns, reverse):
    at, found = 0, {"L": None, "C": None, "R": None, "d": []}
    for part in parts(columns):
        width = 10 if part in "LCR" else 17
        bits = row[at:at + width]
        at += width
        if part == "d":
            found["d"].append(reverse[bits])
        else:
            found[part] = bits
    if row[at] != "1":
        sys.exit("no stop bar")
    return found


def variants(tables):
    reverse = {p: (k, v) for k, t in tables.items() for v, p in t.items()}
    symbols = {}
    random.seed(24728)
    for columns in (1, 2, 3, 4):
        for length in range(1, 400):
            digits = "".join(random.choice("0123456789") for _ in range(length))
            try:
                rows = dump([f"--cols={columns}", "-d", digits], 84)
            except subprocess.CalledProcessError:
                break
            drawn = next(c for c, w in WIDTHS.items() if w <= len(rows[0]) < w + 4)
            symbols.setdefault((drawn, len(rows)), [read_row(r, drawn, reverse) for r in rows])
    if len(symbols) != 34:
        sys.exit(f"{len(symbols)} sizes found")
    # Each row's address patterns are the next ones of a cycle after those of the row above.
    following = {"side": {}, "C": {}}
    for rows in symbols.values():
        for above, below in zip(rows, rows[1:]):
            for part, cycle in (("L", "side"), ("R", "side"), ("C", "C")):
                if above[part] is None:
                    continue
                if following[cycle].setdefault(above[part], below[part]) != below[part]:
                    sys.exit(f"the {part} patterns follow no single cycle")

    def cycle(links, first):
        order = [first]
        while links[order[-1]] != first:
            order.append(links[order[-1]])
        return order

    side = cycle(following["side"], symbols[(1, 11)][0]["L"])
    centre = cycle(following["C"], symbols[(3, 6)][0]["C"])
    if len(side) != 52 or len(centre) != 52:
        sys.exit("the cycles are not 52 long")
    table = []
    for (columns, row_count), rows in sorted(symbols.items()):
        values = [v for r in rows for (_, v) in r["d"]]
        # The largest count of check words whose syndromes all vanish.
        check_count = max(k for k in range(1, len(values)) if all(
            sum(c * pow(3, i * (len(values) - 1 - j), PRIME) for j, c in enumerate(values))
            % PRIME == 0 for i in range(1, k + 1)))
        left = side.index(rows[0]["L"])
        right = side.index(rows[0]["R"])
        middle = centre.index(rows[0]["C"]) if columns >= 3 else -1
        for r, row in enumerate(rows):
            if (side.index(row["L"]) != left + r or side.index(row["R"]) != (right + r) % 52
                    or columns >= 3 and centre.index(row["C"]) != (middle + r) % 52):
                sys.exit("address patterns out of step")
            if any(k != side.index(row["L"]) % 3 * 3 for (k, _) in row["d"]):
                sys.exit("a row's cluster is not its left address mod 3")
        table.append((columns, row_count, check_count, left, middle, right))
    return side, centre, table


def main():
    tables = codeword_tables()
    side, centre, table = variants(tables)
    print("// Written by make_tables.py from the symbols zint draws; do not edit.")
    print("// clang-format off")
    print("// The 17 modules of each codeword value (bit 16 the first module, set for a bar), by")
    print("// cluster 0, 3 and 6.")
    print("constexpr std::uint32_t kCodewordPatterns[3][929] = {")
    for k in (0, 3, 6):
        values = [f"0x{int(tables[k][v], 2):05x}," for v in range(PRIME)]
        print("  {")
        for i in range(0, PRIME, 10):
            print("    " + " ".join(values[i:i + 10]))
        print("  },")
    print("};")
    print("// The row address patterns of the left and right sides, then of the centre, in the")
    print("// order rows take them (bit 9 the first module).")
    for name, cycle in (("kSideRowAddresses", side), ("kCentreRowAddresses", centre)):
        print(f"constexpr std::uint16_t {name}[52] = {{")
        values = [f"0x{int(p, 2):03x}," for p in cycle]
        for i in range(0, 52, 13):
            print("  " + " ".join(values[i:i + 13]))
        print("};")
    print("// Columns, rows, check words, and the address patterns of the top row: left,")
    print("// centre (-1: none), right.")
    print("constexpr Variant kVariants[34] = {")
    for v in table:
        print("  {%d, %d, %d, %d, %d, %d}," % v)
    print("};")
    print("// clang-format on")


if __name__ == "__main__":
    main()
