#!/usr/bin/env python3
"""Collects the GUEST_* markers of translated code and writes the dispatch table.

Input: a list file with a [sources] section (translated code) and an [overrides]
section (host code that may hold GUEST_OVERRIDE markers). Output: one C++ file with
  - a forwarder for every guest name whose address a host override took,
  - a stub for every guest name that is called but not translated yet,
  - the table rows sorted by guest address,
  - the expected XBE entry point and SHA-256 digest.
Checks: one address per name, one name per address, no address defined twice.
Writes the output only when it changed, so that an unchanged table is not rebuilt.
"""
import argparse
import hashlib
import os
import re
import sys

# The funclet markers carry further arguments after the name.
MARKER = re.compile(
    r'^\s*GUEST_(FUNCTION|ENTRY|TRY_FUNCTION|REPLACED_EXTERN|REPLACED|UNTRANSLATED_ENTRY|EXTERN|OVERRIDE|'
    r'RETHROW_FUNCLET|UNWIND_FUNCLET)'
    r'\(\s*(0[xX][0-9a-fA-F]+)\s*,\s*([A-Za-z_]\w*)\s*[,)]', re.M)
DEFINING = {'FUNCTION', 'ENTRY', 'TRY_FUNCTION', 'UNTRANSLATED_ENTRY', 'RETHROW_FUNCLET', 'UNWIND_FUNCLET'}


class Failure(Exception):
    pass


def read_list(path):
    sections = {'sources': [], 'overrides': []}
    current = None
    with open(path, encoding='utf-8') as f:
        for line in f:
            line = line.strip()
            if not line:
                continue
            if line.startswith('[') and line.endswith(']'):
                current = line[1:-1]
                continue
            sections[current].append(line)
    return sections


def scan(path, kinds):
    with open(path, encoding='utf-8', errors='replace') as f:
        text = f.read()
    for m in MARKER.finditer(text):
        kind = m.group(1)
        if kind not in kinds:
            continue
        line = text.count('\n', 0, m.start()) + 1
        yield kind, int(m.group(2), 16), m.group(3), f'{path}:{line}'


def collect(sources, overrides):
    names = {}        # guest name -> (address, where)
    by_address = {}   # address -> (guest name, where) for guest names
    defined = {}      # address -> (kind, name, where)
    replaced = {}     # address -> (name, where)
    host = {}         # address -> (host function, where)
    errors = []

    def bind(name, address, where, own_name=False):
        if name in names and names[name][0] != address:
            errors.append(f'{where}: {name} is {address:#x} here but {names[name][0]:#x} at {names[name][1]}')
            return
        if own_name:
            # A translation behind a host override may carry a name of its own beside the
            # entry's: it is reached as guest::replaced::<name>, never through the table.
            names.setdefault(name, (address, where))
            return
        if address in by_address and by_address[address][0] != name:
            errors.append(f'{where}: {address:#x} is named {name} here but {by_address[address][0]} at '
                          f'{by_address[address][1]}')
            return
        names.setdefault(name, (address, where))
        by_address.setdefault(address, (name, where))

    for path in sources:
        for kind, address, name, where in scan(path, DEFINING | {'EXTERN', 'REPLACED'}):
            bind(name, address, where, own_name=kind == 'REPLACED')
            if kind in DEFINING:
                if address in defined:
                    errors.append(f'{where}: duplicate address {address:#x} ({name}); already defined as '
                                  f'{defined[address][1]} at {defined[address][2]}')
                else:
                    defined[address] = (kind, name, where)
            elif kind == 'REPLACED':
                replaced[address] = (name, where)
    replaced_refs = {}  # address -> (name, where): translations that host overrides hand over to
    for path in overrides:
        for kind, address, name, where in scan(path, {'REPLACED_EXTERN'}):
            bind(name, address, where, own_name=True)
            replaced_refs.setdefault(address, (name, where))
    for path in overrides:
        for kind, address, fn, where in scan(path, {'OVERRIDE'}):
            if address in host and host[address][0] != fn:
                errors.append(f'{where}: {address:#x} is overridden by {fn} here and by {host[address][0]} at '
                              f'{host[address][1]}')
            host.setdefault(address, (fn, where))
    for address, (fn, where) in host.items():
        if address in defined:
            errors.append(f'{where}: {address:#x} has a host override, so its translation at {defined[address][2]} '
                          f'must be marked GUEST_REPLACED')
    if errors:
        raise Failure('\n'.join(errors))
    return names, by_address, defined, replaced, host, replaced_refs


