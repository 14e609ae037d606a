#!/usr/bin/env python3
"""The build-graph check fails on each form of a planted link, include folder or compiled source
that runs up or skips the wall, whatever CMake form wrote it: a link written in a test's or a
tool's CMake file onto a layer's library, a library whose name is not mavunt_*, names assembled
by string() or list(), cmake_language(EVAL CODE), another layer's objects, a library linked by
its file (by a program or a library of any kind: its path, $<TARGET_FILE:...> and the like, the
linker's "-l" spellings, a link option, an imported target standing for it), an include folder of
the build tree, a layer handing a lower one on to the layers above.
Each case is planted into a copy of the sources, which is configured again (only CMake's step,
in a build folder of its own) and checked; the untouched copy passes. The links by file are
planted all at once, each from a target of its own, so they cost one configure, and so are the
forms that stay legal.
  check_build_graph_catches.py SOURCE_DIR [BUILD_DIR] [--jobs N]
The cases run on N copies at once. Each copy's first configure starts from BUILD_DIR's cache and
compiler checks (the packages found, pkg-config's answers), so it costs no more than a
reconfigure."""
import argparse
import concurrent.futures
import pathlib
import queue
import re
import shutil
import subprocess
import sys
import tempfile
import time

parser = argparse.ArgumentParser()
parser.add_argument("root")
parser.add_argument("build", nargs="?")
parser.add_argument("--jobs", type=int, default=2)
args = parser.parse_args()
root = pathlib.Path(args.root).resolve()
main_build = pathlib.Path(args.build).resolve() if args.build else None
script = root / "scripts" / "check-build-graph"

# (edits, texts the report must hold); an edit is (file below the root, text) and the text goes at
# the end of the file (after the targets it names are made), or makes the file.
PLANTED = [
    # A link written in a test's or a tool's CMake file onto a layer's library.
    ([("tests/CMakeLists.txt", "target_link_libraries(mavunt_db PRIVATE mavunt_state)")],
     ["mavunt_db of layer db links", "mavunt_state (layer state)"]),
    ([("tools/record_harness/CMakeLists.txt",
       "target_link_libraries(mavunt_cloud PRIVATE mavunt_api)")],
     ["mavunt_cloud of layer cloud links", "mavunt_api (layer api)"]),
    # A library of another name: its layer is that of what it compiles, or none.
    ([("src/db/CMakeLists.txt",
       "add_library(helpers STATIC ${PROJECT_SOURCE_DIR}/src/state/navigation_service.cpp)\n"
       "target_link_libraries(mavunt_db PRIVATE helpers)")],
     ["mavunt_db of layer db links", "helpers (layer state)"]),
    ([("tests/CMakeLists.txt",
       "add_library(planted_support STATIC ${PROJECT_SOURCE_DIR}/tests/support/local_backend.cpp)\n"
       "target_link_libraries(mavunt_media PRIVATE planted_support)")],
     ["mavunt_media of layer media links", "planted_support (made in tests, no layer)"]),
    # Names assembled at configure time.
    ([("src/media/CMakeLists.txt", "string(CONCAT planted mavunt_ sta te)\n"
       "target_link_libraries(mavunt_media PRIVATE ${planted})")],
     ["mavunt_media of layer media links", "mavunt_state (layer state)"]),
    ([("src/cloud/CMakeLists.txt", "list(APPEND planted_parts mavunt recording)\n"
       "list(JOIN planted_parts _ planted)\ntarget_link_libraries(mavunt_cloud PRIVATE ${planted})")],
     ["mavunt_cloud of layer cloud links", "mavunt_recording (layer recording)"]),
    ([("src/api/CMakeLists.txt",
       'cmake_language(EVAL CODE "target_link_libraries(mavunt_api PRIVATE mavunt_sync)")')],
     ["mavunt_api of layer api links", "mavunt_sync (layer sync)"]),
    # Another layer's objects.
    ([("src/db/CMakeLists.txt", "target_sources(mavunt_db PRIVATE $<TARGET_OBJECTS:mavunt_l10n>)")],
     ["mavunt_db of layer db compiles the objects of mavunt_l10n of layer l10n"]),
    # An include folder of the build tree, a lower layer linked directly or handed on PUBLIC, the
    # wire's folder, a folder of the build that is no layer's, and the screens' wall: state,
    # recording and sync hand none of the layers below them on to the screens.
    ([("src/state/CMakeLists.txt", "target_link_libraries(mavunt_state PUBLIC mavunt_db)")],
     ["mavunt_ui of layer ui compiles with the include folder", "include/mavunt_db of layer db"]),
    ([("src/recording/CMakeLists.txt",
       "target_link_libraries(mavunt_recording PUBLIC mavunt_cloud)")],
     ["mavunt_ui of layer ui compiles with the include folder",
      "include/mavunt_cloud of layer cloud"]),
    ([("src/models/CMakeLists.txt",
       "target_include_directories(mavunt_models PRIVATE ${PROJECT_BINARY_DIR}/include/mavunt_api)")],
     ["mavunt_models of layer models compiles with the include folder",
      "include/mavunt_api of layer api"]),
    ([("src/ui/CMakeLists.txt", "target_link_libraries(mavunt_ui_kit PRIVATE mavunt_models)")],
     ["mavunt_ui_kit of layer ui_kit compiles with the include folder",
      "include/mavunt_models of layer models"]),
    ([("src/l10n/CMakeLists.txt", "target_link_libraries(mavunt_l10n PUBLIC mavunt_db)")],
     ["mavunt_ui_kit of layer ui_kit compiles with the include folder",
      "include/mavunt_db of layer db"]),
    ([("src/l10n/CMakeLists.txt",
       "target_include_directories(mavunt_l10n PUBLIC ${PROJECT_BINARY_DIR}/include/mavunt_wire)")],
     ["mavunt_ui_kit of layer ui_kit compiles with the include folder",
      "include/mavunt_wire of layer wire"]),
    # The service stubs have a folder of their own, which is the wire's, not the messages'.
    ([("src/l10n/CMakeLists.txt", "target_link_libraries(mavunt_l10n PUBLIC mavunt_wire_stubs)")],
     ["mavunt_ui_kit of layer ui_kit compiles with the include folder",
      "proto/stubs of layer wire"]),
    ([("src/ui/CMakeLists.txt",
       "target_include_directories(mavunt_ui_kit PRIVATE ${PROJECT_BINARY_DIR}/tests)")],
     ["mavunt_ui_kit of layer ui_kit compiles with the include folder",
      "which belongs to no layer"]),
    # The local backend links only what it shares of the program.
    ([("backend/CMakeLists.txt", "target_link_libraries(mavunt_backend_lib PRIVATE mavunt_models)")],
     ["mavunt_backend_lib of layer backend links", "mavunt_models (models)"]),
]

