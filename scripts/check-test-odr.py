#!/usr/bin/env python3
"""Finds names that two test files of one grouped test program both define.

The test files of a group (lettra_add_test GROUP) are linked into one executable. Two files that
define the same class or inline function outside an anonymous namespace would be merged by the
linker without a word, and one of them would run the other's code. This lists every external
symbol defined in more than one object of a test program whose name involves a class, function
or variable that a test source file (not a shared header) defines at namespace scope outside an
anonymous namespace, and every strong symbol defined twice.

    scripts/check-test-odr.py build        exit status 1 when something is found
"""
import pathlib
import re
import subprocess
import sys
from collections import defaultdict

build = pathlib.Path(sys.argv[1] if len(sys.argv) > 1 else "build").resolve()
root = pathlib.Path(__file__).resolve().parent.parent

# Names a test source defines at namespace scope, outside `namespace {`.
DEF = [
    re.compile(r"(?:template\s*<.*>\s*)?(?:class|struct|union|enum(?:\s+class)?)\s+(\w+)\s*(?:final\s*)?[:{]"),
    re.compile(r"(?:[\w:<>,\*&\[\]]+\s+)+?[\*&]?(?:\w+::)*(~?\w+)\s*\("),
    re.compile(r"(?:(?:const|constexpr|inline|thread_local)\s+)*[\w:<>,]+[\s\*&]+(\w+)\s*(?:=|\{|;|\[)"),
]
SKIP = {"if", "for", "while", "switch", "return", "sizeof", "main", "operator", "Q_DECLARE_METATYPE"}


def own_names(source):
    names = set()
    anonymous = False
    for line in source.read_text(errors="replace").splitlines():
        if re.match(r"namespace\s*\{", line):
            anonymous = True
            continue
        if anonymous and re.match(r"\}.*namespace", line):
            anonymous = False
            continue
        if anonymous or not line or line[0] in " \t#/{}" or line.startswith(("static ", "using ", "LETTRA_TEST", "Q_")):
            continue
        for pattern in DEF:
            m = pattern.match(line)
            if m:
                name = m.group(1)
                # `Type::member(...)` defines a member of Type, which is what may clash
                qualified = re.match(r"(?:[\w:<>,\*&\[\]]+\s+)+?[\*&]?(\w+)::", line)
                if pattern is DEF[1] and qualified:
                    name = qualified.group(1)
                if name not in SKIP:
                    names.add(name)
                break
    return names


def sources_of(obj, target_dir):
    """The source files compiled into one object (a unity batch lists its files)."""
    rel = obj.relative_to(target_dir)
    if rel.parts[0] == "Unity":
        unity = target_dir / "Unity" / obj.name[: -len(".o")]
        return [pathlib.Path(p) for p in re.findall(r'#include "([^"]+)"', unity.read_text())]
    return []


status = 0
for target_dir in sorted((build / "tests" / "CMakeFiles").glob("lettra_tests_*.dir")):
    if target_dir.name.endswith("_autogen.dir"):
        continue
    objects = sorted(target_dir.rglob("*.o"))
    sources = []
    for obj in objects:
        found = sources_of(obj, target_dir)
        if not found:
            # not batched: the object's path mirrors its source's
            rel = str(obj.relative_to(target_dir))[: -len(".o")]
            for candidate in (root / rel, root / "tests" / rel, pathlib.Path("/" + rel)):
                if candidate.exists():
                    found = [candidate]
                    break
        sources += [s for s in found if s.suffix == ".cpp"]
    names = defaultdict(set)
    for source in sources:
        for name in own_names(source):
            names[name].add(source.name)
    defined = defaultdict(list)  # mangled name -> [(object, kind)]
    readable = {}
    for obj in objects:
        raw = subprocess.run(["nm", "--defined-only", str(obj)], capture_output=True, text=True).stdout
        plain = subprocess.run(["nm", "-C", "--defined-only", str(obj)], capture_output=True, text=True).stdout
        for line, shown in zip(raw.splitlines(), plain.splitlines()):
            parts = line.split(" ", 2)
            if len(parts) == 3 and len(parts[1]) == 1 and parts[1] in "TDBRWVu":
                defined[parts[2]].append((obj.name, parts[1]))
                readable[parts[2]] = shown.split(" ", 2)[2]
    group = target_dir.name[: -len(".dir")]
    problems = []
    for symbol, where in defined.items():
        if len(where) < 2:
            continue
        if any(kind in "TDBR" for _, kind in where):
            problems.append(f"strong symbol defined {len(where)} times: {readable[symbol]}")
            continue
        words = set(re.findall(r"~?\w+", readable[symbol]))
        own = sorted(n for n in words if n in names)
        if own:
            files = sorted(set().union(*(names[n] for n in own)))
            problems.append(f"{readable[symbol]}  (in {', '.join(o for o, _ in where)}; named in {', '.join(files)})")
    print(f"{group}: {len(objects)} objects, {len(sources)} test sources, "
          f"{sum(1 for w in defined.values() if len(w) > 1)} symbols in more than one object, "
          f"{len(problems)} from test sources")
    for p in problems:
        print("   ", p)
    status |= bool(problems)
sys.exit(status)
