#!/usr/bin/env python3
"""The layer check on small trees: what it lets through and what it refuses."""
import importlib.util
import pathlib
import shutil
import subprocess
import sys
import tempfile
import unittest

CHECK = sys.argv.pop(1) if len(sys.argv) > 1 else str(
    pathlib.Path(__file__).resolve().parents[2] / "tools" / "check_layers.py")
SOURCE_ROOT = pathlib.Path(CHECK).resolve().parents[1]

_spec = importlib.util.spec_from_file_location("check_layers", CHECK)
check_layers = importlib.util.module_from_spec(_spec)
_spec.loader.exec_module(check_layers)

LAYERS = """# Layers

Text before the list names `high/` and is no layer.

1. `low/`: the bottom, which may name `high/` in its description.
2. `mid_a/`, `mid_b/`: one layer of two folders.
3. `top/`: the composition root.
"""


def write_tree(base, files):
    for name, text in files.items():
        path = base / name
        path.parent.mkdir(parents=True, exist_ok=True)
        path.write_text(text)


def run_check(files, layers=LAYERS):
    with tempfile.TemporaryDirectory() as root:
        base = pathlib.Path(root)
        (base / "docs").mkdir()
        (base / "docs" / "layers.md").write_text(layers)
        for folder in ("low", "mid_a", "mid_b", "top", "guest"):
            (base / folder).mkdir()
        write_tree(base, files)
        result = subprocess.run([sys.executable, CHECK, root], capture_output=True, text=True)
        return result.returncode, result.stdout.splitlines()


def strata_found(files, allowed=()):
    with tempfile.TemporaryDirectory() as root:
        write_tree(pathlib.Path(root), files)
        return check_layers.stratum_violations(pathlib.Path(root), allowed)


# A small translated game: a console routine, an engine one over it, a game one over both.
GUEST = {
    "guest/console/lib/heap.h": '#include "runtime/kit/kit.h"\nGUEST_EXTERN(0x1000, heap_alloc);\n',
    "guest/console/lib/heap.cpp": '#include "guest/console/lib/heap.h"\n'
                                  'GUEST_FUNCTION(0x1000, heap_alloc) { return Ret(ctx, 4); }\n',
    "guest/engine/core/array.cpp": '#include "guest/console/lib/heap.h"\n'
                                   'GUEST_FUNCTION(0x2000, array_grow) {\n'
                                   '    Call(ctx, 0x2005, heap_alloc);\n    return Ret(ctx, 0);\n}\n',
    "guest/game/start/main.cpp": 'GUEST_EXTERN(0x2000, array_grow);\nGUEST_EXTERN(0x1000, heap_alloc);\n'
                                 'GUEST_FUNCTION(0x3000, game_main) {\n'
                                 '    CallCdecl(ctx, 0x3005, array_grow);\n    return Ret(ctx, 0);\n}\n',
}


class LayerCheckTest(unittest.TestCase):
    def test_includes_of_the_own_layer_and_below_pass(self):
        code, out = run_check({
            "low/a.h": '#include <vector>\n#include "low/b.h"\n#include "beside.h"\n',
            "mid_a/m.cpp": '#include "mid_b/n.h"\n#include "low/a.h"\n',
            "mid_b/deep/n.h": '#include "mid_a/m.h"\n',
            "top/main.cpp": '#include "mid_a/m.h"\n#include "low/a.h"\n#include "top/x.h"\n',
        })
        self.assertEqual(code, 0, out)

    def test_each_include_that_reaches_up_is_named(self):
        code, out = run_check({
            "low/a.h": '#include "low/b.h"\n  #  include "mid_b/n.h"\n',
            "low/sub/c.cpp": '\n#include "top/startup.h"\n',
            "mid_a/m.c": '#include "top/startup.h"\n',
            "mid_b/n.inc": '#include "guest/unit.h"\n',
        })
        self.assertEqual(code, 1)
        self.assertEqual(out[:-1], [
            "low/a.h:2: low/ includes mid_b/n.h, a higher layer",
            "low/sub/c.cpp:2: low/ includes top/startup.h, a higher layer",
            "mid_a/m.c:1: mid_a/ includes top/startup.h, a higher layer",
            "mid_b/n.inc:1: mid_b/ includes guest/unit.h, whose folder is in no layer",
        ])

    def test_a_layer_list_that_cannot_be_read_fails(self):
        for layers in ("# Layers\n\nno list\n", LAYERS + "4. `low/`: again.\n"):
            code, _ = run_check({"low/a.h": ""}, layers)
            self.assertNotEqual(code, 0, layers)