# A library of the build linked by its file instead of its target, in every spelling: (the file
# below the root, the CMake text, the texts the report's line must hold). Each row links from a
# target of its own, so all are planted at once, in one configure, and each must be found on its
# own line. (An expression names no file of a library that depends on the row's own: CMake
# refuses such a cycle.)
BY_FILE = [
    ("src/db/CMakeLists.txt",
     "target_link_libraries(mavunt_db PRIVATE ${PROJECT_BINARY_DIR}/src/state/libmavunt_state.a)",
     ["mavunt_db names", "src/state/libmavunt_state.a, the library of mavunt_state"]),
    # ...by a library whose programs link that archive anyway.
    ("src/ui/CMakeLists.txt", "target_link_libraries(mavunt_ui PRIVATE $<TARGET_FILE:mavunt_db>)",
     ["mavunt_ui names", "src/db/libmavunt_db.a, the library of mavunt_db"]),
    # ...handed on by a library that links nothing itself.
    ("src/ui/CMakeLists.txt", "add_library(planted_bridge INTERFACE)\n"
     "target_link_libraries(planted_bridge INTERFACE $<TARGET_LINKER_FILE:mavunt_api>)\n"
     "target_link_libraries(mavunt_ui_kit PRIVATE planted_bridge)",
     ["planted_bridge names", "src/api/libmavunt_api.a, the library of mavunt_api"]),
    ("src/media/CMakeLists.txt", "target_link_libraries(mavunt_media PRIVATE "
     "$<TARGET_FILE_DIR:mavunt_l10n>/$<TARGET_FILE_NAME:mavunt_l10n>)",
     ["mavunt_media names", "src/l10n/libmavunt_l10n.a, the library of mavunt_l10n"]),
    # The linker's own spellings, on a link folder.
    ("src/cloud/CMakeLists.txt", "target_link_libraries(mavunt_cloud PRIVATE "
     "-L${PROJECT_BINARY_DIR}/src/recording -lmavunt_recording)",
     ["mavunt_cloud names -lmavunt_recording, the library of mavunt_recording"]),
    ("src/api/CMakeLists.txt",
     "target_link_directories(mavunt_api PUBLIC ${PROJECT_BINARY_DIR}/src/state)\n"
     "target_link_libraries(mavunt_api PRIVATE -l:libmavunt_state.a)",
     ["mavunt_api names -l:libmavunt_state.a, the library of mavunt_state"]),
    ("src/l10n/CMakeLists.txt",
     "target_link_directories(mavunt_l10n PUBLIC ${PROJECT_BINARY_DIR}/src/ui)\n"
     "target_link_libraries(mavunt_l10n PRIVATE libmavunt_ui.a)",
     ["mavunt_l10n names libmavunt_ui.a, the library of mavunt_ui"]),
    ("src/state/CMakeLists.txt",
     "target_link_libraries(mavunt_state INTERFACE -Wl,--library=mavunt_app)",
     ["mavunt_state names -lmavunt_app, the library of mavunt_app"]),
    # Link options, which the programs' link lines get from the libraries.
    ("src/recording/CMakeLists.txt",
     "target_link_options(mavunt_recording INTERFACE $<TARGET_FILE:mavunt_ui_kit>)",
     ["mavunt_recording names", "src/ui/libmavunt_ui_kit.a, the library of mavunt_ui_kit"]),
    ("src/core/CMakeLists.txt", "target_link_options(mavunt_core INTERFACE "
     "\"LINKER:--whole-archive,$<TARGET_LINKER_FILE:mavunt_models>,--no-whole-archive\")",
     ["mavunt_core names", "src/models/libmavunt_models.a, the library of mavunt_models"]),
    # An imported target that stands for a library of the build, by its location or by what it
    # hands on.
    ("src/models/CMakeLists.txt", "add_library(planted_archive STATIC IMPORTED)\n"
     "set_target_properties(planted_archive PROPERTIES "
     "IMPORTED_LOCATION ${PROJECT_BINARY_DIR}/src/cloud/libmavunt_cloud.a)\n"
     "target_link_libraries(mavunt_models PRIVATE planted_archive)",
     ["mavunt_models names", "src/cloud/libmavunt_cloud.a, the library of mavunt_cloud"]),
    ("src/sync/CMakeLists.txt", "add_library(planted_handed INTERFACE IMPORTED)\n"
     "set_target_properties(planted_handed PROPERTIES "
     "INTERFACE_LINK_LIBRARIES $<TARGET_FILE:mavunt_wire>)\n"
     "target_link_libraries(mavunt_sync PRIVATE planted_handed)",
     ["mavunt_sync names", "src/wire/libmavunt_wire.a, the library of mavunt_wire"]),
]

