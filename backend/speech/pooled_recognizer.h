#pragma once

#include "recognizer.h"
#include "recognizer_slots.h"
#include "speech_detector.h"

#include "core/result.h"

#include <chrono>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace mavunt::backend::speech {

// Where a recogniser takes its slot, as whom, and when it gives it up.
struct PoolClaim {
    // None: the recogniser loads at once and lives as long as its user.
    std::shared_ptr<RecognizerSlots> pool;
    RecognizerSlots::Use use = RecognizerSlots::Use::Stream;
    std::string owner;
    // Above zero: the slot goes once nothing was heard for this long, whether audio came or not.
    std::chrono::milliseconds releaseAfterQuiet{0};
    // Loads at once when a slot is free now (as a stream that may speak any moment wants); else
    // when speech comes.
    bool loadWhenFree = false;
    // A slot already granted, taken over for the first load.
    std::shared_ptr<RecognizerSlots::Lease> granted;
};

// A Recognizer that holds a slot of the pool only while it has speech to decode. The audio is
// followed by a SpeechDetector throughout; the model is loaded (slot first) when speech comes,
// fed from a second before it, and freed again (model, then its memory, then the slot) between
// utterances once the claim's quiet time has passed or somebody waits whose turn it is
// (RecognizerSlots). A stream that finds no pause in time is cut at the end of a slice: the
// utterance under way becomes final with its first pass (a second pass would keep the waiter
// waiting) and the next recogniser goes on from there with the normalisation this one reached.
// Offsets and utterance numbers count over the whole audio, across loads, so the owner sees one
// recognition. Not thread-safe; runs on its worker's thread.
class PooledRecognizer {
public:
    // Where the recogniser stands, for the owner's bound on the audio it queues.
    enum class Phase {
        // Waits for a slot.
        Waiting,
        // Has its slot and loads its model.
        Loading,
        // Decodes, or follows the audio without a model while it hears no speech.
        Running
    };

    PooledRecognizer(RecognizerModel model, DecoderSettings settings, PoolClaim claim);
    ~PooledRecognizer();
    PooledRecognizer(const PooledRecognizer&) = delete;
    PooledRecognizer& operator=(const PooledRecognizer&) = delete;

    // See Recognizer::setStopCheck; also ends a wait for a slot.
    void setStopCheck(std::function<bool()> stopped) { m_stopped = std::move(stopped); }

    // See Recognizer::setEarlyResults: an utterance's first-pass text, in this work's own times
    // and numbering, for whichever recogniser is loaded.
    void setEarlyResults(std::function<void(std::vector<Hypothesis>)> early) {
        m_early = std::move(early);
    }
    // See Recognizer::setSecondPassCheck, for whichever recogniser is loaded.
    void setSecondPassCheck(std::function<bool(qint64)> check) {
        m_secondPassCheck = std::move(check);
    }
    // Told, on the decoding thread, each time the phase changes.
    void setPhaseSeen(std::function<void(Phase)> seen) { m_phaseSeen = std::move(seen); }
    // See Recognizer::secondPassSamples; 0 while no model is loaded.
    qint64 secondPassSamples() const {
        return m_recognizer ? m_recognizer->secondPassSamples() : 0;
    }

    // Loads the model now if the claim asks for it and a slot is free; why it could not be
    // loaded otherwise.
    core::Status start();
    // Feeds audio; the hypotheses it made ready, or why the model could not be loaded.
    core::Result<std::vector<Hypothesis>> feed(const qint16* samples, qsizetype count);
    // The audio has ended: the running utterance, if any, becomes final.
    std::vector<Hypothesis> finish();
    // See Recognizer::skip; with or without a model loaded, its slot kept or its place in the
    // queue.
    std::vector<Hypothesis> skip(qint64 samples);
    // No audio came for a while: past the quiet time, the running utterance (a client that
    // stopped mid-sentence) becomes final and the slot goes; it goes too when somebody waits.
    std::vector<Hypothesis> idle();
    bool loaded() const { return m_recognizer != nullptr; }
    // The pool is closed (the server is stopping): the work ends where it is, unfinished.
    bool closed() const;

private:
    bool stopped() const { return (m_stopped && m_stopped()) || closed(); }
    core::Status load();
    void unload();
    // Ends the utterance under way with its first pass and lets the model go.
    std::vector<Hypothesis> cut();
    void seen(Phase phase) const {
        if (m_phaseSeen)
            m_phaseSeen(phase);
    }
    void shift(std::vector<Hypothesis>& made);
    void heard(const std::vector<Hypothesis>& made);
    bool quietTooLong() const;

    RecognizerModel m_model;
    DecoderSettings m_settings;
    PoolClaim m_claim;
    std::function<bool()> m_stopped;
    std::function<void(std::vector<Hypothesis>)> m_early;
    std::function<bool(qint64)> m_secondPassCheck;
    std::function<void(Phase)> m_phaseSeen;
    bool m_cutting = false; // its utterance is being cut: no second pass
    SpeechDetector m_detector;
    std::unique_ptr<Recognizer> m_recognizer;
    RecognizerCarry m_carry; // from the recogniser let go last
    RecognizerSlots::Lease m_lease;
    // Audio not given to a recogniser, kept so that one loaded for speech hears its onset.
    std::deque<qint16> m_recent;
    qint64 m_position = 0; // samples received in all
    qint64 m_base = 0;     // where the loaded recogniser's audio starts
    quint64 m_joined = 0;  // the place in the pool's queue that this work keeps
    int m_utteranceBase = 0;
    int m_nextUtterance = 0;
    std::chrono::steady_clock::time_point m_lastHeard;
};

} // namespace mavunt::backend::speech
