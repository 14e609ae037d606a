// The transcript view's on-device translation: a translator for the pair of the transcript's and
// the target language, and runs that translate every paragraph into it one after the other.
//
// A change of either language or a new transcript replaces the run under way with a complete new
// one (each run carries a number; a run that finds a newer one stops and writes nothing), so no
// paragraph is left untranslated and no late result lands in a paragraph no longer shown.
#include "core/logger.h"
#include "ui/transcription/positioned_list.h"
#include "ui/transcription/transcript_items.h"
#include "ui/transcription/transcription_widget.h"

namespace mavunt::ui {

namespace {

QString area() {
    return QLatin1String(TranscriptionWidget::kArea) + QLatin1Char(' ');
}

// Keeps the part before the first hyphen in lower case: "en-US" gives "en". A code without a
// hyphen comes back whole.
QString cutCode(const QString& code) {
    return code.section(QLatin1Char('-'), 0, 0).toLower();
}

} // namespace

// Empties the fields by which translateAllUtterances tells a finished paragraph from an open one,
// so the next run takes up every paragraph with text again.
void TranscriptionWidget::clearTranslations() {
    for (MergedUtterance& u : m_merged) {
        u.translatedText.clear();
        u.translationLanguage.clear();
    }
    m_items->invalidateAll();
    m_list->allItemsChanged();
    emit translationsChanged();
}

void TranscriptionWidget::initializeTranslator() {
    // Raised before the task starts, so an earlier task still waiting for its model finds a
    // different number when it wakes and gives up.
    const quint64 generation = ++m_translatorGeneration;
    // The run under way belongs to the languages being replaced.
    ++m_runGeneration;
    m_isTranslating = false;
    m_tasks.start(initializeTranslatorTask(generation));
}

QCoro::Task<void> TranscriptionWidget::initializeTranslatorTask(quint64 generation) {
    QPointer<TranscriptionWidget> self(this);
    // While m_model is null, startTranslationRun returns at once; a new transcript that arrives
    // during the opening therefore starts no run of its own, and the run begun at the end of this
    // task covers it.
    if (m_model)
        std::exchange(m_model, nullptr)->close();
    clearTranslations();

    const QString source = m_inputs.sourceLanguage;
    const QString target = m_inputs.targetLanguage;
    const QString from = models::translatorLanguage(source);
    const QString to = models::translatorLanguage(target);
    // Without a usable pair the view stays as clearTranslations left it: no model and no run.
    if (source.isEmpty() || target.isEmpty() || from.isEmpty() || to.isEmpty() || from == to) {
        update();
        co_return;
    }
    core::logger.info(area() + QStringLiteral("Initializing translator: ") + source +
                      QStringLiteral(" -> ") + target);
    core::Result<std::shared_ptr<models::TranslatorModel>> opened =
        co_await m_translator.open(from, to);
    // The widget may be gone after the wait, so self is tested before the member is read. A model
    // that arrives too late is closed here, as nothing else holds it.
    if (!self || generation != m_translatorGeneration) {
        if (opened)
            opened.value()->close();
        co_return;
    }
    if (!opened) {
        core::logger.warning(area() + QStringLiteral("Failed to initialize translator: ") +
                             opened.error().toString());
        co_return;
    }
    m_model = std::move(opened.value());
    startTranslationRun();
}

void TranscriptionWidget::startTranslationRun() {
    if (!m_model)
        return;
    const quint64 run = ++m_runGeneration;
    m_tasks.start(translateAllUtterances(run));
}

// Walks the paragraphs in order and awaits one translation at a time. A failed paragraph is logged
// and left without a translation, and the run goes on. A superseded run returns without touching
// m_isTranslating, because the flag then belongs to whatever replaced it.
QCoro::Task<void> TranscriptionWidget::translateAllUtterances(quint64 run) {
    QPointer<TranscriptionWidget> self(this);
    m_isTranslating = true;
    emit translationsChanged();
    // Copied before the first wait, since setInputs can replace m_inputs while the run is
    // suspended.
    const QString target = m_inputs.targetLanguage;
    const QString source = m_inputs.sourceLanguage;
    const QString targetCode = cutCode(target);
    const QString sourceCode = cutCode(source);
    const QString from = models::translatorLanguage(source);
    const QString to = models::translatorLanguage(target);

    // Gathers the texts by the same test the loop uses to pass over paragraphs, so finished ones
    // are left out.
    QStringList texts;
    for (const MergedUtterance& u : std::as_const(m_merged)) {
        if (!u.transcript.isEmpty() && u.translatedText.isEmpty())
            texts.append(u.transcript);
    }
    if (!from.isEmpty() && !to.isEmpty() && from != to)
        m_translator.prepareRun(from, to, texts);

    // To be asked after each co_await and before any member is used; self comes first because the
    // number lives in the widget.
    auto superseded = [&self, run] { return !self || run != self->m_runGeneration; };
    for (int i = 0;; ++i) {
        // The list is read anew at every step.
        if (i >= m_merged.size())
            break;
        const MergedUtterance& u = m_merged.at(i);
        if (u.transcript.isEmpty() || !u.translatedText.isEmpty())
            continue;
        // Only the base language counts: "en-US" and "en-GB" both cut to "en", so nothing is
        // translated between them.
        if (sourceCode == targetCode) {
            core::logger.info(area() + QStringLiteral("⏭️  Skipping utterance %1: already in "
                                                      "target language (%2)")
                                           .arg(i)
                                           .arg(source));
            continue;
        }
        if (from.isEmpty() || to.isEmpty() || from == to) {
            core::logger.warning(area() +
                                 QStringLiteral("⚠️  Cannot translate utterance %1 from "
                                                "%2 to %3")
                                     .arg(i)
                                     .arg(source, target));
            continue;
        }
        // A copy, because the reference into m_merged may no longer hold after the waits below.
        const QString text = u.transcript;
        core::Result<std::shared_ptr<models::TranslatorModel>> model =
            co_await m_translator.open(from, to);
        if (superseded()) {
            if (model)
                model.value()->close();
            co_return;
        }
        if (!model) {
            core::logger.error(area() + QStringLiteral("❌ Failed to translate utterance %1 from "
                                                       "%2: %3")
                                            .arg(i)
                                            .arg(source, model.error().toString()));
            continue;
        }
        const std::shared_ptr<models::TranslatorModel> pair = model.value();
        core::Result<QString> translated = co_await pair->translate(text);
        // Closed before the result is looked at, so the superseded, failed and successful paths
        // all give the model back.
        pair->close();
        if (superseded())
            co_return;
        if (!translated) {
            core::logger.error(area() + QStringLiteral("❌ Failed to translate utterance %1 from "
                                                       "%2: %3")
                                            .arg(i)
                                            .arg(source, translated.error().toString()));
            continue;
        }
        // The row may hold another paragraph by now; the result is written only where the text is
        // still the one that was sent.
        if (i < m_merged.size() && m_merged.at(i).transcript == text) {
            m_merged[i].translatedText = translated.value();
            m_merged[i].translationLanguage = target;
            m_items->invalidate(i);
            m_list->itemChanged(i);
            emit translationsChanged();
        }
    }
    m_isTranslating = false;
    emit translationsChanged();
}

} // namespace mavunt::ui
