#!/usr/bin/env python3
"""The registration of test cases with ctest (cmake/kvx_list_cases.cmake,
cmake/kvx_register_tests.cmake) and scripts/test-times' choice of the suites
that run one process a suite, on a stand-in test program that answers as a
GoogleTest program does: its listing, its verdict lines, a case that fails
only after another case ran in the same process, a leak reported at exit."""
import importlib.machinery
import importlib.util
import json
import os
import subprocess
import sys
import tempfile
import unittest

TOP = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))

# The stand-in program. Each case: (own ms, passes alone). "Sticky.Second"
# fails when "Sticky.First" ran before it in the same process; "Leaky" exits
# 1 after its cases passed, as a leak report does.
PROGRAM = r'''#!/usr/bin/env python3
import fnmatch, sys
CASES = {
    "Quick.One": 3, "Quick.Two": 5, "Quick.Three": 2,
    "Slow.Short": 10, "Slow.Long": 1500,
    "Sticky.First": 4, "Sticky.Second": 4,
    "Leaky.A": 1, "Leaky.B": 1,
    "Skips.A": 1, "Skips.B": 1,
    "Alone.Only": 2,
    "Cases/Param.Works/0": 1, "Cases/Param.Works/1": 1,
    "Quick.DISABLED_Later": 1,
}
LISTING = """Running main() from gtest_main.cc
Quick.
  One
  Two
  Three
  DISABLED_Later
Slow.
  Short
  Long
Sticky.
  First
  Second
Leaky.
  A
  B
Skips.
  A
  B
Alone.
  Only
Cases/Param.
  Works/0  # GetParam() = 56-byte object <00-01 02>
  Works/1  # GetParam() = 56-byte object <00-01 03>
"""
args = dict(a.split("=", 1) if "=" in a else (a, "") for a in sys.argv[1:])
if "--gtest_list_tests" in args:
    print(LISTING, end="")
    sys.exit(0)
pattern = args["--gtest_filter"]
disabled = "--gtest_also_run_disabled_tests" in args
ran, failed = [], False
for case, ms in CASES.items():
    if not fnmatch.fnmatchcase(case, pattern) or ("DISABLED_" in case and not disabled):
        continue
    print("[ RUN      ] " + case)
    verdict = "OK"
    if case == "Sticky.Second" and "Sticky.First" in ran:
        verdict = "FAILED"
    if case.startswith("Skips."):
        verdict = "SKIPPED"
    print("[ %8s ] %s (%d ms)" % (verdict, case, ms))
    ran.append(case)
    failed |= verdict == "FAILED"
sys.exit(1 if failed or any(c.startswith("Leaky.") for c in ran) else 0)
'''


def load_test_times():
    loader = importlib.machinery.SourceFileLoader("test_times", os.path.join(TOP, "scripts", "test-times"))
    module = importlib.util.module_from_spec(importlib.util.spec_from_loader("test_times", loader))
    loader.exec_module(module)
    return module


