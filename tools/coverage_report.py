#!/usr/bin/env python3
"""Prints which lines and guest routines of the translated units the tests run.

Reads the coverage of a build with clang's source-based coverage (scripts/coverage
makes one and merges the profiles of every test process into one), through
`llvm-cov export`, and prints for each unit under the paths named (default: guest/):

  - the share of its lines that some test runs, as llvm-cov counts lines;
  - the share of its guest routines that some test enters: every GUEST_FUNCTION,
    GUEST_ENTRY, GUEST_TRY_FUNCTION and GUEST_REPLACED marker and every one-line
    funclet marker of the unit (not GUEST_UNTRANSLATED_ENTRY: there is nothing to run);
  - then the lines no test runs, grouped by the routine that holds them (a helper of
    the unit is named as such), a routine that no test enters as one line.

Usage: coverage_report.py --profile MERGED.profdata --object BINARY [--object ...]
                          [--llvm-cov PROGRAM] [--root SOURCE_ROOT] [--top N] [path ...]
A path is a unit or a folder, relative to the source root or absolute. It is a report
for people: the exit code is 0 whatever the figures are.
"""
import argparse
import json
import pathlib
import re
import subprocess
import sys

MARKER = re.compile(
    r"^\s*(GUEST_FUNCTION|GUEST_ENTRY|GUEST_TRY_FUNCTION|GUEST_REPLACED|GUEST_RETHROW_FUNCLET|GUEST_UNWIND_FUNCLET)"
    r"\(\s*(0x[0-9A-Fa-f]+)\s*,\s*([A-Za-z_][A-Za-z0-9_]*)")
UNIT_SUFFIXES = (".cpp", ".h")


def mangled_name(kind, name):
    """The symbol of a marker's host function: guest::name(GuestContext*), or
    guest::replaced::name(GuestContext*) behind a host override."""
    if kind == "GUEST_REPLACED":
        return f"_ZN5guest8replaced{len(name)}{name}EP12GuestContext"
    return f"_ZN5guest{len(name)}{name}EP12GuestContext"


def read_markers(path):
    """[(line, kind, address, name)] of the routine markers in a source file."""
    markers = []
    for number, text in enumerate(path.read_text(encoding="utf-8", errors="replace").splitlines(), 1):
        m = MARKER.match(text)
        if m:
            markers.append((number, m.group(1), m.group(2).lower(), m.group(3)))
    return markers


def line_counts(segments):
    """{line: execution count} of every line llvm-cov counts, from a file's segments
    [line, column, count, has count, region entry, gap region], as llvm-cov's line
    statistics take them: a line counts when a region with a count starts on it or one
    carries over into it, and no skipped region starts it; its count is the largest of
    the regions starting on it and the one carried over."""
    counts = {}
    if not segments:
        return counts
    wrapped = None
    index = 0
    line = segments[0][0]
    while index < len(segments):
        on_line = []
        while index < len(segments) and segments[index][0] == line:
            on_line.append(segments[index])
            index += 1
        starts = [s for s in on_line if s[3] and s[4] and not s[5]]
        skipped_start = bool(on_line) and not on_line[0][3] and on_line[0][4]
        mapped = not skipped_start and ((wrapped is not None and wrapped[3]) or bool(starts))
        if mapped:
            count = wrapped[2] if wrapped is not None else 0
            if starts:
                count = max([count] + [s[2] for s in starts])
            counts[line] = count
        if on_line:
            wrapped = on_line[-1]
        line += 1
    return counts


def ranges(lines):
    """'lines 3-5, 9' for [3, 4, 5, 9], 'line 3' for [3]."""
    parts = []
    lines = sorted(lines)
    start = prev = None
    for n in lines:
        if start is None:
            start = prev = n
        elif n == prev + 1:
            prev = n
        else:
            parts.append(f"{start}-{prev}" if prev != start else f"{start}")
            start = prev = n
    if start is not None:
        parts.append(f"{start}-{prev}" if prev != start else f"{start}")
    return ("line " if len(lines) == 1 else "lines ") + ", ".join(parts)


