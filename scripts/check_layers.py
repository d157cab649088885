#!/usr/bin/env python3
"""Checks that every #include points down the layers, never up.

The layers, lowest first; a file may include headers of its own layer and of the layers below it:

    platform/rtl <- platform/db <- engine/storage <- engine/expressions <- engine/core <- engine/sql
        <- engine/components <- data (the Data folder's generator) <- selector/shell <- selector/pipework
        <- selector/output <- selector/ui <- programs (the rest of selector/, rebuild/)

Tests, benchmarks and fuzz targets:
  - tests/<folder> belongs to the layer its folder is named after (tests/rtl: platform/rtl, tests/db: platform/db,
    tests/storage: engine/storage, ..., tests/rebuild: programs). It may include its own layer and
    below, so tests/storage may not include engine/core headers. tests/stress (the multi-process
    stress test) belongs to engine/core. tests/selector/<folder> belongs to selector/<folder>
    (tests/selector/shell: selector/shell, ...), a file directly in tests/selector to programs.
    Any other test folder that names no layer is an error.
  - tests/selector/support holds the helpers of the selector's test folders; like tests/common, each
    of its files is placed in the highest layer of what it includes, and it may include the other
    test folders' files that its layer allows.
  - tests/common holds the helpers of all test folders. Each of its files is placed in the highest
    layer of what it includes (other tests/common files counted by their own place; platform/rtl when
    it includes nothing of the project), so tests/storage may include a tests/common header that needs
    only storage headers but not one that needs engine/expressions. A tests/common file may include no
    file of the other test folders.
  - bench/ and fuzz/ link the engine up to engine/core and may include that layer and below; a benchmark
    of the data access components or of the selector (HARNESS_FILE_LAYER) links them and may include
    their layer.
  - Nothing outside tests/, bench/ and fuzz/ may include a file of those folders.
  - The rebuild programs link nothing of the selector: rebuild/ and tests/rebuild include no file of
    selector/ or tests/selector, whatever its layer.

Both "..." and <...> includes are checked. A quoted include is looked up next to the including file
first, then from the project root (and tests/ for test files), as the compiler does; a path that names
no existing file is placed by its own leading folders. Includes that land in no layer (system and
library headers) are ignored.

Usage: check_layers.py [ROOT]   (ROOT defaults to the project holding this script)
Exit status 0 when every include is allowed, 1 otherwise; each offending line is reported as
"file:line: ..." on standard error.
"""

import os
import re
import sys

# Folders of each layer, lowest first.
LAYERS = [
    ("platform/rtl", ["platform/rtl"]),
    ("platform/db", ["platform/db"]),
    ("engine/storage", ["engine/storage"]),
    ("engine/expressions", ["engine/expressions"]),
    ("engine/core", ["engine/core"]),
    ("engine/sql", ["engine/sql"]),
    ("engine/components", ["engine/components"]),
    ("data", ["data"]),
    ("selector/shell", ["selector/shell"]),
    ("selector/pipework", ["selector/pipework"]),
    ("selector/output", ["selector/output"]),
    ("selector/ui", ["selector/ui"]),
    ("programs", ["selector", "rebuild"]),
]
RANK = {name: rank for rank, (name, _) in enumerate(LAYERS)}

# tests/<folder> -> layer; the selector's test folders are tests/selector/<folder>.
SELECTOR = "selector"
TEST_FOLDERS = {folder.split("/")[-1]: name for name, folders in LAYERS for folder in folders
                if not folder.startswith(SELECTOR + "/")}
TEST_FOLDERS["stress"] = "engine/core"
SELECTOR_TEST_FOLDERS = {folder.split("/")[-1]: name for name, folders in LAYERS for folder in folders
                         if folder.startswith(SELECTOR + "/")}
# The test helpers shared by all test folders, and those of the selector's test folders; each file
# is placed by what it includes.
COMMON = "tests/common"
SELECTOR_SUPPORT = "tests/selector/support"
# Folders whose files may include nothing of other folders, whatever their layers.
APART = {"rebuild": ("selector", "tests/selector"), "tests/rebuild": ("selector", "tests/selector")}
# Harness folders outside tests/ and the layer they may reach.
HARNESS_LAYER = {"bench": "engine/core", "fuzz": "engine/core"}
# Harness files that link a higher layer than their folder (their CMakeLists.txt links them so).
HARNESS_FILE_LAYER = {"bench/dataset_bench.cpp": "engine/components", "bench/query_bench.cpp": "engine/components",
                      "bench/sqlite_compare.cpp": "engine/sql", "fuzz/sql_fuzz.cpp": "engine/sql",
                      "bench/selector_translate_bench.cpp": "selector/shell",
                      "bench/pipework_tree_bench.cpp": "selector/pipework",
                      "bench/pipework_generate_bench.cpp": "selector/pipework",
                      "bench/pipework_recalc_bench.cpp": "selector/pipework",
                      "bench/diagram_layout_bench.cpp": "selector/output",
                      "bench/selector_harness.h": "selector/pipework",
                      "bench/selector_harness_qt.h": "selector/ui",
                      "bench/selector_units_bench.cpp": "selector/pipework",
                      "bench/selector_units.h": "selector/pipework",
                      "bench/pipework_commands_bench.cpp": "selector/pipework",
                      "bench/pipework_refresh_bench.cpp": "selector/output",
                      "bench/selector_project_bench.cpp": "selector/pipework",
                      "fuzz/vrf_reader_fuzz.cpp": "selector/shell",
                      "bench/selector_startup_bench.cpp": "selector/ui",
                      "bench/selector_summary_bench.cpp": "selector/pipework",
                      "bench/quotation_bench.cpp": "selector/ui",
                      "bench/kitlist_export_bench.cpp": "selector/ui",
                      "bench/pipework_print_bench.cpp": "selector/ui",
                      "bench/diagram_paint_bench.cpp": "selector/ui"}

