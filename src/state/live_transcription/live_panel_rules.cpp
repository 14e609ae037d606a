/*
 * Computes what the live panel shows and stores from plain values, with no state beyond constant
 * tables and patterns built on first use. The language functions fit together: toggleInputLanguage
 * swaps out the oldest input for a fourth, targetWhenEnabled picks a target outside the inputs,
 * and meetingLanguageFields writes the fields that readMeetingLanguages takes back from the
 * meeting document. Other functions order chunks, choose a speaker's palette entry, and turn times
 * and Markdown summaries into text.
 */
#include "state/live_transcription/live_panel_rules.h"

#include "state/audio_player/transcript_tools.h"

#include <QHash>
#include <QRegularExpression>

#include <algorithm>

namespace mavunt::state::live {

namespace {

bool earlier(const Chunk& a, const Chunk& b) {
    return a.createdAt().micros() < b.createdAt().micros();
}

} // namespace

// The hash maps an id to its position in the output, where a later copy overwrites the earlier one
// in place. Existing a(10), b(20) with incoming b(20), c(15) first gives a, b, c, holding the
// incoming b, and after the sort a, c, b.
QList<Chunk> mergeChunks(const QList<Chunk>& existing, const QList<Chunk>& incoming) {
    QList<Chunk> out;
    out.reserve(existing.size() + incoming.size());
    QHash<QString, qsizetype> at;
    for (const QList<Chunk>* list : {&existing, &incoming}) {
        for (const Chunk& chunk : *list) {
            const auto found = at.constFind(chunk.id());
            if (found != at.constEnd()) {
                out[*found] = chunk;
            } else {
                at.insert(chunk.id(), out.size());
                out.append(chunk);
            }
        }
    }
    // Sorting waits until the end because it would invalidate the positions kept in the hash.
    // Being stable, it leaves chunks with equal times in the order they were first seen.
    std::stable_sort(out.begin(), out.end(), earlier);
    return out;
}

// Two passes keep the order inside each group: final A, interim B, final C comes out as A, C, B.
QList<Chunk> displayOrder(const QList<Chunk>& chunks) {
    QList<Chunk> out;
    out.reserve(chunks.size());
    std::copy_if(chunks.begin(), chunks.end(), std::back_inserter(out),
                 [](const Chunk& c) { return c.isFinal(); });
    std::copy_if(chunks.begin(), chunks.end(), std::back_inserter(out),
                 [](const Chunk& c) { return !c.isFinal(); });
    return out;
}

int speakerPaletteIndex(const QString& key) {
    static constexpr QLatin1StringView kPrefix{"speaker_"};
    if (key.startsWith(kPrefix)) {
        bool ok = false;
        // A number too large for 64 bits fails to parse and gives 0, while a readable one outside
        // the palette, such as 20 or -1, gives -1.
        const qint64 n = key.mid(kPrefix.size()).toLongLong(&ok);
        if (!ok)
            return 0;
        return n >= 0 && n < 20 ? int(n) : -1;
    }
    // qHash is seeded per run, which is all the rule asks: one entry per key for the run.
    return int(qHash(key) % 20U);
}

const QList<LanguageOption>& languageOptions() {
    static const QList<LanguageOption> options = {
        {QStringLiteral("en"), QStringLiteral("English")},
        {QStringLiteral("ko"), QStringLiteral("한국어")},
        {QStringLiteral("ja"), QStringLiteral("日本語")},
        {QStringLiteral("zh"), QStringLiteral("中文")},
        {QStringLiteral("es"), QStringLiteral("Español")},
        {QStringLiteral("hi"), QStringLiteral("हिन्दी")},
    };
    return options;
}

QString displayLanguage(const QString& code) {
    for (const LanguageOption& option : languageOptions()) {
        if (option.code == code)
            return option.name;
    }
    return code.toUpper();
}

QString inputLabel(const QStringList& inputLanguages) {
    QStringList names;
    for (const QString& code : inputLanguages.mid(0, 3))
        names.append(displayLanguage(code));
    const QString label = names.join(QStringLiteral(" · "));
    return label.isEmpty() ? QStringLiteral("--") : label;
}

QString deviceLanguage(const QLocale& locale) {
    if (locale.language() == QLocale::C)
        return QStringLiteral("en");
    // Cuts at either separator, so "pt_BR" leaves "pt". The table below then replaces a deprecated
    // code: "in_ID" leaves "in" and becomes "id".
    QString code = locale.name().section(QLatin1Char('_'), 0, 0).section(QLatin1Char('-'), 0, 0);
    code = code.toLower();
    static const QHash<QString, QString> kPreferred = {
        {QStringLiteral("iw"), QStringLiteral("he")}, {QStringLiteral("in"), QStringLiteral("id")},
        {QStringLiteral("ji"), QStringLiteral("yi")}, {QStringLiteral("jw"), QStringLiteral("jv")},
        {QStringLiteral("mo"), QStringLiteral("ro")},
    };
    code = kPreferred.value(code, code);
    return code.isEmpty() ? QStringLiteral("en") : code;
}

// The argument is a copy that is changed and returned. With en, ko, ja chosen in that order,
// selecting zh drops en and gives ko, ja, zh; selecting ko again changes nothing, its place in the
// order included.
InputLanguages toggleInputLanguage(InputLanguages current, const QString& code, bool selected) {
    if (selected) {
        if (current.languages.contains(code))
            return current;
        if (current.languages.size() >= 3) {
            const QString oldest =
                current.order.isEmpty() ? current.languages.first() : current.order.first();
            current.languages.removeAll(oldest);
            current.order.removeAll(oldest);
        }
        current.languages.append(code);
        current.order.append(code);
    } else {
        current.languages.removeAll(code);
        current.order.removeAll(code);
        // Deselecting the last language, even "en" itself, leaves "en", so a deselection never
        // returns an empty set.
        if (current.languages.isEmpty()) {
            current.languages.append(QStringLiteral("en"));
            current.order.append(QStringLiteral("en"));
        }
    }
    return current;
}

// With en and ko as inputs the target is ja. The device language is reached only when all six
// options are inputs, and it may then be one of them.
QString targetWhenEnabled(const QStringList& inputLanguages, const QString& deviceLang) {
    for (const LanguageOption& option : languageOptions()) {
        if (!inputLanguages.contains(option.code))
            return option.code;
    }
    return deviceLang;
}

MeetingLanguages readMeetingLanguages(const core::DocMap& fields, const QString& deviceLang) {
    auto texts = [&](const QString& key) {
        QStringList out;
        const auto it = fields.constFind(key);
        if (it == fields.constEnd())
            return out;
        for (const core::DocValue& value : it->array()) {
            if (auto text = value.toString())
                out.append(*text);
        }
        return out;
    };
    MeetingLanguages out;
    out.inputLanguages = texts(QStringLiteral("languages")).mid(0, 3);
    if (out.inputLanguages.isEmpty())
        out.inputLanguages = {deviceLang};
    out.translationEnabled =
        fields.value(QStringLiteral("translationEnabled")).toBool().value_or(false);
    // While translation is off the target stays unset, whatever the document lists;
    // setTranslationEnabled picks one when it is switched on.
    if (out.translationEnabled) {
        const QStringList targets = texts(QStringLiteral("translationLanguages"));
        out.translationTarget = targets.isEmpty() ? deviceLang : targets.first();
    }
    const core::DocValue& summary = fields.value(QStringLiteral("currentSummary"));
    const core::DocValue& summaryText = summary[QStringLiteral("text")];
    if (summaryText.type() == core::DocValue::Type::Array) {
        for (const core::DocValue& value : summaryText.array()) {
            if (auto text = value.toString())
                out.summaryTexts.append(*text);
        }
    }
    return out;
}

core::DocMap meetingLanguageFields(const QStringList& inputLanguages, bool translationEnabled,
                                   const std::optional<QString>& translationTarget) {
    // With translation off, or no usable target, an empty list is written and so clears a target
    // stored before.
    QStringList targets;
    if (translationEnabled && translationTarget && !translationTarget->isEmpty())
        targets.append(*translationTarget);
    return {
        {QStringLiteral("languages"), core::DocValue(inputLanguages)},
        {QStringLiteral("translationEnabled"), core::DocValue(translationEnabled)},
        {QStringLiteral("translationLanguages"), core::DocValue(targets)},
        {QStringLiteral("updatedAt"), core::DocValue::serverTimestamp()},
    };
}

// 3725 gives 1 hour, 62 % 60 = 2 minutes and 5 seconds, hence "01:02:05". A negative count is
// taken as 0 and gives "00:00".
QString formatRecordingTime(int seconds) {
    seconds = std::max(0, seconds);
    const int hours = seconds / 3600;
    const QString rest = QStringLiteral("%1:%2")
                             .arg((seconds / 60) % 60, 2, 10, QLatin1Char('0'))
                             .arg(seconds % 60, 2, 10, QLatin1Char('0'));
    return hours >= 1 ? QStringLiteral("%1:").arg(hours, 2, 10, QLatin1Char('0')) + rest : rest;
}

QString summaryPreview(const QStringList& texts) {
    if (texts.isEmpty())
        return QStringLiteral("No summary yet");
    static const QRegularExpression kHeading(QStringLiteral("#+\\s"));
    QString text = texts.join(QLatin1Char('\n'));
    text.remove(kHeading);
    text.remove(QStringLiteral("**"));
    text.remove(QLatin1Char('*'));
    text.remove(QLatin1Char('`'));
    return text.trimmed();
}

QString markdownToPlainText(const QString& markdown) {
    using Re = QRegularExpression;
    // MultilineOption lets ^ and $ match at each line, not only at the ends of the whole text.
    static const Re kHeading(QStringLiteral("^#{1,6}\\s+"), Re::MultilineOption);
    static const Re kBold(QStringLiteral("\\*\\*([^*]+)\\*\\*"));
    static const Re kUnderscoreBold(QStringLiteral("__([^_]+)__"));
    static const Re kLink(QStringLiteral("\\[([^\\]]+)\\]\\(([^)]+)\\)"));
    static const Re kQuote(QStringLiteral("^>\\s+"), Re::MultilineOption);
    static const Re kRule(QStringLiteral("^[\\-_*]{3,}$"), Re::MultilineOption);
    static const Re kBlankRun(QStringLiteral("\\n{3,}"));
    QString text = markdown;
    text.replace(kHeading, QString());
    text.replace(kBold, QStringLiteral("*\\1*"));
    text.replace(kUnderscoreBold, QStringLiteral("*\\1*"));
    text.replace(kLink, QStringLiteral("\\1 (\\2)"));
    text.replace(kQuote, QString());
    text.replace(kRule, QString());
    // Must follow the rule step: "a", an empty line, "---", an empty line and "b" leave four line
    // breaks in a row once the rule is gone, and they become two.
    text.replace(kBlankRun, QStringLiteral("\n\n"));
    return text.trimmed();
}

} // namespace mavunt::state::live
