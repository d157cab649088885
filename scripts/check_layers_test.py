#!/usr/bin/env python3
"""Tests of check_layers.py: small trees with one include each, and the project's own tree."""

import os
import subprocess
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
SCRIPT = os.path.join(HERE, "check_layers.py")
PROJECT = os.path.dirname(HERE)

# Headers every small tree holds, one per layer and one test support header per test folder.
BASE_TREE = [
    "platform/rtl/dates.h",
    "engine/storage/data_file.h",
    "engine/expressions/exp_token.h",
    "engine/core/data_table.h",
    "engine/sql/statement.h",
    "engine/components/table.h",
    "selector/shell/main_window.h",
    "selector/pipework/structure.h",
    "selector/output/diagram.h",
    "selector/ui/form_windows.h",
    "tests/storage/data_file_support.h",
    "tests/core/table_test_support.h",
]
# Shared test helpers, each placed by what it includes: storage, expressions (one directly, one
# through another helper) and rtl (nothing of the project).
COMMON_TREE = {
    "tests/common/scratch_dir.h": '#include <string>\n#include "engine/storage/data_file.h"\n',
    "tests/common/fake_query.h": '#include "scratch_dir.h"\n#include "engine/expressions/exp_token.h"\n',
    "tests/common/parser_fakes.h": '#include "common/fake_query.h"\n',
    "tests/common/plain.h": "#include <vector>\n",
    # The selector tests' helpers are placed the same way: shell, ui.
    "tests/selector/support/scripted_view.h": '#include "selector/shell/main_window.h"\n',
    "tests/selector/support/qt_support.h": '#include "selector/ui/form_windows.h"\n',
}


def run_check(root):
    return subprocess.run([sys.executable, SCRIPT, root], capture_output=True, text=True)


