#!/usr/bin/env python3
"""The tree checks' own tests: small sources with planted faults (cases/).

Each case line that must be reported says so: `// expect: <check>[, <check>...]` at its
end, or `// expect-next: ...` on the line before it. Every other line must pass. The
guest cases are read as units of guest/, the *_test.cpp cases as test sources, all in one
run, so that the test cases' fakes meet the routines of the guest cases.
"""
import os
import re
import subprocess
import sys
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE = os.path.dirname(os.path.dirname(HERE))
TOOL = sys.argv[1] if len(sys.argv) > 1 and sys.argv[1].endswith('.py') else \
    os.path.join(SOURCE, 'tools', 'check_tree', 'check_tree.py')
CASES = os.path.join(HERE, 'cases')
FINDING = re.compile(r'^(?P<file>[^:\s]+):(?P<line>\d+): (?P<check>[a-z0-9-]+): (?P<what>.*)$')


def expectations(path):
    out = set()
    with open(path, encoding='utf-8') as f:
        lines = f.read().split('\n')
    for i, text in enumerate(lines):
        m = re.search(r'//\s*expect(-next)?:\s*([a-z0-9, -]+)$', text)
        if not m:
            continue
        line = i + 2 if m.group(1) else i + 1
        for check in m.group(2).split(','):
            out.add((line, check.strip()))
    return out


class Run:
    output = None

    @classmethod
    def get(cls):
        if cls.output is None:
            guest = sorted(os.path.join(CASES, f) for f in os.listdir(CASES) if not f.endswith('_test.cpp'))
            tests = sorted(os.path.join(CASES, f) for f in os.listdir(CASES) if f.endswith('_test.cpp'))
            flags = '-std=c++20 -I%s -I%s' % (SOURCE, os.path.join(SOURCE, 'tests'))
            p = subprocess.run([sys.executable, TOOL, '--source-dir', SOURCE, '--sources'] + guest +
                               ['--test-sources'] + tests + ['--flags', flags, '-j', '2'] +
                               ['--program', 'fake_shadowed_cases=' + ','.join(
                                   os.path.join(CASES, f) for f in ('fake_shadowed.cpp', 'fake_shadowed_test.cpp'))],
                               capture_output=True, text=True)
            cls.output = p.stdout + p.stderr
            cls.code = p.returncode
        return cls.output

    @classmethod
    def findings(cls, name):
        rel = os.path.relpath(os.path.join(CASES, name), SOURCE)
        out = {}
        for line in cls.get().split('\n'):
            m = FINDING.match(line)
            if m and m.group('file') == rel:
                out.setdefault((int(m.group('line')), m.group('check')), []).append(m.group('what'))
        return out


