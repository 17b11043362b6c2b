#!/usr/bin/python3
"""Writes crystal/latticeTables.cpp: the symbol and the general positions of the 230 space groups.

Run with Debian's Python, which has the python3-gemmi package (not a build step):

    /usr/bin/python3 tools/genSymLines.py

The general positions are those of the International Tables, Volume A, as gemmi holds them, in the
setting each symbol names: unique axis b (cell choice 1 where it matters) for the monoclinic groups,
origin choice 1 where two origins are tabulated, hexagonal axes for the rhombohedral groups.
The script checks the order rules of the table as it writes it and stops on any breach.
"""

import pathlib
import sys
from fractions import Fraction

import gemmi

OUTPUT = pathlib.Path(__file__).resolve().parent.parent / "crystal" / "latticeTables.cpp"
LINE_WIDTH = 100

# The centring vectors of each lattice letter, in the order their blocks follow the primitive ones.
HALF, THIRD, TWO_THIRDS = Fraction(1, 2), Fraction(1, 3), Fraction(2, 3)
CENTRING = {
    "P": [],
    "C": [(HALF, HALF, 0)],
    "A": [(0, HALF, HALF)],
    "I": [(HALF, HALF, HALF)],
    "F": [(0, HALF, HALF), (HALF, 0, HALF), (HALF, HALF, 0)],
    "R": [(TWO_THIRDS, THIRD, THIRD), (THIRD, TWO_THIRDS, TWO_THIRDS)],
}

# Groups whose table opens with its own operations, in its own order; an operation may stand for
# gemmi's one of the same coset under the centring (in 227 "-x,-y,z" for "-x,-y+1/2,z+1/2").
LEADING_OPERATIONS = {
    227: ["x,y,z", "-x+1/4,-y+1/4,-z+1/4", "-y+1/4,x+1/4,z+1/4", "-x,-y,z"],
}

COMPONENTS = {"x", "y", "z", "-x", "-y", "-z", "x-y", "-x+y"}
SHIFTS = {Fraction(n, d) for n, d in [(1, 2), (1, 3), (1, 4), (1, 6), (2, 3), (3, 4), (5, 6)]}
IDENTITY = ((1, 0, 0), (0, 1, 0), (0, 0, 1))


def fail(group, message):
    sys.exit(f"group {group}: {message}")


def fraction_vector(vector):
    """A translation of gemmi's (integers in units of 1/DEN) reduced into [0, 1)."""
    return tuple(Fraction(t, gemmi.Op.DEN) % 1 for t in vector)


def operation(gemmi_op):
    """(rotation, translation in [0, 1)) with the rotation as integer rows."""
    rotation = tuple(tuple(entry // gemmi.Op.DEN for entry in row) for row in gemmi_op.rot)
    return rotation, fraction_vector(gemmi_op.tran)


def shifted(op, vector):
    rotation, translation = op
    return rotation, tuple((t + v) % 1 for t, v in zip(translation, vector))


def inverted(op):
    """The operation followed by the inversion through the origin."""
    rotation, translation = op
    return tuple(tuple(-e for e in row) for row in rotation), tuple(-t % 1 for t in translation)


def component_text(group, row, shift):
    text = "".join(("+" if c > 0 else "-") + axis for c, axis in zip(row, "xyz") if c != 0)
    text = text.removeprefix("+")
    if text not in COMPONENTS:
        fail(group, f"component {text} outside the table's forms")
    if shift:
        if shift not in SHIFTS:
            fail(group, f"translation {shift} outside the table's fractions")
        text += f"+{shift.numerator}/{shift.denominator}"
    return text


def operation_text(group, op):
    rotation, translation = op
    return ",".join(component_text(group, row, t) for row, t in zip(rotation, translation))


def symbol_of(sg):
    # gemmi names the rhombohedral groups on hexagonal axes with an H in place of the R.
    short = sg.short_name()
    if short.startswith("H"):
        short = "R" + short[1:]
    setting = sg.qualifier or sg.ext.strip("\0")
    return f"{short}:{setting}" if setting else short


def with_leading_operations(group, primitive, centring):
    """Puts the group's listed operations first, each standing for its coset under the centring."""
    rest = list(primitive)
    leading = []
    for text in LEADING_OPERATIONS.get(group, []):
        op = operation(gemmi.Op(text))
        coset = {op} | {shifted(op, vector) for vector in centring}
        members = [candidate for candidate in rest if candidate in coset]
        if len(members) != 1:
            fail(group, f"{text} does not stand for exactly one primitive operation")
        rest.remove(members[0])
        leading.append(op)
    return leading + rest


def check_order(group, symbol, primitive, sg):
    if primitive[0] != (IDENTITY, (0, 0, 0)):
        fail(group, "the first operation is not the identity")
    origin_at_inversion = not symbol.endswith(":1")
    if sg.operations().is_centrosymmetric() and origin_at_inversion:
        half = len(primitive) // 2
        if [inverted(op) for op in primitive[:half]] != primitive[half:]:
            fail(group, "the second half is not the first half followed by the inversion")


def group_operations(group):
    """(symbol, operation texts) of one group in the table's order."""
    sg = gemmi.find_spacegroup_by_number(group)
    symbol = symbol_of(sg)
    centring = CENTRING[symbol[0]]
    gemmi_centring = {fraction_vector(vector) for vector in sg.operations().cen_ops}
    if gemmi_centring != {(0, 0, 0)} | set(centring):
        fail(group, "centring vectors differ from the lattice letter's")
    primitive = with_leading_operations(group, [operation(op) for op in sg.operations().sym_ops], centring)
    check_order(group, symbol, primitive, sg)
    ops = primitive + [shifted(op, vector) for vector in centring for op in primitive]
    if len(set(ops)) != len(ops):
        fail(group, "an operation is listed twice")
    return symbol, [operation_text(group, op) for op in ops]


def wrapped_literal(texts, indent):
    """The operations joined by ";" as adjacent string literals of at most LINE_WIDTH columns."""
    lines, line = [], ""
    for i, text in enumerate(texts):
        piece = text + (";" if i + 1 < len(texts) else "")
        if line and len(indent) + len(line) + len(piece) + 2 > LINE_WIDTH:
            lines.append(line)
            line = ""
        line += piece
    lines.append(line)
    return "\n".join(f'{indent}"{text}"' for text in lines)


def table_source(groups):
    out = [
        "// Generated by tools/genSymLines.py from the International Tables data of gemmi; edit the",
        "// generator, not this file.",
        '#include "crystal/latticeTables.h"',
        "",
        "namespace latticeTables {",
        "",
        "const std::array<std::string_view, 230> symbols = {",
    ]
    for first in range(0, 230, 10):
        names = ", ".join(f'"{symbol}"' for symbol, _ in groups[first:first + 10])
        out.append(f"    /* {first + 1:3} */ {names},")
    out += [
        "};",
        "",
        "// The primitive operations first, then the same operations once more for each centring vector.",
        "const std::array<std::string_view, 230> symLines = {",
    ]
    for number, (symbol, texts) in enumerate(groups, start=1):
        count = f"{len(texts)} operation" + ("s" if len(texts) > 1 else "")
        out.append(f"    // {number} {symbol}, {count}")
        out.append(wrapped_literal(texts, "    ") + ",")
    out += ["};", "", "} // namespace latticeTables", ""]
    return "\n".join(out)


def main():
    groups = [group_operations(group) for group in range(1, 231)]
    OUTPUT.write_text(table_source(groups))
    total = sum(len(texts) for _, texts in groups)
    print(f"wrote {OUTPUT} with {total} operations")


if __name__ == "__main__":
    main()
