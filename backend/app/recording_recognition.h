#pragma once

#include "speech/recognizer.h"
#include "speech/recognizer_worker.h"
#include "speech/worker_threads.h"

#include <QList>
#include <QObject>
#include <QString>

#include <functional>
#include <memory>

class QProcess;
class QSocketNotifier;

namespace mavunt::backend::app {

// The speech of one recording file, recognised as a whole: FFmpeg decodes the file to 16 kHz mono
// and a recogniser works through it on a thread of its own. Exactly one callback runs, on this
// object's thread; an object destroyed before that stops the decoder and the worker, and then none
// runs. A callback may destroy the object's owner, but only through deleteLater.
//
// With a pool in the options, nothing starts before the pool grants a slot: a recognition that
// waits holds no audio, no process and no thread. Once running, FFmpeg's output is read only
// while the recogniser has less than kWindowSeconds of it queued (the pipe holds FFmpeg back), so
// a recording of hours holds no more memory than one of a minute. At most kMaxAudioSeconds of a
// recording are recognised. Its utterances last at most kLongestUtteranceSeconds
// (DecoderSettings::longestUtteranceMs), so that a recording without pauses (music, constant talk)
// still gives its recogniser up to a live stream at least that often, and reads the same whether
// or not it did.
class RecordingRecognition : public QObject {
public:
    static constexpr int kWindowSeconds = 10;
    static constexpr int kMaxAudioSeconds = 4 * 3600;
    static constexpr int kLongestUtteranceSeconds = 20;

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
    void begin();
    void readAudio();
    void endWhenDrained();
    void fail(const QString& why);
    void closePipe();

    Callbacks m_callbacks;
    speech::RecognizerOptions m_options;
    QString m_file;
    // The place in the pool's queue, then the slot, until the worker takes it over.
    std::shared_ptr<speech::RecognizerSlots::Lease> m_lease;
    bool m_begun = false;
    QProcess* m_decoder = nullptr;
    int m_pipe = -1; // FFmpeg's output, read here
    QSocketNotifier* m_readable = nullptr;
    bool m_drained = false;
    bool m_exited = false;
    // Declared before the worker, so that the worker is stopped before its thread is joined.
    speech::WorkerThreads m_threads;
    std::unique_ptr<speech::RecognizerWorker> m_worker;
    QList<speech::Hypothesis> m_final;
    bool m_done = false;
};

} // namespace mavunt::backend::app
