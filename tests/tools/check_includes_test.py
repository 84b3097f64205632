"""The include-rule check on small trees made for each case (the test command runs the check
on the project's own tree)."""

import contextlib
import io
import os
import sys
import tempfile
import unittest

ROOT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..")
sys.path.insert(0, os.path.join(ROOT, "tools"))
import check_includes  # noqa: E402


def run(root):
    out = io.StringIO()
    with contextlib.redirect_stdout(out):
        code = check_includes.main(["--root", root])
    return code, out.getvalue()


class IncludeRules(unittest.TestCase):
    def tree(self, files):
        folder = tempfile.TemporaryDirectory()
        self.addCleanup(folder.cleanup)
        for path, text in files.items():
            full = os.path.join(folder.name, path)
            os.makedirs(os.path.dirname(full), exist_ok=True)
            with open(full, "w", encoding="utf-8") as f:
                f.write(text)
        return folder.name

    def layered(self, extra):
        files = {
            "support/INCLUDE_RULES": "# the bottom\n",
            "engine/INCLUDE_RULES": "support/\n",
            "support/low.h": "#pragma once\n",
            "engine/high.h": '#pragma once\n#include "support/low.h"\n#include <windows.h>\n',
        }
        files.update(extra)
        return self.tree(files)

    def test_an_upward_include_names_its_file_and_line(self):
        root = self.layered({"support/low.cpp": '// low\n\n#include "engine/high.h"\n'})
        code, out = run(root)
        self.assertEqual(code, 1)
        self.assertIn('support/low.cpp:3: #include "engine/high.h": support/ may include only support/', out)

    def test_cases(self):
        cases = [
            # (files added to the layered tree, fails, text the output holds)
            ({"engine/a.cpp": '#include "support/low.h"\n'}, False, "0 breaking"),
            ({"engine/a.cpp": '#include "gen_h.h"\n'}, True, 'engine/a.cpp:1: #include "gen_h.h"'),
            ({"engine/INCLUDE_RULES": "support/\ngen_h.h  # generated\n", "engine/a.cpp": '#include "gen_h.h"\n'},
             False, "0 breaking"),
            # A bare name of a file beside the including one is that file.
            ({"support/b.cpp": '#include "low.h"\n'}, False, "0 breaking"),
            # A subfolder with rules of its own follows them, not its parent's.
            ({"engine/inner/INCLUDE_RULES": "\n", "engine/inner/x.h": '#include "support/low.h"\n'},
             True, 'engine/inner/x.h:1: #include "support/low.h"'),
            ({"engine/inner/y.h": '#include "support/low.h"\n'}, False, "0 breaking"),
            # An include in angle brackets of a file of the tree counts; a platform header does not.
            ({"support/c.cpp": '#include <windows.h>\n#include <engine/high.h>\n'}, True,
             "support/c.cpp:2: #include <engine/high.h>"),
            # A folder with sources and no rules fails; one with none is no layer.
            ({"newdir/x.cpp": '#include "support/low.h"\n'}, True, "newdir/ holds sources but no INCLUDE_RULES"),
            ({"docs/readme.txt": "words\n"}, False, "0 breaking"),
            # Rules that let two folders include each other fail even without such an include.
            ({"support/INCLUDE_RULES": "engine/\n"}, True, "engine/ and support/ may include each other"),
            ({"support/INCLUDE_RULES": "third/\n", "third/INCLUDE_RULES": "engine/\n"}, True,
             "may include each other"),
        ]
        for i, (extra, fails, text) in enumerate(cases):
            with self.subTest(case=i):
                code, out = run(self.layered(extra))
                self.assertEqual(code, 1 if fails else 0, out)
                self.assertIn(text, out)


if __name__ == "__main__":
    unittest.main()
