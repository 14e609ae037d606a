#!/usr/bin/env python3
"""The layer check fails on each form of a planted fault, over a copy of src/ and proto/: an
upward and a sideways include, an include that climbs with "..", one in angle brackets, one in a
.hpp header, the widget kit reaching a screen or data and a screen reaching data, a library that
links a layer above or beside its own, a service locator used outside the composition root, a
static instance() accessor outside it, and a static setter or reset of process-wide state outside
it."""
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
    # The screens reach data through the state layer; the room only keeps what it still uses.
    ("ui/profile/inquiry_screen.cpp", '#include "db/app_settings.h"',
     'ui includes "db/app_settings.h" of layer db'),
    ("ui/startup/determine_screen.cpp", '#include "cloud/cloud_auth.h"', "of layer cloud"),
    ("ui/meeting/room/room_pages.cpp", '#include "api/user_utils.h"', "of layer api"),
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
    ("db/write_queue.cpp", "#include <QString>"),
    # The kit within itself and on the texts; the screens on the kit.
    ("ui/theme/planted.cpp", '#include "ui/widgets/svg_icon.h"\n#include "l10n/lt.h"'),
    ("ui/profile/planted.cpp", '#include "ui/widgets/svg_icon.h"\n#include "ui/theme/theme.h"'),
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

with tempfile.TemporaryDirectory() as temp:
    copy = pathlib.Path(temp)
    shutil.copytree(root / "src", copy / "src")
    shutil.copytree(root / "proto", copy / "proto")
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

    for victim, line, named in PLANTED:
        result = planted(victim, line)
        if result.returncode == 0 or named not in result.stdout:
            sys.exit(f"the check let {victim} have {line!r}:\n{result.stdout}")
    for victim, line in ALLOWED:
        result = planted(victim, line)
        if result.returncode != 0:
            sys.exit(f"the check refused {victim} with {line!r}:\n{result.stdout}")
print("check-layers catches every planted include, link and locator use")