class Registration(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.TemporaryDirectory()
        self.root = self.dir.name
        self.program = os.path.join(self.root, "fake_tests")
        with open(self.program, "w") as f:
            f.write(PROGRAM)
        os.chmod(self.program, 0o755)
        self.cases = os.path.join(self.root, "fake_tests_cases.txt")
        self.batched = os.path.join(self.root, "batched_suites.txt")

    def tearDown(self):
        self.dir.cleanup()

    def list_cases(self):
        subprocess.run(["cmake", f"-DPROGRAM={self.program}", f"-DCASES={self.cases}", "-DTIMEOUT=20",
                        "-P", os.path.join(TOP, "cmake", "kvx_list_cases.cmake")], check=True)

    def registered(self, batched, each_case="OFF"):
        """ctest's entries for the stand-in: {name: (command, properties)}."""
        with open(self.batched, "w") as f:
            f.write("# a comment\n" + "".join(s + "\n" for s in batched))
        with open(os.path.join(self.root, "CTestTestfile.cmake"), "w") as f:
            f.write(f"set(kvx_test_program fake_tests)\n"
                    f"set(kvx_test_path {self.program})\n"
                    f"set(kvx_test_cases {self.cases})\n"
                    f"set(kvx_test_batched {self.batched})\n"
                    f"set(kvx_test_each_case {each_case})\n"
                    f"set(kvx_test_dir {self.root})\n"
                    f"set(kvx_test_env KVX_BIN={self.root})\n"
                    f"set(kvx_test_weight 4)\n"
                    f"include({TOP}/cmake/kvx_register_tests.cmake)\n")
        info = json.loads(subprocess.check_output(["ctest", "--show-only=json-v1"], cwd=self.root))
        return {t["name"]: (t.get("command", [])[1:], {p["name"]: p["value"] for p in t.get("properties", [])})
                for t in info["tests"]}

    def test_the_listing_gives_each_case_as_the_filter_takes_it(self):
        self.list_cases()
        with open(self.cases) as f:
            cases = f.read().split()
        self.assertEqual(cases, ["Quick.One", "Quick.Two", "Quick.Three", "Quick.DISABLED_Later", "Slow.Short",
                                 "Slow.Long", "Sticky.First", "Sticky.Second", "Leaky.A", "Leaky.B", "Skips.A",
                                 "Skips.B", "Alone.Only", "Cases/Param.Works/0", "Cases/Param.Works/1"])

    def test_a_batched_suite_is_one_entry_and_every_other_case_one_of_its_own(self):
        self.list_cases()
        tests = self.registered(["Quick", "Cases/Param", "NoSuchSuite"])
        self.assertEqual(sorted(tests), sorted(["Quick.*", "Quick.Later", "Cases/Param.*", "Slow.Short", "Slow.Long",
                                                "Sticky.First", "Sticky.Second", "Leaky.A", "Leaky.B", "Skips.A",
                                                "Skips.B", "Alone.Only"]))
        command, props = tests["Quick.*"]
        self.assertEqual(command, ["--gtest_filter=Quick.*"])
        self.assertNotIn("SKIP_REGULAR_EXPRESSION", props)
        self.assertEqual((props["PROCESSORS"], props["ENVIRONMENT"]), (4, [f"KVX_BIN={self.root}"]))
        command, props = tests["Slow.Long"]
        self.assertEqual(command, ["--gtest_filter=Slow.Long"])
        self.assertIn("SKIP_REGULAR_EXPRESSION", props)
        command, props = tests["Quick.Later"]
        self.assertEqual(command, ["--gtest_filter=Quick.DISABLED_Later", "--gtest_also_run_disabled_tests"])
        self.assertTrue(props["DISABLED"])

    def test_each_case_alone_when_configured_so_and_a_program_not_built_says_so(self):
        self.list_cases()
        tests = self.registered(["Quick"], each_case="ON")
        self.assertNotIn("Quick.*", tests)
        self.assertIn("Quick.One", tests)
        os.remove(self.cases)
        self.assertEqual(list(self.registered(["Quick"])), ["fake_tests_NOT_BUILT"])

    def test_only_short_suites_that_pass_in_one_process_are_batched(self):
        self.list_cases()
        self.registered(["Alone"])
        times = load_test_times()
        tests = times.load_tests(self.root, "")
        results = times.run_all(tests, 2)
        batched, entries, apart = times.plan_batches(tests, results, 2)
        # Slow has a long case, Leaky exits 1, Skips skips, Alone (batched
        # so far) has one case, Sticky fails in one process: only Quick and
        # Param are left. The tables name the entries ctest will have, each
        # with a time measured as it will run: none for Alone.Only yet.
        self.assertEqual(batched, {"Quick", "Cases/Param"})
        self.assertEqual(apart, ["Sticky"])
        names = sorted(n for n, _, _ in entries)
        self.assertEqual(names, sorted(["Quick.*", "Cases/Param.*", "Slow.Short", "Slow.Long", "Sticky.First",
                                        "Sticky.Second", "Leaky.A", "Leaky.B", "Skips.A", "Skips.B"]))
        # Once batched, a suite keeps its place without a new trial.
        self.registered(sorted(batched))
        tests = times.load_tests(self.root, "")
        results = times.run_all(tests, 2)
        self.assertEqual(times.plan_batches(tests, results, 2)[0], batched)


if __name__ == "__main__":
    unittest.main(argv=[sys.argv[0]] + sys.argv[1:])
