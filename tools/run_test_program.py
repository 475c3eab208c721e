#!/usr/bin/env python3
"""Runs one test program for the suite (ctest runs this for every test program).

    run_test_program.py NAME PROGRAM [ARGUMENTS ...]
    run_test_program.py --command NAME COMMAND [ARGUMENTS ...]

A test program runs once with all its cases in a shuffled order (gtest's --gtest_shuffle),
with a seed printed in the log. When that run fails, every case runs again alone, in a
process of its own:
  - a case that fails alone runs alone once more: failing again it is a fault ("failed"),
    passing it is flaky;
  - a case that passes alone but failed in the shuffled run (or was running when the run
    crashed or timed out) depends on the cases before it: the shuffled run is repeated with
    the same seed, and when the case fails there again it is an order dependence
    ("order-dependent", with the seed: a fault of the tests, and the program fails),
    otherwise it is flaky.
A flaky case does not fail the program; it is named at the end of the suite.

--command runs any other test command (a script's check): a failure runs it once more, and
a command that then passes is flaky.

Environment:
  TW_TEST_SEED     the shuffle's seed (default: a new one for each run)
  TW_TEST_RESULTS  a folder: each program's verdicts go into <folder>/<NAME>.txt, one line
                   each ("failed: CASE", "flaky: CASE", "order-dependent: CASE ..."), and
                   the shuffled run's whole output into <folder>/<NAME>.log (scripts/suite)
  GTEST_FILTER     the cases to run (gtest's own variable), e.g. 'Suite.*:Other.Case'
"""
import json
import os
import random
import re
import signal
import subprocess
import sys
import tempfile

# A shuffled run has all the cases of a program; a case alone has the time a case had when
# each ran in its own process.
PROGRAM_SECONDS = 900
CASE_SECONDS = 300


class Run:
    def __init__(self, code, output, report, timed_out):
        self.code = code              # the exit status (negative: the signal that ended it)
        self.output = output          # standard output and error, as one text
        self.report = report          # gtest's JSON report, or None when it wrote none
        self.timed_out = timed_out

    def failed_cases(self):
        """The cases the report marks failed, and the case a crash or time-out stopped in."""
        out = []
        if self.report is not None:
            for suite in self.report.get('testsuites', []):
                for case in suite.get('testsuite', []):
                    if case.get('failures'):
                        out.append('%s.%s' % (suite['name'], case['name']))
        else:
            running = None
            for line in self.output.splitlines():
                m = re.match(r'\[ RUN      \] (\S+)', line)
                if m:
                    running = m.group(1)
                elif re.match(r'\[ {7}OK \]|\[  FAILED  \]|\[  SKIPPED \]', line):
                    running = None
            if running:
                out.append(running)
        return out

    def passed(self):
        return self.code == 0 and not self.timed_out and not self.failed_cases()


def run(argv, seconds, cwd=None):
    """Runs a command in a session of its own (a time-out ends its children too)."""
    with tempfile.TemporaryDirectory(prefix='tw-run-') as tmp:
        report_path = os.path.join(tmp, 'report.json')
        out_path = os.path.join(tmp, 'output.txt')
        gtest = ['--gtest_output=json:' + report_path] if argv[0] != '--command' else []
        cmd = argv[1:] if argv[0] == '--command' else argv + gtest
        timed_out = False
        with open(out_path, 'wb') as out:
            p = subprocess.Popen(cmd, stdout=out, stderr=subprocess.STDOUT, stdin=subprocess.DEVNULL,
                                 start_new_session=True, cwd=cwd)
            try:
                code = p.wait(timeout=seconds)
            except subprocess.TimeoutExpired:
                timed_out = True
                os.killpg(p.pid, signal.SIGKILL)
                code = p.wait()
        try:
            os.killpg(p.pid, signal.SIGKILL)  # what it left running
        except ProcessLookupError:
            pass
        with open(out_path, 'rb') as f:
            output = f.read().decode('utf-8', 'replace')
        if timed_out:
            output += '\nrun_test_program: stopped after %d s\n' % seconds
        report = None
        if os.path.exists(report_path):
            try:
                with open(report_path, encoding='utf-8') as f:
                    report = json.load(f)
            except ValueError:
                report = None
        return Run(code, output, report, timed_out)


def list_cases(program):
    """The cases gtest would run (GTEST_FILTER applies), in the program's own order."""
    p = subprocess.run([program, '--gtest_list_tests'], stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                       stdin=subprocess.DEVNULL, timeout=120)
    cases, suite = [], None
    for line in p.stdout.decode('utf-8', 'replace').splitlines():
        if not line.strip():
            continue
        if not line.startswith(' '):
            suite = line.split('#')[0].strip()
        elif suite:
            case = suite + line.split('#')[0].strip()
            if 'DISABLED_' not in case:  # gtest runs none of them without being asked
                cases.append(case)
    return cases