def table_rows(names, by_address, defined, replaced, host, replaced_refs):
    """The table's rows (address -> C++ expression of the host function), the forwarders
    (guest name, target), the stubs (guest name, address) of names called but not defined,
    the stubs of translations that host overrides hand over to, and the own names."""
    own_names = set(n for n, _ in replaced.values()) | set(n for n, _ in replaced_refs.values())
    rows = {}          # address -> C++ expression of the host function
    forwarders = []    # (guest name, target expression)
    stubs = []         # (guest name, address)
    for address, (kind, name, _) in defined.items():
        rows[address] = f'guest::{name}'
    for address, (fn, _) in host.items():
        rows[address] = f'::{fn}'
        if address in by_address:
            forwarders.append((by_address[address][0], f'::{fn}'))
    for address, (name, _) in replaced.items():
        if address not in host:
            # No override yet: the translation itself serves the address, and a call by the
            # entry's name reaches it.
            rows[address] = f'guest::replaced::{name}'
            if address in by_address:
                forwarders.append((by_address[address][0], f'guest::replaced::{name}'))
    replaced_stubs = [(name, address) for address, (name, _) in replaced_refs.items() if address not in replaced]
    for name, (address, _) in names.items():
        if address not in rows and name not in own_names:
            stubs.append((name, address))
            rows[address] = f'guest::{name}'
    return rows, forwarders, stubs, replaced_stubs, own_names


def table_counts(defined, replaced, host):
    """The translated rows (a host override's translation counts where no override took its
    address) and the untranslated entries."""
    translated = sum(1 for a in defined if defined[a][0] != 'UNTRANSLATED_ENTRY') + \
        sum(1 for a in replaced if a not in host)
    untranslated = sum(1 for a in defined if defined[a][0] == 'UNTRANSLATED_ENTRY')
    return translated, untranslated


def generate(args, names, by_address, defined, replaced, host, replaced_refs):
    rows, forwarders, stubs, replaced_stubs, own_names = table_rows(names, by_address, defined, replaced, host,
                                                                   replaced_refs)

    out = []
    out.append('// Generated by tools/gen_dispatch.py from the GUEST_* markers. Do not edit.')
    out.append('#include "runtime/dispatch.h"')
    out.append('')
    decl_names = sorted(set(n for n, (a, _) in names.items() if n not in own_names or by_address.get(a, ('',))[0] == n))
    out.append('namespace guest {')
    for n in decl_names:
        out.append(f'void {n}(GuestContext*);')
    out.append('}')
    replaced_names = sorted(set(n for n, _ in replaced.values()) | set(n for n, _ in replaced_refs.values()))
    if replaced_names:
        out.append('namespace guest::replaced {')
        for n in replaced_names:
            out.append(f'void {n}(GuestContext*);')
        out.append('}')
    for address, (fn, _) in sorted(host.items()):
        out.append(f'void {fn}(GuestContext*);')
    out.append('')
    for name, target in sorted(forwarders):
        out.append(f'void guest::{name}(GuestContext* ctx) {{ {target}(ctx); }}')
    for name, address in sorted(stubs, key=lambda s: s[1]):
        out.append(f'void guest::{name}(GuestContext* ctx) {{ CallMissingTranslation(ctx, 0x{address:08X}, "{name}", '
                   f'guest::{name}); }}')
    for name, address in sorted(replaced_stubs, key=lambda s: s[1]):
        out.append(f'void guest::replaced::{name}(GuestContext* ctx) {{ FailMissingTranslation(ctx, 0x{address:08X}, "{name}"); }}')
    out.append('')
    out.append('const DispatchEntry kDispatchTable[] = {')
    for address in sorted(rows):
        out.append(f'    {{0x{address:08X}, {rows[address]}}},')
    if not rows:
        out.append('    {0, nullptr},')
    out.append('};')
    out.append(f'const uint32_t kDispatchTableCount = {len(rows)};')
    out.append(f'const uint32_t kExpectedEntryPoint = 0x{int(args.entry, 16):08X};')
    out.append(f'const char kExpectedXbeSha256[] = "{args.sha256}";')
    out.append('')
    text = '\n'.join(out)
    translated, untranslated = table_counts(defined, replaced, host)
    report = (f'dispatch table of {args.name}: {len(rows)} entries: {translated} translated, '
              f'{len(host)} host overrides, {len(stubs) + len(replaced_stubs)} stubs, '
              f'{untranslated} untranslated entries')
    return text, report


def main():
    p = argparse.ArgumentParser()
    p.add_argument('--list', required=True)
    p.add_argument('--out', required=True)
    p.add_argument('--entry', required=True)
    p.add_argument('--sha256', default='')
    p.add_argument('--sha256-file', default='', help='take the expected digest from this file (test programs)')
    p.add_argument('--name', default='guest program')
    args = p.parse_args()
    if args.sha256_file:
        with open(args.sha256_file, 'rb') as f:
            args.sha256 = hashlib.sha256(f.read()).hexdigest()
    lists = read_list(args.list)
    try:
        collected = collect(lists['sources'], lists['overrides'])
    except Failure as e:
        print(f'gen_dispatch: {e}', file=sys.stderr)
        return 1
    text, report = generate(args, *collected)
    print(report)
    old = None
    if os.path.exists(args.out):
        with open(args.out, encoding='utf-8') as f:
            old = f.read()
    if old != text:
        os.makedirs(os.path.dirname(args.out), exist_ok=True)
        with open(args.out, 'w', encoding='utf-8') as f:
            f.write(text)
    return 0


if __name__ == '__main__':
    sys.exit(main())
