#!/usr/bin/env python3
"""Writes a synthetic excited-state output file in the layout that Tarvex reads.

The file has a job preamble, the transition-moment tables, the line
" Excitation energies and oscillator strengths:", then one block per excited
state (its header and its configuration-coefficient lines, "->" excitations
and "<-" de-excitations) with the lines that follow blocks in real files, and
a short epilogue. Restricted files have plain orbital indices; open-shell
files (--open-shell) label them with A (alpha) and B (beta). Unoccupied
indices of three digits stand right after the arrow, as in real files.

    scripts/gen_excited.py --states 4 --seed 7 > small.out
    scripts/gen_excited.py --size-mb 400 --seed 1 -o big.out

Only the Python 3 standard library is used; the same seed gives the same file.
"""

import argparse
import math
import random
import sys

# The last line written before the states; Tarvex searches for its first 45
# characters.
MARKER = " Excitation energies and oscillator strengths:"

HC_EV_NM = 1239.84193  # photon energy (eV) times wavelength (nm)

SINGLET_SYMS = ["A", "A'", "A\"", "A1", "A2", "B1", "B2", "AG", "BU", "AU", "BG", "B3U", "B2U"]
OPEN_SHELL_SYMS = ["A", "A'", "A\"", "A1", "B1", "B2"]


def preamble(rng, n_occ, n_virt, method, iop, n_states, open_shell):
    """Lines of a job before the excited-state section (written for this generator)."""
    lines = [
        " Synthetic excited-state job written by scripts/gen_excited.py",
        " " + "-" * 68,
        " #p %s/6-31+G(d) td(nstates=%d) iop(9/40=%d)" % (method, n_states, iop),
        " " + "-" * 68,
        " Symbolic Z-matrix:",
        " Charge =  0 Multiplicity = %d" % (2 if open_shell else 1),
    ]
    atoms = ["C", "C", "N", "O", "H", "H", "C", "H", "S", "H"]
    for i in range(12):
        lines.append(" %-2s %19.8f %14.8f %14.8f" % (
            atoms[i % len(atoms)], rng.uniform(-4, 4), rng.uniform(-4, 4), rng.uniform(-2, 2)))
    lines += [
        "",
        " NBasis=%6d NAE=%6d NBE=%6d NFC=     0 NFV=     0" % (n_occ + n_virt, n_occ,
                                                              n_occ - (1 if open_shell else 0)),
        " SCF Done:  E(R%s) =  %.9f     A.U. after   %d cycles" % (
            method, -rng.uniform(300, 2500), rng.randint(9, 18)),
        "            NFock= %3d  Conv=0.%dD-08     -V/T= 2.0%d" % (
            rng.randint(9, 18), rng.randint(10, 99), rng.randint(10, 99)),
        " Excited states from <AA,BB:AA,BB> singles matrix:",
        " " + "*" * 70,
        "",
        " Ground to excited state transition electric dipole moments (Au):",
        "       state          X           Y           Z        Dip. S.      Osc.",
    ]
    for s in range(1, n_states + 1):
        x, y, z = (rng.uniform(-1.5, 1.5) for _ in range(3))
        d2 = x * x + y * y + z * z
        lines.append("   %7d %12.4f %11.4f %11.4f %11.4f %11.4f" % (s, x, y, z, d2, d2 * 0.3))
    lines += [
        " Ground to excited state transition velocity dipole moments (Au):",
        "       state          X           Y           Z        Dip. S.      Osc.",
    ]
    for s in range(1, n_states + 1):
        lines.append("   %7d %12.4f %11.4f %11.4f %11.4f %11.4f" % (
            s, rng.uniform(-0.5, 0.5), rng.uniform(-0.5, 0.5), 0.0, 0.1, 0.05))
    lines += ["", MARKER, " "]
    return lines


def header(rng, number, energy, open_shell):
    """A state header as the program prints it."""
    if open_shell:
        label = "Doublet-" + rng.choice(OPEN_SHELL_SYMS)
        s2 = rng.uniform(0.75, 0.95)
    elif rng.random() < 0.3:
        label = "Triplet-" + rng.choice(SINGLET_SYMS)
        s2 = 2.0
    else:
        label = "Singlet-" + rng.choice(SINGLET_SYMS)
        s2 = 0.0
    f = 0.0 if label.startswith("Triplet") else rng.choice([0.0, rng.uniform(0, 1.2)])
    return " Excited State %3d:      %-10s%11.4f eV %7.2f nm  f=%.4f  <S**2>=%.3f" % (
        number, label, energy, HC_EV_NM / energy, f, s2)


def coefficient_line(occ, virt, arrow, coef, spin):
    """One configuration: occupied index, arrow, unoccupied index (I3 right after the
    arrow, so three digits touch it), coefficient."""
    if spin:
        return "%8d%s %s%3d%s%15.5f" % (occ, spin, arrow, virt, spin, coef)
    return "%8d %s%3d%16.5f" % (occ, arrow, virt, coef)


