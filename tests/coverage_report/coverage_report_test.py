#!/usr/bin/env python3
"""The coverage report on a small guest tree built here with clang's coverage: its line
figures against llvm-cov's own (the lcov export), the routines it counts as entered
(also by a forked child that ends through ExitProcessNow), the grouping of the lines no
test runs, and the choice of units by path.

Usage: coverage_report_test.py SOURCE_ROOT"""
import os
import pathlib
import re
import shutil
import subprocess
import sys
import tempfile
import unittest

ROOT = pathlib.Path(sys.argv.pop(1) if len(sys.argv) > 1 else pathlib.Path(__file__).resolve().parents[2])
REPORT = ROOT / "tools" / "coverage_report.py"
CLANG = "clang++"
PROFDATA = "llvm-profdata-14"
LLVM_COV = "llvm-cov-14"

# What the kit gives a unit besides markers.h, as small as the units below need: the
# funclet markers have the kit's shape (the whole routine lies in the macro).
KIT = r"""#pragma once
#include "runtime/kit/markers.h"
#define GUEST_RETHROW_FUNCLET(address, name, catch_slot, throw_slot, value_reg, address_reg) \
    GUEST_FUNCTION(address, name) { ctx->value_reg = address; }                              \
    static_assert(true)
#define GUEST_UNWIND_FUNCLET(address, name, name_text) \
    GUEST_FUNCTION(address, name) { ctx->eax = name_text; }   \
    static_assert(true)
namespace guest {
inline void RunWithCatchContinuations(GuestContext* ctx, void (*body)(GuestContext*)) { body(ctx); }
inline void FailUntranslatedEntry(GuestContext* ctx, uint32_t address) { ctx->eax = address; }
}  // namespace guest
"""

UNIT = r"""// The unit the report reads.
#include "fixture_kit.h"
#include "guest/demo/shared.h"

namespace guest {
namespace {
uint32_t Halve(uint32_t v) {
    if (v > 100) {
        return v / 2;  // missed:helper
    }                  // missed:helper
    return v;
}
}  // namespace
}  // namespace guest

GUEST_FUNCTION(0x1000, run_partly) {
    ctx->eax = Halve(ctx->ecx) + SharedTwice(ctx->ecx);
    if (ctx->eax == 0xdead) {
        ctx->ebx = 1;  // missed:partly
    }                  // missed:partly
}

GUEST_ENTRY(0x1010, never_entered) {  // missed:never
    auto bump = [&](uint32_t x) {     // missed:never
        return x + 1;                 // missed:never
    };                                // missed:never
    ctx->eax = bump(ctx->eax);        // missed:never
}                                     // missed:never

GUEST_TRY_FUNCTION(0x1020, tried) {
    ctx->eax = 3;
    if (ctx->ecx == 0xbeef) {
        ctx->eax = 4;  // missed:tried
    }                  // missed:tried
}

GUEST_REPLACED(0x1030, replaced_entered) {
    ctx->eax = 4;
}

GUEST_RETHROW_FUNCLET(0x1040, rethrow_entered, -0x18, -0x14, eax, ecx);
GUEST_UNWIND_FUNCLET(0x1050, unwind_never, 0x22ede0);  // missed:funclet
GUEST_UNTRANSLATED_ENTRY(0x1060, not_translated);

GUEST_FUNCTION(0x1070, entered_in_child) {
    ctx->eax = 7;
}
"""

SHARED = """// What the units of the demo folder share.
#pragma once
#include <cstdint>
namespace guest {
inline uint32_t SharedTwice(uint32_t v) {
    return 2 * v;
}
}  // namespace guest
"""

OTHER = """// A unit no test enters.
#include "fixture_kit.h"

GUEST_FUNCTION(0x2000, other_never) {
    ctx->eax = 1;
}
"""

# The "tests": a child that ends through ExitProcessNow, then the parent's calls.
MAIN = """#include <sys/wait.h>
#include <unistd.h>
#include "platform/process.h"
#include "runtime/kit/markers.h"
GUEST_EXTERN(0x1000, run_partly);
GUEST_EXTERN(0x1020, tried);
GUEST_EXTERN(0x1040, rethrow_entered);
GUEST_EXTERN(0x1070, entered_in_child);
GUEST_REPLACED_EXTERN(0x1030, replaced_entered);
int main() {
    GuestContext ctx{};
    pid_t child = fork();
    if (child == 0) {
        guest::entered_in_child(&ctx);
        ExitProcessNow(0);
    }
    int status = 0;
    waitpid(child, &status, 0);
    ctx.ecx = 5;
    guest::run_partly(&ctx);
    guest::tried(&ctx);
    guest::replaced::replaced_entered(&ctx);
    guest::rethrow_entered(&ctx);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? 0 : 1;
}
"""


def tagged_lines(text, tag):
    return [n for n, line in enumerate(text.splitlines(), 1) if line.rstrip().endswith(f"// missed:{tag}")]


class CoverageReportTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.folder = pathlib.Path(tempfile.mkdtemp(prefix="coverage-report-test-"))
        tree = cls.folder / "tree"
        demo = tree / "guest" / "demo"
        demo.mkdir(parents=True)
        (demo / "unit.cpp").write_text(UNIT)
        (demo / "shared.h").write_text(SHARED)
        (demo / "other.cpp").write_text(OTHER)
        (tree / "main.cpp").write_text(MAIN)
        (tree / "fixture_kit.h").write_text(KIT)
        cls.tree = tree
        flags = ["-std=c++20", "-O1", "-fprofile-instr-generate", "-fcoverage-mapping",
                 f"-I{tree}", f"-I{ROOT}"]
        objects = []
        for source in (demo / "unit.cpp", demo / "other.cpp", tree / "main.cpp", ROOT / "platform" / "process.cpp",
                       ROOT / "platform" / "coverage_profile.cpp"):
            obj = cls.folder / (source.stem + ".o")
            subprocess.run([CLANG, *flags, "-c", str(source), "-o", str(obj)], check=True)
            objects.append(str(obj))
        cls.program = cls.folder / "demo"
        subprocess.run([CLANG, "-fprofile-instr-generate", *objects, "-o", str(cls.program)], check=True)
        profiles = cls.folder / "profiles"
        env = dict(os.environ, LLVM_PROFILE_FILE=str(profiles / "%p.profraw"))
        subprocess.run([str(cls.program)], check=True, env=env)
        cls.profile = cls.folder / "merged.profdata"
        subprocess.run([PROFDATA, "merge", "-o", str(cls.profile), *map(str, profiles.iterdir())], check=True)

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.folder, ignore_errors=True)

    def report(self, *paths):
        result = subprocess.run(
            [sys.executable, str(REPORT), "--llvm-cov", LLVM_COV, "--profile", str(self.profile),
             "--object", str(self.program), "--root", str(self.tree), *paths],
            capture_output=True, text=True)
        return result.returncode, result.stdout, result.stderr

    def test_lines_are_counted_as_llvm_cov_counts_them(self):
        lcov = subprocess.run([LLVM_COV, "export", "-format=lcov", f"-instr-profile={self.profile}",
                               str(self.program)], capture_output=True, text=True, check=True).stdout
        reference = {}
        current = None
        for line in lcov.splitlines():
            if line.startswith("SF:"):
                current = pathlib.Path(line[3:]).resolve()
                reference[current] = {}
            elif line.startswith("DA:"):
                number, count = line[3:].split(",")[:2]
                reference[current][int(number)] = int(count)
        sys.path.insert(0, str(REPORT.parent))
        import coverage_report
        export = subprocess.run([LLVM_COV, "export", "-format=text", "-skip-expansions",
                                 f"-instr-profile={self.profile}", str(self.program)],
                                capture_output=True, text=True, check=True).stdout
        import json
        files = json.loads(export)["data"][0]["files"]
        checked = set()
        for record in files:
            path = pathlib.Path(record["filename"]).resolve()
            ours = coverage_report.line_counts(record["segments"])
            self.assertEqual({n: c > 0 for n, c in ours.items()},
                             {n: c > 0 for n, c in reference[path].items()}, path)
            checked.add(path.name)
        self.assertTrue({"unit.cpp", "other.cpp", "shared.h", "main.cpp"} <= checked, checked)

    def test_figures_and_the_lines_no_test_runs(self):
        code, out, err = self.report()
        self.assertEqual(code, 0, err)
        rows = {}
        for line in out.splitlines():
            m = re.match(r"^(\S.*?)\s+(\d+)/(\d+)\s+[\d.]+%\s+(?:(\d+)/(\d+)\s+[\d.]+%|-)$", line)
            if m:
                rows[m.group(1)] = tuple(int(g) if g else None for g in m.groups()[1:])
        run, total, entered, routines = rows["guest/demo/unit.cpp"]
        missed_tagged = sum(len(tagged_lines(UNIT, t)) for t in ("helper", "partly", "never", "tried"))
        self.assertEqual(total - run, missed_tagged)
        # run_partly, tried, replaced_entered, rethrow_entered and entered_in_child
        # (entered only by the child that ended through ExitProcessNow) of seven.
        self.assertEqual((entered, routines), (5, 7))
        self.assertEqual(rows["guest/demo/other.cpp"], (0, 3, 0, 1))
        self.assertEqual(rows["guest/demo/shared.h"], (3, 3, None, None))
        self.assertEqual(rows["all 3 units"], (run + 3, total + 6, 5, 8))

        def lines(tag):
            numbers = tagged_lines(UNIT, tag)
            return f"lines {numbers[0]}-{numbers[-1]}"

        funclet = tagged_lines(UNIT, "funclet")[0]
        block = out.split("guest/demo/unit.cpp\n")[-1].split("\n\n")[0].splitlines()
        self.assertEqual(block, [
            f"  helper Halve(unsigned int): {lines('helper')}",
            f"  run_partly (0x1000): {lines('partly')}",
            f"  never_entered (0x1010): not entered, {lines('never')}",
            f"  tried (0x1020): {lines('tried')}",
            f"  unwind_never (0x1050): not entered (marker at line {funclet})",
        ])
        other = out.split("guest/demo/other.cpp\n")[-1].split("\n\n")[0].splitlines()
        self.assertEqual(other, ["  other_never (0x2000): not entered, lines 4-6"])
        self.assertNotIn("shared.h\n  ", out)

    def test_paths_choose_the_units(self):
        code, out, err = self.report("guest/demo/other.cpp")
        self.assertEqual(code, 0, err)
        self.assertIn("all 1 units", out)
        self.assertNotIn("unit.cpp", out)
        code, out, err = self.report(str(self.tree / "guest" / "demo"))
        self.assertEqual(code, 0, err)
        self.assertIn("all 3 units", out)
        for path, message in (("main.cpp", "not under guest/"), ("guest/nothing", "no such unit or folder")):
            code, out, err = self.report(path)
            self.assertNotEqual(code, 0)
            self.assertIn(message, err)


if __name__ == "__main__":
    unittest.main()
