#!/usr/bin/env python3
"""The suite's runner (tools/run_test_program.py) on a small program whose cases fail as asked
(runner_fixture.cpp): what it calls a fault, an order dependence and a flaky case, what fails
the program, and the data folder of its own that each case gets.

Usage: run_test_program_test.py <tools/run_test_program.py> <run_test_program_fixture>
"""
import os
import re
import subprocess
import sys
import tempfile
import unittest

RUNNER, FIXTURE = sys.argv.pop(1), sys.argv.pop(1)


class RunnerTest(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory(prefix='tw-runner-test-')
        self.results = os.path.join(self.tmp.name, 'results')
        self.outer = os.path.join(self.tmp.name, 'outer-data-home')
        os.makedirs(self.outer)

    def tearDown(self):
        self.tmp.cleanup()

    def env(self, mode, **extra):
        env = dict(os.environ, TW_FIXTURE_MODE=mode, TW_TEST_RESULTS=self.results, XDG_DATA_HOME=self.outer,
                   TW_FIXTURE_OUTER=self.outer, TW_FIXTURE_COUNT=os.path.join(self.tmp.name, 'count'))
        env.pop('GTEST_FILTER', None)
        env.pop('TW_TEST_SEED', None)
        env.update(extra)
        return env

    def runner(self, mode, *command, **extra):
        argv = list(command) if command else ['fixture', FIXTURE]
        p = subprocess.run([sys.executable, RUNNER] + argv, env=self.env(mode, **extra), stdout=subprocess.PIPE,
                           stderr=subprocess.STDOUT, timeout=300)
        name = argv[1] if argv[0] == '--command' else argv[0]
        with open(os.path.join(self.results, name + '.txt'), encoding='utf-8') as f:
            verdicts = f.read().splitlines()
        return p.returncode, verdicts, p.stdout.decode()

    def seed_where(self, reads_fails):
        """A seed whose order puts Order.Leaves before Order.Reads (or after it)."""
        for seed in range(1, 200):
            p = subprocess.run([FIXTURE, '--gtest_shuffle', '--gtest_random_seed=%d' % seed], env=self.env('order'),
                               stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            if (p.returncode != 0) == reads_fails:
                return seed
        self.fail('no seed found')

    def test_verdicts(self):
        order_seed = self.seed_where(True)
        cases = [
            # mode, extra environment, exit status, verdicts
            ('none', {}, 0, []),
            ('fault', {}, 1, ['failed: Fault.Fails']),
            ('order', {'TW_TEST_SEED': str(order_seed)}, 1,
             ['order-dependent: Order.Reads (fails after the cases before it with seed %d, passes alone)' % order_seed]),
            ('order', {'TW_TEST_SEED': str(self.seed_where(False))}, 0, []),
            # fails run whole, passes alone and after the same order again
            ('flaky', {'TW_FIXTURE_FAILS': '1'}, 0, ['flaky: Flaky.Fails']),
            # fails run whole and alone, passes alone once more
            ('flaky', {'TW_FIXTURE_FAILS': '2'}, 0, ['flaky: Flaky.Fails']),
            ('flaky', {'TW_FIXTURE_FAILS': '3'}, 1, ['failed: Flaky.Fails']),
            # the cases after it in the order never ran whole; alone each but it passes
            ('crash', {}, 1, ['failed: Crash.Aborts']),
        ]
        for mode, extra, status, verdicts in cases:
            with self.subTest(mode=mode, extra=extra):
                count = os.path.join(self.tmp.name, 'count')
                if os.path.exists(count):
                    os.remove(count)
                got_status, got, out = self.runner(mode, **extra)
                self.assertEqual((got_status, got), (status, verdicts), out)

    def test_the_seed_is_printed_and_repeats_the_order(self):
        _, _, out = self.runner('none', TW_TEST_SEED='4242')
        self.assertIn('seed 4242', out)
        with open(os.path.join(self.results, 'fixture.log'), encoding='utf-8') as f:
            first = [x for x in f.read().splitlines() if x.startswith('[ RUN')]
        self.runner('none', TW_TEST_SEED='4242')
        with open(os.path.join(self.results, 'fixture.log'), encoding='utf-8') as f:
            self.assertEqual([x for x in f.read().splitlines() if x.startswith('[ RUN')], first)
        self.assertEqual(len(first), 7)

    def test_each_case_has_a_data_folder_of_its_own_removed_when_it_ends(self):
        status, verdicts, out = self.runner('none')
        self.assertEqual((status, verdicts), (0, []), out)
        with open(os.path.join(self.results, 'fixture.log'), encoding='utf-8') as f:
            folders = re.findall(r'^data folder: (\S+)$', f.read(), re.M)
        self.assertEqual(len(set(folders)), 2)
        for folder in folders:
            self.assertFalse(os.path.exists(folder), folder)
        self.assertEqual(os.listdir(self.outer), [])

    def test_a_command_runs_once_more_when_it_fails(self):
        count = os.path.join(self.tmp.name, 'tries')
        # fails while the file holds fewer than N lines
        script = 'echo x >> %s; [ "$(wc -l < %s)" -gt "$0" ]' % (count, count)
        for fails, status, verdicts in ((0, 0, []), (1, 0, ['flaky: check']), (2, 1, ['failed: check'])):
            with self.subTest(fails=fails):
                if os.path.exists(count):
                    os.remove(count)
                got_status, got, out = self.runner('none', '--command', 'check', 'sh', '-c', script, str(fails))
                self.assertEqual((got_status, got), (status, verdicts), out)


if __name__ == '__main__':
    unittest.main()
