#!/usr/bin/env python3
"""The compiler keeps the wall between the screens and the layers below state: a planted screen
source that includes a header of the database, the API, the media, the cloud layer, the wire (its
helpers and a generated service stub) or the models' conversions fails to compile with the exact
command line of a screen of mavunt_ui (taken from compile_commands.json), on that header; the
same command compiles a screen that includes what the screens may use. A header the screens would
still reach goes in STILL_REACHABLE, and the test fails when one of them stops compiling, so the
list only shrinks."""
import json
import pathlib
import shlex
import subprocess
import sys
import tempfile

build = pathlib.Path(sys.argv[1]).resolve()

# (header, the header the compiler must fail to find: the planted one, or the lower layer's header
# that a header the screens may not use needs). A header still in STILL_REACHABLE is expected to
# compile, because a header of state, recording or sync the screens include would still need its
# layer; once the wall holds for it, the test fails until it moves to REFUSED. The list only shrinks.
REFUSED: list[tuple[str, str]] = [
    ("db/app_settings.h", "db/app_settings.h"),
    ("db/key_value_store.h", "db/key_value_store.h"),
    ("api/user_grpc_interface.h", "api/user_grpc_interface.h"),
    ("media/ffmpeg_runner.h", "media/ffmpeg_runner.h"),
    ("cloud/file_storage.h", "cloud/file_storage.h"),
    ("wire/proto_utils.h", "wire/proto_utils.h"),
    ("meeting.grpc.pb.h", "meeting.grpc.pb.h"),
    ("cloud/storage.grpc.pb.h", "cloud/storage.grpc.pb.h"),
    # The models' conversions read stored rows: they are for the layers below the screens.
    ("models/stored_rows.h", "db/engine/database.h"),
]
STILL_REACHABLE: list[tuple[str, str]] = []
# What a screen may include: state, recording, sync, the models (with the generated messages their
# values carry), the kit, the texts and the core.
ALLOWED = [
    "state/navigation_service.h",
    "state/profile_service.h",
    "recording/meeting_recording_service.h",
    "sync/meeting_message_sync_service.h",
    "models/meeting/meeting.h",
    "models/user/user.h",
    "meeting.pb.h",
    "ui/theme/theme.h",
    "l10n/localization.h",
    "core/logger.h",
]


def screen_command():
    """The compile command of one of mavunt_ui's own sources, as a list."""
    entries = json.loads((build / "compile_commands.json").read_text())
    for entry in entries:
        command = entry.get("arguments") or shlex.split(entry["command"])
        output = command[command.index("-o") + 1] if "-o" in command else ""
        if "/mavunt_ui.dir/" in output and "_autogen" not in output:
            return command, entry["directory"]
    sys.exit("compile_commands.json holds no source of mavunt_ui")


def compile_only(command: list, directory: str, source: pathlib.Path):
    """The command with `source` in place of its source file, checked for syntax only."""
    out, skip = [], 0
    for index, argument in enumerate(command):
        if skip:
            skip -= 1
            continue
        if argument in ("-o", "-MT", "-MF", "-c"):
            skip = 1
            continue
        if argument in ("-MD", "-MMD"):
            continue
        out.append(argument)
    out += ["-fsyntax-only", "-x", "c++", str(source)]
    return subprocess.run(out, cwd=directory, capture_output=True, text=True)


def reachable_elsewhere(header: str) -> bool:
    """Whether the header is there for the layers that may use it, so the refusal is the wall's
    and not a missing file's."""
    roots = list((build / "include").glob("*")) + [build / "proto" / "gen", build / "proto" / "stubs"]
    return any((root / header).exists() for root in roots)


command, directory = screen_command()
failures = []
with tempfile.TemporaryDirectory() as temp:
    # One compile for the whole gap; one per header only when it fails, to name which.
    source = pathlib.Path(temp) / "gap_screen.cpp"
    source.write_text("".join(f'#include "{header}"\n' for header, _ in STILL_REACHABLE))
    if STILL_REACHABLE and compile_only(command, directory, source).returncode != 0:
        for header, _ in STILL_REACHABLE:
            source.write_text(f'#include "{header}"\n')
            if compile_only(command, directory, source).returncode != 0:
                failures.append(f"a screen can no longer include {header}: move it from "
                                f"STILL_REACHABLE to REFUSED in {pathlib.Path(__file__).name}")
    for header, missing in REFUSED:
        if not reachable_elsewhere(header):
            failures.append(f"{header} is in no include root of the build: the case shows nothing")
            continue
        source = pathlib.Path(temp) / "planted_screen.cpp"
        source.write_text(f'#include "{header}"\n')
        result = compile_only(command, directory, source)
        wanted = f"{missing}: No such file or directory"
        if result.returncode == 0 or wanted not in result.stderr:
            failures.append(f"a screen including {header} compiled, or failed otherwise than on "
                            f"{missing}:\n{result.stderr[-2000:]}")
    source = pathlib.Path(temp) / "allowed_screen.cpp"
    source.write_text("".join(f'#include "{header}"\n' for header in ALLOWED))
    result = compile_only(command, directory, source)
    if result.returncode != 0:
        failures.append(f"a screen including what screens may use failed:\n{result.stderr[-3000:]}")

for failure in failures:
    print(failure)
if failures:
    sys.exit(1)
print(f"the screens' compile command refuses {len(REFUSED)} lower-layer header(s); "
      f"{len(STILL_REACHABLE)} still reach the screens through state, recording and sync")
