#pragma once

#include "speech/recognizer.h"
#include "speech/recognizer_worker.h"
#include "speech/worker_threads.h"

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QString>

#include <functional>
#include <memory>

class QProcess;

namespace mavunt::backend::app {

// The speech of one recording file, recognised as a whole: FFmpeg decodes the file to 16 kHz mono
// and a recogniser works through it on a thread of its own. Exactly one callback runs, on this
// object's thread; an object destroyed before that stops the decoder and the worker, and then none
// runs. A callback may destroy the object's owner, but only through deleteLater.
class RecordingRecognition : public QObject {
public:
    struct Callbacks {
        // The final utterances in order; samples count from the start of the file.
        std::function<void(const QList<speech::Hypothesis>&)> recognised;
        std::function<void(const QString& why)> failed;
    };

    RecordingRecognition(Callbacks callbacks, speech::RecognizerOptions options,
                         QObject* parent = nullptr);
    ~RecordingRecognition() override;

    // The file is one of the backend's own blobs.
    void start(const QString& file);

private:
    void recognise();
    void fail(const QString& why);

    Callbacks m_callbacks;
    speech::RecognizerOptions m_options;
    QProcess* m_decoder = nullptr;
    QByteArray m_pcm;
    // Declared before the worker, so that the worker is stopped before its thread is joined.
    speech::WorkerThreads m_threads;
    std::unique_ptr<speech::RecognizerWorker> m_worker;
    QList<speech::Hypothesis> m_final;
    bool m_done = false;
};

} // namespace mavunt::backend::app
