#include "recording_recognition.h"

#include <QProcess>

namespace mavunt::backend::app {

RecordingRecognition::RecordingRecognition(Callbacks callbacks, speech::RecognizerOptions options,
                                           QObject* parent)
    : QObject(parent), m_callbacks(std::move(callbacks)), m_options(options) {}

RecordingRecognition::~RecordingRecognition() {
    m_done = true;
    m_worker.reset();
    if (m_decoder) {
        m_decoder->disconnect(this);
        m_decoder->kill();
        m_decoder->waitForFinished(2000);
    }
}

void RecordingRecognition::start(const QString& file) {
    m_decoder = new QProcess(this);
    m_decoder->setProcessChannelMode(QProcess::SeparateChannels);
    m_decoder->setStandardInputFile(QProcess::nullDevice());
    connect(m_decoder, &QProcess::readyReadStandardOutput, this,
            [this] { m_pcm += m_decoder->readAllStandardOutput(); });
    connect(m_decoder, &QProcess::finished, this, [this](int code, QProcess::ExitStatus st) {
        m_pcm += m_decoder->readAllStandardOutput();
        if (st != QProcess::NormalExit || code != 0)
            return fail(QStringLiteral("cannot decode the recording: ") +
                        QString::fromUtf8(m_decoder->readAllStandardError()).trimmed());
        recognise();
    });
    connect(m_decoder, &QProcess::errorOccurred, this, [this](QProcess::ProcessError error) {
        if (error == QProcess::FailedToStart)
            fail(QStringLiteral("cannot start FFmpeg"));
    });
    // "file:" keeps FFmpeg from reading the name as anything else.
    m_decoder->start(QStringLiteral("ffmpeg"),
                     {QStringLiteral("-nostdin"), QStringLiteral("-v"), QStringLiteral("error"),
                      QStringLiteral("-i"), QStringLiteral("file:") + file, QStringLiteral("-ac"),
                      QStringLiteral("1"), QStringLiteral("-ar"),
                      QString::number(speech::Recognizer::kSampleRate), QStringLiteral("-f"),
                      QStringLiteral("s16le"), QStringLiteral("-")});
}

void RecordingRecognition::recognise() {
    speech::RecognizerWorker::Callbacks callbacks;
    callbacks.hypotheses = [this](const std::vector<speech::Hypothesis>& made) {
        for (const auto& hypothesis : made) {
            if (hypothesis.isFinal && !hypothesis.text.empty())
                m_final.append(hypothesis);
        }
    };
    callbacks.consumed = [](qint64) {};
    callbacks.failed = [this](const std::string& reason) { fail(QString::fromStdString(reason)); };
    callbacks.finished = [this] {
        if (m_done)
            return;
        m_done = true;
        if (m_callbacks.recognised)
            m_callbacks.recognised(m_final);
    };
    m_worker = std::make_unique<speech::RecognizerWorker>(speech::RecognizerModel::installed(),
                                                          this, std::move(callbacks), m_threads,
                                                          std::function<void()>(), m_options);
    m_worker->push(m_pcm.toStdString());
    m_pcm.clear();
    m_worker->end();
}

void RecordingRecognition::fail(const QString& why) {
    if (m_done)
        return;
    m_done = true;
    if (m_callbacks.failed)
        m_callbacks.failed(why);
}

} // namespace mavunt::backend::app
