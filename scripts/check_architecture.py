#!/usr/bin/env python3
"""Checks that ARCHITECTURE.md still describes the tree: every path its tree names exists, every
source its library table names exists, and every library of the table is defined by the CMake
files.  Usage: check_architecture.py [ROOT]  (default: the folder above this script's).
Prints one line per stale entry and exits 1 when there is any."""

import glob
import os
import re
import sys

# Tree lines put their path at the left and their description from this column on; a line
# whose first character lies at or beyond it continues the description above.
DESCRIPTION_COLUMN = 24


def section(text, title):
    """The body of the '## title' section, up to the next heading of that level."""
    match = re.search(r"^## %s\n(.*?)(?=^## |\Z)" % re.escape(title), text, re.M | re.S)
    return match.group(1) if match else ""


def expand_braces(word):
    """'RtpQueue.{h,cpp}' -> ['RtpQueue.h', 'RtpQueue.cpp']."""
    match = re.match(r"(.*)\{([^}]*)\}(.*)", word)
    if not match:
        return [word]
    return [w for alt in match.group(2).split(",")
            for w in expand_braces(match.group(1) + alt + match.group(3))]


def tree_paths(tree):
    """(line number, path) for each path the tree block names, joined to its folders."""
    block = re.search(r"```\n(.*?)```", tree, re.S)
    if not block:
        return []
    folders = []  # (indent, folder path) of the enclosing folders
    paths = []
    for number, line in enumerate(block.group(1).splitlines(), 1):
        indent = len(line) - len(line.lstrip(" "))
        if not line.strip() or indent >= DESCRIPTION_COLUMN:
            continue
        # The names: the first word, and the next one for as long as a word ends in a comma.
        words = []
        for word in line.split():
            words.append(word.rstrip(","))
            if not word.endswith(","):
                break
        while folders and folders[-1][0] >= indent:
            folders.pop()
        parent = folders[-1][1] if folders else ""
        for word in words:
            for name in expand_braces(word):
                paths.append((number, parent + name))
        if len(words) == 1 and words[0].endswith("/"):
            folders.append((indent, parent + words[0]))
    return paths


def library_rows(table):
    """(library, [source words]) for each row of the library table."""
    rows = []
    for line in table.splitlines():
        cells = [c.strip() for c in line.strip().strip("|").split("|")]
        if len(cells) < 3 or not cells[0].startswith("`"):
            continue
        library = cells[0].strip("`")
        rows.append((library, re.findall(r"`([^`]+)`", cells[1])))
    return rows


def cmake_libraries(root):
    names = set()
    for pattern in ("**/CMakeLists.txt", "**/*.cmake"):
        for path in glob.glob(os.path.join(root, pattern), recursive=True):
            if os.path.relpath(path, root).startswith("build"):
                continue
            with open(path, encoding="utf-8") as f:
                names.update(re.findall(r"add_library\(\s*([A-Za-z0-9_]+)", f.read()))
    return names


def exists(root, path):
    return bool(glob.glob(os.path.join(root, path)))


def problems(root):
    with open(os.path.join(root, "ARCHITECTURE.md"), encoding="utf-8") as f:
        text = f.read()
    found = []
    tree = tree_paths(section(text, "Tree"))
    if not tree:
        found.append("ARCHITECTURE.md: no tree found under '## Tree'")
    for number, path in tree:
        if not exists(root, path):
            found.append("tree, line %d of the block: %s does not exist" % (number, path))
    rows = library_rows(section(text, "Libraries"))
    if not rows:
        found.append("ARCHITECTURE.md: no library table found under '## Libraries'")
    defined = cmake_libraries(root)
    for library, sources in rows:
        if library not in defined:
            found.append("library table: %s is not an add_library() of any CMake file" % library)
        for source in sources:
            # Sources are named from the top of the tree or, for the system's own, from src/.
            if not exists(root, source) and not exists(root, os.path.join("src", source)):
                found.append("library table: %s names %s, which does not exist" % (library, source))
    return found


def main():
    root = sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), "..")
    found = problems(os.path.abspath(root))
    for line in found:
        print("ARCHITECTURE.md is stale: " + line)
    return 1 if found else 0


if __name__ == "__main__":
    sys.exit(main())
