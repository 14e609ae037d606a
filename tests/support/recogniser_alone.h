#pragma once

// The backend's recogniser by itself, with the library's own settings, on a whole piece of audio
// decoded as one utterance: the yardstick of what live captions of the same audio should find.
// Needs the recogniser's headers and library and MAVUNT_SPEECH_MODEL_DIR (its model folder).

#include <pocketsphinx.h>
#include <sphinxbase/err.h>

#include <QByteArray>
#include <QString>
#include <QtEndian>

#include <vector>

namespace mavunt::testing {

// 16 kHz mono s16le in; the words heard, separated by single spaces (empty when the model
// cannot be loaded).
inline QString recogniseAlone(const QByteArray& pcm) {
    const QByteArray root = MAVUNT_SPEECH_MODEL_DIR "/en-us";
    const QByteArray hmm = root + "/en-us", lm = root + "/en-us.lm.bin",
                     dict = root + "/cmudict-en-us.dict";
    err_set_logfp(nullptr);
    cmd_ln_t* config = cmd_ln_init(nullptr, ps_args(), TRUE, "-hmm", hmm.constData(), "-lm",
                                   lm.constData(), "-dict", dict.constData(), nullptr);
    if (!config)
        return {};
    ps_decoder_t* decoder = ps_init(config);
    cmd_ln_free_r(config);
    if (!decoder)
        return {};
    std::vector<qint16> samples(size_t(pcm.size() / 2));
    qFromLittleEndian<qint16>(pcm.constData(), qsizetype(samples.size()), samples.data());
    ps_start_utt(decoder);
    ps_process_raw(decoder, samples.data(), samples.size(), FALSE, TRUE);
    ps_end_utt(decoder);
    const char* hypothesis = ps_get_hyp(decoder, nullptr);
    const QString heard = QString::fromUtf8(hypothesis ? hypothesis : "").simplified();
    ps_free(decoder);
    return heard;
}

} // namespace mavunt::testing
