#!/usr/bin/env python3
"""The layer check fails on each form of a planted fault, over a copy of the sources and their
CMake files: an upward and a sideways include, an include that climbs with "..", one in angle
brackets, one in a .hpp header or an .inc or .tpp piece, a generated service stub in a screen, the
widget kit reaching a screen or data and a screen reaching
data, a library that links a layer above or beside its own (by name, through a variable, an alias,
a loop, a branch, a property, a helper in cmake/, link_libraries() or a CMake file nothing
includes), an include folder pointing into src/, another layer's source compiled into a library,
the local backend's layers and what it shares of the program, a service locator used outside the
composition root, a static instance() accessor outside it, and a static setter or reset of
process-wide state outside it."""
import pathlib
import shutil
import subprocess
import sys
import tempfile

root = pathlib.Path(sys.argv[1])
script = root / "scripts" / "check-layers"


def run(copy: pathlib.Path) -> subprocess.CompletedProcess:
    return subprocess.run([sys.executable, str(script), str(copy)], capture_output=True, text=True)


# (file to plant into, the line planted at its top, a text the check's report must name);
# a file that does not exist is created with just that line.
PLANTED = [
    ("db/write_queue.h", '#include "state/navigation_service.h"', "state/navigation_service.h"),
    ("api/grpc_client.cpp", '#include "cloud/cloud_auth.h"', "cloud/cloud_auth.h"),
    ("media/pcm_merge.cpp", '#include "api/grpc_client.h"', "api/grpc_client.h"),
    ("media/audio_paths.cpp", '#include "recording/buffer_path.h"', "recording/buffer_path.h"),
    ("recording/buffer_path.cpp", '#include "ui/theme/theme.h"', "ui/theme/theme.h"),
    # The compiler finds these from the file's own folder, past every include root.
    ("db/write_queue.h", '#include "../state/navigation_service.h"', "../state/"),
    ("db/engine/database.cpp", '#include "../../core/logger.h"', "../../core/logger.h"),
    ("db/write_queue.cpp", "#include <state/navigation_service.h>", "<state/navigation_service.h>"),
    ("wire/planted_helpers.hpp", '#include "api/grpc_client.h"', "wire/planted_helpers.hpp"),
    ("core/planted.cc", "#  include <db/realm_setup.h>", "core/planted.cc"),
    # The widget kit reads the core and the texts only: no screen, no state, no data.
    ("ui/widgets/svg_icon.cpp", '#include "ui/settings/settings_widgets.h"',
     'ui_kit includes "ui/settings/settings_widgets.h" of layer ui'),
    ("ui/theme/theme_controller.h", '#include "ui/meeting/meeting_room_view.h"',
     "ui_kit includes"),
    ("ui/widgets/planted.cpp", '#include "models/user/user.h"', "of layer models"),
    ("ui/theme/theme_controller.cpp", '#include "db/app_settings.h"', "of layer db"),
    # The screens reach data through the state layer, the room and the audio player too.
    ("ui/profile/inquiry_screen.cpp", '#include "db/app_settings.h"',
     'ui includes "db/app_settings.h" of layer db'),
    ("ui/startup/determine_screen.cpp", '#include "cloud/cloud_auth.h"', "of layer cloud"),
    ("ui/meeting/room/room_pages.cpp", '#include "api/user_utils.h"', "of layer api"),
    ("ui/audio_player/audio_player_screen.cpp", '#include "media/ffmpeg_runner.h"',
     "of layer media"),
    ("ui/meeting/room/room_composer_state.cpp", '#include "wire/proto_utils.h"', "of layer wire"),
    # A generated service stub, however it is named, and includes in included pieces.
    ("ui/meeting/room/room_pages.cpp", '#include "meeting.grpc.pb.h"',
     'ui includes "meeting.grpc.pb.h", a service stub of layer wire'),
    ("ui/profile/inquiry_screen.h", "#include <cloud/storage.grpc.pb.h>", "a service stub"),
    ("ui/profile/planted_rows.inc", '#include "db/app_settings.h"', "planted_rows.inc:1"),
    ("ui/meeting/planted_list.tpp", '#include "api/grpc_client.h"', "planted_list.tpp:1"),
    # A screen naming a lower layer's type that a header of state brings along, or declaring one.
    ("ui/profile/set_profile_screen.cpp", "static api::DefaultProfileInput planted;",
     "ui names a type of layer api (api::D)"),
    ("ui/email/email_screens_context.h", "namespace mavunt::db { class KeyValueStore; }",
     "ui names a type of layer db"),
    ("ui/widgets/planted.h", "mavunt::media::FFmpegRunner* planted = nullptr;",
     "ui_kit names a type of layer media"),
    # Links: a library listing a layer above it, and one linking a sideways layer afterwards.
    ("db/CMakeLists.txt", "target_link_libraries(mavunt_db PRIVATE mavunt_state)",
     "mavunt_db of layer db links mavunt_state"),
    ("api/CMakeLists.txt", "target_link_libraries(mavunt_api PUBLIC\n    mavunt_cloud)",
     "mavunt_api of layer api links mavunt_cloud"),
    ("wire/CMakeLists.txt", "mavunt_add_library(planted SOURCES x.cpp DEPS mavunt_models)",
     "mavunt_planted of layer wire links mavunt_models"),
    ("ui/CMakeLists.txt", "target_link_libraries(mavunt_ui_kit PUBLIC mavunt_ui)",
     "mavunt_ui_kit of layer ui_kit links mavunt_ui of layer ui"),
    ("ui/CMakeLists.txt", "target_link_libraries(mavunt_ui_kit PRIVATE mavunt_state)",
     "mavunt_ui_kit of layer ui_kit links mavunt_state"),
    ("ui/CMakeLists.txt", "target_link_libraries(mavunt_ui PRIVATE mavunt_api)",
     "mavunt_ui of layer ui links mavunt_api"),
    ("ui/CMakeLists.txt", "target_link_libraries(mavunt_ui PRIVATE mavunt_db mavunt_media)",
     "mavunt_ui of layer ui links mavunt_db"),
    # A service locator outside the composition root, in any layer and any form.
    ("state/navigation_service.cpp",
     "static auto& planted = core::ServiceLocator::instance();", "ServiceLocator"),
    ("ui/planted_screen.h", "core::LocatorRegistration<Screen> m_registration{*this};",
     "LocatorRegistration"),
    ("recording/planted_registry.cpp", '#include "core/service_locator.h"',
     "core/service_locator.h"),
    ("wire/proto_utils.cpp", "/* a note */ ServiceLocator* planted = nullptr;", "ServiceLocator"),
    # A process-wide instance() accessor outside the root, declared or defined, in any layer.
    ("ui/theme/theme.h", "class Planted { public: static Planted& instance(); };",
     "ui/theme/theme.h:1: a static instance() accessor"),
    ("media/planted_cache.h", "    static std::shared_ptr<const Cache>  instance ( );",
     "media/planted_cache.h:1"),
    ("l10n/planted_texts.cpp", "Texts* Texts::instance() {", "l10n/planted_texts.cpp:1"),
    # A static setter or reset of process-wide state: a locale, a lookup, a time source.
    ("l10n/intl.h", "class Intl { static void setDefaultLocale(const QString& name); };",
     "l10n/intl.h:1: a static setter"),
    ("core/instant.h", "struct Now { static void  reset (); };", "core/instant.h:1"),
    ("state/planted_clock.h", "    static void setTimeSource(std::function<qint64()> s);",
     "state/planted_clock.h:1"),
]