class PlantedFaults(unittest.TestCase):
    def check_case(self, name):
        want = expectations(os.path.join(CASES, name))
        got = Run.findings(name)
        missing = sorted(want - set(got))
        extra = sorted((k, got[k]) for k in set(got) - want)
        self.assertFalse(missing or extra, '%s:\n  not reported: %s\n  reported unexpectedly: %s\n%s' % (
            name, missing, extra, Run.get()))

    def test_registers_after_call(self):
        self.check_case('registers_after_call.cpp')

    def test_registers_the_callee_reads_at_its_entry(self):
        self.check_case('callee_register_inputs.cpp')
        out = Run.get()
        with open(os.path.join(CASES, 'callee_register_inputs.cpp'), encoding='utf-8') as f:
            lines = f.read().split('\n')
        at = next(i + 1 for i, text in enumerate(lines) if '0x1297' in text)
        # both registers of the form, each named with the call that left it
        for reg in ('ecx', 'edx'):
            self.assertIn('callee_register_inputs.cpp:%d: registers-after-call: %s read by rin_fill_ecx_edx at its '
                          'entry after the call of rin_leaf (call at line %d)' % (at, reg, at - 2), out)
        self.assertIn('ecx read by rin_hands_on (which hands it to rin_fill_ecx_edx) at its entry after the call of '
                      'rin_leaf', out)
        self.assertNotIn('edx read by rin_hands_on', out)

    def test_evaluation_order_in_units(self):
        self.check_case('evaluation_order.cpp')

    def test_evaluation_order_in_tests(self):
        self.check_case('evaluation_order_test.cpp')

    def test_calling_conventions(self):
        self.check_case('calling_convention.cpp')

    def test_plain_calls_of_routines_that_pop(self):
        self.check_case('calling_convention_pops.cpp')

    def test_indirect_calls_follow_their_slot_facts(self):
        self.check_case('calling_convention_slots.cpp')

    def test_fakes_follow_the_real_routine(self):
        self.check_case('calling_convention_test.cpp')

    def test_return_addresses(self):
        self.check_case('return_addresses.cpp')

    def test_funclet_returns(self):
        self.check_case('funclet_returns.cpp')

    def test_frame_handlers(self):
        self.check_case('frame_handlers.cpp')

    def test_null_after_assert(self):
        self.check_case('null_after_assert.cpp')

    def test_allocation_unchecked(self):
        self.check_case('allocation_unchecked.cpp')

    def test_counted_loop_wraps(self):
        self.check_case('counted_loop_wrap.cpp')

    def test_float_arithmetic_widened(self):
        self.check_case('float_arithmetic_widened.cpp')
        self.assertIn('tests/check_tree/cases/float_arithmetic_widened.cpp:21: float-arithmetic-widened: ReadF32(a) - '
                      'ReadF32(b) is computed in f32 and then used as a double [in widened_faults]', Run.get())

    def test_f32_rounding_unstored(self):
        self.check_case('f32_rounding_unstored.cpp')

    def test_f32_rounding_followed_through_host_objects(self):
        self.check_case('f32_rounding_host_objects.cpp')

    def test_f32_rounding_of_float_arithmetic(self):
        self.check_case('f32_rounding_float_arithmetic.cpp')

    def test_f32_store_reloaded(self):
        self.check_case('f32_store_reloaded.cpp')
        self.check_case('f32_store_reloaded_frame.cpp')
        out = Run.get()
        lines = {}
        for name in ('f32_store_reloaded.cpp', 'f32_store_reloaded_frame.cpp'):
            with open(os.path.join(CASES, name), encoding='utf-8') as f:
                lines[name] = f.read().split('\n')
        store = next(i + 1 for i, t in enumerate(lines['f32_store_reloaded.cpp'])
                     if 'WriteF32(a + 8, static_cast<float>(x));' in t)
        slot = next(i + 1 for i, t in enumerate(lines['f32_store_reloaded_frame.cpp']) if 'WriteF32(ctx->ebp - 12' in t)
        # each form in its own words, with the store it reads back
        self.assertIn('f32_store_reloaded.cpp:%d: f32-store-reloaded: ReadF32(a + 8) reads back an f32 word that the '
                      'routine stored with no guest call between, and is compared (ReadF32(a + 8) > sum) (stored as '
                      'f32 at line %d: esi + 0x8) [in reloaded_words]' % (store + 2, store), out)
        self.assertIn('f32_store_reloaded_frame.cpp:%d: f32-store-reloaded: WriteF32(ctx->ebp - 12, static_cast<float>'
                      '(x)) keeps a slot of the frame as an f32 local, and the routine reads it back: F(ctx->ebp - 12) '
                      'is used in arithmetic (F(ctx->ebp - 12) * x) (ebp - 0xc; read back at line %d) [in '
                      'frame_slots]' % (slot, slot + 2), out)
        # what the walk cannot place ends what it knows there, and is counted
        for kind in ('a write through an address computed from the same base', 'a word after a call of a helper of '
                     'another unit', 'a frame slot after a guest call given an address in the frame',
                     "a word stored at an index (a loop's) and read at another"):
            self.assertIn('f32-store-reloaded: not checked (the walk does not follow it): %s (1 places' % kind, out,
                          kind)

    def test_signed_arithmetic_overflow(self):
        self.check_case('signed_arithmetic_overflow.cpp')

    def test_class_reference_package(self):
        self.check_case('class_reference_package.cpp')

    def test_assert_then_stop(self):
        self.check_case('assert_then_stop.cpp')

    def test_shift_count(self):
        self.check_case('shift_count.cpp')

    def test_store_at_low_address(self):
        self.check_case('store_at_low_address.cpp')

    def test_guard_name_differs(self):
        self.check_case('guard_name_differs.cpp')

    def test_funclet_without_guard(self):
        self.check_case('funclet_without_guard.cpp')
        self.check_case('funclet_without_guard_helpers.cpp')

    def test_fakes_shadowed_by_a_translation(self):
        self.check_case('fake_shadowed_test.cpp')
        self.check_case('fake_shadowed.cpp')
        with open(os.path.join(CASES, 'fake_shadowed_test.cpp'), encoding='utf-8') as f:
            line = next(i + 1 for i, text in enumerate(f) if 'Fake(kShadowedByName' in text)
        self.assertIn('tests/check_tree/cases/fake_shadowed_test.cpp:%d: fake-shadowed: 0x9a000 shadowed_by_name '
                      'is translated in fake_shadowed_cases and called by name [in ShadowTest_Fakes_Test::TestBody]'
                      % line, Run.get())

    def test_a_finding_fails_the_run(self):
        Run.get()
        self.assertEqual(Run.code, 1, Run.get())

    def test_what_is_not_checked_is_said_once_per_kind(self):
        lines = [x for x in Run.get().split('\n') if 'not checked' in x]
        self.assertEqual(len(lines), len(set(lines)))
        self.assertTrue(any('indirect' in x for x in lines), Run.get())


