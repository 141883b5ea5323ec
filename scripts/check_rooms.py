#!/usr/bin/env python3
"""The rooms of the product call down only: from the objects of a build, the
graph between source folders (tool/, process/, diag/, recio/unit/, ...) by
their defined and undefined symbols, and a failure naming the symbols that
close each cycle.

    scripts/check_rooms.py BUILD_DIR [--show] [--source DIR]

Objects are found under BUILD_DIR as CMake lays them out
(CMakeFiles/TARGET.dir/<source path>.o) for the product's targets; the room
of an object is the folder of its source file, which must still exist under
the source tree (DIR, by default the one this script is in). --show prints
every edge."""
import collections
import os
import subprocess
import sys

PRODUCT_TARGETS = ("tarvex.dir", "tarvex_rtl.dir", "tarvex_num.dir", "tarvex_gzip.dir",
                   "tarvex_check.dir", "tarvex_platform.dir")


def objects(build, source_dir):
    """The product's objects whose sources still exist (a build directory
    keeps the objects of files that have since moved)."""
    for top, _dirs, files in os.walk(build):
        parts = top.split(os.sep)
        if "CMakeFiles" not in parts:
            continue
        i = parts.index("CMakeFiles")
        if i + 1 >= len(parts) or parts[i + 1] not in PRODUCT_TARGETS:
            continue
        src = "/".join(parts[i + 2:])
        for f in files:
            if f.endswith(".o") and os.path.exists(os.path.join(source_dir, src, f[:-2])):
                yield os.path.join(top, f), src or "."


def symbols(obj):
    out = subprocess.run(["nm", "-P", obj], check=True, capture_output=True, text=True).stdout
    defined, undefined = set(), set()
    for line in out.splitlines():
        fields = line.split()
        if len(fields) < 2:
            continue
        name, kind = fields[0], fields[1]
        if kind == "U":
            undefined.add(name)
        elif kind in "TDBRGSC":  # strong definitions; weak ones come from inline code
            defined.add(name)
    return defined, undefined


def main():
    if len(sys.argv) < 2:
        print(__doc__)
        return 2
    args = sys.argv[2:]
    show = "--show" in args
    source_dir = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    if "--source" in args and args.index("--source") + 1 < len(args):
        source_dir = args[args.index("--source") + 1]
    owner = {}
    needs = collections.defaultdict(set)
    for obj, room in objects(sys.argv[1], source_dir):
        d, u = symbols(obj)
        for s in d:
            owner[s] = room
        needs[room] |= u
    if not needs:
        print("check_rooms: no objects of the product under " + sys.argv[1])
        return 2
    edges = collections.defaultdict(set)  # (from, to) -> symbols
    for room, syms in needs.items():
        for s in syms:
            to = owner.get(s)
            if to and to != room:
                edges[(room, to)].add(s)
    graph = collections.defaultdict(set)
    for a, b in edges:
        graph[a].add(b)
    if show:
        for (a, b), syms in sorted(edges.items()):
            print(f"{a} -> {b}: {len(syms)} ({', '.join(sorted(syms)[:4])}{' ...' if len(syms) > 4 else ''})")
    # Strongly connected components (Tarjan), then one cycle in each.
    index, low, stack, on, comps = {}, {}, [], set(), []
    counter = [0]

    def visit(v):
        index[v] = low[v] = counter[0]
        counter[0] += 1
        stack.append(v)
        on.add(v)
        for w in sorted(graph[v]):
            if w not in index:
                visit(w)
                low[v] = min(low[v], low[w])
            elif w in on:
                low[v] = min(low[v], index[w])
        if low[v] == index[v]:
            comp = []
            while True:
                w = stack.pop()
                on.discard(w)
                comp.append(w)
                if w == v:
                    break
            comps.append(comp)

    for v in sorted(set(graph) | set(needs)):
        if v not in index:
            visit(v)
    cycles = [sorted(c) for c in comps if len(c) > 1]
    if not cycles:
        rooms = sorted(needs)
        print(f"rooms call down only: {len(rooms)} rooms, {len(edges)} edges, no cycle")
        return 0
    for comp in cycles:
        members = set(comp)
        print("cycle between rooms: " + ", ".join(comp))
        for (a, b), syms in sorted(edges.items()):
            if a in members and b in members:
                print(f"  {a} -> {b}: {', '.join(sorted(syms))}")
    return 1


if __name__ == "__main__":
    sys.exit(main())
