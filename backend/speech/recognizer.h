#pragma once

#include "core/result.h"

#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

struct ps_decoder_s;

namespace mavunt::backend::speech {

// The recogniser's library keeps global state (its log stream among it): whatever sets part of
// it up (a model load, a front end) holds this lock.
std::mutex& recognizerLibraryMutex();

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

// How the recogniser decodes and where it ends an utterance.
struct DecoderSettings {
    // Silence after speech that ends an utterance (in steps of 10 ms).
    int endSilenceMs = 500;
    // Which finals are decoded a second time, as a whole, from the utterance's own audio. The
    // first pass normalises the audio by the speech it heard before the utterance: at the start
    // of a stream, by nothing but the model's defaults, which loses words. Once it has heard a
    // second or so of the voice, its finals are as good as a second pass's, and come sooner.
    enum class SecondPass {
        Never,
        // Until utterances of a second in all were heard (a click or a cough is not enough).
        UntilNormalised,
        Always
    };
    SecondPass secondPass = SecondPass::Always;
    // The decoder's flat-lexicon pass and its lattice search over each utterance (its defaults).
    bool fwdflat = true;
    bool bestpath = true;
    // Above zero: an utterance that has run for two thirds of this without a pause ends at its
    // next quiet slice (one at most twice as loud as its quietest so far), and at this length
    // whatever comes. Where it ends depends on the audio alone, so a recording reads the same
    // whether or not it gave its recogniser up there; a recording with no pause (music, constant
    // talk) thus has a point between two utterances at least this often.
    int longestUtteranceMs = 0;
};

// What the recogniser heard of one utterance so far (interim) or in full (final). Offsets count
// samples from the start of the audio fed to this recogniser. Plain data: made on a decoding thread
// and handed to another.
struct Hypothesis {
    int utterance = 0; // 0, 1, 2, ... in the order the utterances began
    bool isFinal = false;
    std::string text; // UTF-8, words separated by single spaces
    qint64 startSample = 0;
    qint64 endSample = 0;
    // A stretch of the audio that was never decoded (a live stream that had fallen too far
    // behind): final, without text, over the stretch's offsets.
    bool skipped = false;
};

// What a recogniser learnt of the audio so far and a fresh one needs to hear the rest as it would:
// the cepstral means the next utterance is normalised by, and the audio right before it (the
// onset of the next utterance's second pass). Taken between utterances only.
struct RecognizerCarry {
    std::vector<float> cepstralMean;
    std::vector<float> cepstralSum;
    int cepstralFrames = 0;
    std::vector<qint16> preRoll;
    qint64 utteranceSamples = 0;
    bool empty() const { return cepstralMean.empty(); }
};

// Continuous recognition of 16 kHz mono 16-bit speech: utterances are cut at silence by the
// recogniser's own speech detection. Interim guesses come from decoding as the audio arrives;
// each final from the end of that decoding or, as the settings say, from decoding the utterance's
// audio again as a whole. Not thread-safe; one instance per audio stream.
class Recognizer {
public:
    static constexpr int kSampleRate = 16000;
    // The audio is decoded in slices of this many samples, on one grid from the first sample.
    static constexpr qsizetype kSlice = kSampleRate / 10;
    // An interim hypothesis at most this often (in audio), and only when its text changed.
    static constexpr qint64 kInterimSpacingSamples = kSampleRate / 4;

    // Loading the model takes a second or so; do it off any thread that must stay responsive.
    // Loads go one at a time; a load whose caller has given up by its turn (abandoned gives true)
    // is skipped with the error "cancelled". A carry from an earlier recogniser of the same audio
    // goes on from where it stood.
    static core::Result<std::unique_ptr<Recognizer>>
    create(const RecognizerModel& model, const DecoderSettings& settings = DecoderSettings(),
           const std::function<bool()>& abandoned = {}, const RecognizerCarry* carry = nullptr);
    ~Recognizer();

    Recognizer(const Recognizer&) = delete;
    Recognizer& operator=(const Recognizer&) = delete;

    // The language codes this recogniser understands.
    static QStringList languages() { return {QStringLiteral("en")}; }

