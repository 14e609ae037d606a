#include "recognizer.h"

#include <pocketsphinx.h>
#include <sphinxbase/cmn.h>
#include <sphinxbase/err.h>
#include <sphinxbase/feat.h>

#include <QFileInfo>

#include <algorithm>
#include <mutex>
#include <utility>

namespace mavunt::backend::speech {

namespace {

// The recogniser's speech detection (in 10 ms frames): speech is noticed after 10 frames of it
// (its default) and an utterance ends after the settings' silence. The offsets are moved back by
// those amounts so that they point at the speech, not at the moment it was noticed.
constexpr qint64 kOnsetSamples = Recognizer::kSampleRate / 10;
constexpr int kFrameMs = 10;
// Audio kept from before an utterance was noticed, so that its second pass hears its onset and a
// little of the room, as a decoder given the whole recording would.
constexpr size_t kPreRollSamples = Recognizer::kSampleRate / 2;
// A longer utterance keeps its first pass: its audio is not held for a second one.
constexpr size_t kMaxSecondPassSamples = size_t(Recognizer::kSampleRate) * 30;
// Speech heard after which the first pass's normalisation is as good as an utterance's own.
constexpr qint64 kNormalisedAfterSamples = Recognizer::kSampleRate;

// Model loading goes through the library's global state (its log stream among it). Never
// destroyed: a stream's thread may still be loading while the process exits.
std::mutex& libraryMutex() {
    static auto* mutex = new std::mutex;
    return *mutex;
}

} // namespace

std::mutex& recognizerLibraryMutex() {
    return libraryMutex();
}

RecognizerModel RecognizerModel::installed() {
    const QString root = QStringLiteral(MAVUNT_SPEECH_MODEL_DIR "/en-us");
    return {root + QStringLiteral("/en-us"), root + QStringLiteral("/en-us.lm.bin"),
            root + QStringLiteral("/cmudict-en-us.dict")};
}

bool RecognizerModel::isPresent() const {
    return QFileInfo(acousticModel).isDir() && QFileInfo::exists(languageModel) &&
           QFileInfo::exists(dictionary);
}

core::Result<std::unique_ptr<Recognizer>> Recognizer::create(const RecognizerModel& model,
                                                             const DecoderSettings& settings,
                                                             const std::function<bool()>& abandoned,
                                                             const RecognizerCarry* carry) {
    if (!model.isPresent())
        return core::Error::make(core::errc::kMissing,
                                 QStringLiteral("the speech model is not installed at %1")
                                     .arg(QFileInfo(model.acousticModel).path()));
    const QByteArray hmm = model.acousticModel.toLocal8Bit();
    const QByteArray lm = model.languageModel.toLocal8Bit();
    const QByteArray dict = model.dictionary.toLocal8Bit();

    std::lock_guard lock(libraryMutex());
    if (abandoned && abandoned())
        return core::Error::make(core::errc::kCancelled,
                                 QStringLiteral("the recogniser was no longer wanted"));
    // The library writes pages of diagnostics to standard error; the backend's log is ours.
    err_set_logfp(nullptr);
    const QByteArray endSilence = QByteArray::number(std::max(1, settings.endSilenceMs / kFrameMs));
    cmd_ln_t* config = cmd_ln_init(
        nullptr, ps_args(), TRUE, "-hmm", hmm.constData(), "-lm", lm.constData(), "-dict",
        dict.constData(), "-vad_postspeech", endSilence.constData(), "-fwdflat",
        settings.fwdflat ? "yes" : "no", "-bestpath", settings.bestpath ? "yes" : "no", nullptr);
    if (!config)
        return core::Error::make(core::errc::kModel,
                                 QStringLiteral("the speech model settings were refused"));
    ps_decoder_t* decoder = ps_init(config);
    cmd_ln_free_r(config); // the decoder keeps its own reference
    if (!decoder)
        return core::Error::make(core::errc::kModel,
                                 QStringLiteral("the speech model could not be loaded"));
    if (ps_start_utt(decoder) < 0) {
        ps_free(decoder);
        return core::Error::make(core::errc::kModel,
                                 QStringLiteral("the recogniser did not start"));
    }
    std::unique_ptr<Recognizer> made(new Recognizer(decoder, settings));
    if (carry && !carry->empty())
        made->takeOver(*carry);
    return made;
}

RecognizerCarry Recognizer::carry() const {
    RecognizerCarry out;
    if (m_inUtterance || !m_partial.empty())
        return out;
    const cmn_t* cmn = ps_get_feat(m_decoder)->cmn_struct;
    for (int i = 0; i < cmn->veclen; ++i) {
        out.cepstralMean.push_back(MFCC2FLOAT(cmn->cmn_mean[i]));
        out.cepstralSum.push_back(MFCC2FLOAT(cmn->sum[i]));
    }
    out.cepstralFrames = cmn->nframe;
    out.preRoll = m_audio;
    out.utteranceSamples = m_utteranceSamples;
    return out;
}

void Recognizer::takeOver(const RecognizerCarry& carry) {
    cmn_t* cmn = ps_get_feat(m_decoder)->cmn_struct;
    if (int(carry.cepstralMean.size()) != cmn->veclen ||
        carry.cepstralSum.size() != carry.cepstralMean.size())
        return; // another model's: its own defaults serve better than a misfit
    for (int i = 0; i < cmn->veclen; ++i) {
        cmn->cmn_mean[i] = FLOAT2MFCC(carry.cepstralMean[size_t(i)]);
        cmn->sum[i] = FLOAT2MFCC(carry.cepstralSum[size_t(i)]);
    }
    cmn->nframe = carry.cepstralFrames;
    m_audio = carry.preRoll;
    m_utteranceSamples = carry.utteranceSamples;
}

Recognizer::Recognizer(ps_decoder_s* decoder, const DecoderSettings& settings)
    : m_decoder(decoder), m_settings(settings) {}

bool Recognizer::secondPassDue() const {
    switch (m_settings.secondPass) {
    case DecoderSettings::SecondPass::Never:
        return false;
    case DecoderSettings::SecondPass::UntilNormalised:
        return m_utteranceSamples < kNormalisedAfterSamples;
    case DecoderSettings::SecondPass::Always:
        return true;
    }
    return true;
}

Recognizer::~Recognizer() {
    std::lock_guard lock(libraryMutex());
    ps_free(m_decoder);
}

Hypothesis Recognizer::current(bool isFinal) const {
    const char* text = ps_get_hyp(m_decoder, nullptr);
    Hypothesis hypothesis;
    hypothesis.utterance = m_utterance;
    hypothesis.isFinal = isFinal;
    hypothesis.text = QString::fromUtf8(text ? text : "").simplified().toStdString();
    hypothesis.startSample = m_utteranceStart;
    hypothesis.endSample = m_samplesFed;
    return hypothesis;
}

std::vector<Hypothesis> Recognizer::feed(const qint16* samples, qsizetype count) {
    std::vector<Hypothesis> out;
    // In whole slices, so that an utterance that ends inside a long buffer is cut near its end,
    // not at the buffer's end. The slices lie on one grid over the whole stream and are decoded
    // only once complete, whatever the buffers: where an utterance is seen to begin and end, and
    // so the audio of its second pass, does not depend on how the audio was split into messages
    // or into reads of a pipe. What is left of a buffer waits for the rest of its slice.
    qsizetype offset = 0;
    if (!m_partial.empty()) {
        offset = std::min(kSlice - qsizetype(m_partial.size()), count);
        m_partial.insert(m_partial.end(), samples, samples + offset);
        if (qsizetype(m_partial.size()) < kSlice)
            return out;
        const std::vector<qint16> slice = std::exchange(m_partial, {});
        if (m_stopped && m_stopped())
            return out;
        decodeSlice(slice.data(), kSlice, out);
    }
    for (; count - offset >= kSlice; offset += kSlice) {
        if (m_stopped && m_stopped())
            return out;
        decodeSlice(samples + offset, kSlice, out);
    }
    if (offset < count && !(m_stopped && m_stopped()))
        m_partial.assign(samples + offset, samples + count);
    return out;
}

void Recognizer::decodeSlice(const qint16* samples, qsizetype count, std::vector<Hypothesis>& out) {
    const qint64 before = m_samplesFed;
    keep(samples, count);
    ps_process_raw(m_decoder, samples, size_t(count), FALSE, FALSE);
    m_samplesFed += count;
    const bool inSpeech = ps_get_in_speech(m_decoder);
    if (inSpeech && !m_inUtterance) {
        m_inUtterance = true;
        m_utteranceStart = std::max<qint64>(0, before - kOnsetSamples);
        m_lastInterimAt = before;
        m_lastInterimText.clear();
        m_previousText.clear();
        m_quietestSlice = -1;
        (void)longEnoughToEnd(samples, count); // notes the slice's loudness; never long enough
    } else if (inSpeech) {
        // Only a guess that held for a slice is shown: noise makes fleeting words that vanish
        // by the end of the utterance, and a shown word would need a final to take it back.
        Hypothesis interim = current(false);
        const bool stable = interim.text == m_previousText;
        m_previousText = interim.text;
        if (stable && !interim.text.empty() && interim.text != m_lastInterimText &&
            m_samplesFed - m_lastInterimAt >= kInterimSpacingSamples) {
            m_lastInterimAt = m_samplesFed;
            m_lastInterimText = interim.text;
            out.push_back(std::move(interim));
        }
        if (longEnoughToEnd(samples, count)) {
            endUtterance(out, false);
            m_boundReached = true;
        }
    } else if (m_inUtterance) {
        endUtterance(out);
    }
}

bool Recognizer::longEnoughToEnd(const qint16* samples, qsizetype count) {
    if (m_settings.longestUtteranceMs <= 0 || count <= 0)
        return false;
    double sum = 0;
    for (qsizetype i = 0; i < count; ++i)
        sum += double(samples[i]) * double(samples[i]);
    const double loudness = sum / double(count);
    if (m_quietestSlice < 0 || loudness < m_quietestSlice)
        m_quietestSlice = loudness;
    const qint64 longest = qint64(m_settings.longestUtteranceMs) * kSampleRate / 1000;
    const qint64 length = m_samplesFed - m_utteranceStart;
    // Between words: the quietest slices of talk are its gaps, where a cut loses nothing.
    return length >= longest || (3 * length >= 2 * longest && loudness <= 2 * m_quietestSlice);
}

void Recognizer::keep(const qint16* samples, qsizetype count) {
    if (!secondPassDue() || !m_audioComplete)
        return;
    if (m_audio.size() + size_t(count) > kMaxSecondPassSamples) {
        m_audioComplete = false;
        std::vector<qint16>().swap(m_audio);
        return;
    }
    m_audio.insert(m_audio.end(), samples, samples + count);
    if (!m_inUtterance && m_audio.size() > 2 * kPreRollSamples)
        m_audio.erase(m_audio.begin(), m_audio.end() - qsizetype(kPreRollSamples));
}

qint64 Recognizer::secondPassSamples() const {
    return m_inUtterance && secondPassDue() && m_audioComplete ? qint64(m_audio.size()) : 0;
}

void Recognizer::endUtterance(std::vector<Hypothesis>& out, bool bySilence) {
    ps_end_utt(m_decoder);
    Hypothesis final = current(true);
    const qint64 trailingSilence =
        bySilence ? qint64(m_settings.endSilenceMs) * kSampleRate / 1000 : 0;
    // The first pass normalises the audio with what it knew before the utterance (at the start of
    // a stream: the model's defaults) and loses words to it; decoded again as a whole, the
    // utterance is normalised by a mean that has heard it too. (The library keeps its running
    // normalisation once it has decoded audio as it came: the second pass does not take the
    // utterance's own mean, as a recogniser given only the utterance would.)
    if (secondPassDue() && m_audioComplete && !m_firstPassOnly && !m_audio.empty() &&
        !(m_stopped && m_stopped()) &&
        (!m_secondPassCheck || m_secondPassCheck(qint64(m_audio.size())))) {
        // The first pass's whole utterance is shown while the second one runs: a reader sees the
        // words at once, and the accurate final replaces them.
        if (!final.text.empty() && final.text != m_lastInterimText) {
            Hypothesis interim = final;
            interim.isFinal = false;
            interim.endSample = std::max(m_utteranceStart, m_samplesFed - trailingSilence);
            m_lastInterimText = interim.text;
            out.push_back(std::move(interim));
        }
        if (m_early && !out.empty()) {
            m_early(std::move(out));
            out.clear();
        }
        ps_start_utt(m_decoder);
        ps_process_raw(m_decoder, m_audio.data(), m_audio.size(), FALSE, TRUE);
        ps_end_utt(m_decoder);
        const char* whole = ps_get_hyp(m_decoder, nullptr);
        std::string text = QString::fromUtf8(whole ? whole : "").simplified().toStdString();
        if (!text.empty())
            final.text = std::move(text);
    }
    m_audioComplete = true;
    final.endSample = std::max(m_utteranceStart, m_samplesFed - trailingSilence);
    m_utteranceSamples += final.endSample - m_utteranceStart;
    if (!secondPassDue())
        std::vector<qint16>().swap(m_audio); // no utterance is decoded again
    // An utterance of noise that never showed text is no chunk; one that did must be closed.
    if (!final.text.empty() || !m_lastInterimText.empty())
        out.push_back(std::move(final));
    m_inUtterance = false;
    ++m_utterance;
    m_lastInterimText.clear();
    ps_start_utt(m_decoder);
}

std::vector<Hypothesis> Recognizer::flushPartial() {
    std::vector<Hypothesis> out;
    if (!m_partial.empty()) {
        const std::vector<qint16> rest = std::exchange(m_partial, {});
        if (!(m_stopped && m_stopped()))
            decodeSlice(rest.data(), qsizetype(rest.size()), out);
    }
    return out;
}

std::vector<Hypothesis> Recognizer::skip(qint64 samples) {
    std::vector<Hypothesis> out = flushPartial();
    if (m_inUtterance) {
        // Its second pass would only put the recogniser further behind.
        m_firstPassOnly = true;
        endUtterance(out, false);
        m_firstPassOnly = false;
    }
    // What came before the gap is no onset of what comes after it.
    std::vector<qint16>().swap(m_audio);
    Hypothesis gap;
    gap.utterance = m_utterance++;
    gap.isFinal = true;
    gap.skipped = true;
    gap.startSample = m_samplesFed;
    m_samplesFed += std::max<qint64>(0, samples);
    gap.endSample = m_samplesFed;
    out.push_back(std::move(gap));
    return out;
}

std::vector<Hypothesis> Recognizer::finish() {
    // The audio's last, incomplete slice is decoded as it is.
    std::vector<Hypothesis> out = flushPartial();
    // Cut by the end of the audio, not by silence: the speech ran up to here.
    if (m_inUtterance)
        endUtterance(out, false);
    return out;
}

} // namespace mavunt::backend::speech