def block(rng, n_occ, n_virt, n_lines, cutoff, open_shell):
    """The coefficient lines of one state: a few dominant pairs, many small ones."""
    spins = ["A", "B"] if open_shell else [""]
    lines = []
    n_big = rng.randint(1, 3)
    norm_left = 0.5  # squares of the dominant coefficients share this
    seen = set()
    for i in range(n_lines):
        spin = rng.choice(spins)
        if i < n_big:
            # The dominant configurations sit at the frontier orbitals.
            occ = n_occ - rng.randint(0, 3)
            virt = n_occ + 1 + rng.randint(0, 3)
        else:
            # The small ones spread out, mostly near the frontier too.
            occ = max(1, n_occ - int(rng.expovariate(1.0 / max(2.0, n_occ / 6.0))))
            virt = min(n_occ + n_virt,
                       n_occ + 1 + int(rng.expovariate(1.0 / max(2.0, n_virt / 5.0))))
        if (occ, virt, spin) in seen:
            virt = rng.randint(n_occ + 1, n_occ + n_virt)
        seen.add((occ, virt, spin))
        if i < n_big:
            mag = math.sqrt(norm_left * rng.uniform(0.4, 0.95))
            norm_left = max(0.02, norm_left - mag * mag)
        else:
            mag = cutoff * math.exp(rng.uniform(0.0, math.log(0.12 / cutoff)))
        coef = mag if rng.random() < 0.6 else -mag
        arrow = "->" if rng.random() < 0.85 else "<-"
        lines.append((occ, virt, spin, arrow, coef))
    # Excitations first, then de-excitations, each ordered by the pair.
    lines.sort(key=lambda t: (t[3] == "<-", t[2], t[0], t[1]))
    return [coefficient_line(o, v, a, c, s) for (o, v, s, a, c) in lines]


def after_first_block(rng, method):
    return [
        " This state for optimization and/or second-order correction.",
        " Total Energy, E(TD-HF/TD-DFT) =  %.9f    " % -rng.uniform(300, 2500),
        " Copying the excited state density for this state as the 1-particle RhoCI density.",
    ]


def epilogue(rng, n_states):
    return [
        " SavETr:  write IOETrn=   770 NScale= 10 NData=  16 NLR=1 NState=%5d LETran=%10d." % (
            n_states, 19 * n_states),
        " Leave Link  914, MaxMem=   805306368 cpu:  %10.1f elap: %10.1f" % (
            rng.uniform(10, 9000), rng.uniform(1, 900)),
        "",
        " " + "*" * 70,
        "",
        "            Population analysis using the SCF density.",
        "",
        " " + "*" * 70,
        "",
        " Mulliken charges:",
        "               1",
        "     1  C   -0.238413",
        "     2  C    0.118204",
        " Sum of Mulliken charges =   0.00000",
        " Normal termination of the synthetic job.",
    ]


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--seed", type=int, default=1, help="random seed (default 1)")
    ap.add_argument("--states", type=int, default=0,
                    help="number of excited states (default: as many as --size-mb needs, or 6)")
    ap.add_argument("--size-mb", type=float, default=0.0,
                    help="write states until the file holds at least this many MB (10^6 bytes)")
    ap.add_argument("--lines", type=int, default=0,
                    help="coefficient lines per state (default: random, 2 to 40 for small "
                         "files, 300 to 3000 for --size-mb)")
    ap.add_argument("--open-shell", action="store_true",
                    help="unrestricted wave function: indices labelled A and B")
    ap.add_argument("--iop", type=int, default=3,
                    help="the 9/40 value: coefficients down to 10^-iop are listed (default 3)")
    ap.add_argument("-o", "--output", default="-", help="output file (default: standard output)")
    a = ap.parse_args()

    rng = random.Random(a.seed)
    big = a.size_mb > 0
    n_states = a.states if a.states > 0 else (0 if big else 6)
    # Frontier orbitals: a large molecule for big files, so three-digit indices occur.
    n_occ = rng.randint(90, 160) if big else rng.randint(40, 120)
    n_virt = rng.randint(300, 700) if big else rng.randint(30, 120)
    cutoff = 10.0 ** -max(1, min(5, a.iop))
    method = "B3LYP" if rng.random() < 0.5 else "CAM-B3LYP"
    limit = int(a.size_mb * 1e6)

    out = sys.stdout if a.output == "-" else open(a.output, "w", encoding="ascii", newline="\n")
    written = 0

    def emit(lines):
        nonlocal written
        text = "\n".join(lines) + "\n"
        out.write(text)
        written += len(text)

    emit(preamble(rng, n_occ, n_virt, method, a.iop, n_states or 50, a.open_shell))
    energy = rng.uniform(2.0, 4.0)
    number = 0
    while True:
        number += 1
        if n_states and number > n_states:
            break
        if not n_states and written >= limit:
            break
        if a.lines:
            n_lines = a.lines
        elif big:
            n_lines = rng.randint(300, 3000)
        else:
            n_lines = rng.randint(2, 40)
        # A line of one blank separates the blocks; the last one runs into the epilogue.
        lines = [" "] if number > 1 else []
        lines.append(header(rng, number, energy, a.open_shell))
        lines += block(rng, n_occ, n_virt, n_lines, cutoff, a.open_shell)
        if number == 1:
            lines += after_first_block(rng, method)
        emit(lines)
        energy += rng.uniform(0.02, 0.4)
    emit(epilogue(rng, number - 1))
    if out is not sys.stdout:
        out.close()


if __name__ == "__main__":
    main()