class StrataCheckTest(unittest.TestCase):
    def test_names_and_includes_of_the_own_stratum_and_below_pass(self):
        self.assertEqual(strata_found(GUEST), [])

    def test_each_name_or_include_that_reaches_up_is_named(self):
        cases = [
            # an include of an engine header
            ({"guest/console/lib/list.cpp": '\n#include "guest/engine/core/array.h"\n'},
             "guest/console/lib/list.cpp:2: console/ includes guest/engine/core/array.h, a higher stratum"),
            # an extern of an engine routine, under another name: found by its address
            ({"guest/console/lib/list.cpp": 'GUEST_EXTERN(0x2000, grow_the_array);\n'},
             "guest/console/lib/list.cpp:1: console/ names array_grow, a routine of engine/"),
            # a call of a game routine declared elsewhere
            ({"guest/engine/core/boot.cpp": '// game_main in a comment is no use\n'
                                            'GUEST_FUNCTION(0x2100, boot) { return TailCall(ctx, game_main); }\n'},
             "guest/engine/core/boot.cpp:2: engine/ names game_main, a routine of game/"),
            # a header of the engine that names a game routine
            ({"guest/engine/core/boot.h": 'GUEST_EXTERN(0x3000, game_main);\n'},
             "guest/engine/core/boot.h:1: engine/ names game_main, a routine of game/"),
        ]
        for files, message in cases:
            with self.subTest(message):
                self.assertEqual(strata_found({**GUEST, **files}), [message])

    def test_an_allowed_call_up_passes_and_an_unused_entry_fails(self):
        up = {"guest/console/lib/start.cpp": 'GUEST_EXTERN(0x3000, game_main);\n'}
        self.assertEqual(strata_found({**GUEST, **up}, [("console/lib/start.cpp", "game_main", "start")]), [])
        # allowed for one unit only
        self.assertEqual(
            strata_found({**GUEST, **up, "guest/console/lib/other.cpp": up["guest/console/lib/start.cpp"]},
                         [("console/lib/start.cpp", "game_main", "start")]),
            ["guest/console/lib/other.cpp:1: console/ names game_main, a routine of game/"])
        self.assertEqual(strata_found(GUEST, [("console/lib/start.cpp", "game_main", "start")]), [
            "guest/console/lib/start.cpp: allowed to name game_main, which it no longer names "
            "(remove it from ALLOWED_CALLS_UP)"])

    def test_a_unit_outside_the_strata_fails(self):
        found = strata_found({**GUEST, "guest/tools/x.cpp": "", "guest/loose.h": ""})
        self.assertEqual(found, ["guest/loose.h: in no stratum (console/, engine/, game/)",
                                 "guest/tools/x.cpp: in no stratum (console/, engine/, game/)"])

    def test_the_tree_passes_and_fails_on_a_planted_reach_up(self):
        with tempfile.TemporaryDirectory() as root:
            base = pathlib.Path(root)
            shutil.copytree(SOURCE_ROOT / "guest", base / "guest")
            self.assertEqual(check_layers.stratum_violations(base), [])
            unit = base / "guest/console/c_runtime/format.cpp"
            unit.write_text('#include "guest/engine/containers/dyn_array_destructor.h"\n' + unit.read_text())
            engine = base / "guest/engine/containers/dyn_array.cpp"
            engine.write_text("GUEST_EXTERN(0x178f16, planted_up);\n" + engine.read_text())
            found = check_layers.stratum_violations(base)
        self.assertEqual(len(found), 2, found)
        self.assertTrue(found[0].startswith("guest/console/c_runtime/format.cpp:1: console/ includes"), found)
        self.assertEqual(found[1], "guest/engine/containers/dyn_array.cpp:1: engine/ names "
                                   "guest_main_entry_178f16, a routine of game/")


if __name__ == "__main__":
    unittest.main()