NOT_READ = re.compile(r'^check_tree: (?P<check>[a-z-]+): not checked \(this run did not read it\)')


def partial_findings(output, rel):
    out = {}
    for line in output.split('\n'):
        m = FINDING.match(line)
        if m and m.group('file') == rel:
            out.setdefault((int(m.group('line')), m.group('check')), []).append(m.group('what'))
    return out


class PartialRuns(unittest.TestCase):
    """A run over one unit or test source (`--only`) gives the findings the run over all of
    them gives there: it reads the units that hold its callees, its handlers and the routines
    its fakes stand for, and names as not checked what it still cannot see."""

    def test_a_partial_run_over_each_case_agrees_with_the_run_over_all(self):
        import concurrent.futures
        guest = sorted(os.path.join(CASES, f) for f in os.listdir(CASES) if not f.endswith('_test.cpp'))
        tests = sorted(os.path.join(CASES, f) for f in os.listdir(CASES) if f.endswith('_test.cpp'))
        flags = '-std=c++20 -I%s -I%s' % (SOURCE, os.path.join(SOURCE, 'tests'))

        def partial(path):
            p = subprocess.run([sys.executable, TOOL, '--source-dir', SOURCE, '--sources'] + guest +
                               ['--test-sources'] + tests + ['--flags', flags, '-j', '1', '--only', path] +
                               ['--program', 'fake_shadowed_cases=' + ','.join(
                                   os.path.join(CASES, f) for f in ('fake_shadowed.cpp', 'fake_shadowed_test.cpp'))],
                               capture_output=True, text=True)
            return path, p.stdout + p.stderr

        with concurrent.futures.ThreadPoolExecutor(2) as pool:
            runs = list(pool.map(partial, guest + tests))
        for path, output in runs:
            name = os.path.basename(path)
            rel = os.path.relpath(path, SOURCE)
            whole = Run.findings(name)
            got = partial_findings(output, rel)
            unread = set(m.group('check') for m in map(NOT_READ.match, output.split('\n')) if m)
            extra = sorted((k, got[k]) for k in got if sorted(got[k]) != sorted(whole.get(k, [])) and
                           k[1] not in unread)
            missing = sorted((k, whole[k]) for k in whole if k not in got and k[1] not in unread)
            self.assertFalse(extra or missing, '%s:\n  only in the partial run: %s\n  only in the whole run: %s\n%s'
                             % (name, extra, missing, output))

    def test_a_partial_run_judges_only_the_listed_findings_of_what_it_was_asked_for(self):
        # A listed finding that is no longer found is stale only where the run reported:
        # a partial run does not call another file's listed lines stale.
        import tempfile
        case = os.path.join(CASES, 'shift_count.cpp')
        other = os.path.relpath(os.path.join(CASES, 'store_at_low_address.cpp'), SOURCE)
        mine = os.path.relpath(case, SOURCE)
        with tempfile.NamedTemporaryFile('w', suffix='.txt', delete=False) as f:
            f.write('%s | gone_routine | shift-count | a finding of the asked-for file\n' % mine)
            f.write('%s | other_routine | store-at-low-address | a finding of another file\n' % other)
            known = f.name
        try:
            flags = '-std=c++20 -I%s -I%s' % (SOURCE, os.path.join(SOURCE, 'tests'))
            p = subprocess.run([sys.executable, TOOL, '--source-dir', SOURCE, '--sources', case,
                                os.path.join(SOURCE, other), '--flags', flags, '-j', '1', '--only', case,
                                '--known', known], capture_output=True, text=True)
        finally:
            os.unlink(known)
        out = p.stdout + p.stderr
        self.assertIn('no longer found (remove it from known_findings.txt): %s | gone_routine' % mine, out)
        self.assertNotIn('other_routine', out)

    def test_a_partial_run_over_units_of_the_tree_finds_what_the_whole_run_finds(self):
        # The whole run passes on the tree (the check_tree test), so a partial run over an
        # unchanged unit has nothing new to report either. Run where a build folder is
        # given (TW_CHECK_TREE_BUILD_DIR): each partial run prepares the kit's precompiled
        # header and reads a unit's callees, some seconds each, which CI's whole run covers.
        build = os.environ.get('TW_CHECK_TREE_BUILD_DIR')
        if not build:
            self.skipTest('TW_CHECK_TREE_BUILD_DIR names no build folder')
        units = ['guest/engine/level/level_lookups.cpp', 'guest/game/view_rendering/tile_at_point.cpp',
                 'guest/engine/actor_movement/step_up_and_mode4.cpp',
                 'guest/engine/object_system/object_properties.cpp',
                 'guest/engine/actor_classes/actor1172_b.cpp', 'guest/engine/package_linker/object_record_linker.cpp',
                 'guest/engine/meshes/object52_members.cpp', 'guest/engine/containers/wide_strings.cpp',
                 'guest/engine/memory/memory_cache_lifecycle.cpp', 'guest/game/lighting/surface_light_maps.cpp',
                 'guest/engine/text/platform_texts.cpp', 'guest/engine/collision/actor_collision.cpp',
                 'guest/engine/sound/lipsync_keys.cpp', 'guest/engine/actor_movement/floor_movement.cpp',
                 'tests/engine/level/lifetime_entries_test.cpp']
        for unit in units:
            p = subprocess.run([sys.executable, TOOL, '--build-dir', build, '--source-dir', SOURCE, '--quiet-known',
                                '-j', os.environ.get('TW_TEST_JOBS', '2'), '--only', unit],
                               capture_output=True, text=True)
            out = p.stdout + p.stderr
            self.assertEqual(p.returncode, 0, '%s:\n%s' % (unit, out))
            self.assertIn('asked for', out, unit)  # the partial run read the unit it was asked for
            self.assertNotRegex(out, r'partial run: 0 units', unit)


