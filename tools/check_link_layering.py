#!/usr/bin/env python3
"""Fails when the program's libraries link in a cycle, or (--includes) when a
file includes a header of a library its own target does not link.

Reads the graph that `cmake --graphviz` writes and looks at the program's own
libraries (zarn_*, platform_*): every link between them must go one way, so
that the link lines stay the layering. With --includes it also reads which
target builds which file (CMake's file API) and checks every `#include "..."`
of the tree against the links: a header belongs to the library that lists it
or its .cpp of the same name, else to its folder's library (in a folder of
two, the one that links the other), and a file may include only headers of
its own target or of a target that target links, directly or through others.
A header of no target (a test's helper) is checked as part of each target
that includes it.

Usage: check_link_layering.py SOURCE_DIR SCRATCH_BUILD_DIR [--print] [--includes] [-DNAME=VALUE...]
configures SOURCE_DIR in SCRATCH_BUILD_DIR (with the -D settings given) to
get the graph; --print shows, as a Markdown table in layering order, each
library with what it links directly.
"""
import json
import re
import subprocess
import sys
import tempfile
from pathlib import Path

NODE = re.compile(r'^\s*"(node\d+)" \[ label = "([^"]+)", shape = (\w+) \];')
EDGE = re.compile(r'^\s*"(node\d+)" -> "(node\d+)"')
PROGRAM = re.compile(r'^(zarn|platform)_')
LIBRARY_SHAPES = {"octagon", "doubleoctagon", "tripleoctagon", "pentagon", "hexagon"}
INCLUDE = re.compile(r'^\s*#\s*include\s*"([^"]+)"')
SCANNED = ("src", "tests", "fuzz", "bench", "tools")
HEADER_SUFFIXES = {".h", ".hpp"}
SOURCE_SUFFIXES = {".cpp", ".cc", ".c"} | HEADER_SUFFIXES
# Where `#include "..."` is looked for after the including file's folder.
INCLUDE_ROOTS = ("src", ".")


class Build:
    """One configure of the tree: the link graph, and the files of each target."""

    def __init__(self, source, build, settings):
        query = Path(build) / ".cmake/api/v1/query/codemodel-v2"
        query.parent.mkdir(parents=True, exist_ok=True)
        query.touch()
        with tempfile.TemporaryDirectory() as out:
            dot = Path(out) / "zarn.dot"
            subprocess.run(["cmake", "-S", source, "-B", build, *settings, f"--graphviz={dot}"],
                           check=True, stdout=subprocess.DEVNULL)
            self.libraries, self.links = read_graph(dot.read_text())
        self.targets = read_targets(Path(source).resolve(), Path(build) / ".cmake/api/v1/reply")


def read_graph(dot):
    """The program's libraries, and every target's direct links among the program's targets."""
    names, libraries, links = {}, set(), {}
    for line in dot.splitlines():
        if m := NODE.match(line):
            if m[3] in LIBRARY_SHAPES and PROGRAM.match(m[2]):
                libraries.add(m[2])
                names[m[1]] = m[2]
            elif m[3] == "egg":
                names[m[1]] = m[2]
        elif m := EDGE.match(line):
            links.setdefault(m[1], set()).add(m[2])
    graph = {names[a]: {names[b] for b in bs if b in names} for a, bs in links.items() if a in names}
    for name in names.values():
        graph.setdefault(name, set())
    return libraries, graph


def read_targets(source, reply):
    """Each target of the tree: its type, its folder and its files (relative to the tree)."""
    index = json.loads(next(reply.glob("index-*.json")).read_text())
    model = json.loads((reply / index["reply"]["codemodel-v2"]["jsonFile"]).read_text())
    targets = {}
    for entry in model["configurations"][0]["targets"]:
        target = json.loads((reply / entry["jsonFile"]).read_text())
        if target["type"] == "UTILITY":
            continue
        files = set()
        for s in target.get("sources", []):
            path = Path(s["path"])
            if path.is_absolute():
                path = path.resolve()
                if not path.is_relative_to(source):
                    continue  # generated in the build tree (a header-only library's empty source)
                path = path.relative_to(source)
            if path.suffix in SOURCE_SUFFIXES and path.parts[0] in SCANNED:
                files.add(path)
        targets[target["name"]] = {"type": target["type"], "folder": Path(target["paths"]["source"]),
                                   "files": files}
    return targets


def reachable(graph, start):
    seen, todo = {start}, [start]
    while todo:
        for w in graph.get(todo.pop(), ()):
            if w not in seen:
                seen.add(w)
                todo.append(w)
    return seen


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


