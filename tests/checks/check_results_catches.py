#!/usr/bin/env python3
"""scripts/check-results finds a dropped [[nodiscard]] result where GCC says nothing: planted
sources, compiled as the check compiles a source of the state layer, fail where a result of a
co_await (or of a call) is dropped, plainly, inside a template where it is instantiated, or inside
a lambda; a result that is used or cast to void passes. The check also finds the awaiting sources
of src/ it is meant to read.
  check_results_catches.py BUILD_DIR SOURCE_DIR"""
import importlib.machinery
import importlib.util
import pathlib
import sys
import tempfile

build, root = pathlib.Path(sys.argv[1]).resolve(), pathlib.Path(sys.argv[2]).resolve()
loader = importlib.machinery.SourceFileLoader("check_results", str(root / "scripts/check-results"))
module_def = importlib.util.spec_from_loader("check_results", loader)
check_results = importlib.util.module_from_spec(module_def)
loader.exec_module(check_results)

HEAD = """#include "core/result.h"
#include <QCoroTask>
using namespace mavunt;
QCoro::Task<core::Status> write();
QCoro::Task<core::Result<int>> count();
"""
# (name, body, the lines of the body that must be reported; none: the source must pass)
CASES = [
    ("named task awaited and dropped",
     "QCoro::Task<void> f() {\n    auto writing = write();\n    co_await writing;\n}\n", [3]),
    ("call awaited and dropped",
     "QCoro::Task<void> f() {\n    co_await count();\n}\n", [2]),
    ("dropped inside a template, where it is instantiated",
     "template <typename T> QCoro::Task<void> hold(QCoro::Task<T> task) {\n"
     "    co_await task;\n}\nvoid start() { (void)hold(write()); }\n", [2]),
    ("dropped inside a lambda",
     "void start() {\n    auto run = []() -> QCoro::Task<void> {\n"
     "        auto counting = count();\n        co_await counting;\n    };\n    (void)run();\n}\n",
     [4]),
    ("a plain call's result dropped",
     "core::Status check();\nvoid f() {\n    check();\n}\n", [3]),
    ("used, or cast to void on purpose",
     "QCoro::Task<int> f() {\n    auto writing = write();\n    const core::Status written = "
     "co_await writing;\n    // the count is only logged by the callee\n"
     "    static_cast<void>(co_await count());\n    (void)co_await write();\n"
     "    co_return written ? 1 : 0;\n}\n", []),
]

compiler = check_results.find_compiler()
if not compiler:
    sys.exit("no clang++ (scripts/install-deps installs it)")
entries = check_results.awaiting_sources(build, root)
names = {pathlib.Path(e["file"]).resolve().relative_to(root).as_posix() for e in entries}
# The check reads the awaiting sources of src/ and nothing else.
for expected in ("src/state/recording_delivery.cpp", "src/recording/recording_hand_off.cpp",
                 "src/core/awaiting.cpp"):
    if expected not in names:
        sys.exit(f"the check does not read {expected}")
if any(not name.startswith("src/") for name in names):
    sys.exit("the check reads sources outside src/")
model = next(e for e in entries if e["file"].endswith("src/state/recording_delivery.cpp"))

failures = []
head_lines = HEAD.count("\n")
with tempfile.TemporaryDirectory() as folder:
    for index, (name, body, lines) in enumerate(CASES):
        source = pathlib.Path(folder) / f"planted_{index}.cpp"
        source.write_text(HEAD + body)
        _, output = check_results.check(model, compiler, source)
        reported = sorted({int(line.split(":")[1]) - head_lines for line in output.splitlines()
                           if line.startswith(str(source) + ":") and "-Wunused-result" in line})
        other = [line for line in output.splitlines() if " error: " in line and
                 "-Wunused-result" not in line]
        if other:
            failures.append(f"{name}: does not compile:\n{output}")
        elif reported != lines:
            failures.append(f"{name}: reported lines {reported}, expected {lines}\n{output}")
for failure in failures:
    print(failure)
sys.exit(1 if failures else 0)
