#pragma once

#include "l10n/localization.h"
#include "ui/theme/theme.h"

#include <QLocale>

namespace mavunt::ui::test {

// The frame in a known state: English texts and the light theme installed.
inline void setUpFrame(const QString& language = QStringLiteral("en"),
                       Brightness brightness = Brightness::light) {
    l10n::Localization::instance().setAppLocale(QLocale(language));
    Theme::instance().apply(brightness);
}

} // namespace mavunt::ui::test
