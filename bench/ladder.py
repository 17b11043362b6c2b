#!/usr/bin/env python3
"""The benchmark ladder of the two indexers: simulated patterns of growing size (fixed seeds), each
indexed by orvane and tessik; wall time (median of several runs), peak memory, spots indexed and
grains found, as a table and as CSV, with the growth of time with the number of spots; and, on the
small silicon rungs, the speed-up over the straightforward reference build and whether the two
builds write the same index file.

    bench/ladder.py --simulator S --fast DIR --reference DIR [--runs N] [--out DIR] [--quick]

DIR holds the programs' build folders (DIR/orvane/orvane, DIR/tessik/tessik)."""

import argparse
import csv
import math
import os
import re
import signal
import resource
import statistics
import subprocess
import sys
import threading
import time

SILICON = ["--lattice", "5.43102,5.43102,5.43102,90,90,90", "--spacegroup", "227", "--atom", "Si,0,0,0,1"]
FCC10 = ["--lattice", "10,10,10,90,90,90", "--spacegroup", "225", "--atom", "Al,0,0,0,1"]
CORUNDUM = ["--lattice", "4.7602,4.7602,12.9933,90,90,120", "--spacegroup", "167",
            "--atom", "Al,0,0,0.35216,1", "--atom", "O,0.30624,0,0.25,1"]
FORSTERITE = ["--lattice", "10.2,6.0,4.8,90,90,90", "--spacegroup", "62",
              "--atom", "Mg,0,0,0,1", "--atom", "Mg,0.2774,0.25,0.9915,1", "--atom", "Si,0.0940,0.25,0.4262,1",
              "--atom", "O,0.0913,0.25,0.7657,1", "--atom", "O,0.4474,0.25,0.2215,1", "--atom", "O,0.1628,0.0331,0.2777,1"]

# Grain orientations as rotation vectors (degrees), general enough that no axis lines up with the beam.
GRAINS = ["12.1,-25.7,33.9", "-41.3,17.9,8.2", "28.4,36.6,-19.5", "-7.7,-44.1,-27.3", "51.2,3.4,22.8"]

# A wide detector close to the sample, so that even one grain gives 200 spots.
SIMULATION = ["--keV", "7,30", "--detector", "200,600,600", "--limit", "1e-5", "--noise", "0.01"]

# The energies that serve each program (tessik's score favours a short calculation table); the
# test energy covers the simulated spots.
PROGRAM_OPTIONS = {"orvane": ["-t", "30"], "tessik": ["-k", "10", "-t", "30"]}
# A large cell has many reflections in a 16 keV table (2173 for a = 10 A), and orvane's candidates
# grow as their square (394 M, 4 GB); a 10 keV table still indexes every spot of that rung.
# orvane takes its reflections about the preferred hkl turned onto the detector centre, so for
# forsterite it is given the reflection nearest the centre for the rung's grain (1.4 degrees off).
CRYSTAL_OPTIONS = {"fcc10A": {"orvane": ["-k", "10", "-t", "30"]}, "forsterite": {"orvane": ["-t", "30", "-h", "0", "3", "-4"]}}


def rungs(quick):
    spots = [25, 50] if quick else [25, 50, 100, 200]
    grains = [1, 3] if quick else [1, 3, 5]
    ladder = [("Si", n, g, SILICON) for g in grains for n in spots]
    if not quick:
        ladder += [("fcc10A", 250, 1, FCC10), ("Al2O3", 60, 1, CORUNDUM), ("forsterite", 60, 1, FORSTERITE)]
    return ladder


def simulate(simulator, folder, name, nspots, ngrains, crystal, seed):
    peaks = os.path.join(folder, f"{name}Peaks.txt")
    truth = os.path.join(folder, f"{name}Truth.txt")
    args = [simulator] + crystal + SIMULATION + ["--maxspots", str(nspots), "--spurious", "2", "--seed", str(seed),
                                                 "--peaks", peaks, "--truth", truth]
    for g in GRAINS[:ngrains]:
        args += ["--rotvec", g]
    subprocess.run(args, check=True, stdout=subprocess.DEVNULL)
    return peaks


