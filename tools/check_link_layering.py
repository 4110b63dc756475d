#!/usr/bin/env python3
"""Fails when the program's libraries link in a cycle.

Reads the graph that `cmake --graphviz` writes and looks at the program's own
libraries (zarn_*, platform_*): every link between them must go one way, so
that the link lines stay the layering.

Usage: check_link_layering.py SOURCE_DIR SCRATCH_BUILD_DIR [--print] [-DNAME=VALUE...]
configures SOURCE_DIR in SCRATCH_BUILD_DIR (with the -D settings given) to
get the graph; --print shows each library with what it links directly.
"""
import re
import subprocess
import sys
import tempfile
from pathlib import Path

NODE = re.compile(r'^\s*"(node\d+)" \[ label = "([^"]+)", shape = (\w+) \];')
EDGE = re.compile(r'^\s*"(node\d+)" -> "(node\d+)"')
PROGRAM = re.compile(r'^(zarn|platform)_')
LIBRARY_SHAPES = {"octagon", "doubleoctagon", "tripleoctagon", "pentagon", "hexagon"}


def read_graph(source, build, settings):
    with tempfile.TemporaryDirectory() as out:
        dot = Path(out) / "zarn.dot"
        subprocess.run(["cmake", "-S", source, "-B", build, *settings, f"--graphviz={dot}"],
                       check=True, stdout=subprocess.DEVNULL)
        names, links = {}, {}
        for line in dot.read_text().splitlines():
            if m := NODE.match(line):
                if m[3] in LIBRARY_SHAPES and PROGRAM.match(m[2]):
                    names[m[1]] = m[2]
            elif m := EDGE.match(line):
                links.setdefault(m[1], set()).add(m[2])
    graph = {names[a]: {names[b] for b in bs if b in names} for a, bs in links.items() if a in names}
    for name in names.values():
        graph.setdefault(name, set())
    return graph


def cycles(graph):
    """The strongly connected components of more than one library (Tarjan)."""
    index, low, stack, on_stack, found = {}, {}, [], set(), []

    def visit(v):
        index[v] = low[v] = len(index)
        stack.append(v)
        on_stack.add(v)
        for w in sorted(graph[v]):
            if w not in index:
                visit(w)
                low[v] = min(low[v], low[w])
            elif w in on_stack:
                low[v] = min(low[v], index[w])
        if low[v] == index[v]:
            component = []
            while True:
                w = stack.pop()
                on_stack.discard(w)
                component.append(w)
                if w == v:
                    break
            if len(component) > 1 or v in graph[v]:
                found.append(sorted(component))

    for v in sorted(graph):
        if v not in index:
            visit(v)
    return found


def main():
    if len(sys.argv) < 3:
        sys.exit(__doc__)
    options = sys.argv[3:]
    graph = read_graph(sys.argv[1], sys.argv[2], [o for o in options if o.startswith("-D")])
    if "--print" in options:
        for name in sorted(graph):
            print(f"{name}: {' '.join(sorted(graph[name])) or '-'}")
    found = cycles(graph)
    for component in found:
        print("link cycle among: " + ", ".join(component), file=sys.stderr)
    if not graph:
        sys.exit("no libraries found in the graph")
    return 1 if found else 0


if __name__ == "__main__":
    sys.exit(main())