# Forms that stay legal: a comment naming a library, a layer's own and lower headers.
ALLOWED = [
    ("db/CMakeLists.txt", "# mavunt_db never links mavunt_state"),
    ("ui/planted_view.hpp", '#include "state/navigation_service.h"'),
    # The generated messages the models' values carry; a stub where the wire may be used.
    ("ui/profile/planted.cpp", '#include "meeting.pb.h"'),
    ("recording/planted.cpp", '#include "stt.grpc.pb.h"'),
    ("db/write_queue.cpp", "#include <QString>"),
    # The kit within itself and on the texts; the screens on the kit.
    ("ui/theme/planted.cpp", '#include "ui/widgets/svg_icon.h"\n#include "l10n/lt.h"'),
    ("ui/profile/planted.cpp", '#include "ui/widgets/svg_icon.h"\n#include "ui/theme/theme.h"'),
    # A lower layer's name in a comment, and state's own types.
    ("ui/profile/planted.cpp", "// not api::DefaultProfileInput: state::ProfileInput"),
    ("ui/email/planted.cpp", "state::SignatureStore planted; std::vector<int> other;"),
    # Words in comments, and the composition root itself.
    ("state/navigation_service.cpp", "// No ServiceLocator: the root hands the parts in."),
    ("l10n/intl.h", "/* once a LocatorRegistration,\n   now a constructor argument */"),
    ("app/planted_root.cpp", "static auto& planted = core::ServiceLocator::instance();"),
    # Qt's own application accessor, other names, a comment, and the root's own objects.
    ("ui/planted_view.cpp", "void quit() { QCoreApplication::instance()->quit(); }"),
    ("core/planted_count.h", "static int instances(); static QString instanceName();"),
    ("state/planted_note.cpp", "// once: static Theme& instance();"),
    ("app/planted_root.h", "static AppRoot& instance();"),
    # An object's own setters, a static function that sets nothing, and the root's own.
    ("l10n/planted_state.h", "void setDefaultLocale(const QString& name); static void sort();"),
    ("core/planted_reset.h", "// once: static void reset();"),
    ("app/planted_root.h", "static void setSource(Source source);"),
]

