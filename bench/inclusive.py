#!/usr/bin/env python3
"""Inclusive instruction counts per function from callgrind's output files.

Usage: inclusive.py FEW.out MANY.out PASSES [FUNCTION...]

The two files are one driver's runs of one case with FEW and FEW + PASSES passes; what is printed
is their difference divided by PASSES, the cost of one pass, for each function named (its plain
name, without namespace, parameters or clone suffix), one "name count" line each, "name -" for a
function the pass never entered. Without names, every function entered, costliest first.

A function's inclusive count is every instruction executed in it or in what it calls: its own
cost lines and the cost lines of its calls, wherever in the file its entries are. The clones the
compiler makes of a function (.part, .constprop, .isra, .cold) count as the function, and a call
from a function into itself (or between its clones) is not counted twice.
"""
import re
import sys
from collections import defaultdict


def plain_name(symbol):
    """ProcessUDPPacked(_IPLayerInstanceRec*, ...) [clone .part.0] -> ProcessUDPPacked."""
    original = symbol.strip()
    symbol = re.sub(r"\s*\[clone [^\]]*\]", "", symbol)
    symbol = symbol.replace("(anonymous namespace)::", "")
    symbol = re.sub(r"\.(part|constprop|isra|cold|lto_priv)(\.\d+)*$", "", symbol)
    depth = 0
    for i, ch in enumerate(symbol):
        if ch == "<":
            depth += 1
        elif ch == ">":
            depth -= 1
        elif ch == "(" and depth == 0:
            symbol = symbol[:i]
            break
    name = symbol.rsplit("::", 1)[-1].strip()
    if " " in name and not name.startswith("operator"):
        name = name.rsplit(" ", 1)[-1]  # a template's return type
    return name or original


def inclusive(path):
    names = {}  # compressed id -> plain name

    def resolve(value):
        match = re.match(r"\((\d+)\)(?: (.*))?$", value)
        if not match:
            return plain_name(value)
        if match.group(2) is not None:
            names[match.group(1)] = plain_name(match.group(2))
        return names[match.group(1)]

    counts = defaultdict(int)
    current = None
    callee = None
    expect_call_cost = False
    with open(path, encoding="utf-8", errors="replace") as lines:
        for line in lines:
            line = line.rstrip("\n")
            if line.startswith("fn="):
                current = resolve(line[3:])
                expect_call_cost = False
            elif line.startswith("cfn="):
                callee = resolve(line[4:])
            elif line.startswith("calls="):
                expect_call_cost = True
            elif line and (line[0].isdigit() or line[0] in "+-*") and current is not None:
                fields = line.split()
                cost = int(fields[1]) if len(fields) > 1 else 0
                if expect_call_cost:
                    expect_call_cost = False
                    if callee == current:
                        continue
                counts[current] += cost
    return counts


def main(argv):
    if len(argv) < 4:
        sys.stderr.write(__doc__)
        return 2
    few, many, passes = inclusive(argv[1]), inclusive(argv[2]), int(argv[3])
    per_pass = {name: (many.get(name, 0) - few.get(name, 0)) / passes for name in set(few) | set(many)}
    wanted = argv[4:]
    if not wanted:
        for name, count in sorted(per_pass.items(), key=lambda item: -item[1]):
            if count >= 0.5:
                print(f"{name} {count:.0f}")
        return 0
    for name in wanted:
        count = per_pass.get(name)
        print(f"{name} {count:.0f}" if count is not None and count >= 0.5 else f"{name} -")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