class CheckLayersTest(unittest.TestCase):
    def check_tree(self, file, include):
        """Runs the check over the base tree plus `file` holding `include`."""
        with tempfile.TemporaryDirectory() as root:
            for rel in BASE_TREE:
                os.makedirs(os.path.join(root, os.path.dirname(rel)), exist_ok=True)
                with open(os.path.join(root, rel), "w") as f:
                    f.write("#pragma once\n")
            for rel, text in COMMON_TREE.items():
                os.makedirs(os.path.join(root, os.path.dirname(rel)), exist_ok=True)
                with open(os.path.join(root, rel), "w") as f:
                    f.write("#pragma once\n" + text)
            os.makedirs(os.path.join(root, os.path.dirname(file)), exist_ok=True)
            with open(os.path.join(root, file), "w") as f:
                f.write("#include <vector>\n\n" + include + "\n\nint x;\n")
            return run_check(root)

    def test_misplaced_includes_fail_naming_file_line_and_header(self):
        cases = [
            # (file, include line, quoted header in the message)
            ("engine/storage/data_file.cpp", '#include "engine/core/data_table.h"', "engine/core/data_table.h"),
            ("platform/rtl/dates.cpp", '#include "engine/storage/data_file.h"', "engine/storage/data_file.h"),
            ("engine/expressions/parser.cpp", '#include "engine/sql/statement.h"', "engine/sql/statement.h"),
            ("engine/core/cursor.cpp", '#  include "engine/sql/statement.h"', "engine/sql/statement.h"),
            ("engine/components/table.cpp", '#include "selector/shell/main_window.h"',
             "selector/shell/main_window.h"),
            # A relative path is followed to the folder it lands in.
            ("engine/storage/index_file.cpp", '#include "../core/data_table.h"', "../core/data_table.h"),
            # Angle brackets do not hide a project header.
            ("engine/storage/blob_file.cpp", "#include <engine/expressions/exp_token.h>",
             "engine/expressions/exp_token.h"),
            # Tests, benchmarks and fuzz targets stay within their own layer.
            ("tests/storage/sort_test.cpp", '#include "engine/core/data_table.h"', "engine/core/data_table.h"),
            ("tests/storage/sort_test.cpp", '#include "core/table_test_support.h"', "core/table_test_support.h"),
            ("tests/rtl/dates_test.cpp", '#include "engine/storage/data_file.h"', "engine/storage/data_file.h"),
            ("bench/cursor_bench.cpp", '#include "engine/sql/statement.h"', "engine/sql/statement.h"),
            ("fuzz/table_image_fuzz.cpp", '#include "engine/sql/statement.h"', "engine/sql/statement.h"),
            # The engine never reaches into the tests.
            ("engine/core/data_table.cpp", '#include "tests/core/table_test_support.h"',
             "tests/core/table_test_support.h"),
            # A shared test helper counts in the layer of what it includes, also through another helper.
            ("tests/storage/sort_test.cpp", '#include "common/fake_query.h"', "common/fake_query.h"),
            ("tests/storage/sort_test.cpp", '#include "common/parser_fakes.h"', "common/parser_fakes.h"),
            ("tests/rtl/dates_test.cpp", '#include "common/scratch_dir.h"', "common/scratch_dir.h"),
            ("engine/storage/data_file.cpp", '#include "tests/common/scratch_dir.h"', "tests/common/scratch_dir.h"),
            # A shared helper stays out of the other test folders.
            ("tests/common/tables.h", '#include "core/table_test_support.h"', "core/table_test_support.h"),
            # The selector's folders point down: ui, output, pipework, shell; its tests, helpers and
            # benchmarks likewise.
            ("selector/shell/main_translate.cpp", '#include "selector/pipework/structure.h"',
             "selector/pipework/structure.h"),
            ("selector/pipework/structure.cpp", '#include "selector/output/diagram.h"', "selector/output/diagram.h"),
            ("selector/output/diagram.cpp", '#include "selector/ui/form_windows.h"', "selector/ui/form_windows.h"),
            ("tests/selector/shell/main_test.cpp", '#include "selector/pipework/structure.h"',
             "selector/pipework/structure.h"),
            ("tests/selector/pipework/structure_test.cpp", '#include "selector/support/qt_support.h"',
             "selector/support/qt_support.h"),
            ("bench/selector_translate_bench.cpp", '#include "selector/pipework/structure.h"',
             "selector/pipework/structure.h"),
            ("selector/ui/form_windows.cpp", '#include "tests/selector/support/scripted_view.h"',
             "tests/selector/support/scripted_view.h"),
            # The rebuild programs link nothing of the selector, whatever its layer.
            ("rebuild/main.cpp", '#include "selector/shell/main_window.h"', "selector/shell/main_window.h"),
            ("rebuild/ui/rebuild_window.cpp", '#include "selector/ui/form_windows.h"', "selector/ui/form_windows.h"),
            ("tests/rebuild/ui/rebuild_window_test.cpp", '#include "selector/support/qt_support.h"',
             "selector/support/qt_support.h"),
            # A header of a layer that has no files yet still counts.
            ("engine/core/directory.cpp", '#include "engine/components/session.h"',
             "engine/components/session.h"),
        ]
        for file, include, header in cases:
            with self.subTest(file=file, include=include):
                result = self.check_tree(file, include)
                self.assertEqual(result.returncode, 1, result.stderr)
                self.assertIn(f'{file}:3: includes "{header}"', result.stderr)
                self.assertEqual(result.stderr.count("includes"), 1, result.stderr)

    def test_includes_of_own_and_lower_layers_pass(self):
        cases = [
            ("engine/storage/data_file.cpp", '#include "engine/storage/data_file.h"'),
            ("engine/storage/data_file.cpp", '#include "platform/rtl/dates.h"'),
            ("engine/core/data_table.cpp", '#include "engine/expressions/exp_token.h"'),
            ("engine/core/data_table.cpp", '#include "../storage/data_file.h"'),
            ("engine/sql/statement.cpp", '#include "engine/core/data_table.h"'),
            ("selector/shell/main_window.cpp", '#include "engine/components/table.h"'),
            ("rebuild/ui/rebuild_window.cpp", '#include "engine/components/table.h"'),
            ("tests/rebuild/ui/rebuild_window_test.cpp", '#include "core/table_test_support.h"'),
            ("tests/core/data_table_test.cpp", '#include "table_test_support.h"'),
            ("tests/core/data_table_test.cpp", '#include "storage/data_file_support.h"'),
            ("tests/storage/data_file_test.cpp", '#include "data_file_support.h"'),
            ("tests/expressions/exp_token_test.cpp", '#include "engine/expressions/exp_token.h"'),
            ("bench/table_bench.cpp", '#include "engine/core/data_table.h"'),
            ("fuzz/exp_fuzz.cpp", '#include "engine/expressions/exp_token.h"'),
            ("tests/storage/sort_test.cpp", '#include "common/scratch_dir.h"'),
            ("tests/expressions/exp_parser_test.cpp", '#include "common/fake_query.h"'),
            ("tests/core/data_table_test.cpp", '#include "common/parser_fakes.h"'),
            ("tests/rtl/dates_test.cpp", '#include "common/plain.h"'),
            ("fuzz/exp_fuzz.cpp", '#include "tests/common/fake_query.h"'),
            ("tests/common/tables.h", '#include "common/scratch_dir.h"'),
            ("tests/common/fake_table.h", '#include "engine/core/data_table.h"'),
            ("selector/pipework/structure.cpp", '#include "selector/shell/main_window.h"'),
            ("selector/ui/form_windows.cpp", '#include "selector/output/diagram.h"'),
            ("selector/main.cpp", '#include "selector/ui/form_windows.h"'),
            ("tests/selector/shell/main_test.cpp", '#include "selector/support/scripted_view.h"'),
            ("tests/selector/ui/password_window_test.cpp", '#include "selector/support/qt_support.h"'),
            ("tests/selector/ui/support/qt_main.cpp", '#include "selector/ui/form_windows.h"'),
            ("tests/selector/pipework/structure_test.cpp", '#include "core/table_test_support.h"'),
            ("tests/selector/support/main_window_fixture.h", '#include "core/table_test_support.h"'),
            ("bench/selector_translate_bench.cpp", '#include "selector/shell/main_window.h"'),
            # Comments and system headers are not includes of the project.
            ("engine/storage/data_file.cpp", '// #include "engine/core/data_table.h"'),
            ("engine/storage/data_file.cpp", "#include <gtest/gtest.h>"),
        ]
        for file, include in cases:
            with self.subTest(file=file, include=include):
                result = self.check_tree(file, include)
                self.assertEqual(result.returncode, 0, result.stderr)
                self.assertEqual(result.stderr, "")

    def test_test_folder_without_a_layer_fails(self):
        result = self.check_tree("tests/misc/thing_test.cpp", '#include "engine/storage/data_file.h"')
        self.assertEqual(result.returncode, 1)
        self.assertIn("tests/misc/thing_test.cpp:1: test folder tests/misc names no layer", result.stderr)

    def test_selector_test_folder_without_a_layer_fails(self):
        result = self.check_tree("tests/selector/misc/thing_test.cpp", '#include "selector/shell/main_window.h"')
        self.assertEqual(result.returncode, 1)
        self.assertIn("tests/selector/misc/thing_test.cpp:1: test folder tests/selector/misc names no layer",
                      result.stderr)

    def test_project_tree_passes(self):
        result = run_check(PROJECT)
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual(result.stderr, "")


if __name__ == "__main__":
    unittest.main()