def layering_order(graph):
    """The libraries from the top down: each before every library it reaches."""
    depth = {}

    def height(v, path=()):
        if v not in depth:
            below = [height(w, path + (v,)) for w in graph[v] if w not in path]
            depth[v] = 1 + max(below, default=-1)
        return depth[v]

    return sorted(graph, key=lambda v: (-height(v), v))


def print_table(libraries, graph, targets):
    library_graph = {v: graph[v] & libraries for v in libraries}
    print("| library | folder | links (directly) |")
    print("|---|---|---|")
    order = layering_order(library_graph)
    for name in order:
        folder = targets[name]["folder"].as_posix() if name in targets else "?"
        below = ", ".join(f"`{w}`" for w in order if w in library_graph[name])
        print(f"| `{name}` | `{folder}` | {below or 'nothing'} |")


AMBIGUOUS = "?"


class Owners:
    """Which library each file of the tree belongs to."""

    def __init__(self, graph, targets):
        self.graph = graph
        self.owner = {}
        self.folders = {}
        for name, target in targets.items():
            if target["type"] == "EXECUTABLE":
                continue
            self.folders.setdefault(target["folder"], []).append(name)
            for f in target["files"]:
                self.owner[f] = name

    def of(self, header):
        if header in self.owner:
            return self.owner[header]
        for suffix in (".cpp", ".cc", ".c"):
            if (found := self.owner.get(header.with_suffix(suffix))) is not None:
                return found
        folder = header.parent
        while folder != Path(".") and folder not in self.folders:
            folder = folder.parent
        candidates = self.folders.get(folder, [])
        if not candidates:
            return None
        # In a folder of several libraries, the one above the others: a
        # header of the one below lists itself, or has its .cpp.
        tops = [c for c in candidates if all(o in reachable(self.graph, c) for o in candidates)]
        return tops[0] if len(tops) == 1 else AMBIGUOUS


def resolve(source, including, name):
    for base in (including.parent, *(Path(r) for r in INCLUDE_ROOTS)):
        candidate = Path(base) / name
        if (source / candidate).is_file():
            return normalise(candidate)
    return None


def normalise(path):
    parts = []
    for p in path.parts:
        if p == "..":
            parts.pop()
        elif p != ".":
            parts.append(p)
    return Path(*parts)


def includes(source, path):
    for number, line in enumerate((source / path).read_text(errors="replace").splitlines(), 1):
        if m := INCLUDE.match(line):
            yield number, m[1]


def check_includes(source, graph, targets):
    """Every include of a header that its file's target does not link: file:line messages."""
    owners = Owners(graph, targets)
    problems = []
    files = {}  # file -> the targets it is compiled as part of
    for name, target in targets.items():
        for f in target["files"]:
            files.setdefault(f, set()).add(name)
    # A library's headers are its own even when no .cpp of the tree includes them.
    for top in SCANNED:
        for path in sorted((source / top).rglob("*")):
            relative = path.relative_to(source)
            if path.suffix in HEADER_SUFFIXES and relative not in files:
                if (owner := owners.of(relative)) not in (None, AMBIGUOUS):
                    files[relative] = {owner}
    todo = [(f, t) for f, ts in files.items() for t in ts]
    seen = set(todo)
    while todo:
        path, target = todo.pop()
        allowed = reachable(graph, target)
        for number, name in includes(source, path):
            header = resolve(source, path, name)
            if header is None:
                continue
            owner = owners.of(header)
            if owner == AMBIGUOUS:
                problems.append(f"{path}:{number}: includes {name}, of no one library of its folder: "
                                "list it among one's sources")
            elif owner is None:
                # A header of no library (a test's helper) is part of whoever includes it.
                if (header, target) not in seen:
                    seen.add((header, target))
                    todo.append((header, target))
            elif owner not in allowed:
                problems.append(f"{path}:{number}: includes {name} of {owner}, "
                                f"which {target} does not link")
    return sorted(set(problems))


def main():
    if len(sys.argv) < 3:
        sys.exit(__doc__)
    source, options = Path(sys.argv[1]), sys.argv[3:]
    build = Build(sys.argv[1], sys.argv[2], [o for o in options if o.startswith("-D")])
    libraries, graph = build.libraries, build.links
    if not libraries:
        sys.exit("no libraries found in the graph")
    if "--print" in options:
        print_table(libraries, graph, build.targets)
    found = cycles({v: graph[v] & libraries for v in libraries})
    for component in found:
        print("link cycle among: " + ", ".join(component), file=sys.stderr)
    problems = check_includes(source.resolve(), graph, build.targets) if "--includes" in options else []
    for problem in problems:
        print(problem, file=sys.stderr)
    return 1 if found or problems else 0


if __name__ == "__main__":
    sys.exit(main())