# The CMake files read whole, and the local backend: (edits, a text the check's report must name).
# An edit is (file below the root, text, anchor): the text goes after the anchor's first
# occurrence, or at the file's top without one; a file that does not exist is created with it.
MAVUNT_LINK = "target_link_libraries(mavunt_${name} PUBLIC ${ARG_DEPS} PRIVATE ${ARG_PRIVATE_DEPS})"
PLANTED_CMAKE = [
    # The target, or the library, in a variable, a list, a loop or an alias.
    ([("src/db/CMakeLists.txt",
       "set(PLANTED mavunt_db)\ntarget_link_libraries(${PLANTED} PRIVATE mavunt_state)", None)],
     "mavunt_db of layer db links mavunt_state"),
    ([("src/media/CMakeLists.txt", "set(PLANTED mavunt_core)\nlist(APPEND PLANTED mavunt_sync)\n"
       "target_link_libraries(mavunt_media PRIVATE ${PLANTED})", None)],
     "mavunt_media of layer media links mavunt_sync"),
    ([("CMakeLists.txt", "set(MAVUNT_PLANTED_DEPS mavunt_ui)", None),
      ("src/api/CMakeLists.txt", "target_link_libraries(mavunt_api PRIVATE ${MAVUNT_PLANTED_DEPS})",
       None)],
     "mavunt_api of layer api links mavunt_ui"),
    ([("src/api/CMakeLists.txt", "set(PLANTED_UP mavunt_ui PARENT_SCOPE)", None),
      ("src/cloud/CMakeLists.txt", "target_link_libraries(mavunt_cloud PRIVATE ${PLANTED_UP})", None)],
     "mavunt_cloud of layer cloud links mavunt_ui"),
    ([("src/ui/CMakeLists.txt", 'set(PLANTED_CACHED mavunt_state CACHE STRING "")', None),
      ("backend/CMakeLists.txt",
       "target_link_libraries(mavunt_backend_lib PRIVATE ${PLANTED_CACHED})", None)],
     "mavunt_backend_lib of the local backend links mavunt_state"),
    ([("src/db/CMakeLists.txt", "target_link_libraries(${PLANTED_NOWHERE} PRIVATE mavunt_state)",
       None)],
     "a target whose name is not known here links mavunt_state"),
    ([("src/media/CMakeLists.txt", "foreach(lib mavunt_core mavunt_recording)\n"
       "    target_link_libraries(mavunt_media PRIVATE ${lib})\nendforeach()", None)],
     "mavunt_media of layer media links mavunt_recording"),
    ([("src/db/CMakeLists.txt", "if(PLANTED_NEVER)\nelse()\n"
       "    target_link_libraries(mavunt_db PRIVATE mavunt_models)\nendif()", None)],
     "mavunt_db of layer db links mavunt_models"),
    ([("src/state/CMakeLists.txt", "add_library(Planted::ui ALIAS mavunt_ui)\n"
       "target_link_libraries(mavunt_state PRIVATE Planted::ui)", None)],
     "mavunt_state of layer state links mavunt_ui"),
    ([("src/db/CMakeLists.txt",
       "set_property(TARGET mavunt_db APPEND PROPERTY LINK_LIBRARIES mavunt_api)", None)],
     "mavunt_db of layer db links mavunt_api"),
    # The helpers of cmake/: a link in mavunt_add_library's own body, its PRIVATE_DEPS, and a
    # helper of its own that links.
    ([("cmake/MavuntHelpers.cmake", "\n    target_link_libraries(mavunt_${name} PRIVATE mavunt_state)",
       MAVUNT_LINK)],
     "mavunt_core of layer core links mavunt_state"),
    ([("src/l10n/CMakeLists.txt",
       "mavunt_add_library(planted SOURCES x.cpp PRIVATE_DEPS mavunt_core mavunt_ui)", None)],
     "mavunt_planted of layer l10n links mavunt_ui"),
    ([("cmake/MavuntHelpers.cmake", "function(mavunt_planted_use target)\n"
       "    target_link_libraries(${target} PRIVATE mavunt_api)\nendfunction()", None),
      ("src/cloud/CMakeLists.txt", "mavunt_planted_use(mavunt_cloud)", None)],
     "mavunt_cloud of layer cloud links mavunt_api"),
    # A wrapper of outside libraries above the layers, which every layer may link, links a layer.
    ([("cmake/MavuntWireLibraries.cmake",
       "target_link_libraries(mavunt_wire_grpc INTERFACE mavunt_state)", None)],
     "mavunt_wire_grpc gathers outside libraries and links mavunt_state"),
    # link_libraries() in a layer's folder, above the layers, and in files nothing includes.
    ([("src/db/CMakeLists.txt", "link_libraries(mavunt_state)", None)],
     "every target of layer db links mavunt_state"),
    ([("CMakeLists.txt", "link_libraries(mavunt_ui)", None)],
     "link_libraries() links every target to mavunt_ui"),
    ([("src/db/planted.cmake", "link_libraries(mavunt_api)", None)],
     "every target of layer db links mavunt_api"),
    ([("src/media/planted/CMakeLists.txt",
       "target_link_libraries(mavunt_media PRIVATE mavunt_state)", None)],
     "mavunt_media of layer media links mavunt_state"),
    # Include folders that point into src/, however they are spelt.
    ([("src/db/CMakeLists.txt",
       "target_include_directories(mavunt_db PRIVATE ${PROJECT_SOURCE_DIR}/src)", None)],
     "the include folder"),
    ([("src/db/CMakeLists.txt", "include_directories(../state)", None)], "../state points into src/"),
    ([("CMakeLists.txt", "set(PLANTED_DIR ${CMAKE_SOURCE_DIR}/src/state)", None),
      ("src/db/CMakeLists.txt",
       "target_include_directories(mavunt_db PUBLIC $<BUILD_INTERFACE:${PLANTED_DIR}>)", None)],
     "src/state> points into src/"),
    ([("src/db/CMakeLists.txt",
       "set_target_properties(mavunt_db PROPERTIES INCLUDE_DIRECTORIES ${CMAKE_SOURCE_DIR}/src)",
       None)],
     "points into src/"),
    ([("src/db/CMakeLists.txt", "target_include_directories(${PLANTED_UNSET} ${PROJECT_SOURCE_DIR}/src/ui)",
       None)],
     "src/ui points into src/"),
    # Another layer's source compiled into a library.
    ([("src/db/CMakeLists.txt", "target_sources(mavunt_db PRIVATE ../state/navigation_service.cpp)",
       None)],
     "mavunt_db of layer db compiles src/state/navigation_service.cpp of layer state"),
    # The local backend: what it links of the program, the program linking it, its own layers.
    ([("backend/CMakeLists.txt", "target_link_libraries(mavunt_backend_lib PRIVATE mavunt_models)",
       None)],
     "mavunt_backend_lib of the local backend links mavunt_models"),
    ([("src/api/CMakeLists.txt", "target_link_libraries(mavunt_api PRIVATE mavunt_backend_lib)",
       None)],
     "mavunt_api of layer api links mavunt_backend_lib of layer backend"),
    ([("backend/speech/recognizer.cpp", '#include "backend_server.h"', None)],
     'the backend\'s speech includes "backend_server.h" of its server'),
    ([("backend/token_service.cpp", '#include "app/app_service.h"', None)],
     'the backend\'s server includes "app/app_service.h" of its app'),
    ([("backend/app/json_http.cpp", '#include "state/navigation_service.h"', None)],
     'the backend includes "state/navigation_service.h" of layer state'),
    ([("backend/app/json_http.cpp", '#include "../token_service.h"', None)], "through '..'"),
    ([("backend/planted/x.cpp", '#include "core/logger.h"', None)],
     "folder 'planted' is no layer of the local backend"),
]

