#pragma once

#include "models/translation/translator.h"

#include <QHash>
#include <QObject>
#include <QPointer>

#include <chrono>
#include <memory>

namespace mavunt::media {

class ApertiumBatch;

// The on-device translator of Linux: the Apertium language pairs installed as Debian packages
// ("apertium-eng-spa" gives English to Spanish and back). A pair opens when its mode file is
// installed. Apertium keeps lines, so a run's texts go through one process, one text per line:
// its start-up costs more than a second, which one process per utterance would pay every time.
// A text outside the prepared run gets a process of its own.
class ApertiumTranslator : public models::Translator {
public:
    struct Options {
        QString program = QStringLiteral("apertium");
        QString modesDir = QStringLiteral("/usr/share/apertium/modes");
        // A pass still running after base + perText × its texts is killed and fails, so a stuck
        // process cannot hold a run for ever.
        std::chrono::milliseconds timeLimitBase{30'000};
        std::chrono::milliseconds timeLimitPerText{100};
    };
    static constexpr const char* kArea = "[Apertium]";

    ApertiumTranslator();
    explicit ApertiumTranslator(Options options);
    ~ApertiumTranslator() override;

    QCoro::Task<core::Result<std::shared_ptr<models::TranslatorModel>>>
    open(QString source, QString target) override;
    void prepareRun(const QString& source, const QString& target,
                    const QStringList& texts) override;

    // The Apertium mode of a pair of translator languages ("eng-spa"), or empty for a language
    // Apertium has no code for.
    static QString modeName(const QString& source, const QString& target);
    // Processes started so far (one per run, plus one per text outside a run).
    int processesStarted() const { return m_processesStarted; }

private:
    friend class ApertiumModel;
    // The finished or running pass holding the text, starting a pass of its own when none does.
    std::shared_ptr<ApertiumBatch> batchFor(const QString& mode, const QString& text);
    std::shared_ptr<ApertiumBatch> startBatch(const QString& mode, const QStringList& texts);

    Options m_options;
    // The current run's pass; replaced by the next run, which stops this one.
    std::shared_ptr<ApertiumBatch> m_run;
    // Alive as long as the translator, so models that outlive it fail instead of touching it.
    std::shared_ptr<ApertiumTranslator*> m_self;
    int m_processesStarted = 0;
};

} // namespace mavunt::media