def demangle(names):
    """Mangled name -> readable name (c++filt), the guest namespaces left out."""
    names = list(names)
    if not names:
        return {}
    try:
        out = subprocess.run(["c++filt"], input="\n".join(names), capture_output=True, text=True,
                             check=True).stdout.splitlines()
    except (OSError, subprocess.CalledProcessError):
        out = names
    if len(out) != len(names):
        out = names
    readable = {}
    for name, text in zip(names, out):
        for prefix in ("guest::(anonymous namespace)::", "(anonymous namespace)::", "guest::"):
            text = text.replace(prefix, "")
        readable[name] = text
    return readable


def symbol_of(function_name):
    """A function record's name without the 'file.cpp:' that local symbols carry."""
    return function_name.rsplit(":", 1)[-1] if ".cpp:" in function_name or ".h:" in function_name else function_name


def is_lambda(readable):
    return "lambda" in readable or "$_" in readable or "::operator()" in readable


class Unit:
    def __init__(self, path, rel):
        self.path = path
        self.rel = rel
        self.lines = {}          # line -> count
        self.routines = []       # (line, kind, address, name, entered)
        self.extents = []        # (first line, last line, symbol) of functions with code here


def load_export(args):
    command = [args.llvm_cov, "export", "-format=text", "-skip-expansions", f"-instr-profile={args.profile}",
               args.objects[0]]
    for extra in args.objects[1:]:
        command += ["-object", extra]
    result = subprocess.run(command, capture_output=True, text=True)
    if result.returncode != 0:
        sys.stderr.write(result.stderr)
        sys.exit(f"coverage_report: {args.llvm_cov} export failed")
    for warning in result.stderr.splitlines():
        if warning.strip():
            print(f"llvm-cov: {warning}", file=sys.stderr)
    return json.loads(result.stdout)["data"][0]


def selected(path, wanted):
    return any(path == w or w in path.parents for w in wanted)


def build_units(export, root, wanted):
    guest_root = root / "guest"
    units = {}
    for record in export["files"]:
        path = pathlib.Path(record["filename"]).resolve()
        if path.suffix not in UNIT_SUFFIXES or guest_root not in path.parents or not selected(path, wanted):
            continue
        unit = Unit(path, path.relative_to(root).as_posix())
        unit.lines = line_counts(record["segments"])
        units[path] = unit
    # Units that no test binary carries at all still count, with nothing run.
    for w in wanted:
        candidates = [w] if w.is_file() else sorted(w.rglob("*"))
        for path in candidates:
            if path.suffix == ".cpp" and guest_root in path.parents and path not in units:
                units[path] = Unit(path, path.relative_to(root).as_posix())

    entered = {}
    for function in export["functions"]:
        symbol = symbol_of(function["name"])
        entered[symbol] = entered.get(symbol, 0) + function["count"]
        files = [pathlib.Path(f).resolve() for f in function["filenames"]]
        spans = {}
        for region in function["regions"]:
            start, _, end, _, _, file_id, _, kind = region
            if kind != 0:
                continue
            path = files[file_id]
            if path in units:
                low, high = spans.get(path, (start, end))
                spans[path] = (min(low, start), max(high, end))
        for path, (low, high) in spans.items():
            units[path].extents.append((low, high, symbol))

    for unit in units.values():
        if unit.path.suffix != ".cpp":
            continue
        for line, kind, address, name in read_markers(unit.path):
            count = entered.get(mangled_name(kind, name), 0)
            unit.routines.append((line, kind, address, name, count > 0))
    return units


def share(done, total):
    """'  123/456    27.0%' (19 characters), or '-' when there is nothing to count."""
    if total == 0:
        return f"{'-':>19}"
    return f"{done:>6}/{total:<6}{100.0 * done / total:6.1f}%"