    // Feeds audio; gives the hypotheses it made ready, oldest first.
    std::vector<Hypothesis> feed(const qint16* samples, qsizetype count);
    // The audio has ended: the running utterance, if any, becomes final.
    std::vector<Hypothesis> finish();
    // Decodes the incomplete slice that waits for the rest of its audio now, as it is; the grid
    // of later slices then starts after it.
    std::vector<Hypothesis> flushPartial();
    // The next `samples` of the audio are left out: the utterance under way ends here with its
    // first pass, and the stretch is told as a skipped hypothesis of its own; offsets go on after
    // it as if it had been decoded.
    std::vector<Hypothesis> skip(qint64 samples);

    qint64 samplesFed() const { return m_samplesFed; }
    // What a fresh recogniser takes over to go on where this one stands; between utterances and
    // at the end of a slice only (empty otherwise).
    RecognizerCarry carry() const;
    // Speech was heard and its utterance has not ended yet.
    bool inUtterance() const { return m_inUtterance; }
    // An utterance was ended by DecoderSettings::longestUtteranceMs since last asked.
    bool takeBoundReached() { return std::exchange(m_boundReached, false); }
    // Everything fed so far is decoded: no incomplete slice waits for the rest of its audio.
    bool atSliceEnd() const { return m_partial.empty(); }
    // The samples that complete the slice under way (a whole slice at a slice's end).
    qsizetype untilSliceEnd() const { return kSlice - qsizetype(m_partial.size()); }
    // Asked between slices of audio (and before a second pass): once it gives true, feed() and
    // finish() stop where they are and give what they made so far, so that a recogniser nobody
    // waits for any more gives its thread back within a slice. Called on the decoding thread.
    void setStopCheck(std::function<bool()> stopped) { m_stopped = std::move(stopped); }
    // Given what feed() or finish() made so far, right before a second pass: the utterance's
    // first-pass text (an interim) is then seen at once, not only after the second pass. What it
    // was given is no longer in what feed() or finish() return. Called on the decoding thread.
    void setEarlyResults(std::function<void(std::vector<Hypothesis>)> early) {
        m_early = std::move(early);
    }
    // Asked right before a second pass, with the samples it would decode: false keeps the first
    // pass's text as the utterance's final. Called on the decoding thread.
    void setSecondPassCheck(std::function<bool(qint64 samples)> check) {
        m_secondPassCheck = std::move(check);
    }
    // The samples a second pass of the running utterance would decode (0 when none is due): with
    // the audio not yet fed, what the recogniser still has to do once the audio has ended.
    qint64 secondPassSamples() const;

private:
    Recognizer(ps_decoder_s* decoder, const DecoderSettings& settings);
    void takeOver(const RecognizerCarry& carry);
    bool secondPassDue() const;
    Hypothesis current(bool isFinal) const;
    void decodeSlice(const qint16* samples, qsizetype count, std::vector<Hypothesis>& out);
    // bySilence: its end was heard (the final's end is moved back over the silence); otherwise
    // it was cut where the audio stands.
    void endUtterance(std::vector<Hypothesis>& out, bool bySilence = true);
    bool longEnoughToEnd(const qint16* samples, qsizetype count);
    // Holds the running utterance's audio (with a little before it) for its second pass.
    void keep(const qint16* samples, qsizetype count);

    ps_decoder_s* m_decoder;
    qint64 m_samplesFed = 0;
    bool m_inUtterance = false;
    int m_utterance = 0;
    qint64 m_utteranceSamples = 0; // in the utterances that ended
    qint64 m_utteranceStart = 0;
    qint64 m_lastInterimAt = 0;
    std::string m_lastInterimText;
    std::string m_previousText; // the guess after the previous slice
    std::vector<qint16> m_audio;
    std::vector<qint16> m_partial; // the start of a slice whose rest has not come yet
    bool m_audioComplete = true;   // false once an utterance outgrew the second pass
    bool m_firstPassOnly = false;  // the utterance ends without a second pass
    bool m_boundReached = false;   // an utterance ended at the bound of its length
    double m_quietestSlice = 0;    // the running utterance's quietest slice (mean square)
    DecoderSettings m_settings;
    std::function<bool()> m_stopped;
    std::function<void(std::vector<Hypothesis>)> m_early;
    std::function<bool(qint64)> m_secondPassCheck;
};

} // namespace mavunt::backend::speech