MEMORY_LIMIT = 8 << 30  # bytes of address space a run may take; beyond it the run fails, not the machine


def limit_memory():
    resource.setrlimit(resource.RLIMIT_AS, (MEMORY_LIMIT, MEMORY_LIMIT))


def run_once(command, timeout, cwd):
    """Wall seconds and peak memory (kB) of one run, or None when it did not finish in time."""
    stats = os.path.join(cwd, "run.time")
    start = time.perf_counter()
    process = subprocess.Popen(["/usr/bin/time", "-f", "%M", "-o", stats] + command, stdout=subprocess.DEVNULL,
                               stderr=subprocess.DEVNULL, preexec_fn=limit_memory, start_new_session=True, cwd=cwd)
    # A wait with a timeout polls in steps of up to 50 ms, which would round every small rung up to
    # them; the timer kills the run instead, and the wait returns the moment the run ends.
    timer = threading.Timer(timeout, os.killpg, (process.pid, signal.SIGKILL))  # the program too, not only time
    timer.start()
    process.wait()
    wall = time.perf_counter() - start
    timer.cancel()
    if wall >= timeout:
        return None
    with open(stats) as f:
        rss = int(f.read().split()[-1])
    return wall, rss


def measure(command, runs, timeout, cwd):
    results = []
    for _ in range(runs):
        r = run_once(command, timeout, cwd)
        if r is None:
            return None
        results.append(r)
        if r[0] > 30.0:  # one run of a slow rung says enough
            break
    return statistics.median(w for w, _ in results), max(m for _, m in results)


def index_summary(path):
    """Spots read, spots indexed and grains found, from the index file's head."""
    found = indexed = data = ""
    if not os.path.exists(path):
        return data, indexed, found
    with open(path) as f:
        for line in f:
            m = re.match(r"\$NpatternsFound\s+(\d+)", line)
            if m:
                found = int(m.group(1))
            m = re.match(r"\$Nindexed\s+(\d+)", line)
            if m:
                indexed = int(m.group(1))
            m = re.match(r"\$NiData\s+(\d+)", line)
            if m:
                data = int(m.group(1))
    return data, indexed, found


def without_times(path):
    if not os.path.exists(path):
        return None
    with open(path) as f:
        return [line for line in f if "executionTime" not in line and not line.startswith("// Found ")]


def options_of(program, crystal):
    return CRYSTAL_OPTIONS.get(crystal, {}).get(program, PROGRAM_OPTIONS[program])


def command_of(program, build, peaks, crystal):
    """The program run in the peak file's folder on its bare name, so that the index files of two
    builds name the same peak file."""
    out = os.path.basename(index_path(program, peaks))
    return [os.path.join(os.path.abspath(build), program, program), "-f", os.path.basename(peaks), "-o", out] + options_of(program, crystal)


def index_path(program, peaks):
    # orvane derives its output name from a peak file named ...Peaks.txt, whatever -o says.
    base = peaks[: -len("Peaks.txt")]
    return base + "Index.txt" if program == "orvane" else f"{base}{program}Index.txt"


