#!/usr/bin/env python3
"""The report on a small tree: the kinds of the untranslated entries, what it counts as a call
of one (and what not), the skipped routines and stubs, and that --check refuses a page or a
README that the tree no longer matches.

Usage: untranslated_report_test.py <path of tools/untranslated_report.py>
"""
import os
import subprocess
import sys
import tempfile
import unittest

SCRIPT = sys.argv.pop(1) if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), '..', '..', 'tools',
                                                               'untranslated_report.py')
sys.path.insert(0, os.path.dirname(os.path.abspath(SCRIPT)))
import untranslated_report  # noqa: E402

UNIT = '''#include "guest/engine/things/helpers.h"
GUEST_EXTERN(0x20500, thing_missing);
namespace guest {
namespace {
constexpr uint32_t kThreadStart = 0x20100;
void Helper(GuestContext* ctx) { Call(ctx, 0x20040, thing_reached_by_helper_20310); }
}  // namespace
}  // namespace guest
// The entry: hands the thread start on as a value, calls through a helper and a header.
GUEST_FUNCTION(0x20000, thing_entry) {
    Push(ctx, kThreadStart);
    Helper(ctx);
    SharedStep(ctx);
    // A return address that is also an untranslated entry is no call of it.
    Call(ctx, 0x20320, thing_thread_start);
    return Ret(ctx);
}
GUEST_FUNCTION(0x20100, thing_thread_start) { CallCdecl(ctx, 0x20110, 0x20400u, 1u); return Ret(ctx); }
GUEST_FUNCTION(0x20200, thing_unreached) { Call(ctx, 0x20210, thing_missing); return Ret(ctx); }
GUEST_UNTRANSLATED_ENTRY(0x20310, thing_reached_by_helper_20310);
GUEST_UNTRANSLATED_ENTRY(0x20320, thing_entry_20320);
GUEST_UNTRANSLATED_ENTRY(0x20330, thing_entry_rethrow_funclet);
GUEST_UNTRANSLATED_ENTRY(0x20340, thing_entry_unwind_funclet_20340);
GUEST_UNTRANSLATED_ENTRY(0x20350, thing_copy_20351);
GUEST_UNTRANSLATED_ENTRY(0x2035A, thing_upper_2035A);
GUEST_UNTRANSLATED_ENTRY(0x20360, thing_from_header_20360);
GUEST_FUNCTION(0x20400, thing_skipped) { LogSkippedRoutine(0x20400); return Ret(ctx); }
// Taken by host code, which does not hand over: what only it calls does not run.
GUEST_REPLACED(0x20600, thing_replaced) { Call(ctx, 0x20605, thing_behind_host_20610); return Ret(ctx); }
GUEST_UNTRANSLATED_ENTRY(0x20610, thing_behind_host_20610);
'''
OVERRIDE = 'GUEST_OVERRIDE(0x20600, HostThing) {}\n'
HEADER = '''#pragma once
namespace guest {
inline void SharedStep(GuestContext* ctx) { Call(ctx, 0x20050, thing_from_header_20360); }
}
'''
README = '''# A tree

## What it does not do

<!-- These lines are written by tools/untranslated_report.py: do not edit them. -->
<!-- End of the lines written by tools/untranslated_report.py. -->
'''


class ReportTest(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.TemporaryDirectory()
        self.root = self.dir.name
        folder = os.path.join(self.root, 'guest', 'engine', 'things')
        os.makedirs(folder)
        os.makedirs(os.path.join(self.root, 'docs'))
        self.unit = os.path.join(folder, 'things.cpp')
        self.write(self.unit, UNIT)
        self.write(os.path.join(folder, 'helpers.h'), HEADER)
        self.write(os.path.join(self.root, 'README.md'), README)
        self.list = os.path.join(self.root, 'sources.txt')
        host = os.path.join(self.root, 'host.cpp')
        self.write(host, OVERRIDE)
        self.write(self.list, f'[sources]\n{self.unit}\n[overrides]\n{host}\n')

    def tearDown(self):
        self.dir.cleanup()

    @staticmethod
    def write(path, text):
        with open(path, 'w', encoding='utf-8') as f:
            f.write(text)

    def run_script(self, *args):
        return subprocess.run([sys.executable, SCRIPT, '--source-dir', self.root, '--list', self.list,
                               '--entry', '0x20000', *args], capture_output=True, text=True)

    def test_kinds(self):
        tree = untranslated_report.Tree(self.root, self.list)
        kinds = {name: kind for _, _, name, kind in tree.untranslated}
        self.assertEqual(kinds, {
            'thing_reached_by_helper_20310': 'secondary',
            'thing_entry_20320': 'secondary',
            'thing_entry_rethrow_funclet': 'funclet',
            'thing_entry_unwind_funclet_20340': 'funclet',
            'thing_copy_20351': 'routine',          # the suffix is another address
            'thing_upper_2035A': 'secondary',
            'thing_from_header_20360': 'secondary',
            'thing_behind_host_20610': 'secondary',
        })
        self.assertEqual(tree.skipped, [(0x20400, 'thing_skipped', 'engine/things/things.cpp')])
        self.assertEqual(tree.stubs, [(0x20500, 'thing_missing')])

    def test_start_up_path_follows_values_helpers_and_headers_but_not_return_addresses(self):
        tree = untranslated_report.Tree(self.root, self.list)
        (label, _, reached, found), _ = untranslated_report.startup_findings(tree, 0x20000)
        self.assertEqual([(hex(a), what) for a, _, what, _ in found],
                         [('0x20310', 'untranslated secondary entry'), ('0x20360', 'untranslated secondary entry'),
                          ('0x20400', 'skipped routine')])
        self.assertNotIn(0x20500, tree.reach([('row', 0x20000)]))  # only thing_unreached calls it
        self.assertEqual(untranslated_report.ways_in(tree, 0x20610), 'host')
        self.assertEqual(untranslated_report.ways_in(tree, 0x20310), 'data')

    def test_check_refuses_a_stale_page_or_readme(self):
        page = os.path.join(self.root, 'docs', 'untranslated-entries.md')
        self.assertEqual(self.run_script('--write', page).returncode, 0)
        with open(os.path.join(self.root, 'README.md'), encoding='utf-8') as f:
            readme = ' '.join(f.read().split())
        self.assertIn('the tree gives 14 of them: 4 translated, 1 replaced by host code, 1 stubs and 8 untranslated',
                      readme)
        self.assertEqual(self.run_script('--check', page).returncode, 0)
        self.write(self.unit, UNIT + 'GUEST_UNTRANSLATED_ENTRY(0x20370, thing_more_20370);\n')
        stale = self.run_script('--check', page)
        self.assertEqual(stale.returncode, 1)
        self.assertIn('untranslated-entries.md is not current', stale.stderr)
        self.assertIn('README.md is not current', stale.stderr)


if __name__ == '__main__':
    unittest.main()