def report(units, top, out):
    readable = demangle({symbol for unit in units.values() for _, _, symbol in unit.extents})
    ordered = sorted(units.values(), key=lambda u: u.rel)
    width = max([len(u.rel) for u in ordered] + [20])
    out.write("Share of each translated unit that some test runs: its lines, and its guest routines\n"
              "(a routine counts as run when some test enters it).\n\n")
    out.write(f"{'unit':<{width}}  {'lines run':>19}  {'routines entered':>19}\n")
    total_lines = total_run = total_routines = total_entered = 0
    for unit in ordered:
        run = sum(1 for c in unit.lines.values() if c > 0)
        entered = sum(1 for r in unit.routines if r[4])
        total_lines += len(unit.lines)
        total_run += run
        total_routines += len(unit.routines)
        total_entered += entered
        out.write(f"{unit.rel:<{width}}  {share(run, len(unit.lines))}  {share(entered, len(unit.routines))}\n")
    out.write(f"{'all ' + str(len(ordered)) + ' units':<{width}}  {share(total_run, total_lines)}  "
              f"{share(total_entered, total_routines)}\n")

    out.write("\nLines no test runs, by routine (a line number range; 'not entered': no test enters "
              "the routine):\n")
    for unit in ordered:
        missed = sorted(n for n, c in unit.lines.items() if c == 0)
        not_entered = [r for r in unit.routines if not r[4]]
        if not missed and not not_entered:
            continue
        out.write(f"\n{unit.rel}\n")
        marker_of = {}
        for line, kind, address, name, _ in unit.routines:
            marker_of[mangled_name(kind, name)] = (line, address, name)
            if kind == "GUEST_TRY_FUNCTION":  # the body the entry runs under its catch continuations
                marker_of[mangled_name(kind, name + "_body")] = (line, address, name)
        groups = {}
        for n in missed:
            holders = [e for e in unit.extents if e[0] <= n <= e[1]]
            plain = [e for e in holders if not is_lambda(readable.get(e[2], e[2]))]
            holders = plain or holders
            symbol = min(holders, key=lambda e: e[1] - e[0])[2] if holders else None
            groups.setdefault(symbol, []).append(n)
        rows = []
        shown = set()
        for symbol, lines in groups.items():
            if symbol in marker_of:
                line, address, name = marker_of[symbol]
                shown.add(name)
                entered_here = any(r[3] == name and r[4] for r in unit.routines)
                what = ranges(lines) if entered_here else f"not entered, {ranges(lines)}"
                rows.append((lines[0], f"{name} ({address}): {what}"))
            elif symbol is None:
                rows.append((lines[0], f"outside any routine: {ranges(lines)}"))
            else:
                rows.append((lines[0], f"helper {readable.get(symbol, symbol)}: {ranges(lines)}"))
        for line, kind, address, name, _ in not_entered:
            if name not in shown:
                rows.append((line, f"{name} ({address}): not entered (marker at line {line})"))
        for _, text in sorted(rows):
            out.write(f"  {text}\n")

    if top and len(ordered) > top:
        out.write(f"\nThe {top} units with the most lines no test runs:\n")
        missed_of = {unit.rel: sum(1 for c in unit.lines.values() if c == 0) for unit in ordered}
        most = sorted((u for u in ordered if missed_of[u.rel]), key=lambda u: (-missed_of[u.rel], u.rel))[:top]
        for unit in most:
            missed = missed_of[unit.rel]
            out.write(f"  {missed:>6}  {unit.rel} ({len(unit.lines)} lines)\n")


def main(argv=None):
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--profile", required=True, help="merged profile (llvm-profdata merge)")
    parser.add_argument("--object", dest="objects", action="append", required=True,
                        help="a binary built with coverage (repeatable)")
    parser.add_argument("--llvm-cov", default="llvm-cov-14")
    parser.add_argument("--root", default=str(pathlib.Path(__file__).resolve().parent.parent))
    parser.add_argument("--top", type=int, default=10, help="list the N units with the most lines no test runs")
    parser.add_argument("paths", nargs="*")
    args = parser.parse_args(argv)

    root = pathlib.Path(args.root).resolve()
    wanted = []
    for p in args.paths or ["guest"]:
        path = pathlib.Path(p)
        path = (path if path.is_absolute() else root / path).resolve()
        if not path.exists():
            sys.exit(f"coverage_report: no such unit or folder: {p}")
        if path != root / "guest" and (root / "guest") not in path.parents:
            sys.exit(f"coverage_report: not under guest/: {p}")
        wanted.append(path)

    units = build_units(load_export(args), root, wanted)
    report(units, args.top, sys.stdout)
    return 0


if __name__ == "__main__":
    sys.exit(main())