def exponent(points):
    """Least-squares slope of log(time) against log(spots)."""
    xs = [math.log(n) for n, _ in points]
    ys = [math.log(t) for _, t in points]
    mx, my = statistics.mean(xs), statistics.mean(ys)
    sxx = sum((x - mx) ** 2 for x in xs)
    return sum((x - mx) * (y - my) for x, y in zip(xs, ys)) / sxx if sxx > 0 else float("nan")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--simulator", required=True)
    parser.add_argument("--fast", required=True)
    parser.add_argument("--reference")
    parser.add_argument("--runs", type=int, default=5)
    parser.add_argument("--out", default="bench/results")
    parser.add_argument("--timeout", type=float, default=1800, help="seconds one run may take")
    parser.add_argument("--reference-spots", type=int, default=100, help="largest silicon rung run with the reference build")
    parser.add_argument("--quick", action="store_true", help="the small rungs only")
    parser.add_argument("--only", action="append", default=[], metavar="CRYSTAL:SPOTS:GRAINS", help="run only these rungs, e.g. Si:100:3")
    args = parser.parse_args()

    work = os.path.join(os.path.dirname(os.path.abspath(args.fast)), "ladder")
    reference_work = os.path.join(work, "reference")
    os.makedirs(reference_work, exist_ok=True)
    os.makedirs(args.out, exist_ok=True)
    rows = []
    for seed, (crystal, nspots, ngrains, lattice) in enumerate(rungs(args.quick), start=1):
        if args.only and f"{crystal}:{nspots}:{ngrains}" not in args.only:
            continue
        name = f"{crystal}_{nspots}spots_{ngrains}grains_"
        peaks = simulate(args.simulator, work, name, nspots, ngrains, lattice, seed)
        for program in ("orvane", "tessik"):
            row = {"program": program, "crystal": crystal, "spots": nspots, "grains": ngrains}
            out = index_path(program, peaks)
            fast = measure(command_of(program, args.fast, peaks, crystal), args.runs, args.timeout, work)
            row["wall_s"], row["max_rss_kB"] = fast if fast else ("timeout", "")
            row["read"], row["indexed"], row["found"] = index_summary(out) if fast else ("", "", "")
            if args.reference and crystal == "Si" and nspots <= args.reference_spots:
                ref_peaks = os.path.join(reference_work, os.path.basename(peaks))
                if not os.path.exists(ref_peaks):
                    os.link(peaks, ref_peaks)
                ref = measure(command_of(program, args.reference, ref_peaks, crystal), args.runs, args.timeout, reference_work)
                row["reference_wall_s"] = ref[0] if ref else "timeout"
                row["speedup"] = f"{ref[0] / fast[0]:.1f}" if ref and fast else ""
                same = without_times(index_path(program, ref_peaks)) == without_times(out)
                row["identical"] = ("yes" if same else "NO") if ref and fast else ""
            rows.append(row)
            print(", ".join(f"{k}={v if not isinstance(v, float) else f'{v:.3f}'}" for k, v in row.items()), flush=True)

    fields = ["program", "crystal", "spots", "grains", "read", "wall_s", "max_rss_kB", "indexed", "found", "reference_wall_s", "speedup", "identical"]
    csv_path = os.path.join(args.out, "ladder.csv")
    with open(csv_path, "w", newline="") as f:
        writer = csv.DictWriter(f, fieldnames=fields, restval="")
        writer.writeheader()
        writer.writerows(rows)

    print(f"\n{'program':8} {'crystal':10} {'spots':>5} {'grains':>6} {'read':>5} {'wall s':>9} {'MB':>7} {'indexed':>7} {'found':>5} {'ref s':>9} {'speed-up':>8} same")
    for r in rows:
        wall = f"{r['wall_s']:.3f}" if isinstance(r["wall_s"], float) else r["wall_s"]
        mb = f"{r['max_rss_kB'] / 1024:.1f}" if isinstance(r["max_rss_kB"], int) else ""
        ref = r.get("reference_wall_s", "")
        ref = f"{ref:.2f}" if isinstance(ref, float) else ref
        print(f"{r['program']:8} {r['crystal']:10} {r['spots']:5} {r['grains']:6} {str(r['read']):>5} {wall:>9} {mb:>7} {str(r['indexed']):>7} "
              f"{str(r['found']):>5} {ref:>9} {r.get('speedup', ''):>8} {r.get('identical', '')}")

    print("\ngrowth exponent of wall time with the number of spots (silicon):")
    for program in ("orvane", "tessik"):
        for g in sorted({r["grains"] for r in rows if r["crystal"] == "Si"}):
            points = [(r["spots"], r["wall_s"]) for r in rows
                      if r["program"] == program and r["crystal"] == "Si" and r["grains"] == g and isinstance(r["wall_s"], float)]
            if len(points) >= 2:
                print(f"  {program} {g} grain(s): time ~ spots^{exponent(points):.2f}")
    print(f"\nCSV: {csv_path}")
    return 1 if any(r.get("identical") == "NO" for r in rows) else 0


if __name__ == "__main__":
    sys.exit(main())
