"""Checks the allowed reflections of every space group against gemmi's systematic absences.

Usage: checkExtinctionsAgainstGemmi.py DUMP_TOOL
DUMP_TOOL prints "group h k l allowedAtFirstSite allowedAtSecondSite" for one atom type on two
general positions. A systematically absent reflection must never be allowed; any other reflection
must be allowed for at least one of the two positions (a structure factor that vanishes by
accident at both is practically impossible).
"""
import subprocess
import sys

import gemmi


def main():
    dump = subprocess.run([sys.argv[1]], check=True, capture_output=True, text=True).stdout
    operations = {}
    faults = []
    for line in dump.splitlines():
        group, h, k, l, first, second = map(int, line.split())
        if group not in operations:
            operations[group] = gemmi.find_spacegroup_by_number(group).operations()
        absent = operations[group].is_systematically_absent([h, k, l])
        allowed = bool(first or second)
        if absent and (first or second):
            faults.append(f"group {group}: ({h} {k} {l}) is systematically absent but allowed")
        elif not absent and not allowed:
            faults.append(f"group {group}: ({h} {k} {l}) is not absent but never allowed")
    if len(operations) != 230:
        faults.append(f"the dump covers {len(operations)} groups, not 230")
    for fault in faults[:40]:
        print(fault)
    print(f"{len(faults)} faults over {len(operations)} groups")
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main())