# Forms that stay legal: a test links what it tests, a layer links below itself by any spelling,
# and a system library by the linker's spelling or through an imported target.
ALLOWED = [
    [("tests/CMakeLists.txt", "target_link_libraries(test_db_schema PRIVATE mavunt_state)")],
    [("src/media/CMakeLists.txt", "string(CONCAT planted mavunt_ mo dels)\n"
      "target_link_libraries(mavunt_media PRIVATE ${planted})\n"
      "target_link_libraries(mavunt_media PRIVATE -lm -Wl,--as-needed)\n"
      "add_library(planted_system INTERFACE IMPORTED)\n"
      "set_target_properties(planted_system PROPERTIES INTERFACE_LINK_LIBRARIES -lz)\n"
      "target_link_libraries(mavunt_media PRIVATE planted_system)")],
]


def configure(copy: pathlib.Path, build: pathlib.Path, first: bool = False):
    command = ["cmake", str(build)]
    if first:
        # The benchmarks' folders hold no case; leaving them out makes each step quicker.
        command = ["cmake", "-S", str(copy), "-B", str(build), "-G", "Ninja",
                   "-DMAVUNT_BUILD_BENCH=OFF"]
    done = subprocess.run(command, capture_output=True, text=True)
    return done


def cache_value(cache: str, name: str):
    found = re.search(rf"^{name}:[A-Z]+=(.*)$", cache, re.MULTILINE)
    return found.group(1) if found else None


def seed(build: pathlib.Path, copy: pathlib.Path) -> bool:
    """Starts the copy's build folder from the main build's cache and compiler checks, with the
    main build's folders replaced by the copy's; False when there is nothing to start from."""
    if main_build is None or not (main_build / "CMakeCache.txt").is_file():
        return False
    cache = (main_build / "CMakeCache.txt").read_text()
    old_build = cache_value(cache, "CMAKE_CACHEFILE_DIR")
    old_source = cache_value(cache, "CMAKE_HOME_DIRECTORY")
    if not old_build or not old_source or cache_value(cache, "CMAKE_GENERATOR") != "Ninja":
        return False
    version = cache_value(cache, "CMAKE_CACHE_MAJOR_VERSION"), cache_value(
        cache, "CMAKE_CACHE_MINOR_VERSION"), cache_value(cache, "CMAKE_CACHE_PATCH_VERSION")
    checks = main_build / "CMakeFiles" / ".".join(v or "" for v in version)
    if not checks.is_dir():
        return False
    # The build folder may lie inside the sources: it is replaced first.
    for old, new in ((old_build, build), (old_source, copy)):
        cache = re.sub(re.escape(old) + r"(?=/|$)", lambda _: str(new), cache, flags=re.MULTILINE)
    (build / "CMakeCache.txt").write_text(cache)
    (build / "CMakeFiles" / checks.name).mkdir(parents=True)
    for path in checks.iterdir():
        if path.is_file():
            shutil.copy(path, build / "CMakeFiles" / checks.name / path.name)
    return True


