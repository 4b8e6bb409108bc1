#!/usr/bin/env python3
"""Tests of scripts/same-code, which tells the fuzz table whether a change touched the code: pairs
of texts that are the same code and pairs that are not, a reflow by the real clang-format, and the
command's exit status over a real git repository.

  same_code_test.py [unittest arguments]
"""

import os
import shutil
import subprocess
import sys
import tempfile
import unittest
from importlib.machinery import SourceFileLoader
from importlib.util import module_from_spec, spec_from_loader

sys.dont_write_bytecode = True  # keep the source tree clean
ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
SCRIPT = os.path.join(ROOT, "scripts", "same-code")


def load_script():
    loader = SourceFileLoader("same_code", SCRIPT)
    module = module_from_spec(spec_from_loader("same_code", loader))
    loader.exec_module(module)
    return module


same_code = load_script()


def same(path, before, after):
    return same_code.normal(path, before) == same_code.normal(path, after)


# (name, path, before, after): the same code written another way.
SAME = [
    ("re-wrapped call", "a.cc", "f(a, b, c);\n", "f(a,\n  b,\n  c);\n"),
    ("indentation", "a.cc", "int f() {\nreturn 1;\n}\n", "int f() {\n    return 1;\n}\n"),
    ("comment moved", "a.cc", "// why\nint x;\nint y;\n", "int x;\n// why\nint y;\n"),
    ("comment changed", "a.cc", "int x;  // old words\n", "int x;  /* new\n words */\n"),
    ("comment added inside a directive", "a.h", "#define N 1\n", "#define N /* one */ 1\n"),
    ("space around operators", "a.cc", "x=a&&b;y=c+ +d;\n", "x = a && b;\ny = c + +d;\n"),
    ("space after the hash", "a.h", "#define N 1\n", "#  define   N   1\n"),
    ("directive continued with a backslash", "a.h",
     "#define F(x) \\\n  ((x) + 1)\nint y;\n", "#define F(x) ((x) + 1)\nint y;\n"),
    ("continuation moved", "a.h", "#define A b \\\n  c\n", "#define A \\\n  b c\n"),
    ("space in an object-like define", "a.h", "#define N (1)\n", "#define N  (1)\n"),
    ("include spacing", "a.cc", "#include <vector>\n", "#include   <vector>\n"),
    ("raw string kept whole", "a.cc", 'auto s = R"x(a  b)x";\n', 'auto s =\n    R"x(a  b)x";\n'),
    ("number kept whole", "a.cc", "double d = 1.5e+3;\n", "double d =\n    1.5e+3;\n"),
    ("build file re-spaced", "CMakeLists.txt",
     "set(X  a.cc   b.cc)\n", "  set(X a.cc b.cc)  \n"),
    ("build file comment", "CMakeLists.txt", "set(X a)\n", "# why\nset(X a)\n"),
]

# (name, path, before, after): a change of the code, however small.
DIFFERENT = [
    ("and and", "a.cc", "x = a && b;\n", "x = a & &b;\n"),
    ("increment", "a.cc", "x = a ++b;\n", "x = a + +b;\n"),
    ("scope", "a.cc", "a::b;\n", "a: :b;\n"),
    ("shift assignment", "a.cc", "x >>= 1;\n", "x > >= 1;\n"),
    ("function-like macro", "a.h", "#define F(x) x\n", "#define F (x) x\n"),
    ("code joined onto a directive", "a.h", "#define N 1\nint x;\n", "#define N 1 int x;\n"),
    ("directive split", "a.h", "#define A b c\n", "#define A b\nc\n"),
    ("code joined onto an include", "a.cc", "#include <a.h>\nint x;\n", "#include <a.h> int x;\n"),
    ("include name", "a.cc", "#include <a b.h>\n", "#include <ab.h>\n"),
    ("space in a string", "a.cc", 'puts("a b");\n', 'puts("a  b");\n'),
    ("space in a character", "a.cc", "c = ' ';\n", "c = '  ';\n"),
    ("space in a raw string", "a.cc", 'auto s = R"(a b)";\n', 'auto s = R"(ab)";\n'),
    ("words joined", "a.cc", "unsigned int x;\n", "unsignedint x;\n"),
    ("number changed", "a.cc", "x = 1.5;\n", "x = 1. 5;\n"),
    ("a comment's end moved", "a.cc", "/* a */ int x;\n", "/* a int x; */\n"),
    ("build file words joined", "CMakeLists.txt", "set(X a.cc b.cc)\n", "set(X a.ccb.cc)\n"),
    ("build file words split", "CMakeLists.txt", "set(X ab.cc)\n", "set(X a b.cc)\n"),
    ("build file line commented out", "CMakeLists.txt", "set(X a)\nset(Y b)\n", "set(X a)\n#set(Y b)\n"),
]