# CMake and backend forms that stay legal.
ALLOWED_CMAKE = [
    [("src/db/CMakeLists.txt",
      "set(PLANTED mavunt_core)\ntarget_link_libraries(mavunt_db PRIVATE ${PLANTED})", None)],
    [("src/db/CMakeLists.txt",
      "target_include_directories(mavunt_db PRIVATE ${CMAKE_CURRENT_BINARY_DIR}/generated)", None)],
    [("backend/CMakeLists.txt",
      "target_include_directories(mavunt_backend_lib PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/app)",
      None)],
    [("CMakeLists.txt", "link_libraries(Qt6::Core)", None)],
    [("backend/app/json_http.cpp", '#include "backend_server.h"', None)],
    [("backend/download_server.cpp", '#include "speech/recognizer.h"', None)],
    [("backend/app/json_http.cpp", '#include "cloud/doc_path.h"', None)],
]

with tempfile.TemporaryDirectory() as temp:
    copy = pathlib.Path(temp)
    for folder in ("src", "proto", "cmake", "backend"):
        shutil.copytree(root / folder, copy / folder)
    shutil.copy(root / "CMakeLists.txt", copy / "CMakeLists.txt")
    clean = run(copy)
    if clean.returncode != 0:
        sys.exit("the untouched copy fails:\n" + clean.stdout)

    def planted(victim: str, line: str) -> subprocess.CompletedProcess:
        path = copy / "src" / victim
        original = path.read_text() if path.exists() else None
        path.write_text(line + "\n" + (original or ""))
        try:
            return run(copy)
        finally:
            if original is None:
                path.unlink()
            else:
                path.write_text(original)

    def planted_edits(edits: list) -> subprocess.CompletedProcess:
        originals = {}
        try:
            for name, text, anchor in edits:
                path = copy / name
                if path not in originals:
                    originals[path] = path.read_text() if path.exists() else None
                old = path.read_text() if path.exists() else ""
                if anchor is None:
                    new = text + "\n" + old
                else:
                    if anchor not in old:
                        sys.exit(f"{name} no longer holds {anchor!r}")
                    at = old.index(anchor) + len(anchor)
                    new = old[:at] + text + old[at:]
                path.parent.mkdir(parents=True, exist_ok=True)
                path.write_text(new)
            return run(copy)
        finally:
            for path, original in originals.items():
                if original is None:
                    path.unlink()
                else:
                    path.write_text(original)

    for edits, named in PLANTED_CMAKE:
        result = planted_edits(edits)
        if result.returncode == 0 or named not in result.stdout:
            sys.exit(f"the check let {edits!r} pass:\n{result.stdout}")
    for edits in ALLOWED_CMAKE:
        result = planted_edits(edits)
        if result.returncode != 0:
            sys.exit(f"the check refused {edits!r}:\n{result.stdout}")
    for victim, line, named in PLANTED:
        result = planted(victim, line)
        if result.returncode == 0 or named not in result.stdout:
            sys.exit(f"the check let {victim} have {line!r}:\n{result.stdout}")
    for victim, line in ALLOWED:
        result = planted(victim, line)
        if result.returncode != 0:
            sys.exit(f"the check refused {victim} with {line!r}:\n{result.stdout}")
print("check-layers catches every planted include, link and locator use")
