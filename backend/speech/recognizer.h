#pragma once

#include "core/result.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <memory>

struct ps_decoder_s;

namespace mavunt::backend::speech {

// Where the recogniser's US-English model lives: the acoustic model folder, the language model
// and the pronunciation dictionary.
struct RecognizerModel {
    QString acousticModel;
    QString languageModel;
    QString dictionary;

    // The model installed with the system's recogniser package.
    static RecognizerModel installed();
    bool isPresent() const;
};

// What the recogniser heard of one utterance so far (interim) or in full (final). Offsets count
// samples from the start of the audio fed to this recogniser.
struct Hypothesis {
    int utterance = 0; // 0, 1, 2, ... in the order the utterances began
    bool isFinal = false;
    QString text;
    qint64 startSample = 0;
    qint64 endSample = 0;
};

// Continuous recognition of 16 kHz mono 16-bit speech: utterances are cut at silence by the
// recogniser's own speech detection. Not thread-safe; one instance per audio stream.
class Recognizer {
public:
    static constexpr int kSampleRate = 16000;
    // An interim hypothesis at most this often (in audio), and only when its text changed.
    static constexpr qint64 kInterimSpacingSamples = kSampleRate / 4;

    // Loading the model takes a second or so; do it off any thread that must stay responsive.
    static core::Result<std::unique_ptr<Recognizer>> create(const RecognizerModel& model);
    ~Recognizer();

    Recognizer(const Recognizer&) = delete;
    Recognizer& operator=(const Recognizer&) = delete;

    // The language codes this recogniser understands.
    static QStringList languages() { return {QStringLiteral("en")}; }

    // Feeds audio; gives the hypotheses it made ready, oldest first.
    QList<Hypothesis> feed(const qint16* samples, qsizetype count);
    // The audio has ended: the running utterance, if any, becomes final.
    QList<Hypothesis> finish();

    qint64 samplesFed() const { return m_samplesFed; }

private:
    explicit Recognizer(ps_decoder_s* decoder);
    Hypothesis current(bool isFinal) const;
    void endUtterance(QList<Hypothesis>& out);

    ps_decoder_s* m_decoder;
    qint64 m_samplesFed = 0;
    bool m_inUtterance = false;
    int m_utterance = 0;
    qint64 m_utteranceStart = 0;
    qint64 m_lastInterimAt = 0;
    QString m_lastInterimText;
    QString m_previousText; // the guess after the previous slice
};

} // namespace mavunt::backend::speech
