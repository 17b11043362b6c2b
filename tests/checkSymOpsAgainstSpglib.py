#!/usr/bin/python3
"""Compares the parsed operations of every space group with spglib's database.

Usage: /usr/bin/python3 checkSymOpsAgainstSpglib.py path/to/dumpSymOps

Each group's operations, as a set of (rotation, translation modulo 1), must equal the set spglib
gives for the Hall setting with the same group number and setting choice (the symbol's suffix
after ":", or none).
"""

import subprocess
import sys

import spglib

# Every translation of a space group is a multiple of 1/24 of a cell edge.
DEN = 24


def translation_key(values, where):
    key = []
    for value in values:
        steps = round(value * DEN)
        if abs(value * DEN - steps) > 1e-6:
            sys.exit(f"{where}: translation {value} is no multiple of 1/{DEN}")
        key.append(steps % DEN)
    return tuple(key)


def parsed_groups(dump_tool):
    lines = subprocess.run([dump_tool], check=True, capture_output=True, text=True).stdout.splitlines()
    groups = {}
    i = 0
    while i < len(lines):
        number, symbol, count = lines[i].split()
        number, count = int(number), int(count)
        ops = []
        for line in lines[i + 1:i + 1 + count]:
            values = [float(v) for v in line.split()]
            rotation = tuple(int(v) for v in values[:9])
            ops.append((rotation, translation_key(values[9:], f"group {number}")))
        groups[number] = (symbol, ops)
        i += 1 + count
    return groups


def spglib_settings():
    """(group number, setting choice) -> Hall number, over all 530 Hall settings."""
    settings = {}
    for hall in range(1, 531):
        kind = spglib.get_spacegroup_type(hall)
        settings.setdefault((kind["number"], kind["choice"]), hall)
    return settings


def spglib_operations(hall):
    symmetry = spglib.get_symmetry_from_database(hall)
    return {
        (tuple(int(v) for v in rotation.flatten()), translation_key(translation, f"Hall {hall}"))
        for rotation, translation in zip(symmetry["rotations"], symmetry["translations"])
    }


def main():
    groups = parsed_groups(sys.argv[1])
    settings = spglib_settings()
    failures = []
    if sorted(groups) != list(range(1, 231)):
        failures.append("the dump does not hold groups 1 to 230")
    for number, (symbol, ops) in sorted(groups.items()):
        choice = symbol.partition(":")[2]
        hall = settings.get((number, choice))
        if hall is None:
            failures.append(f"group {number} {symbol}: no spglib setting with choice '{choice}'")
            continue
        if len(set(ops)) != len(ops):
            failures.append(f"group {number} {symbol}: an operation is listed twice")
        reference = spglib_operations(hall)
        if set(ops) != reference:
            failures.append(f"group {number} {symbol}: {len(set(ops) - reference)} operations not in spglib's "
                            f"Hall {hall}, {len(reference - set(ops))} of spglib's missing")
    for failure in failures:
        print(failure)
    print(f"{len(groups)} groups compared, {len(failures)} failures")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
