#include "speech_detector.h"

#include "recognizer.h"

#include <sphinxbase/cmd_ln.h>
#include <sphinxbase/err.h>
#include <sphinxbase/fe.h>

#include <vector>

namespace mavunt::backend::speech {

namespace {

constexpr int kFramesPerCall = 16;

} // namespace

SpeechDetector::SpeechDetector() {
    std::lock_guard lock(recognizerLibraryMutex());
    // The library writes its settings to standard error; the backend's log is ours.
    err_set_logfp(nullptr);
    cmd_ln_t* config = cmd_ln_init(nullptr, fe_get_args(), TRUE, "-samprate", "16000",
                                   "-remove_noise", "yes", "-remove_silence", "yes", nullptr);
    if (!config)
        return;
    // The front end keeps a reference of its own (the header says it takes ours over, but the
    // installed library retains it): ours goes here, or every detector leaves its settings
    // behind.
    m_frontEnd = fe_init_auto_r(config);
    cmd_ln_free_r(config);
    if (m_frontEnd)
        fe_start_utt(m_frontEnd);
}

SpeechDetector::~SpeechDetector() {
    std::lock_guard lock(recognizerLibraryMutex());
    if (m_frontEnd)
        fe_free(m_frontEnd);
}

bool SpeechDetector::feed(const qint16* samples, qsizetype count) {
    if (!m_frontEnd)
        return count > 0;
    const int width = fe_get_output_size(m_frontEnd);
    std::vector<mfcc_t> cepstra(size_t(width) * kFramesPerCall);
    std::vector<mfcc_t*> rows(kFramesPerCall);
    for (int i = 0; i < kFramesPerCall; ++i)
        rows[size_t(i)] = cepstra.data() + size_t(i) * size_t(width);
    const int16* in = samples;
    size_t left = size_t(count);
    while (left > 0) {
        int32 frames = kFramesPerCall;
        const size_t before = left;
        if (fe_process_frames(m_frontEnd, &in, &left, rows.data(), &frames, nullptr) < 0)
            break;
        if (left == before && frames == 0)
            break; // too few samples for a frame: kept by the front end for the next call
    }
    m_inSpeech = fe_get_vad_state(m_frontEnd) != 0;
    return m_inSpeech;
}

} // namespace mavunt::backend::speech