class BuildFolders(unittest.TestCase):
    """The checks read a build's compile_commands.json, whichever compiler made it."""

    def test_a_gcc_precompiled_header_beside_the_header_list_is_not_read(self):
        # CMake's header list of a test program, and beside it g++'s precompiled form of it,
        # which clang cannot read. A source that needs the list is read with it as text.
        import json
        import tempfile
        with tempfile.TemporaryDirectory() as top:
            source, build = os.path.join(top, 'src'), os.path.join(top, 'build')
            os.makedirs(os.path.join(source, 'tests'))
            os.makedirs(build)
            header = os.path.join(build, 'cmake_pch.hxx')
            with open(header, 'w') as f:
                f.write('int planted_declaration();\n')
            with open(header + '.gch', 'wb') as f:
                f.write(b'gpch.014' + bytes(256))
            test = os.path.join(source, 'tests', 'a_test.cpp')
            with open(test, 'w') as f:
                f.write('int uses_it() { return planted_declaration(); }\n')
            with open(os.path.join(build, 'compile_commands.json'), 'w') as f:
                json.dump([{'directory': build, 'file': test,
                            'command': 'g++ -std=c++20 -include %s -o a.o -c %s' % (header, test)}], f)
            known = os.path.join(top, 'known.txt')
            open(known, 'w').close()
            p = subprocess.run([sys.executable, TOOL, '--build-dir', build, '--source-dir', source,
                                '--known', known, '-j', '1'], capture_output=True, text=True)
            self.assertEqual(p.returncode, 0, p.stdout + p.stderr)
            self.assertNotIn('error', p.stdout + p.stderr)


    def test_gcc_only_options_are_not_handed_to_libclang(self):
        # libclang refuses an option it does not know, and a unit read with one falls back
        # to slow parses of its parts.
        import importlib.util
        spec = importlib.util.spec_from_file_location('check_tree_module', TOOL)
        module = importlib.util.module_from_spec(spec)
        spec.loader.exec_module(module)
        args, _ = module.compile_args({'command': 'g++ -std=c++20 -Ia -fno-checking --param=ggc-min-expand=100 '
                                                  '-fno-tree-slp-vectorize -o x.o -c x.cpp'})
        self.assertEqual(args, ['-std=c++20', '-Ia', '-fno-tree-slp-vectorize'])


