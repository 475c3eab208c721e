#!/usr/bin/env python3
"""The layer check on small trees: what it lets through and what it refuses."""
import pathlib
import subprocess
import sys
import tempfile
import unittest

CHECK = sys.argv.pop(1) if len(sys.argv) > 1 else str(
    pathlib.Path(__file__).resolve().parents[2] / "tools" / "check_layers.py")

LAYERS = """# Layers

Text before the list names `high/` and is no layer.

1. `low/`: the bottom, which may name `high/` in its description.
2. `mid_a/`, `mid_b/`: one layer of two folders.
3. `top/`: the composition root.
"""


def run_check(files, layers=LAYERS):
    with tempfile.TemporaryDirectory() as root:
        base = pathlib.Path(root)
        (base / "docs").mkdir()
        (base / "docs" / "layers.md").write_text(layers)
        for folder in ("low", "mid_a", "mid_b", "top", "guest"):
            (base / folder).mkdir()
        for name, text in files.items():
            path = base / name
            path.parent.mkdir(parents=True, exist_ok=True)
            path.write_text(text)
        result = subprocess.run([sys.executable, CHECK, root], capture_output=True, text=True)
        return result.returncode, result.stdout.splitlines()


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


if __name__ == "__main__":
    unittest.main()