SCANNED = ["platform", "engine", "selector", "rebuild", "data", "tests", "bench", "fuzz"]
SOURCE_SUFFIXES = (".h", ".hh", ".hpp", ".inc", ".ipp", ".c", ".cc", ".cpp", ".cxx")
INCLUDE = re.compile(r'^\s*#\s*include\s*([<"])([^>"]+)[>"]')


def code_layer(rel):
    """Layer of a path of the engine or the programs, or None."""
    for name, folders in LAYERS:
        for folder in folders:
            if rel == folder or rel.startswith(folder + "/"):
                return name
    return None


def classify(root, rel, common_layers):
    """(layer, is_harness) of a path relative to the root; layer None when the path is in no layer.

    A test folder that names no layer gives the layer "?". `common_layers` caches the places of
    tests/common files."""
    parts = rel.split("/")
    if parts[0] == "tests":
        if len(parts) < 3:
            return None, True
        if rel.startswith(COMMON + "/") or rel.startswith(SELECTOR_SUPPORT + "/"):
            return common_layer(root, rel, common_layers), True
        if parts[1] == SELECTOR:
            if len(parts) == 3:
                return "programs", True
            return SELECTOR_TEST_FOLDERS.get(parts[2], "?"), True
        return TEST_FOLDERS.get(parts[1], "?"), True
    if rel in HARNESS_FILE_LAYER:
        return HARNESS_FILE_LAYER[rel], True
    if parts[0] in HARNESS_LAYER:
        return HARNESS_LAYER[parts[0]], True
    return code_layer(rel), False


def common_layer(root, rel, common_layers):
    """Layer of a tests/common or tests/selector/support file: the highest layer among its includes."""
    if rel in common_layers:
        return common_layers[rel]
    lowest = LAYERS[0][0]
    common_layers[rel] = lowest  # an include cycle adds nothing
    layer = lowest
    if os.path.isfile(os.path.join(root, rel)):
        for _, quoted, target in includes(root, rel):
            header_layer, _ = classify(root, resolve(root, rel, quoted, target), common_layers)
            if header_layer in RANK and RANK[header_layer] > RANK[layer]:
                layer = header_layer
    common_layers[rel] = layer
    return layer


def includes(root, rel):
    """(line number, is_quoted, target) of each #include of a file."""
    with open(os.path.join(root, rel), encoding="latin-1") as f:
        for number, line in enumerate(f, 1):
            m = INCLUDE.match(line)
            if m:
                yield number, m.group(1) == '"', m.group(2)


def resolve(root, including_rel, quoted, target):
    """Path of the included file relative to the root (normalised, '/' separated)."""
    candidates = []
    if quoted:
        candidates.append(os.path.join(os.path.dirname(including_rel), target))
    candidates.append(target)
    if including_rel.startswith("tests/"):
        candidates.append(os.path.join("tests", target))
    for candidate in candidates:
        rel = os.path.normpath(candidate).replace(os.sep, "/")
        if not rel.startswith("../") and os.path.isfile(os.path.join(root, rel)):
            return rel
    return os.path.normpath(target).replace(os.sep, "/")


def source_files(root):
    for top in SCANNED:
        base = os.path.join(root, top)
        for folder, dirs, files in os.walk(base):
            dirs.sort()
            for name in sorted(files):
                if name.endswith(SOURCE_SUFFIXES):
                    yield os.path.relpath(os.path.join(folder, name), root).replace(os.sep, "/")


def check(root):
    """List of problems, each "file:line: text"."""
    problems = []
    common_layers = {}
    for rel in source_files(root):
        layer, harness = classify(root, rel, common_layers)
        if layer == "?":
            folder = "/".join(rel.split("/")[1:3] if rel.split("/")[1] == SELECTOR else rel.split("/")[1:2])
            problems.append(f"{rel}:1: test folder tests/{folder} names no layer")
            continue
        if layer is None:
            continue
        common = rel.startswith(COMMON + "/")
        kept_from = next((apart for folder, apart in APART.items() if rel.startswith(folder + "/")), ())
        for number, quoted, target in includes(root, rel):
            header = resolve(root, rel, quoted, target)
            header_layer, header_harness = classify(root, header, common_layers)
            if any(header.startswith(folder + "/") for folder in kept_from):
                problems.append(f'{rel}:{number}: includes "{target}", a file of the selector')
            elif header_harness and not harness:
                problems.append(f'{rel}:{number}: includes "{target}", a test or tool file')
            elif common and header_harness and not header.startswith(COMMON + "/"):
                problems.append(f'{rel}:{number}: includes "{target}", a file of another test folder')
            elif header_layer in RANK and RANK[header_layer] > RANK[layer]:
                problems.append(f'{rel}:{number}: includes "{target}" of layer {header_layer}, '
                                f"above its own layer {layer}")
    return problems


def main(argv):
    if len(argv) > 2:
        print("usage: check_layers.py [ROOT]", file=sys.stderr)
        return 2
    root = argv[1] if len(argv) == 2 else os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    problems = check(root)
    for problem in problems:
        print(problem, file=sys.stderr)
    if problems:
        print(f"check_layers: {len(problems)} include(s) point up the layers", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