def case_blocks(output, cases):
    """The lines a run printed for each of the given cases (from RUN to its result)."""
    want = set(cases)
    out, current = [], None
    for line in output.splitlines():
        m = re.match(r'\[ RUN      \] (\S+)', line)
        if m:
            current = m.group(1) if m.group(1) in want else None
        if current:
            out.append(line)
        if current and re.match(r'\[ {7}OK \]|\[  FAILED  \]|\[  SKIPPED \]', line):
            current = None
    return '\n'.join(out)


def tail(text, lines=80):
    return '\n'.join(text.splitlines()[-lines:])


def write_results(name, verdicts, output):
    folder = os.environ.get('TW_TEST_RESULTS')
    if not folder:
        return
    os.makedirs(folder, exist_ok=True)
    safe = re.sub(r'[^A-Za-z0-9_.-]', '_', name)
    with open(os.path.join(folder, safe + '.txt'), 'w', encoding='utf-8') as f:
        f.writelines(v + '\n' for v in verdicts)
    with open(os.path.join(folder, safe + '.log'), 'w', encoding='utf-8') as f:
        f.write(output)


def run_command(name, argv):
    first = run(['--command'] + argv, PROGRAM_SECONDS)
    sys.stdout.write(first.output)
    if first.code == 0 and not first.timed_out:
        write_results(name, [], first.output)
        return 0
    print('run_test_program: %s failed (status %d); once more' % (name, first.code))
    second = run(['--command'] + argv, PROGRAM_SECONDS)
    sys.stdout.write(second.output)
    verdict = 'flaky: %s' % name if second.code == 0 and not second.timed_out else 'failed: %s' % name
    print(verdict)
    write_results(name, [verdict], first.output)
    return 0 if verdict.startswith('flaky') else 1


def run_program(name, argv):
    program = argv[0]
    seed = int(os.environ.get('TW_TEST_SEED') or random.randint(1, 99999))
    shuffled = argv + ['--gtest_shuffle', '--gtest_random_seed=%d' % seed]
    print('run_test_program: %s, its cases shuffled with seed %d (TW_TEST_SEED=%d repeats the order)'
          % (name, seed, seed))
    first = run(shuffled, PROGRAM_SECONDS)
    if first.passed():
        ran = first.report.get('tests', 0) if first.report else 0
        print('run_test_program: %s: %d cases passed' % (name, ran))
        write_results(name, [], first.output)
        return 0

    stopped = 'timed out' if first.timed_out else 'status %d' % first.code
    failed_first = first.failed_cases()
    print('run_test_program: %s failed run whole (%s, seed %d): %s' % (
        name, stopped, seed, ', '.join(failed_first) or 'no case failed'))
    shown = case_blocks(first.output, failed_first)
    print(shown if shown else tail(first.output))
    print('run_test_program: each case of %s alone' % name)

    verdicts = []
    passed_alone = []
    for case in list_cases(program):
        alone = run(argv + ['--gtest_filter=' + case], CASE_SECONDS)
        if alone.passed():
            passed_alone.append(case)
            continue
        print('---- %s alone (status %d)' % (case, alone.code))
        print(tail(alone.output, 200))
        again = run(argv + ['--gtest_filter=' + case], CASE_SECONDS)
        if again.passed():
            verdicts.append('flaky: %s' % case)
        elif case in failed_first or first.report is None:
            verdicts.append('failed: %s' % case)
        else:  # it needs what a case before it left
            verdicts.append('failed: %s (alone; it passed in the shuffled run with seed %d)' % (case, seed))
    suspects = [c for c in failed_first if c in passed_alone]
    if suspects or (not failed_first and not verdicts):
        # The same order once more: what fails again there depends on the cases before it.
        second = run(shuffled, PROGRAM_SECONDS)
        failed_second = set(second.failed_cases())
        for case in suspects:
            if case in failed_second:
                verdicts.append('order-dependent: %s (fails after the cases before it with seed %d, passes alone)'
                                % (case, seed))
            else:
                verdicts.append('flaky: %s' % case)
        if not failed_first and not verdicts:
            # No case failed, yet the program did: at its end, or outside the cases.
            verdicts.append(('flaky: %s (run whole)' if second.passed() else
                             'failed: %s run whole with seed %d, though each case passes alone') % (name, seed))
    for v in verdicts:
        print(v)
    write_results(name, verdicts, first.output)
    return 1 if any(not v.startswith('flaky') for v in verdicts) else 0


def main(argv):
    if len(argv) >= 3 and argv[0] == '--command':
        return run_command(argv[1], argv[2:])
    if len(argv) < 2 or argv[0].startswith('-'):
        print(__doc__)
        return 2
    return run_program(argv[0], argv[1:])


if __name__ == '__main__':
    sys.exit(main(sys.argv[1:]))
