#pragma once

#include "meeting.pb.h"

#include <QString>
#include <QStringList>

namespace mavunt::backend::app {

// The marker between a question's transcript context and the question itself.
inline constexpr QLatin1StringView kAiContextMarker{"___AI_CONTEXT_SEPARATOR___"};

// The local backend's honest answer to a question about a meeting: no model runs here, so it says
// so on its first line and then quotes, in transcript order, the (at most five) lines of the
// context that share the most words with the question. The context is the text before the last
// marker. A question without context (asked while nothing records) is answered the same way from
// the sentences of the meeting's stored transcripts, in spoken order, and says where they came
// from. `model` is named as the one asked for, never as the one that answered.
QString standInAnswer(const QString& questionText, ELLMModel model,
                      const QStringList& storedSentences = {});

} // namespace mavunt::backend::app