def check(copy: pathlib.Path, build: pathlib.Path) -> subprocess.CompletedProcess:
    return subprocess.run([sys.executable, str(script), str(build), str(copy)],
                          capture_output=True, text=True)


def planted(copy: pathlib.Path, build: pathlib.Path, edits: list) -> str:
    """The check's report with the edits in place; the files are put back after."""
    originals = {}
    try:
        for name, text in edits:
            path = copy / name
            if path not in originals:
                originals[path] = path.read_text() if path.exists() else None
            old = path.read_text() if path.exists() else ""
            path.parent.mkdir(parents=True, exist_ok=True)
            path.write_text(old + "\n" + text + "\n")
        done = configure(copy, build)
        if done.returncode != 0:
            sys.exit(f"configuring with {edits!r} failed:\n{done.stdout}\n{done.stderr}")
        result = check(copy, build)
        return result.returncode, result.stdout
    finally:
        for path, original in originals.items():
            if original is None:
                path.unlink()
            else:
                path.write_text(original)


def prepare(folder: pathlib.Path):
    """A copy of the sources and its build folder, configured untouched."""
    copy = folder / "src"
    build = folder / "build"
    copy.mkdir(parents=True)
    for name in ("cmake", "proto", "src", "backend", "tests", "tools", "bench"):
        shutil.copytree(root / name, copy / name, symlinks=True,
                        ignore=shutil.ignore_patterns("build", "build-*"))
    for name in ("assets", "scripts"):
        (copy / name).symlink_to(root / name)
    shutil.copy(root / "CMakeLists.txt", copy / "CMakeLists.txt")
    query = build / ".cmake" / "api" / "v1" / "query" / "codemodel-v2"
    query.parent.mkdir(parents=True)
    query.touch()
    seeded = seed(build, copy)
    done = configure(copy, build, first=True)
    if done.returncode != 0 and seeded:
        # A main build of other options or another CMake: the copy starts afresh instead.
        shutil.rmtree(build)
        query.parent.mkdir(parents=True)
        query.touch()
        done = configure(copy, build, first=True)
    if done.returncode != 0:
        sys.exit(f"configuring the copy failed:\n{done.stdout}\n{done.stderr}")
    return copy, build


def planted_case(edits, texts):
    def run(copy, build):
        code, report = planted(copy, build, edits)
        lines = report.splitlines()
        if code == 0 or not any(all(text in line for text in texts) for line in lines):
            shown = "\n".join(lines[:40])
            return f"the check let {edits!r} pass (wanted a line with {texts!r}):\n{shown}"
        return None
    return run


def by_file_case(copy, build):
    code, report = planted(copy, build, [(name, text) for name, text, _ in BY_FILE])
    lines = report.splitlines()
    missed = [(text, wanted) for _, text, wanted in BY_FILE
              if not any(all(part in line for part in wanted) for line in lines)]
    if code == 0 or missed:
        shown = "\n".join(lines[:60])
        return ("the check let a library linked by its file pass:\n" +
                "\n".join(f"  {text!r} (wanted a line with {wanted!r})"
                          for text, wanted in missed) + f"\nits report:\n{shown}")
    return None


def allowed_case(copy, build):
    # All at once: a form the check refused alone it refuses beside the others as well.
    edits = [edit for edits in ALLOWED for edit in edits]
    code, report = planted(copy, build, edits)
    return f"the check refused {edits!r}:\n{report}" if code != 0 else None


started = time.monotonic()
cases = queue.Queue()
for edits, texts in PLANTED:
    cases.put(planted_case(edits, texts))
cases.put(by_file_case)
cases.put(allowed_case)
slots = max(1, min(args.jobs, cases.qsize()))
failures = []


def work(folder: pathlib.Path, first: bool):
    copy, build = prepare(folder)
    if first:
        clean = check(copy, build)
        if clean.returncode != 0:
            failures.append("the untouched copy fails:\n" + clean.stdout)
            return
    while True:
        try:
            case = cases.get_nowait()
        except queue.Empty:
            return
        failure = case(copy, build)
        if failure:
            failures.append(failure)


with tempfile.TemporaryDirectory() as temp:
    with concurrent.futures.ThreadPoolExecutor(max_workers=slots) as pool:
        running = [pool.submit(work, pathlib.Path(temp) / f"copy-{i}", i == 0)
                   for i in range(slots)]
        for done in running:
            done.result()
for failure in failures:
    print(failure)
if failures:
    sys.exit(1)
print(f"check-build-graph catches every planted link, include folder and source "
      f"({time.monotonic() - started:.0f} s on {slots} copies)")
