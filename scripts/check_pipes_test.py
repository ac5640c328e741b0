#!/usr/bin/env python3
"""scripts/check_pipes on small trees: each case writes a script or two
under scripts/, runs the check and looks at its verdict and the lines it
names."""
import os
import subprocess
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
SCRIPT = os.path.join(HERE, "check_pipes")


def run(files):
    with tempfile.TemporaryDirectory() as root:
        for path, text in files.items():
            full = os.path.join(root, path)
            os.makedirs(os.path.dirname(full), exist_ok=True)
            with open(full, "w") as f:
                f.write(text)
        p = subprocess.run([sys.executable, SCRIPT, root], capture_output=True, text=True)
        return p.returncode, p.stdout


class CheckPipes(unittest.TestCase):
    def test_early_readers_behind_a_pipe_are_named_with_file_and_line(self):
        cases = [
            # what, script text, line numbers named (none: it passes)
            ("grep -q after printf", 'x\nprintf \'%s\\n\' "$out" | grep -q KVX\n', [2]),
            ("options bundled with q", 'gui_dump | grep -Fqx "a b"\n', [1]),
            ("a count of matches", 'seq 9 | grep -m1 5\n', [1]),
            ("long options", 'seq 9 | grep --quiet 5\nseq 9 | grep --max-count=1 5\n', [1, 2]),
            ("q after other options", 'seq 9 | grep -E -v -q 5\n', [1]),
            ("head by lines or bytes", 'row=$(seq 9 | head -1)\ns=$(cat f | head -c 600)\n', [1, 2]),
            ("a pipe continued on the next line", 'seq 9 |\\\n  grep -q 5 || fail\n', [1]),
            ("a here-string", 'grep -q KVX <<<"$out"\n', []),
            ("or, not a pipe", 'grep -q KVX f || head -1 f\n', []),
            ("a grep that reads to the end", 'seq 9 | grep -c 5\nseq 9 | grep -o 5 | sed -n 1p\n', []),
            ("a comment", '# printf x | grep -q x would fail\nx=1  # seq | head\n', []),
            ("inside quotes, not a comment", 'echo "#" | grep -q x\n', [1]),
        ]
        for what, text, lines in cases:
            with self.subTest(what):
                rc, out = run({"scripts/demo-parts/p.sh": text})
                self.assertEqual(rc, 1 if lines else 0, out)
                named = [int(l.split(":")[1]) for l in out.splitlines()]
                self.assertEqual(named, lines, out)
                for l in out.splitlines():
                    self.assertTrue(l.startswith("scripts/demo-parts/p.sh:"), l)

    def test_only_shell_scripts_are_read(self):
        pipe = 'seq 9 | grep -q 5\n'
        rc, out = run({"scripts/demo": "#!/usr/bin/env bash\n" + pipe, "scripts/tool.py": "#!/usr/bin/env python3\n" + pipe,
                       "scripts/notes.txt": pipe, "other/x.sh": pipe})
        self.assertEqual(rc, 1, out)
        self.assertEqual(out.count("\n"), 1, out)
        self.assertIn("scripts/demo:2:", out)


if __name__ == "__main__":
    unittest.main()