class NullAfterAssertCounts(unittest.TestCase):
    """What the null-after-assert check does not read is counted by place, not by how often
    the walk of a loop comes by it (here twice: the second assertion changes what the loop's
    head knows)."""

    def test_an_unread_assertion_in_a_loop_is_one_place(self):
        import tempfile
        source = (
            '#include "runtime/kit/kit.h"\n'
            'GUEST_FUNCTION(0xa000, guest_assert_fail) { return Ret(ctx); }\n'
            'GUEST_FUNCTION(0xa100, unread_in_loop) {\n'
            '    for (uint32_t i = 0; i < Read32(ctx->esi); ++i) {\n'
            '        ctx->edi = Read32(ctx->edi + 4);\n'
            '        if (!(Read32(ctx->edi) & 4)) CallCdecl(ctx, 0xa105, guest_assert_fail, 0xa810u, 0xa800u, 10u);\n'
            '        if (ctx->ebx == 0) CallCdecl(ctx, 0xa106, guest_assert_fail, 0xa814u, 0xa800u, 11u);\n'
            '    }\n'
            '    return Ret(ctx);\n'
            '}\n')
        with tempfile.NamedTemporaryFile('w', dir=HERE, suffix='.cpp') as f:
            f.write(source)
            f.flush()
            p = subprocess.run([sys.executable, TOOL, '--source-dir', SOURCE, '--sources', f.name, '--flags',
                                '-std=c++20 -I%s' % SOURCE, '-j', '1'], capture_output=True, text=True)
        out = p.stdout + p.stderr
        self.assertIn('null-after-assert: not checked (the walk does not follow it): an assertion whose test against 0 '
                      'the check does not read (a computed or compound condition) (1 places', out)


class KnownFindings(unittest.TestCase):
    """The list of known findings matches by file, routine, check and what was seen."""

    def test_a_listed_finding_passes_wherever_its_line_moved(self):
        sys.path.insert(0, os.path.dirname(TOOL))
        import check_tree
        f = check_tree.Finding('guest/a.cpp', 10, 'return-address', 'r', 'return address 0x10 lies in x')
        moved = check_tree.Finding('guest/a.cpp', 12, 'return-address', 'r', 'return address 0x10 lies in x')
        self.assertEqual(f.key(), moved.key())
        other = check_tree.Finding('guest/a.cpp', 10, 'return-address', 's', 'return address 0x10 lies in x')
        self.assertNotEqual(f.key(), other.key())


if __name__ == '__main__':
    unittest.main(argv=[sys.argv[0]] + [a for a in sys.argv[1:] if not a.endswith('.py')])
