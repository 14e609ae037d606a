#pragma once

#include "models/meeting/meeting_message.h"

#include <QColor>
#include <QList>
#include <QString>

namespace mavunt::ui {

// The colour of a 0-based speaker number, shared by the transcript view, the live panel and the
// speaker-name sheet: number 0 takes the caller's accent (the theme's in the views, the sheet's
// violet #5B0FE3), 1 to 19 fixed colours, any other number grey.
QColor speakerColor(int speaker, const QColor& accent);

inline constexpr QColor kSpeakerGrey{0x81, 0x7C, 0x86};
inline constexpr int kSpeakerPaletteSize = 20;

// The name a tag gives the speaker (the first tag of that number with a name), else
// "SPEAKER " and the number plus one.
QString speakerName(int speaker, const QList<models::JSpeakerTag>& tags);

} // namespace mavunt::ui
