#!/usr/bin/env python3
"""scripts/check_layers on small trees: each case writes a docs/layout.md with a
layer list and a few sources, runs the script on them and checks its verdict
and the lines it names."""
import os
import subprocess
import sys
import tempfile
import unittest

SCRIPT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "check_layers")

README = """# A tree

## Layout

| folder | holds |
|---|---|

Layers, lowest first. Words about them.

1. `base/`
2. `low/`, `outside/thin/`
3. `side/`, `other/`
4. `outside/`
5. `top/`

## Next section

6. `not/` is no layer: the list ended at the heading.
"""


def run(files, readme=README):
    with tempfile.TemporaryDirectory() as root:
        if readme is not None:
            os.makedirs(os.path.join(root, "docs"))
            with open(os.path.join(root, "docs", "layout.md"), "w") as f:
                f.write(readme)
        for path, text in files.items():
            os.makedirs(os.path.join(root, os.path.dirname(path)), exist_ok=True)
            with open(os.path.join(root, path), "w") as f:
                f.write(text)
        done = subprocess.run([sys.executable, SCRIPT, root], capture_output=True, text=True, timeout=60)
        return done.returncode, done.stdout


class CheckLayersTest(unittest.TestCase):
    def test_verdicts(self):
        cases = [
            # (what, files, exit code, lines that must be named)
            ("downward includes, own subfolders, system and local headers pass",
             {"top/a.cpp": '#include "low/b.h"\n#include "top/sub/c.h"\n#include <vector>\n#include "near.h"\n',
              "low/b.h": '#  include "base/x.h"\n', "top/sub/c.h": '#include "top/d.h"\n'}, 0, []),
            ("the GUI toolkit's headers stay inside its layer, test code too",
             {"platform/corbel/w.cpp": "#include <QWidget>\n", "top/t.cpp": "#include <QtCore/QString>\n",
              "top/tests/t_test.cpp": "#include <QEvent>\n#include <queue>\n"}, 1,
             ["top/t.cpp:1: #include <QtCore/QString>: the GUI toolkit is included only in platform/corbel/",
              "top/tests/t_test.cpp:1: #include <QEvent>: the GUI toolkit is included only in platform/corbel/"]),
            ("a lower folder that includes a higher one fails, naming file, line and include",
             {"low/b.cpp": '// one\n#include "base/x.h"\n#include "top/t.h"\n'}, 1,
             ['low/b.cpp:3: #include "top/t.h": low/ (layer 2) includes top/ (layer 5), above it']),
            ("two folders of one layer do not include each other",
             {"side/s.cpp": '#include "other/o.h"\n'}, 1,
             ['side/s.cpp:1: #include "other/o.h": side/ (layer 3) includes other/ (layer 3), beside it']),
            ("a subfolder named on its own keeps its own layer, both ways",
             {"outside/thin/t.cpp": '#include "outside/fat/f.h"\n', "outside/fat/f.cpp": '#include "outside/thin/t.h"\n'},
             1, ['outside/thin/t.cpp:1: #include "outside/fat/f.h": outside/thin/ (layer 2) includes outside/ (layer 4)']),
            ("test code and benchmarks may include any folder",
             {"low/tests/t_test.cpp": '#include "top/t.h"\n', "tests/support/s.h": '#include "top/t.h"\n',
              "bench/b.cpp": '#include "top/t.h"\n'}, 0, []),
            ("a source in a folder that the list does not name fails",
             {"newdir/n.cpp": '#include "base/x.h"\n'}, 1, ["newdir/n.cpp: its folder has no place"]),
            ("the list ends at the next heading",
             {"not/n.cpp": ""}, 1, ["not/n.cpp: its folder has no place"]),
            ("build trees are not looked at",
             {"build-test/gen/g.cpp": '#include "top/t.h"\n', "base/x.cpp": ""}, 0, []),
        ]
        for what, files, code, named in cases:
            with self.subTest(what):
                rc, out = run(files)
                self.assertEqual(rc, code, out)
                for line in named:
                    self.assertIn(line, out)
                if code == 0:
                    self.assertEqual(out, "")

    def test_a_folder_orders_its_own_subfolders(self):
        sub_readme = "# The top\n\nLayers, lowest first.\n\n1. `top/base/`\n2. `top/win1/`, `top/win2/`\n3. `top/prog/`\n"
        cases = [
            # (what, files, exit code, lines that must be named)
            ("a sublayer includes lower sublayers and the parent's lower layers",
             {"top/prog/p.cpp": '#include "top/win1/w.h"\n#include "top/base/b.h"\n#include "low/l.h"\n',
              "top/win1/w.cpp": '#include "top/base/b.h"\n', "top/base/b.cpp": '#include "base/x.h"\n'}, 0, []),
            ("a lower sublayer that includes a higher one fails",
             {"top/base/b.cpp": '#include "top/prog/p.h"\n'}, 1,
             ['top/base/b.cpp:1: #include "top/prog/p.h": top/base/ (layer 5.1 of top/) includes '
              'top/prog/ (layer 5.3 of top/), above it']),
            ("two subfolders of one sublayer do not include each other",
             {"top/win1/w.cpp": '#include "top/win2/v.h"\n'}, 1,
             ['top/win1/w.cpp:1: #include "top/win2/v.h": top/win1/ (layer 5.2 of top/) includes '
              'top/win2/ (layer 5.2 of top/), beside it']),
            ("towards other folders a sublayer counts as its parent",
             {"top/base/b.cpp": '#include "side/s.h"\n', "low/l.cpp": '#include "top/base/b.h"\n'}, 1,
             ['low/l.cpp:1: #include "top/base/b.h": low/ (layer 2) includes top/base/ (layer 5.1 of top/), above it']),
            ("a subfolder its parent's list leaves out counts as the parent and is held beside the listed ones",
             {"top/new/n.cpp": '#include "top/base/b.h"\n'}, 1,
             ['top/new/n.cpp:1: #include "top/base/b.h": top/ (layer 5) includes top/base/ (layer 5.1 of top/), beside it']),
        ]
        for what, files, code, named in cases:
            with self.subTest(what):
                rc, out = run({"top/README.md": sub_readme, **files})
                self.assertEqual(rc, code, out)
                for line in named:
                    self.assertIn(line, out)
                if code == 0:
                    self.assertEqual(out, "")

    def test_a_readme_without_a_list_is_an_error_of_its_own(self):
        for readme in (None, "# A tree\n\nNo list here.\n"):
            with self.subTest(readme=readme):
                rc, _ = run({"base/x.cpp": ""}, readme=readme)
                self.assertEqual(rc, 2)


if __name__ == "__main__":
    unittest.main()
