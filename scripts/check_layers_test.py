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

    def test_a_readme_without_a_list_is_an_error_of_its_own(self):
        for readme in (None, "# A tree\n\nNo list here.\n"):
            with self.subTest(readme=readme):
                rc, _ = run({"base/x.cpp": ""}, readme=readme)
                self.assertEqual(rc, 2)


if __name__ == "__main__":
    unittest.main()
