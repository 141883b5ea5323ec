#!/usr/bin/env python3
"""Writes a synthetic excited-state output file in the layout that Tarvex reads.

By default the file is coefficient-heavy: a job preamble, the transition-moment
tables, the line " Excitation energies and oscillator strengths:", then one
block per excited state (its header and its configuration-coefficient lines,
"->" excitations and "<-" de-excitations) with the lines that follow blocks in
real files, and a short epilogue. Restricted files have plain orbital indices;
open-shell files (--open-shell) label them with A (alpha) and B (beta).
Unoccupied indices of three digits stand right after the arrow, as in real
files.

With --realistic the file is a whole excited-state geometry optimisation, as a
real job prints it: optimisation steps of long ordinary output (geometry
tables, distance matrix, SCF cycles, Davidson iterations, transition moments,
orbital energies, population analysis, multipole moments, forces, the
optimiser's step tables with their YES/NO convergence tests) around the
excited-state section of every step, and, for some seeds, a frequency job at
the optimised geometry. Most lines lie outside the state blocks, as in real
files. Steps are written until the file holds about --size-mb MB (three steps
without it); --states sets the states per step, --lines the coefficient lines
per state, --iop and --open-shell work as in the default mode.

    scripts/gen_excited.py --states 4 --seed 7 > small.out
    scripts/gen_excited.py --size-mb 400 --seed 1 -o big.out
    scripts/gen_excited.py --realistic --size-mb 200 --seed 1 -o opt.out

Only the Python 3 standard library is used; the same options and seed give the
same file.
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
    return state_header(number, label, energy, f, s2)


def state_header(number, label, energy, f, s2):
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


# ---------------------------------------------------------------------------
# Realistic mode: a whole excited-state geometry optimisation.
#
# Each optimisation step prints the long ordinary output of a real job (the
# geometry tables, the distance matrix, the SCF cycles, the Davidson
# iterations, the transition-moment tables, the orbital energies, the
# population analysis and multipole moments, the forces and the optimiser's
# step tables) around its excited-state section.  The tool searches every line
# before the first section marker for the marker and every line between
# blocks after it for a state header, so this text is what it spends most of
# its time on.  It never holds the word of the state headers, and a block is
# always followed by a line that cannot be read as a number from character 18
# on: a line of one blank, the optimisation-root note or the transition-save
# line.
# ---------------------------------------------------------------------------

# symbol: nuclear charge, basis functions (a split-valence basis with
# polarisation and diffuse functions), mass of the main isotope, energy of the
# free atom in hartree (for a plausible total energy)
ELEMENTS = {
    "H": (1, 2, 1.00783, -0.50),
    "C": (6, 19, 12.00000, -37.84),
    "N": (7, 19, 14.00307, -54.58),
    "O": (8, 19, 15.99491, -75.06),
    "S": (16, 27, 31.97207, -398.10),
}
HEAVY = ["C"] * 14 + ["N"] * 3 + ["O"] * 3 + ["S"]
BOHR = 0.529177
DAYS = ["Mon", "Tue", "Wed", "Thu", "Fri", "Sat", "Sun"]
MONTHS = ["Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"]
MONTH_DAYS = [31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31]
GRAD = " " + "Grad" * 19
RULE67 = " " + "-" * 67
RULE69 = " " + "-" * 69
STARS70 = " " + "*" * 70
# thresholds of the optimiser's four convergence tests
CONV_LIMITS = (0.000450, 0.000300, 0.001800, 0.001200)
# the order in which the links of one optimisation step run
NEXT_LINK = {1: 101, 101: 103, 103: 202, 202: 301, 301: 302, 302: 303, 303: 401, 401: 502,
             502: 801, 801: 914, 914: 601, 601: 701, 701: 1002, 1002: 716, 716: 103}
# orbital energies (hartree) of the core shells of each element
CORE_LEVELS = {"H": [], "C": [-10.2], "N": [-14.4], "O": [-19.2],
               "S": [-88.9, -8.0, -5.9, -5.9, -5.9]}


def vsub(a, b):
    return (a[0] - b[0], a[1] - b[1], a[2] - b[2])


def vdot(a, b):
    return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]


def vcross(a, b):
    return (a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0])


def vnorm(a):
    return math.sqrt(vdot(a, a))


def angle_deg(a, b, c):
    u, w = vsub(a, b), vsub(c, b)
    cosv = vdot(u, w) / (vnorm(u) * vnorm(w) or 1.0)
    return math.degrees(math.acos(max(-1.0, min(1.0, cosv))))


def dihedral_deg(a, b, c, d):
    b0, b1, b2 = vsub(a, b), vsub(c, b), vsub(d, c)
    n1, n2 = vcross(b0, b1), vcross(b1, b2)
    m = vcross(n1, b1)
    x = vdot(n1, n2)
    y = vdot(m, n2) / (vnorm(b1) or 1.0)
    return math.degrees(math.atan2(y, x))


class Optimisation:
    """One synthetic excited-state optimisation job; every text is made here."""

    def __init__(self, rng, a):
        self.rng = rng
        self.open_shell = a.open_shell
        self.iop = max(1, min(5, a.iop))
        self.cutoff = 10.0 ** -self.iop
        self.fixed_lines = a.lines
        self.method = rng.choice(["B3LYP", "CAM-B3LYP", "PBE1PBE", "wB97XD"])
        self.basis = rng.choice(["6-31+G(d)", "6-31G(d)", "6-311+G(d,p)", "def2SVP"])
        self.node = "NODE%03d" % rng.randint(1, 400)
        self.user = "u%04d" % rng.randint(100, 9999)
        self.clock = rng.uniform(0, 300 * 86400.0)  # seconds after 1 January
        self.year = 2026
        self.cpu = 0.0
        self.build_molecule()
        self.build_internals()
        self.build_states(a.states)
        self.energy = sum(ELEMENTS[s][3] for s in self.symbols) - rng.uniform(0.3, 0.5) * len(
            self.symbols)
        self.freq = rng.random() < 0.5
        self.turn = rng.uniform(0, 2 * math.pi)  # standard orientation: turned about z
        self.formula_text = self.make_formula()
        self.start_clock = self.clock
        self.max_steps = 100

    # -- the molecule ---------------------------------------------------------

    def build_molecule(self):
        """A flat fused-ring frame of heavy atoms on a hexagonal lattice, with hydrogens on
        its free lattice places, slightly bent out of the plane."""
        rng = self.rng
        n_heavy = rng.randint(8, 22)
        bond = 1.40

        def directions(site):
            # The two sublattices of the lattice point their bonds in opposite ways.
            base = 90.0 if site[2] == 0 else 30.0
            return [math.radians(base + 120.0 * k) for k in range(3)]

        def neighbour(site, angle):
            x = site[0] + bond * math.cos(angle)
            y = site[1] + bond * math.sin(angle)
            return (round(x, 3), round(y, 3), 1 - site[2])

        def key(site):
            return (int(round(site[0] * 10)), int(round(site[1] * 10)))

        sites = [(0.0, 0.0, 0)]
        taken = {key(sites[0]): 0}
        while len(sites) < n_heavy:
            src = sites[rng.randrange(len(sites))]
            cand = neighbour(src, rng.choice(directions(src)))
            if key(cand) not in taken:
                taken[key(cand)] = len(sites)
                sites.append(cand)
        symbols = ["C" if i == 0 else rng.choice(HEAVY) for i in range(n_heavy)]
        coords = [(x, y, 0.0) for x, y, _ in sites]
        bonds = []
        hydrogens = []
        for i, site in enumerate(sites):
            for angle in directions(site):
                other = neighbour(site, angle)
                j = taken.get(key(other))
                if j is not None:
                    if j > i:
                        bonds.append((i, j))
                elif rng.random() < (0.35 if symbols[i] in "OS" else 0.85):
                    taken[key(other)] = -1  # one hydrogen per free place
                    hydrogens.append((i, angle))
        electrons = sum(ELEMENTS[s][0] for s in symbols) + len(hydrogens)
        if electrons % 2 != (1 if self.open_shell else 0):
            hydrogens.pop()
            electrons -= 1
        for i, angle in hydrogens:
            h = 1.09 if symbols[i] == "C" else 1.01
            x, y, _ = coords[i]
            coords.append((x + h * math.cos(angle), y + h * math.sin(angle), 0.0))
            symbols.append("H")
            bonds.append((i, len(symbols) - 1))
        gauss = rng.gauss
        # The optimiser walks from a rough start to this geometry.
        self.target = [(c[0] + gauss(0, 0.03), c[1] + gauss(0, 0.03), gauss(0, 0.08))
                       for c in coords]
        self.coords = [[x + gauss(0, 0.05), y + gauss(0, 0.05), z + gauss(0, 0.05)]
                       for x, y, z in self.target]
        self.symbols = symbols
        self.bonds = bonds
        self.natoms = len(symbols)
        self.electrons = electrons
        self.nae = (electrons + 1) // 2
        self.nbe = electrons // 2
        self.nbasis = sum(ELEMENTS[s][1] for s in symbols)
        self.nprim = sum(ELEMENTS[s][1] * 3 for s in symbols) - rng.randint(0, self.natoms)
        self.n_occ = self.nae
        self.n_virt = self.nbasis - self.nae
        self.core_levels = [e for s in symbols for e in CORE_LEVELS[s]]
        self.ncore = len(self.core_levels)

    def build_internals(self):
        """Every bond, the angles at shared atoms, the dihedrals along bonded chains."""
        neighbours = [[] for _ in range(self.natoms)]
        for i, j in self.bonds:
            neighbours[i].append(j)
            neighbours[j].append(i)
        angles = []
        for j in range(self.natoms):
            nb = neighbours[j]
            for x in range(len(nb)):
                for y in range(x + 1, len(nb)):
                    angles.append((nb[x], j, nb[y]))
        dihedrals = []
        for j, k in self.bonds:
            for i in neighbours[j]:
                if i == k:
                    continue
                for l in neighbours[k]:
                    if l != j and l != i:
                        dihedrals.append((i, j, k, l))
        self.internals = ([("R", b) for b in self.bonds] + [("A", t) for t in angles] +
                          [("D", q) for q in dihedrals])
        names, counts = [], {"R": 0, "A": 0, "D": 0}
        for kind, atoms in self.internals:
            counts[kind] += 1
            names.append(("%s%d" % (kind, counts[kind]),
                          "%s(%s)" % (kind, ",".join(str(x + 1) for x in atoms))))
        self.internal_names = names

    def internal_values(self):
        c = self.coords
        vals = []
        for kind, t in self.internals:
            if kind == "R":
                vals.append(vnorm(vsub(c[t[0]], c[t[1]])))
            elif kind == "A":
                vals.append(angle_deg(c[t[0]], c[t[1]], c[t[2]]))
            else:
                vals.append(dihedral_deg(c[t[0]], c[t[1]], c[t[2]], c[t[3]]))
        return vals

    def build_states(self, n_states):
        rng = self.rng
        self.nstates = n_states if n_states > 0 else rng.choice([3, 4, 5, 6, 6, 8])
        self.root = rng.randint(1, min(3, self.nstates))
        syms = OPEN_SHELL_SYMS if self.open_shell else SINGLET_SYMS
        pool = [rng.choice(syms) for _ in range(4)]
        states = []
        e = rng.uniform(2.0, 4.0)
        for _ in range(self.nstates):
            if self.open_shell:
                label, s2 = "Doublet-" + rng.choice(pool), rng.uniform(0.75, 0.95)
            elif rng.random() < 0.3:
                label, s2 = "Triplet-" + rng.choice(pool), 2.0
            else:
                label, s2 = "Singlet-" + rng.choice(pool), 0.0
            f = 0.0 if label.startswith("Triplet") else rng.choice([0.0, rng.uniform(0, 1.2)])
            # energy, label, strength, <S**2>, and the energy and strength at the minimum
            states.append([e, label, f, s2, e - rng.uniform(0.05, 0.4), f])
            e += rng.uniform(0.05, 0.5)
        self.states = states

    # -- small pieces ----------------------------------------------------------

    def now(self):
        t = int(self.clock)
        day, rest = divmod(t, 86400)
        month = 0
        while month < 11 and day >= MONTH_DAYS[month]:
            day -= MONTH_DAYS[month]
            month += 1
        weekday = (3 + int(self.clock // 86400)) % 7  # the year begins on a Thursday
        return "%s %s %2d %02d:%02d:%02d %d" % (DAYS[weekday], MONTHS[month], day + 1,
                                                rest // 3600, rest // 60 % 60, rest % 60,
                                                self.year)

    def leave(self, link, seconds, following=None):
        """The lines that end one link of the program and start the next one."""
        self.clock += seconds
        self.cpu = seconds * self.rng.uniform(6.0, 15.5)
        return [" Leave Link %4d at %s, MaxMem=  1879048192 cpu:%18.1f elap:%18.1f" % (
            link, self.now(), self.cpu, seconds), " (Enter /opt/qc/bin/l%d.exe)" % (
                following or NEXT_LINK[link])]

    def sci(self, lo, hi):
        """A positive number in the D-exponent form, between 10^lo and 10^hi."""
        v = 10.0 ** self.rng.uniform(lo, hi)
        text = "%.2E" % v
        return text.replace("E", "D")

    # -- once per job ------------------------------------------------------------

    def job_header(self):
        rng = self.rng
        mult = 2 if self.open_shell else 1
        route = " #p opt td(nstates=%d,root=%d) %s/%s iop(9/40=%d)%s" % (
            self.nstates, self.root, self.method.lower(), self.basis.lower(), self.iop,
            " freq" if self.freq else "")
        lines = [
            " Synthetic excited-state optimisation written by scripts/gen_excited.py --realistic",
            " Command line:",
            " /opt/qc/bin/l1.exe \"/scratch/%s/job-%d.inp\" -scrdir=\"/scratch/%s/\"" % (
                self.user, rng.randint(1000, 99999), self.user),
            " Entering Link 1 = /opt/qc/bin/l1.exe PID=%10d." % rng.randint(1000, 999999),
            "  ",
            " ******************************************",
            " Synthetic quantum chemistry, revision 0.%d" % rng.randint(1, 9),
            " %s" % self.now(),
            " ******************************************",
            " %%chk=opt%d.chk" % rng.randint(1, 99),
            " %%mem=%dGB" % rng.choice([4, 8, 16, 32]),
            " %%nprocshared=%d" % rng.choice([4, 8, 16, 24]),
            " " + "-" * (len(route) - 1),
            route,
            " " + "-" * (len(route) - 1),
        ]
        for ov in range(1, 10):
            fields = ",".join("%d=%d" % (rng.randint(1, 140), rng.randint(-5, 12))
                              for _ in range(rng.randint(1, 6)))
            lines.append(" %d/%s/%d;" % (ov, fields, rng.randint(1, 16)))
        lines.append(" 99//99;")
        lines += self.leave(1, rng.uniform(0.1, 1.0))
        lines += [
            " -------------------------------------",
            " Synthetic optimisation, lowest states",
            " -------------------------------------",
            " Symbolic Z-matrix:",
            " Charge =  0 Multiplicity = %d" % mult,
        ]
        for s, c in zip(self.symbols, self.coords):
            lines.append(" %-2s %22.8f %14.8f %14.8f " % (s, c[0], c[1], c[2]))
        lines.append(" ")
        lines += self.leave(101, rng.uniform(0.5, 3.0))
        lines += [GRAD, " Berny optimization.", " Initialization pass."]
        lines += self.parameter_table("Initial Parameters", None)
        lines += [" Trust Radius=3.00D-01 FncErr=1.00D-07 GrdErr=1.00D-07 EigMax=2.50D+02 "
                  "EigMin=1.00D-04",
                  " Number of steps in this run=%4d maximum allowed number of steps=%4d." % (
                      self.max_steps, self.max_steps),
                  GRAD]
        lines += self.leave(103, rng.uniform(0.1, 0.5))
        return lines

    def parameter_table(self, title, derivatives):
        lines = [
            "                           ----------------------------",
            "                           ! %-24s !" % title,
            "                           ! (Angstroms and Degrees)  !",
            " --------------------------                            --------------------------",
            " ! Name  Definition              Value          Derivative Info.                !",
            " " + "-" * 80,
        ]
        for k, ((name, define), value) in enumerate(zip(self.internal_names,
                                                         self.internal_values())):
            if derivatives is None:
                info = "estimate D2E/DX2"
            else:
                info = "-DE/DX = %9.4f" % derivatives[k]
            body = " ! %-5s %-21s%9.4f         %s" % (name, define, value, info)
            lines.append(body.ljust(80) + "!")
        lines.append(" " + "-" * 80)
        return lines

    # -- once per step -----------------------------------------------------------

    def orientation(self, title, coords):
        lines = [
            "                          %s:" % title,
            RULE69,
            " Center     Atomic      Atomic             Coordinates (Angstroms)",
            " Number     Number       Type             X           Y           Z",
            RULE69,
        ]
        for i, (s, c) in enumerate(zip(self.symbols, coords)):
            lines.append(" %6d %10d %11d %15.6f %11.6f %11.6f" % (
                i + 1, ELEMENTS[s][0], 0, c[0], c[1], c[2]))
        lines.append(RULE69)
        return lines

    def distance_matrix(self, coords):
        lines = ["                    Distance matrix (angstroms):"]
        n = self.natoms
        syms = self.symbols
        for start in range(0, n, 5):
            cols = range(start, min(n, start + 5))
            lines.append("               " + "".join("%11d" % (j + 1) for j in cols))
            for i in range(start, n):
                ci = coords[i]
                row = []
                for j in cols:
                    if j > i:
                        break
                    cj = coords[j]
                    dx, dy, dz = ci[0] - cj[0], ci[1] - cj[1], ci[2] - cj[2]
                    row.append("%11.6f" % math.sqrt(dx * dx + dy * dy + dz * dz))
                lines.append(" %5d  %-2s  " % (i + 1, syms[i]) + "".join(row))
        return lines

    def rotate(self):
        """Standard orientation: the geometry about its centre, turned about z."""
        cz, sz = math.cos(self.turn), math.sin(self.turn)
        cx = [sum(c[0] for c in self.coords) / self.natoms,
              sum(c[1] for c in self.coords) / self.natoms,
              sum(c[2] for c in self.coords) / self.natoms]
        out = []
        for c in self.coords:
            x, y, z = c[0] - cx[0], c[1] - cx[1], c[2] - cx[2]
            out.append((cz * x - sz * y, sz * x + cz * y, z))
        return out

    def geometry(self):
        rng = self.rng
        lines = self.orientation("Input orientation", self.coords)
        lines += self.distance_matrix(self.coords)
        lines += [
            " Symmetry turned off by external request.",
            " Stoichiometry    %s" % self.formula(),
            " Framework group  C1[X(%s)]" % self.formula(),
            " Deg. of freedom   %3d" % (3 * self.natoms - 6),
            " Full point group                 C1      NOp   1",
            " Rotational constants (GHZ): %19.7f %19.7f %19.7f" % tuple(
                sorted((rng.uniform(0.05, 3.0) for _ in range(3)), reverse=True)),
        ]
        lines += self.orientation("Standard orientation", self.rotate())
        lines += self.leave(202, rng.uniform(0.1, 0.5))
        return lines

    def make_formula(self):
        parts = []
        for s in ["C", "H", "N", "O", "S"]:
            n = self.symbols.count(s)
            if n:
                parts.append(s + (str(n) if n > 1 else ""))
        return "".join(parts)

    def formula(self):
        return self.formula_text

    def integrals(self):
        rng = self.rng
        nb = self.nbasis
        lines = [
            " Standard basis: %s (6D, 10F)" % self.basis,
            " Screening: Thresh=  0.10000D-02 Tol=  0.10000D-05 Strict=F.",
            " There are %5d symmetry adapted cartesian basis functions of A   symmetry." % nb,
            " There are %5d symmetry adapted basis functions of A   symmetry." % nb,
            " %5d basis functions, %5d primitive functions, %5d cartesian basis functions" % (
                nb, self.nprim, nb),
            " %5d alpha electrons    %5d beta electrons" % (self.nae, self.nbe),
            "       nuclear repulsion energy %21.10f Hartrees." % rng.uniform(300, 2500),
            " NAtoms=%5d NActive=%5d NUniq=%5d SFac= 1.00D+00 NAtFMM=   60 NAOKFM=F Big=F" % (
                self.natoms, self.natoms, self.natoms),
            " Integral buffers hold    262144 words each.",
            " Raffenetti 2 integral format.",
            " Two-electron integral symmetry is turned off.",
        ]
        lines += self.leave(301, rng.uniform(0.1, 1.0))
        lines += [
            " One-electron integrals computed with the PRISM scheme.",
            " NBasis=%6d RedAO= T EigKep=  %s  NBF=%6d" % (nb, self.sci(-6, -3), nb),
            " NBsUse=%6d 1.00D-06 EigRej= -1.00D+00 NBFU=%6d" % (nb, nb),
            " Precomputing the XC quadrature grid with",
            " IXCGrd= 2 IRadAn=           0 IRanWt=          -1 IRanGd=           0 "
            "AccXCQ= 0.00D+00.",
            " Generated NRdTot=       0 NPtTot=           0 NUsed=           0 NTot=          64",
            " NSgBfM=%6d %6d %6d %6d %6d MxSgAt=%5d MxSgA2=%5d." % (
                nb, nb, nb, nb, nb, self.natoms, self.natoms),
        ]
        lines += self.leave(302, rng.uniform(0.5, 3.0))
        lines += [" DipDrv:  MaxL=2."]
        lines += self.leave(303, rng.uniform(0.1, 0.4))
        lines += [
            " Initial guess from the checkpoint file:  \"opt.chk\"",
            " B after Tr=  %11.6f %11.6f %11.6f" % (rng.uniform(-0.01, 0.01),
                                                    rng.uniform(-0.01, 0.01),
                                                    rng.uniform(-0.01, 0.01)),
            "         Rot=  %11.6f %11.6f %11.6f %11.6f Ang= %6.2f deg." % (
                1.0, rng.uniform(-1e-4, 1e-4), rng.uniform(-1e-4, 1e-4),
                rng.uniform(-1e-4, 1e-4), rng.uniform(0, 0.05)),
            " Guess orbitals moved and turned to the current coordinates.",
            " JPrj=1 DoOrth=T DoCkMO=T.",
            " Harris functional with IExCor=  402 and IRadAn=       4 diagonalized for initial "
            "guess.",
            " HarFok:  IExCor=  402 AccDes= 0.00D+00 IRadAn=         4 IDoV= 1 UseB2=F ITyADJ=14",
            " ICtDFT=  3500011 ScaDFX=  1.000000  1.000000  0.810000  1.000000",
            " FockBld: FMM=F IPFlag=           0 FMFlag=      100000 FMFlg1=           0",
            " Harris En= %.12f JCycle=  1 JCycle=  1 IDiag=  1." % (self.energy - rng.uniform(
                0.01, 0.2)),
            " The electronic state of the initial guess is %d-A." % (2 if self.open_shell else 1),
        ]
        lines += self.leave(401, rng.uniform(0.3, 2.0))
        return lines

    def scf(self, first):
        rng = self.rng
        uniform = rng.uniform
        kind = "U" if self.open_shell else "R"
        lines = [
            " Keep R1 ints in memory in canonical form, NReq=%d." % rng.randint(10 ** 6, 10 ** 8),
            " FockBld: FMM=F IPFlag=           0 FMFlag=           0 FMFlg1=           0",
            "         NFxFlg=           0 DoJE=F BraDBF=F KetDBF=F FulRng=T",
            "         wScrn=  0.000000 ICntrl=       500 IOpCl=  %d I1Cent=           0 "
            "NGrid=           0" % (1 if self.open_shell else 0),
            " Petite list used in FockBld.",
            " %s SCF:" % ("Unrestricted" if self.open_shell else "Closed shell"),
            " DIIS extrapolation in use, IDIIS=  1041.",
            " Integral symmetry usage will be decided dynamically.",
            " Convergence requested on the RMS density matrix=1.00D-08 within 128 cycles.",
            " Convergence requested on the MAX density matrix=1.00D-06.",
            " Convergence requested on the            energy=1.00D-06.",
            " No special action if the energy rises.",
        ]
        cycles = rng.randint(14, 22) if first else rng.randint(8, 15)
        e = self.energy + uniform(0.01, 0.3) if first else self.energy + uniform(1e-4, 5e-3)
        err = uniform(-2.5, -1.0)
        for c in range(1, cycles + 1):
            de = -(10.0 ** (err - uniform(0.3, 1.0)))
            e += de
            lines.append(" Cycle %3d  Pass 1  IDiag  %d:" % (c, 1 if c == 1 else 3))
            if c == 1:
                lines.append(" E= %-20.12f" % e)
            else:
                lines.append(" E= %.12f     Delta-E=     %16.12f Rises=F Damp=F" % (e, de))
            errtxt = "%.2E" % (10.0 ** err)
            errtxt = errtxt.replace("E", "D")
            lines.append(" DIIS: error= %s at cycle %3d NSaved=%4d." % (errtxt, c, min(c, 20)))
            lines.append(" NSaved=%2d IEnMin=%2d EnMin= %.12f     IErMin=%2d ErrMin= %s" % (
                min(c, 20), c, e, c, errtxt))
            lines.append(" ErrMax= %s  %s EMaxC= 1.00D-01 BMatC= %s BMatP= %s" % (
                errtxt, self.sci(-4, -1), self.sci(-12, -4), self.sci(-12, -4)))
            lines.append(" IDIUse=%d WtCom= %s WtEn= %s" % (
                3 if c > 1 else 1, self.sci(-0.3, 0), self.sci(-3, -0.5)))
            if c > 1:
                coeffs = [uniform(-0.4, 1.2) for _ in range(min(c, 6))]
                text = " ".join(("%.3E" % v).replace("E", "D") for v in coeffs)
                lines.append(" Coeff-Com: %s" % text)
                lines.append(" Coeff:     %s" % text)
            lines.append(" Gap=%10.3f Goal=   None    Shift=    0.000" % uniform(0.1, 0.4))
            lines.append(" RMSDP=%s MaxDP=%s DE=%s OVMax= %s" % (
                self.sci(err - 2, err - 1), self.sci(err - 1, err), ("%.2E" % de).replace(
                    "E", "D"), self.sci(err - 1, err)))
            lines.append("")
            err -= uniform(0.3, 0.9)
        self.energy = e
        lines += [
            " SCF Done:  E(%s%s) = %17.9f     A.U. after %4d cycles" % (
                kind, self.method, e, cycles),
            "            NFock=%4d  Conv=0.%02dD-08     -V/T= 2.%04d" % (
                cycles, rng.randint(10, 99), rng.randint(20, 99)),
            " KE= %s PE=%s EE= %s" % (("%.12E" % -e).replace("E", "D"),
                                      ("%.12E" % (e * 4.2)).replace("E", "D"),
                                      ("%.12E" % (-e * 1.3)).replace("E", "D")),
        ]
        if self.open_shell:
            lines.append(" <Sx>= 0.0000 <Sy>= 0.0000 <Sz>= 0.5000 <S**2>= %.4f S= 0.%04d" % (
                uniform(0.75, 0.79), rng.randint(5000, 5100)))
        lines += self.leave(502, uniform(20, 400))
        lines += [
            " Range of M.O.s used for correlation: %5d %5d" % (1, self.nbasis),
            " NBasis=%6d NAE=%6d NBE=%6d NFC=     0 NFV=     0" % (
                self.nbasis, self.nae, self.nbe),
            " NROrb=%6d NOA=%6d NOB=%6d NVA=%6d NVB=%6d" % (
                self.nbasis, self.nae, self.nbe, self.nbasis - self.nae, self.nbasis - self.nbe),
        ]
        lines += self.leave(801, uniform(0.1, 2.0))
        return lines

    def davidson(self, energies):
        rng = self.rng
        uniform = rng.uniform
        nroots = self.nstates
        guesses = 2 * nroots + rng.randint(0, 4)
        lines = [
            " %s ground state" % ("UHF" if self.open_shell else "RHF"),
            " Keep R1, R2, and R3 ints in memory in canonical form, NReq=%d." % rng.randint(
                10 ** 6, 10 ** 8),
            " MDV=  1879048192 DFT=T DoStab=F Mixed=T DoRPA=T DoScal=F NonHer=T",
            " %6d initial guesses have been made." % guesses,
            " Convergence threshold on the wavefunction: 0.001000000000000",
            " Davidson diagonalization on disk:  ConvIn= 1.00D-03 SkipCon=T Conv= 1.00D-03.",
            " Max sub-space: %6d roots to seek: %6d dimension of matrix: %10d" % (
                2000, guesses, self.nae * (self.nbasis - self.nae)),
        ]
        iterations = rng.randint(4, 9)
        dim = guesses
        current = [e + uniform(0.05, 0.6) for e in energies] + [
            energies[-1] + uniform(0.2, 3.0) for _ in range(guesses - nroots)]
        current.sort()
        for it in range(1, iterations + 1):
            new = guesses if it == 1 else max(1, nroots - it + rng.randint(0, 2))
            lines.append(" Iteration %5d Dimension %5d NMult %5d NNew %6d" % (
                it, dim, dim - new, new))
            lines.append(" CISAX will form %5d AO SS matrices in one pass." % new)
            lines.append(" NMat=%6d NSing=%6d JSym2X= 0." % (new, new))
            shown = guesses if it == 1 else nroots
            if it > 1:
                for r in range(1, shown + 1):
                    if r <= nroots and it > iterations - 2 + (r % 2):
                        lines.append(" Root %6d has converged." % r)
                    else:
                        lines.append(" Root %6d not converged, maximum delta is %20.15f" % (
                            r, 10.0 ** uniform(-4, -0.7)))
            lines.append(" Excitation Energies [eV] at this iteration:")
            for r in range(shown):
                if it == 1:
                    lines.append(" Root %6d : %20.15f" % (r + 1, current[r]))
                else:
                    target = energies[r]
                    step = (target - current[r]) * uniform(0.6, 0.98)
                    current[r] += step
                    lines.append(" Root %6d : %20.15f   Change is %20.15f" % (
                        r + 1, current[r], step))
            dim += new
        lines += [" Convergence reached for all expansion vectors.",
                  " " + "*" * 71,
                  " Spin-state multiplicities from the singles matrix:",
                  " " + "*" * 71,
                  " ",
                  " 1PDM for each state written to RWF  633",
                  " Transition densities of all states written to RWF  633"]
        return lines

    def moment_tables(self):
        rng = self.rng
        uniform = rng.uniform
        n = self.nstates
        lines = []
        for title, head, cols in [
                ("transition electric dipole moments (Au):",
                 "       state          X           Y           Z        Dip. S.      Osc.", 5),
                ("transition velocity dipole moments (Au):",
                 "       state          X           Y           Z        Dip. S.      Osc.", 5),
                ("transition magnetic dipole moments (Au):",
                 "       state          X           Y           Z", 3),
                ("transition velocity quadrupole moments (Au):",
                 "       state          XX          YY          ZZ          XY          XZ"
                 "          YZ", 6)]:
            lines.append(" Ground to excited state " + title)
            lines.append(head)
            for s, (e, _, f, _, _, _) in enumerate(self.states, 1):
                if cols == 5:
                    # The oscillator strength is 2/3 of the energy (hartree) times the
                    # squared moment.
                    d2 = f * 1.5 / (e / 27.211386)
                    w = [uniform(0.0, 1.0) for _ in range(3)]
                    total = sum(w) or 1.0
                    xyz = [math.sqrt(d2 * x / total) * rng.choice((-1, 1)) for x in w]
                    lines.append("   %7d" % s + "".join("%12.4f" % v for v in xyz) +
                                 "%12.4f%12.4f" % (d2, f))
                else:
                    lines.append("   %7d" % s + "".join("%12.4f" % uniform(-1.5, 1.5)
                                                        for _ in range(cols)))
        lines.append(" <0|del|b> . <b|r x del|0>, velocity form")
        lines.append(" Rotatory strengths R in cgs units (10**-40 erg-esu-cm/Gauss)")
        lines.append("       state          XX          YY          ZZ         R(vel)    "
                     "E-M Angle")
        for s in range(1, n + 1):
            lines.append("   %7d %11.4f %11.4f %11.4f %11.4f %11.2f" % (
                s, uniform(-5, 5), uniform(-5, 5), uniform(-5, 5), uniform(-9, 9),
                uniform(0, 180)))
        lines.append("")
        return lines

    def state_section(self):
        """The marker, then one block per state; the optimised root gets its notes."""
        rng = self.rng
        lines = [MARKER, " "]
        if self.fixed_lines:
            lo = hi = self.fixed_lines
        else:
            lo, hi = [(1, 6), (2, 12), (3, 18), (8, 45), (15, 90)][self.iop - 1]
        n = len(self.states)
        for number, (e, label, f, s2, _, _) in enumerate(self.states, 1):
            lines.append(state_header(number, label, e, f, s2))
            lines += block(rng, self.n_occ, self.n_virt, rng.randint(lo, hi), self.cutoff,
                           self.open_shell)
            if number == self.root:
                lines += [
                    " This state for optimization and/or second-order correction.",
                    " Total Energy, E(TD-HF/TD-DFT) = %17.9f    " % (self.energy + e / 27.211386),
                    " Copying the excited state density for this state as the 1-particle "
                    "RhoCI density.",
                ]
                if label.startswith("Triplet"):
                    lines.append(" The selected state is a triplet")
            if number < n:
                lines.append(" ")
        lines.append(" SavETr:  write IOETrn=   770 NScale= 10 NData=  16 NLR=1 NState=%5d "
                     "LETran=%10d." % (n, 19 * n))
        return lines

    def move_states(self, scale):
        """The states relax with the geometry, towards their values at the minimum."""
        uniform = self.rng.uniform
        for st in self.states:
            st[0] += 0.35 * (st[4] - st[0]) + uniform(-0.01, 0.01) * scale
            if st[5] > 0:
                st[2] = max(0.0, st[2] + 0.35 * (st[5] - st[2]) + uniform(-0.02, 0.02) * scale)
        self.states.sort(key=lambda t: t[0])

    def excited_states(self, scale):
        self.move_states(scale)
        lines = self.davidson([s[0] for s in self.states])
        lines += self.moment_tables()
        lines += self.state_section()
        lines += self.leave(914, self.rng.uniform(60, 2000))
        return lines

    def state_gradient(self):
        """The linear equations for the gradient of the optimised state."""
        rng = self.rng
        uniform = rng.uniform
        lines = [
            " Compute integral first derivatives.",
            " ... and contract with generalized density number  1.",
            " Integral derivatives from FockJK, PRISM(SPDF).",
            " Calling FockJK, ICntrl=      2127 FMM=F ISym2X=0 I1Cent= 0 IOpClX= %d NMat=1 NMatS=1 "
            "NMatT=0." % (1 if self.open_shell else 0),
            " FockJK:  IHMeth= 1 ICntrl=    2127 DoSepK=F KAlg= 0 I1Cent=   0 FoldK=F",
            " IRaf=       0 NMat=   1 IRICut=       1 DoRegI=T DoRafI=F ISym2E= 0.",
            " FockBld: FMM=F IPFlag=           0 FMFlag=      100000 FMFlg1=        2001",
            "         NFxFlg=           0 DoJE=F BraDBF=F KetDBF=F FulRng=T",
            "         wScrn=  0.000000 ICntrl=    2127 IOpCl=  0 I1Cent=           0 NGrid=    "
            "       0",
            " Symmetry not used in FockBld.",
        ]
        lines += self.leave(701, uniform(30, 600))
        lines += [
            " Solving linear equations simultaneously, MaxMat=       0.",
            " There are     1 degrees of freedom in the 1st order CPHF.  IDoFFX=0 NUNeed=     1.",
        ]
        test, big = uniform(-15, -13), uniform(-1.5, -0.5)
        for k in range(rng.randint(8, 13)):
            lines.append("      1 vectors produced by pass %2d Test12= %s %s XBig12= %s %s." % (
                k, self.sci(test, test + 0.3), self.sci(-8, -7), self.sci(big, big + 0.2),
                self.sci(big - 0.3, big)))
            lines.append(" AX will form     1 AO Fock derivatives in one pass.")
            big -= uniform(0.4, 1.0)
        lines += [
            " InvSVY:  IOpt=1 It=  1 EMax= %s" % self.sci(-16, -14),
            " Solved reduced A of dimension %4d with     1 vectors." % rng.randint(8, 14),
            "",
        ]
        lines += self.leave(1002, uniform(60, 900))
        return lines

    def eigenvalues(self, spin, shift):
        rng = self.rng
        uniform = rng.uniform
        nocc = self.nae if spin == "Alpha" else self.nbe
        occ = sorted(level - uniform(0.0, 0.3) - shift for level in self.core_levels)
        occ += sorted(uniform(-1.3, -0.26) - shift for _ in range(nocc - self.ncore))
        occ[-1] = max(occ) + uniform(0.01, 0.05)
        virt, v = [], uniform(-0.08, -0.01)
        for _ in range(self.nbasis - nocc):
            virt.append(v)
            v += uniform(0.0, 0.035) + 0.2 * abs(v) * uniform(0.0, 0.05)
        lines = []
        for label, values in (("occ.", occ), ("virt.", virt)):
            prefix = " %s%6s eigenvalues --" % (spin, label)
            for k in range(0, len(values), 5):
                lines.append(prefix + "".join("%10.5f" % x for x in values[k:k + 5]))
        return lines

    def population(self, full):
        rng = self.rng
        uniform = rng.uniform
        n = self.natoms
        syms = self.symbols
        lines = [
            " Copying the SCF densities to the generalized density file, IOpCl= %d IROHF=0." % (
                1 if self.open_shell else 0),
            "",
            STARS70,
            "",
            "            Population analysis with the CI density.",
            "",
            STARS70,
            "",
            " The electronic state is %d-A." % (2 if self.open_shell else 1),
        ]
        lines += self.eigenvalues("Alpha", 0.0)
        if self.open_shell:
            lines += self.eigenvalues("Beta", 0.02)
        charges = [uniform(0.05, 0.25) if s == "H" else uniform(-0.6, 0.4) for s in syms]
        mean = sum(charges) / n
        charges = [q - mean for q in charges]
        if full:
            # Overlap populations: large on the diagonal and between close atoms.
            pop = [[0.0] * n for _ in range(n)]
            for i in range(n):
                ci = self.coords[i]
                for j in range(i + 1):
                    r = vnorm(vsub(ci, self.coords[j]))
                    if i == j:
                        v = uniform(0.5, 0.65) if syms[i] == "H" else uniform(4.6, 5.3)
                    elif r < 1.6:
                        v = uniform(0.25, 0.55)
                    elif r < 2.6:
                        v = uniform(-0.06, 0.01)
                    else:
                        v = uniform(-0.005, 0.005)
                    pop[i][j] = pop[j][i] = v
            lines.append("          Condensed to atoms (all electrons, overlap populations):")
            for start in range(0, n, 6):
                cols = range(start, min(n, start + 6))
                lines.append("          " + "".join("%11d" % (j + 1) for j in cols))
                for i in range(n):
                    row = pop[i]
                    lines.append(" %5d  %-2s " % (i + 1, syms[i]) +
                                 "".join("%11.6f" % row[j] for j in cols))
        if self.open_shell:
            lines.append(" Mulliken charges and spin densities:")
            lines.append("               1          2")
            spins = [uniform(-0.1, 0.4) for _ in range(n)]
            for i in range(n):
                lines.append(" %5d  %-2s %10.6f %10.6f" % (i + 1, syms[i], charges[i], spins[i]))
            lines.append(" Sum of Mulliken charges =   0.00000   1.00000")
        else:
            lines.append(" Mulliken charges:")
            lines.append("               1")
            for i in range(n):
                lines.append(" %5d  %-2s %10.6f" % (i + 1, syms[i], charges[i]))
            lines.append(" Sum of Mulliken charges =   0.00000")
        lines.append(" Mulliken charges, hydrogens summed into their heavy atoms:")
        lines.append("               1")
        for i in range(n):
            if syms[i] != "H":
                lines.append(" %5d  %-2s %10.6f" % (i + 1, syms[i], charges[i] + 0.1))
        d = [uniform(-4, 4) for _ in range(3)]
        lines += [
            " Electronic spatial extent (au):  <R**2>=%19.4f" % uniform(800, 9000),
            " Charge=%20.4f electrons" % 0.0,
            " Dipole moment (Debye, field-independent basis):",
            "    X=%20.4f    Y=%20.4f    Z=%20.4f  Tot=%20.4f" % (d[0], d[1], d[2], vnorm(d)),
            " Quadrupole moment (Debye-Ang, field-independent basis):",
            "   XX=%20.4f   YY=%20.4f   ZZ=%20.4f" % tuple(uniform(-120, -40) for _ in range(3)),
            "   XY=%20.4f   XZ=%20.4f   YZ=%20.4f" % tuple(uniform(-9, 9) for _ in range(3)),
            " Traceless Quadrupole moment (Debye-Ang, field-independent basis):",
            "   XX=%20.4f   YY=%20.4f   ZZ=%20.4f" % tuple(uniform(-15, 15) for _ in range(3)),
            "   XY=%20.4f   XZ=%20.4f   YZ=%20.4f" % tuple(uniform(-9, 9) for _ in range(3)),
            " Octapole moment (Debye-Ang**2, field-independent basis):",
        ]
        for names in (("XXX", "YYY", "ZZZ", "XYY"), ("XXY", "XXZ", "XZZ", "YZZ"),
                      ("YYZ", "XYZ")):
            lines.append("".join("  %s=%20.4f" % (k, uniform(-90, 90)) for k in names))
        lines.append(" Hexadecapole moment (Debye-Ang**3, field-independent basis):")
        for names in (("XXXX", "YYYY", "ZZZZ", "XXXY"), ("XXXZ", "YYYX", "YYYZ", "ZZZX"),
                      ("ZZZY", "XXYY", "XXZZ", "YYZZ"), ("XXYZ", "YYXZ", "ZZXY")):
            lines.append("".join(" %s=%20.4f" % (k, uniform(-4000, 100)) for k in names))
        lines.append(" N-N= %s E-N=%s  KE= %s" % (
            ("%.12E" % uniform(300, 2500)).replace("E", "D"),
            ("%.12E" % (self.energy * 4.3)).replace("E", "D"),
            ("%.12E" % -self.energy).replace("E", "D")))
        lines += self.leave(601, rng.uniform(0.2, 3.0))
        return lines

    def forces(self, size):
        rng = self.rng
        uniform = rng.uniform
        lines = [" ***** Axes restored to original set *****", RULE67,
                 " Center     Atomic                   Forces (Hartrees/Bohr)",
                 " Number     Number              X              Y              Z",
                 RULE67]
        fmax = 0.0
        total = 0.0
        for i, s in enumerate(self.symbols):
            f = [uniform(-size, size) for _ in range(3)]
            fmax = max(fmax, max(abs(x) for x in f))
            total += vdot(f, f)
            lines.append(" %6d %8d %21.9f %14.9f %14.9f" % (i + 1, ELEMENTS[s][0], f[0], f[1],
                                                          f[2]))
        rms = math.sqrt(total / (3 * self.natoms))
        lines += [RULE67,
                  " Cartesian Forces:  Max %15.9f RMS %15.9f" % (fmax, rms)]
        lines += self.leave(716, uniform(30, 900))
        return lines, fmax, rms

    def optimiser(self, step, fmax, rms, final):
        rng = self.rng
        uniform = rng.uniform
        n_int = len(self.internals)
        lines = [GRAD, " Berny optimization.",
                 " Using GEDIIS/GDIIS optimizer.",
                 " FormGI is forming the generalized inverse of G from B-inverse, IUseBInv=4.",
                 " Internal  Forces:  Max %15.9f RMS %15.9f" % (fmax * 1.1, rms * 0.9),
                 " Search for a local minimum.",
                 " Step number %3d out of a maximum of %4d" % (step, max(step, self.max_steps)),
                 " All quantities printed in internal units (Hartrees-Bohrs-Radians).",
                 " Mixed Optimization -- En-DIIS/RFO-DIIS"]
        if step > 1:
            lines += [
                " Update second derivatives using D2CorX and points %4d %4d" % (step - 1, step),
                " DE= %s DEPred=%s R= %s" % (("%.2E" % -fmax).replace("E", "D"),
                                             ("%.2E" % (-fmax * 0.9)).replace("E", "D"),
                                             self.sci(-0.1, 0.05)),
                " TightC=F SS=  1.41D+00  RLast= %s DXNew= 5.0454D-01 DXMaxT set to 3.00D-01" % (
                    self.sci(-3, -1)),
                " ITU=  1  0",
            ]
        eig = sorted(10.0 ** uniform(-2.5, -0.2) for _ in range(n_int))
        text = ("%10.5f" * 5)
        for k in range(0, n_int, 5):
            chunk = eig[k:k + 5]
            lines.append("     Eigenvalues --- " + (text[:6 * len(chunk)] % tuple(chunk)))
        lines += [
            " RFO step:  Lambda=%s EMin= %s" % (("%.8E" % -(fmax * fmax)).replace("E", "D"),
                                                ("%.8E" % eig[0]).replace("E", "D")),
            " Iteration  1 RMS(Cart)=  %.8f RMS(Int)=  %.8f" % (rms, rms * 1.2),
            " Iteration  2 RMS(Cart)=  %.8f RMS(Int)=  %.8f" % (rms * 1e-3, rms * 1.2e-3),
            " ClnCor:  largest displacement from symmetrization is 0.00D+00 for atom    0.",
            " Variable       Old X    -DE/DX   Delta X   Delta X   Delta X     New X",
            "                                 (Linear)    (Quad)   (Total)",
        ]
        values = self.internal_values()
        derivs = []
        for (kind, _), (name, _), v in zip(self.internals, self.internal_names, values):
            old = v / BOHR if kind == "R" else math.radians(v)
            g = uniform(-fmax, fmax)
            dl = uniform(-rms, rms) * 2
            dq = dl * uniform(-0.1, 0.1)
            derivs.append(g)
            lines.append(" %-9s%10.5f%10.5f%10.5f%10.5f%10.5f%10.5f" % (
                name, old, g, dl, dq, dl + dq, old + dl + dq))
        max_disp = rms * uniform(2.0, 4.0)
        rms_disp = rms * uniform(0.8, 1.5)
        if final:
            fmax, rms = fmax * 0.1, rms * 0.1
            max_disp, rms_disp = max_disp * 0.1, rms_disp * 0.1
        lines.append("         Item               Value     Threshold  Converged?")
        for label, value, limit in zip(
                (" Maximum Force        ", " RMS     Force        ", " Maximum Displacement ",
                 " RMS     Displacement "),
                (fmax, rms, max_disp, rms_disp), CONV_LIMITS):
            lines.append("%s%15.6f %12.6f     %s" % (label, value, limit,
                                                    "YES" if value < limit else "NO "))
        lines.append(" Predicted change in Energy=%s" % ("%.6E" % -(fmax * rms * 10)).replace(
            "E", "D"))
        if final:
            lines += [" Optimization completed.", "    -- Stationary point found."]
            lines += self.parameter_table("Optimized Parameters", derivs)
        lines.append(GRAD)
        lines.append("")
        lines += self.leave(103, uniform(0.1, 1.0))
        return lines

    def move_atoms(self, scale):
        """A step of the optimiser: a good part of the way to the minimum, and some noise."""
        gauss = self.rng.gauss
        for c, t in zip(self.coords, self.target):
            for k in range(3):
                c[k] += 0.35 * (t[k] - c[k]) + gauss(0, 0.005) * scale

    def step(self, number, final):
        """One optimisation step, from the new geometry to the optimiser's decision."""
        scale = 0.72 ** min(number - 1, 12) + 0.02
        if number > 1:
            self.move_atoms(scale)
            self.energy -= self.rng.uniform(1e-4, 5e-3) * scale
        lines = self.geometry()
        lines += self.integrals()
        lines += self.scf(number == 1)
        lines += self.excited_states(scale)
        lines += self.population(number == 1 or final)
        lines += self.state_gradient()
        force_lines, fmax, rms = self.forces(0.03 * scale)
        lines += force_lines
        lines += self.optimiser(number, fmax, rms, final)
        return lines

    def frequencies(self):
        """The second job step: the optimised geometry again, then its vibrations."""
        rng = self.rng
        uniform = rng.uniform
        lines = [
            " Link1:  Proceeding to internal job step number  2.",
            " " + "-" * 70,
            " #P Geom=AllCheck Guess=TCheck SCRF=Check GenChk %s/%s Freq TD(nstates=%d,root=%d)" % (
                self.method, self.basis, self.nstates, self.root),
            " " + "-" * 70,
            " Structure from the checkpoint file:  \"opt.chk\"",
            " Charge =  0 Multiplicity = %d" % (2 if self.open_shell else 1),
        ]
        lines += self.geometry()
        lines += self.integrals()
        lines += self.scf(False)
        lines += self.excited_states(0.001)
        lines += self.population(True)
        n_modes = 3 * self.natoms - 6
        freqs = sorted(uniform(20, 1700) if k < n_modes * 0.8 else uniform(2900, 3300)
                       for k in range(n_modes))
        lines += [
            " Full mass-weighted force constant matrix:",
            " Low frequencies --- %9.4f %9.4f %9.4f %9.4f %9.4f %9.4f" % tuple(
                uniform(-9, 9) for _ in range(6)),
            " Low frequencies --- %9.4f %9.4f %9.4f" % tuple(freqs[:3]),
            " Diagonal vibrational polarizability:",
            "     %14.7f %14.7f %14.7f" % tuple(uniform(1, 90) for _ in range(3)),
            " Harmonic frequencies (cm**-1), IR intensities (KM/Mole), Raman scattering",
            " activities (A**4/AMU), depolarization ratios for plane and unpolarized",
            " incident light, reduced masses (AMU), force constants (mDyne/A),",
            " and normal coordinates:",
        ]
        for k in range(0, n_modes, 3):
            modes = range(k, min(n_modes, k + 3))
            lines.append("".join("%23d" % (m + 1) for m in modes))
            lines.append("".join("%23s" % "A" for _ in modes))
            for label, values in (
                    (" Frequencies --", [freqs[m] for m in modes]),
                    (" Red. masses --", [uniform(1.0, 12.0) for _ in modes]),
                    (" Frc consts  --", [uniform(0.001, 7.5) for _ in modes]),
                    (" IR Inten    --", [10.0 ** uniform(-3, 2.5) for _ in modes])):
                lines.append(label + "".join(
                    ("%12.4f" if i == 0 else "%23.4f") % v for i, v in enumerate(values)))
            lines.append("  Atom  AN      X      Y      Z" + "        X      Y      Z" * (
                len(modes) - 1))
            for i, s in enumerate(self.symbols):
                row = "".join("%7.2f%7.2f%7.2f  " % (uniform(-0.3, 0.3), uniform(-0.3, 0.3),
                                                     uniform(-0.3, 0.3)) for _ in modes)
                lines.append(" %5d %3d  " % (i + 1, ELEMENTS[s][0]) + row.rstrip())
        mass = sum(ELEMENTS[s][2] for s in self.symbols)
        zpe = sum(freqs) * 0.5 / 219474.63
        lines += [
            " " + "-" * 19,
            " - Thermochemistry -",
            " " + "-" * 19,
            " Temperature   298.150 Kelvin.  Pressure   1.00000 Atm.",
            " Molecular mass: %12.5f amu." % mass,
            " Zero-point correction=                         %.6f (Hartree/Particle)" % zpe,
            " Thermal correction to Energy=                  %.6f" % (zpe * 1.06),
            " Thermal correction to Enthalpy=                %.6f" % (zpe * 1.065),
            " Thermal correction to Gibbs Free Energy=       %.6f" % (zpe * 0.88),
            " Sum of electronic and zero-point Energies=        %.6f" % (self.energy + zpe),
            " Sum of electronic and thermal Energies=           %.6f" % (self.energy + zpe * 1.06),
            " Sum of electronic and thermal Enthalpies=         %.6f" % (
                self.energy + zpe * 1.065),
            " Sum of electronic and thermal Free Energies=      %.6f" % (
                self.energy + zpe * 0.88),
        ]
        lines += self.leave(716, uniform(600, 9000), 9999)
        return lines

    def epilogue(self):
        rng = self.rng
        body = "1\\1\\%s\\FOpt\\%s%s\\%s\\%s\\%s\\%d\\\\#p opt td\\\\Synthetic " \
               "optimisation\\\\0,%d\\" % (self.node, "U" if self.open_shell else "R",
                                           self.method, self.basis, self.formula(), self.user,
                                           self.year, 2 if self.open_shell else 1)
        body += "\\".join("%s,%.10f,%.10f,%.10f" % (s, c[0], c[1], c[2])
                          for s, c in zip(self.symbols, self.coords))
        body += "\\\\Version=Synthetic\\HF=%.7f\\RMSD=%.3e\\RMSF=%.3e\\PG=C01 [X(%s)]\\\\@" % (
            self.energy, 10.0 ** rng.uniform(-9, -8), 10.0 ** rng.uniform(-6, -5),
            self.formula())
        lines = [" Synthetic job archive entry.", ""]
        lines += [" " + body[k:k + 70] for k in range(0, len(body), 70)]
        total = self.clock - self.start_clock
        days, rest = divmod(total * 9.7, 86400)
        lines += [
            "",
            "",
            " Job cpu time:       %d days %2d hours %2d minutes %4.1f seconds." % (
                days, rest // 3600, rest // 60 % 60, rest % 60),
        ]
        days, rest = divmod(total, 86400)
        lines += [
            " Elapsed time:       %d days %2d hours %2d minutes %4.1f seconds." % (
                days, rest // 3600, rest // 60 % 60, rest % 60),
            " File lengths (MBytes):  RWF=%7d Int=      0 D2E=      0 Chk=%7d Scr=      1" % (
                rng.randint(100, 9000), rng.randint(10, 90)),
            " Normal termination of the synthetic job at %s." % self.now(),
        ]
        return lines


def step_bytes_estimate(job):
    """Rough bytes of one step, for the optimiser's step limit in the job header."""
    n = job.natoms
    lines = 150 + 4 * n + n * n // 8 + job.nbasis // 5 + 2 * len(job.internals) + 10 * job.nstates
    return 60 * lines


class Sink:
    """Writes groups of lines to a file and counts the characters written."""

    def __init__(self, out):
        self.out = out
        self.written = 0

    def emit(self, lines):
        text = "\n".join(lines) + "\n"
        self.out.write(text)
        self.written += len(text)


def realistic(a, out):
    """Writes a whole optimisation job of about --size-mb MB (three steps without it)."""
    rng = random.Random(a.seed)
    job = Optimisation(rng, a)
    limit = int(a.size_mb * 1e6)
    if limit > 0:
        job.max_steps = max(100, 50 * (2 * limit // step_bytes_estimate(job) // 50 + 1))
    # The last step (and the frequency job after it) are about one step each.
    tail = 2.3 if job.freq else 1.0
    sink = Sink(out)
    emit = sink.emit

    emit(job.job_header())
    number = 0
    last = 0
    while True:
        number += 1
        if limit > 0:
            final = sink.written + tail * last >= limit
        else:
            final = number >= 3
        before = sink.written
        emit(job.step(number, final))
        last = sink.written - before
        if final:
            break
    if job.freq:
        emit(job.frequencies())
    emit(job.epilogue())


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--seed", type=int, default=1, help="random seed (default 1)")
    ap.add_argument("--states", type=int, default=0,
                    help="number of excited states (default: as many as --size-mb needs, or 6; "
                         "with --realistic, per step, default random 3 to 8)")
    ap.add_argument("--size-mb", type=float, default=0.0,
                    help="write states until the file holds at least this many MB (10^6 bytes); "
                         "with --realistic, optimisation steps until it holds about as many")
    ap.add_argument("--lines", type=int, default=0,
                    help="coefficient lines per state (default: random, 2 to 40 for small "
                         "files, 300 to 3000 for --size-mb; with --realistic, a range that "
                         "grows with --iop, 3 to 18 for 3)")
    ap.add_argument("--open-shell", action="store_true",
                    help="unrestricted wave function: indices labelled A and B")
    ap.add_argument("--iop", type=int, default=3,
                    help="the 9/40 value: coefficients down to 10^-iop are listed (default 3)")
    ap.add_argument("-o", "--output", default="-", help="output file (default: standard output)")
    ap.add_argument("--realistic", action="store_true",
                    help="a whole excited-state geometry optimisation: long stretches of "
                         "ordinary output around the excited-state section of every step")
    a = ap.parse_args()

    if a.realistic:
        out = sys.stdout if a.output == "-" else open(a.output, "w", encoding="ascii",
                                                      newline="\n")
        realistic(a, out)
        if out is not sys.stdout:
            out.close()
        return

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
    sink = Sink(out)
    emit = sink.emit

    emit(preamble(rng, n_occ, n_virt, method, a.iop, n_states or 50, a.open_shell))
    energy = rng.uniform(2.0, 4.0)
    number = 0
    while True:
        number += 1
        if n_states and number > n_states:
            break
        if not n_states and sink.written >= limit:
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
