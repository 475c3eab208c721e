#!/usr/bin/env python3
"""Checks that no file of the host program includes a header of a higher layer.

The layers are the numbered list of docs/layers.md, low to high; each line names one
layer's folders in backticks. A file may include headers of its own layer and of lower
ones. An include of a project folder that is in no layer fails too, so that a new
folder is placed in the list before it is used.

Usage: check_layers.py [source root] [--layers FILE]
(root: default the folder above this script; layers: default <root>/docs/layers.md).
Prints each include that reaches up and exits 1 if there is any.
"""
import argparse
import pathlib
import re
import sys

LAYER_LINE = re.compile(r"^\d+\.\s")
FOLDER = re.compile(r"`([A-Za-z0-9_]+)/`")
INCLUDE = re.compile(r'^\s*#\s*include\s*"([^"]+)"')
SOURCE_SUFFIXES = {".h", ".hpp", ".c", ".cc", ".cpp", ".inc"}


def read_layers(path):
    """Folder name -> rank, from the numbered lines of the layers page."""
    ranks = {}
    rank = 0
    for line in path.read_text(encoding="utf-8").splitlines():
        if not LAYER_LINE.match(line):
            continue
        # Only the folders named before the line's description belong to the layer.
        head = line.split(":", 1)[0]
        folders = FOLDER.findall(head)
        if not folders:
            continue
        for folder in folders:
            if folder in ranks:
                raise SystemExit(f"{path}: {folder}/ is named in two layers")
            ranks[folder] = rank
        rank += 1
    if not ranks:
        raise SystemExit(f"{path}: no numbered list of layers")
    return ranks


def project_folders(root):
    return {p.name for p in root.iterdir() if p.is_dir() and not p.name.startswith(".")}


def violations(root, ranks):
    known = project_folders(root)
    found = []
    for folder, rank in sorted(ranks.items(), key=lambda item: (item[1], item[0])):
        base = root / folder
        if not base.is_dir():
            found.append(f"{folder}/: named in the layers but not in the tree")
            continue
        for path in sorted(base.rglob("*")):
            if path.suffix not in SOURCE_SUFFIXES or not path.is_file():
                continue
            text = path.read_text(encoding="utf-8", errors="replace")
            for number, line in enumerate(text.splitlines(), 1):
                m = INCLUDE.match(line)
                if not m or "/" not in m.group(1):
                    continue  # a header beside the file
                target = m.group(1).split("/", 1)[0]
                where = f"{path.relative_to(root)}:{number}"
                if target in ranks:
                    if ranks[target] > rank:
                        found.append(f"{where}: {folder}/ includes {m.group(1)}, a higher layer")
                elif target in known:
                    found.append(f"{where}: {folder}/ includes {m.group(1)}, whose folder is in no layer")
    return found


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("root", nargs="?", default=pathlib.Path(__file__).resolve().parent.parent)
    parser.add_argument("--layers")
    args = parser.parse_args()
    root = pathlib.Path(args.root)
    layers = pathlib.Path(args.layers) if args.layers else root / "docs" / "layers.md"
    ranks = read_layers(layers)
    found = violations(root, ranks)
    for line in found:
        print(line)
    if found:
        print(f"{len(found)} break(s) of the layer order in {layers}")
        return 1
    print(f"no include reaches a higher layer ({len(ranks)} folders)")
    return 0


if __name__ == "__main__":
    sys.exit(main())
