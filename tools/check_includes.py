#!/usr/bin/env python3
"""The include rules of the source tree.

Each top folder holds a file INCLUDE_RULES that names the folders its sources may include,
one per line ("support/"), and the generated headers they may include by a bare name
("Pontis_h.h"); a line may end in a comment after "#". A subfolder with a file of its own
(engine/contracts/) follows its own rules instead of its parent's. A folder always may
include its own files. Headers of the platform and the
standard library are not checked.

Reads every #include of the C, C++, resource and IDL sources (an include in angle brackets
counts when it names a file of the tree, "<frame/resource.h>"), prints one line for each
that breaks a rule (the file, the line, what it includes and what the folder may include),
and fails when there is one. It also fails on a top folder with sources but no rules, and
when the rules themselves let two folders include each other, directly or around a circle.

    tools/check_includes.py [--root DIR]
"""

import argparse
import os
import re
import sys

RULES_FILE = "INCLUDE_RULES"
SOURCE_ENDINGS = (".c", ".cpp", ".h", ".rc", ".idl")
INCLUDE = re.compile(r'^\s*#\s*include\s*(?:"([^"]+)"|<([^>]+)>)')
SKIPPED = {"build", ".git"}


def read_rules(root):
    """{folder: (allowed folders, allowed bare headers)} for every folder with a rules file."""
    rules = {}
    for folder, dirs, files in os.walk(root):
        dirs[:] = sorted(d for d in dirs if d not in SKIPPED)
        if RULES_FILE not in files:
            continue
        rel = os.path.relpath(folder, root).replace(os.sep, "/") + "/"
        folders, headers = [], []
        with open(os.path.join(folder, RULES_FILE), encoding="utf-8") as f:
            for raw in f:
                entry = raw.split("#", 1)[0].strip()
                if not entry:
                    continue
                (folders if entry.endswith("/") else headers).append(entry)
        rules[rel] = (folders + ([] if rel in folders else [rel]), headers)
    return rules


def governing(rules, path):
    """The most specific folder with rules that holds path, or None."""
    best = None
    for folder in rules:
        if path.startswith(folder) and (best is None or len(folder) > len(best)):
            best = folder
    return best


def allowed(rules, folder, target):
    folders, headers = rules[folder]
    if "/" not in target:
        return target in headers
    return any(target.startswith(f) for f in folders)


def resolve(root, including, name):
    """A bare name that is a file beside the including one stands for that file."""
    if "/" not in name:
        beside = os.path.join(os.path.dirname(including), name)
        if os.path.isfile(os.path.join(root, beside)):
            return beside.replace(os.sep, "/")
    return name


def check_sources(root, rules):
    broken = []
    count = 0
    for folder in sorted(rules):
        for dirpath, dirs, files in os.walk(os.path.join(root, folder)):
            dirs[:] = sorted(d for d in dirs if d not in SKIPPED)
            for name in sorted(files):
                if not name.endswith(SOURCE_ENDINGS):
                    continue
                path = os.path.relpath(os.path.join(dirpath, name), root).replace(os.sep, "/")
                if governing(rules, path) != folder:
                    continue  # a subfolder with rules of its own
                with open(os.path.join(root, path), encoding="utf-8", errors="replace") as f:
                    for number, line in enumerate(f, 1):
                        match = INCLUDE.match(line)
                        if not match:
                            continue
                        written = match.group(1) or match.group(2)
                        if match.group(2) and not os.path.isfile(os.path.join(root, written)):
                            continue  # a header of the platform or the standard library
                        count += 1
                        target = resolve(root, path, written)
                        if not allowed(rules, folder, target):
                            may = ", ".join(rules[folder][0] + rules[folder][1])
                            broken.append(f"{path}:{number}: #include {line.split('include', 1)[1].strip()}: "
                                          f"{folder} may include only {may}")
    return count, broken


def folders_without_rules(root, rules):
    """Top folders that hold sources but no rules of their own."""
    found = []
    for name in sorted(os.listdir(root)):
        if name in SKIPPED or not os.path.isdir(os.path.join(root, name)) or name + "/" in rules:
            continue
        for dirpath, dirs, files in os.walk(os.path.join(root, name)):
            dirs[:] = [d for d in dirs if d not in SKIPPED]
            if any(f.endswith(SOURCE_ENDINGS) for f in files):
                found.append(f"{name}/ holds sources but no {RULES_FILE}")
                break
    return found


def circles(rules):
    """Pairs of folders whose rules let each include the other, directly or through others."""
    edges = {}
    for folder, (folders, _) in rules.items():
        edges[folder] = {governing(rules, f) or f for f in folders if f != folder}
        edges[folder] = {f for f in edges[folder] if f in rules and f != folder}

    def reaches(start, goal):
        seen, stack = set(), [start]
        while stack:
            node = stack.pop()
            if node == goal:
                return True
            if node in seen:
                continue
            seen.add(node)
            stack.extend(edges.get(node, ()))
        return False

    found = set()
    for a in rules:
        for b in edges[a]:
            if reaches(b, a):
                found.add(tuple(sorted((a, b))))
    return [f"{a} and {b} may include each other, directly or around a circle of rules" for a, b in sorted(found)]


def main(argv):
    parser = argparse.ArgumentParser(description="Checks the include rules of the source tree.")
    parser.add_argument("--root", default=os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
    args = parser.parse_args(argv)
    root = os.path.abspath(args.root)
    rules = read_rules(root)
    if not rules:
        print(f"no {RULES_FILE} below {root}")
        return 1
    count, broken = check_sources(root, rules)
    problems = broken + folders_without_rules(root, rules) + circles(rules)
    for line in problems:
        print(line)
    print(f"include rules: {count} includes in {len(rules)} folders, {len(problems)} breaking a rule")
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