class Pairs(unittest.TestCase):
    def test_the_same_code(self):
        for name, path, before, after in SAME:
            with self.subTest(name):
                self.assertTrue(same(path, before, after), same_code.normal(path, after))

    def test_different_code(self):
        for name, path, before, after in DIFFERENT:
            with self.subTest(name):
                self.assertFalse(same(path, before, after), same_code.normal(path, after))

    def test_the_end_of_a_file_ends_a_directive(self):
        self.assertTrue(same("a.h", "#define N 1", "#define N 1\n"))
        self.assertFalse(same("a.h", "#define N 1", "#define N\n1"))


class Reflow(unittest.TestCase):
    """The house's own sources, reflowed by clang-format to another width and indentation, are
    the same code; one of them without its last brace is not."""

    STYLE = ("{BasedOnStyle: LLVM, ColumnLimit: 50, IndentWidth: 3, SortIncludes: Never,"
             " BreakStringLiterals: false, AlignEscapedNewlines: Left}")
    FILES = ["src/util/file.cc", "src/client/client.h", "src/status/decode.cc", "sim/machine.cc"]

    def test_reflowed_sources(self):
        clang_format = shutil.which("clang-format-14")
        if clang_format is None:
            self.fail("clang-format-14 is not installed (scripts/bootstrap installs it)")
        for rel in self.FILES:
            with self.subTest(rel):
                with open(os.path.join(ROOT, rel), encoding="utf-8") as f:
                    text = f.read()
                reflowed = subprocess.run(
                    [clang_format, f"--style={self.STYLE}", f"--assume-filename={rel}"],
                    input=text, capture_output=True, text=True, check=True).stdout
                self.assertNotEqual(reflowed, text)
                self.assertTrue(same(rel, text, reflowed))
                # The namespace's closing brace, the last in the file, gone.
                head, brace, tail = reflowed.rpartition("}")
                self.assertEqual(brace, "}")
                self.assertFalse(same(rel, text, head + tail))


class Command(unittest.TestCase):
    """The exit status over a real repository: 0 same code, 1 changed, added or removed, 2 when
    git cannot answer."""

    def setUp(self):
        self.repo = tempfile.mkdtemp(prefix="same-code-test-")
        self.addCleanup(shutil.rmtree, self.repo)
        self.write("src/a.cc", "int f(int x) {\n  return x && 1;  // why\n}\n")
        self.write("CMakeLists.txt", "add_library(a src/a.cc)\n")
        self.git("init", "-q")
        self.git("add", ".")
        self.git("-c", "user.name=t", "-c", "user.email=t@example.invalid",
                 "commit", "-q", "-m", "first")

    def write(self, rel, text):
        path = os.path.join(self.repo, rel)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "w", encoding="utf-8") as f:
            f.write(text)

    def git(self, *args):
        subprocess.run(["git", *args], cwd=self.repo, check=True, capture_output=True)

    def status(self, *paths, commit="HEAD"):
        return subprocess.run([sys.executable, SCRIPT, commit, *paths], cwd=self.repo,
                              capture_output=True).returncode

    def test_exit_status(self):
        self.assertEqual(self.status("src", "CMakeLists.txt"), 0, "nothing changed")
        self.write("src/a.cc", "// a comment moved\nint f(int x)\n{\n    return x&&1;\n}\n")
        self.write("CMakeLists.txt", "add_library(a   src/a.cc)  \n")
        self.assertEqual(self.status("src", "CMakeLists.txt"), 0, "formatting only")
        self.write("src/a.cc", "int f(int x) {\n  return x & &1;\n}\n")
        self.assertEqual(self.status("src"), 1, "an operator split")
        self.assertEqual(self.status("CMakeLists.txt"), 0, "another path's change is not asked")
        self.git("checkout", "--", "src/a.cc")
        self.write("src/b.cc", "int g;\n")
        self.git("add", "src/b.cc")
        self.assertEqual(self.status("src"), 1, "a file added")
        self.git("rm", "-q", "--cached", "src/b.cc")
        os.remove(os.path.join(self.repo, "src/b.cc"))
        os.remove(os.path.join(self.repo, "src/a.cc"))
        self.assertEqual(self.status("src"), 1, "a file removed")
        self.assertEqual(self.status("src", commit="no-such-commit"), 2)
        self.assertEqual(subprocess.run([sys.executable, SCRIPT, "HEAD"], cwd=self.repo,
                                        capture_output=True).returncode, 2, "no path")


if __name__ == "__main__":
    unittest.main()
