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


def write(path, text):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, 'w', encoding='utf-8') as f:
        f.write(text)


def lay_tree(root, files, sources, override):
    """Writes the files (path under root -> text), the README and the host override; the path
    of the build's list of the sources (paths under root)."""
    os.makedirs(os.path.join(root, 'docs'))
    for path, text in files.items():
        write(os.path.join(root, path), text)
    write(os.path.join(root, 'README.md'), README)
    host = os.path.join(root, 'host.cpp')
    write(host, override)
    listed = os.path.join(root, 'sources.txt')
    write(listed, '[sources]\n' + ''.join(os.path.join(root, p) + '\n' for p in sources) + f'[overrides]\n{host}\n')
    return listed


class ReportTest(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.TemporaryDirectory()
        self.root = self.dir.name
        unit = 'guest/engine/things/things.cpp'
        self.unit = os.path.join(self.root, unit)
        self.list = lay_tree(self.root, {unit: UNIT, 'guest/engine/things/helpers.h': HEADER}, [unit], OVERRIDE)

    def tearDown(self):
        self.dir.cleanup()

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
        write(self.unit, UNIT + 'GUEST_UNTRANSLATED_ENTRY(0x20370, thing_more_20370);\n')
        stale = self.run_script('--check', page)
        self.assertEqual(stale.returncode, 1)
        self.assertIn('untranslated-entries.md is not current', stale.stderr)
        self.assertIn('README.md is not current', stale.stderr)


# Name funclets under every kind of guard the report tells apart. The helper that opens a
# host guard through another unit is declared in the header and defined in GUARDS_SHARED.
GUARDS = '''#include "guest/engine/guards/guards.h"
namespace guest {
namespace {
constexpr uint32_t kFrameHandler = 0x199a40;  // a handler stub of the image
struct Shape { uint32_t name_text, frame_handler; };
constexpr Shape kFramedShape{0x24000, 0x199b00};
constexpr Shape kHostShape{0x24010, 0};
// A shared body whose row decides its guard: a guard frame with the row's handler, else a host guard.
void ShapeBody(GuestContext* ctx, const Shape& row) {
    if (row.frame_handler != 0) GuardFrameEnter(ctx, row.frame_handler, 16);
    else HostGuardEnter(ctx, row.name_text);
}
void OpensHostGuard(GuestContext* ctx) { HostGuardLineEnter(ctx, 0x24020, 0x24024, {kLineWordAt, ctx->esp}); }
}  // namespace
}  // namespace guest
GUEST_FUNCTION(0x30000, host_direct) { HostGuardEnter(ctx, 0x24030); HostGuardLeave(ctx); return Ret(ctx); }
GUEST_UNTRANSLATED_ENTRY(0x30040, host_direct_unwind_funclet);
GUEST_UNTRANSLATED_ENTRY(0x30050, host_direct_rethrow_funclet);
GUEST_FUNCTION(0x30100, host_through_helper) { OpensHostGuard(ctx); return Ret(ctx); }
GUEST_UNTRANSLATED_ENTRY(0x30140, host_through_helper_unwind_funclet);
GUEST_FUNCTION(0x30200, host_through_other_unit) { guest::SharedGuarded(ctx); return Ret(ctx); }
GUEST_UNTRANSLATED_ENTRY(0x30240, host_through_other_unit_unwind_funclet);
GUEST_FUNCTION(0x30300, guest_frame) { GuardFrameEnter(ctx, kFrameHandler, 8); GuardFrameLeave(ctx); return Ret(ctx); }
GUEST_UNWIND_FUNCLET(0x30340, guest_frame_unwind_funclet, 0x24040);
// Inside the name funclet's push of its name: no more than its place is given.
GUEST_UNTRANSLATED_ENTRY(0x30346, guest_frame_unwind_funclet_30346);
GUEST_UNTRANSLATED_ENTRY(0x30348, guest_frame_unwind_funclet_30348);
GUEST_FUNCTION(0x30400, host_frame_handler) { GuardFrameEnter(ctx, kHostFrameHandler, 8); HostGuardEnter(ctx, 0x24050); }
GUEST_UNTRANSLATED_ENTRY(0x30440, host_frame_handler_unwind_funclet);
GUEST_FUNCTION(0x30500, framed_shape) { ShapeBody(ctx, kFramedShape); }
GUEST_UNTRANSLATED_ENTRY(0x30540, framed_shape_unwind_funclet);
GUEST_FUNCTION(0x30600, host_shape) { ShapeBody(ctx, kHostShape); }
GUEST_UNTRANSLATED_ENTRY(0x30640, host_shape_unwind_funclet);
GUEST_FUNCTION(0x30700, written_out) {
    Push(ctx, 0x199c00u);
    Push(ctx, Read32(Fs(ctx, 0)));
    Write32(Fs(ctx, 0), ctx->esp);
}
GUEST_UNTRANSLATED_ENTRY(0x30740, written_out_unwind_funclet);
GUEST_FUNCTION(0x30800, host_frame_alone) { GuardFrameEnter(ctx, kHostFrameHandler, 8); }
GUEST_UNTRANSLATED_ENTRY(0x30840, host_frame_alone_unwind_funclet);
// A call of a guarded routine: its guard is that routine's own.
GUEST_FUNCTION(0x30900, calls_guarded) { Call(ctx, 0x30905, host_direct); return Ret(ctx); }
GUEST_UNTRANSLATED_ENTRY(0x30940, calls_guarded_unwind_funclet);
GUEST_UNTRANSLATED_ENTRY(0x30a40, missing_routine_unwind_funclet);
// The guard of a part of a routine, named after the part.
GUEST_FUNCTION(0x30b00, parted) { HostGuardEnter(ctx, 0x24060); HostGuardLeave(ctx); return Ret(ctx); }
GUEST_UNTRANSLATED_ENTRY(0x30b40, parted_inner_unwind_funclet);
// A kit helper that registers the frame itself, through another kit helper.
GUEST_FUNCTION(0x30d00, kit_registered) { KitRegisteredFrame(ctx, 0x199d00u); return Ret(ctx); }
GUEST_UNTRANSLATED_ENTRY(0x30d40, kit_registered_unwind_funclet);
GUEST_REPLACED(0x30c00, replaced_guarded) { HostGuardEnter(ctx, 0x24070); HostGuardLeave(ctx); return Ret(ctx); }
GUEST_UNTRANSLATED_ENTRY(0x30c40, replaced_guarded_unwind_funclet);
'''
GUARDS_HEADER = '''#pragma once
namespace guest {
// Defined in guards_shared.cpp.
void SharedGuarded(GuestContext* ctx);
}  // namespace guest
'''
KIT = '''#pragma once
namespace guest {
inline void KitLink(GuestContext* ctx) { Push(ctx, Read32(Fs(ctx, 0))); Write32(Fs(ctx, 0), ctx->esp); }
inline void KitRegisteredFrame(GuestContext* ctx, uint32_t handler) { Push(ctx, handler); KitLink(ctx); }
}  // namespace guest
'''
GUARDS_SHARED = '''#include "guest/engine/guards/guards.h"
namespace guest {
void SharedGuarded(GuestContext* ctx) { PropertyGuarded(ctx, 0x24080, 4, [&] { Write32(ctx->ecx, 0); }); }
}  // namespace guest
'''


class GuardKindsTest(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.TemporaryDirectory()
        self.root = self.dir.name
        units = ['guest/engine/guards/guards.cpp', 'guest/engine/guards/guards_shared.cpp']
        self.list = lay_tree(self.root, {units[0]: GUARDS, units[1]: GUARDS_SHARED,
                                         'guest/engine/guards/guards.h': GUARDS_HEADER, 'runtime/kit/kit.h': KIT},
                             units, 'GUEST_OVERRIDE(0x30c00, HostReplacedGuarded) {}\n')

    def tearDown(self):
        self.dir.cleanup()

    def test_each_name_funclet_by_its_routines_guard(self):
        tree = untranslated_report.Tree(self.root, self.list)
        got = {g[2]: (g[3], g[4], g[5]) for g in untranslated_report.name_funclet_guards(tree)}
        self.assertEqual(got, {
            'host_direct_unwind_funclet': ('host', 'host_direct', None),
            'host_through_helper_unwind_funclet': ('host', 'host_through_helper', None),
            'host_through_other_unit_unwind_funclet': ('host', 'host_through_other_unit', None),
            'guest_frame_unwind_funclet_30346': ('guest', 'guest_frame', 'guest_frame_unwind_funclet'),
            'guest_frame_unwind_funclet_30348': ('guest', 'guest_frame', 'guest_frame_unwind_funclet'),
            # a frame of the host's handler passes everything on: its host guard names the routine
            'host_frame_handler_unwind_funclet': ('host', 'host_frame_handler', None),
            'framed_shape_unwind_funclet': ('guest', 'framed_shape', None),
            'host_shape_unwind_funclet': ('host', 'host_shape', None),
            'written_out_unwind_funclet': ('guest', 'written_out', None),
            'host_frame_alone_unwind_funclet': ('none', 'host_frame_alone', None),
            'calls_guarded_unwind_funclet': ('none', 'calls_guarded', None),
            'missing_routine_unwind_funclet': ('no routine', None, None),
            'parted_inner_unwind_funclet': ('host', 'parted', None),
            'replaced_guarded_unwind_funclet': ('host', 'replaced_guarded', None),
            'kit_registered_unwind_funclet': ('guest', 'kit_registered', None),
        })

    def test_page_and_readme_give_the_guards(self):
        page = os.path.join(self.root, 'docs', 'untranslated-entries.md')
        run = subprocess.run([sys.executable, SCRIPT, '--source-dir', self.root, '--list', self.list,
                              '--entry', '0x30000', '--write', page], capture_output=True, text=True)
        self.assertEqual(run.returncode, 0, run.stderr)
        with open(os.path.join(self.root, 'README.md'), encoding='utf-8') as f:
            readme = ' '.join(f.read().split())
        self.assertIn('7 of the name funclets belong to routines whose translation opens a host guard', readme)
        self.assertIn('5 lie under guest guard frames (2 of them entries inside name funclets that are built)',
                      readme)
        self.assertIn('3 belong to routines whose guard the report cannot tell', readme)
        self.assertNotIn('still to be built', readme)
        with open(page, encoding='utf-8') as f:
            text = f.read()
        self.assertIn('| 0x30346 | `guest_frame_unwind_funclet_30346` | guest guard frame | `guest_frame` | '
                      '`guest_frame_unwind_funclet`, which is built | Inside the name funclet\'s push of its name: '
                      'no more than its place is given. |', text)
        self.assertIn('| 0x30a40 | `missing_routine_unwind_funclet` | no routine of its name | (none) |', text)
        self.assertIn('| 0x30040 | `host_direct_unwind_funclet` | guard funclet, host guard | `guards.cpp` |', text)
        self.assertNotIn('`host_direct_unwind_funclet` | host guard', text)  # host-guarded ones are not listed


if __name__ == '__main__':
    unittest.main()
