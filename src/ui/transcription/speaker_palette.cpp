/*
 * Maps a speaker number to a colour and to a display name, with fallbacks for numbers that have no
 * colour or no named tag.
 */
#include "ui/transcription/speaker_palette.h"

#include <array>

namespace mavunt::ui {

namespace {

constexpr std::array<QRgb, kSpeakerPaletteSize - 1> kColours{
    0xFF6B6B, 0x4ECDC4, 0xF7B731, 0x5F27CD, 0x00D2D3, 0xFF9FF3, 0x54A0FF,
    0x48DBFB, 0xFECA57, 0xFF6348, 0x1DD1A1, 0xFFA502, 0x6C5CE7, 0xA29BFE,
    0xFF4757, 0x2ED573, 0x3742FA, 0xFF7675, 0x74B9FF};

} // namespace

QColor speakerColor(int speaker, const QColor& accent) {
    if (speaker == 0)
        return accent;
    if (speaker < 0 || speaker >= kSpeakerPaletteSize)
        return kSpeakerGrey;
    // Speaker 1 takes entry 0 and speaker 19 entry 18. fromRgb() ignores the missing alpha byte,
    // so the colour is opaque.
    return QColor::fromRgb(kColours[static_cast<size_t>(speaker - 1)]);
}

QString speakerName(int speaker, const QList<models::JSpeakerTag>& tags) {
    for (const models::JSpeakerTag& tag : tags) {
        if (tag.speakerId() == speaker) {
            if (!tag.name().isEmpty())
                return tag.name();
            break;
        }
    }
    // Widened before adding 1, so the largest int does not overflow.
    return QStringLiteral("SPEAKER ") + QString::number(qint64(speaker) + 1);
}

} // namespace mavunt::ui
