#pragma once

#include <QtGlobal>

struct fe_s;

namespace mavunt::backend::speech {

// Tells speech from silence and steady noise in 16 kHz mono audio, as the recogniser's own speech
// detection does (the same front end, its noise tracking and its default thresholds), without the
// recogniser's model: a few hundred kilobytes where a recogniser takes ninety megabytes. A stream
// that is quiet keeps only this. Not thread-safe; one per audio stream.
class SpeechDetector {
public:
    SpeechDetector();
    ~SpeechDetector();
    SpeechDetector(const SpeechDetector&) = delete;
    SpeechDetector& operator=(const SpeechDetector&) = delete;

    // Whether the front end could be made; without it every sound counts as speech.
    bool isValid() const { return m_frontEnd != nullptr; }
    // Feeds audio; true when the audio's end is in speech.
    bool feed(const qint16* samples, qsizetype count);

private:
    fe_s* m_frontEnd = nullptr;
    bool m_inSpeech = false;
};

} // namespace mavunt::backend::speech
