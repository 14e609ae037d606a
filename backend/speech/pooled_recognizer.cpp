#include "pooled_recognizer.h"

#include "core/logger.h"

#include <malloc.h>

#include <algorithm>

namespace mavunt::backend::speech {

namespace {

// The recogniser's own slices: a decision between two of them is as early as it can be made.
constexpr qsizetype kSlice = Recognizer::kSlice;
// Audio kept from before speech was noticed. The recogniser needs the speech's onset, which the
// detector notices a tenth of a second late, and some of the room before it to measure its noise.
constexpr size_t kLeadIn = Recognizer::kSampleRate;

} // namespace

PooledRecognizer::PooledRecognizer(RecognizerModel model, DecoderSettings settings, PoolClaim claim)
    : m_model(std::move(model)), m_settings(settings), m_claim(std::move(claim)),
      m_lastHeard(std::chrono::steady_clock::now()) {
    if (m_claim.granted && *m_claim.granted)
        m_lease = std::move(*m_claim.granted);
    m_claim.granted.reset();
}

PooledRecognizer::~PooledRecognizer() {
    if (m_recognizer)
        unload();
}

bool PooledRecognizer::closed() const {
    return m_claim.pool && m_claim.pool->closed();
}

core::Status PooledRecognizer::load() {
    const auto asked = std::chrono::steady_clock::now();
    // A slot granted a moment ago may already be wanted by somebody placed higher (the load
    // waits for the loads before it): it goes back before a model is loaded into it.
    for (;;) {
        if (m_claim.pool && !m_lease.granted()) {
            seen(Phase::Waiting);
            // A file keeps its place among its user's recordings; a stream asks at the back.
            m_lease = m_claim.pool->acquire(
                m_claim.use, m_claim.owner, [this] { return stopped(); },
                m_claim.use == RecognizerSlots::Use::File ? m_joined : 0);
            if (!m_lease)
                return core::Error::make(core::errc::kCancelled,
                                         QStringLiteral("no recogniser was free before the end"));
        }
        seen(Phase::Loading);
        // A slot given up keeps its place in the queue for the next request.
        if (!m_joined)
            m_joined = m_lease.joined();
        bool yielded = false;
        auto made = Recognizer::create(
            m_model, m_settings,
            [this, &yielded] {
                yielded = !stopped() && m_lease.yieldWanted();
                return yielded || stopped();
            },
            &m_carry);
        if (made) {
            m_recognizer = std::move(*made);
            m_lease.started();
            break;
        }
        m_lease.reset();
        if (!yielded) {
            seen(Phase::Running);
            return made.error();
        }
    }
    seen(Phase::Running);
    m_recognizer->setStopCheck([this] { return stopped(); });
    if (m_early)
        m_recognizer->setEarlyResults([this](std::vector<Hypothesis> made) {
            shift(made);
            m_early(std::move(made));
        });
    m_recognizer->setSecondPassCheck([this](qint64 samples) {
        return !m_cutting && (!m_secondPassCheck || m_secondPassCheck(samples));
    });
    m_lastHeard = std::chrono::steady_clock::now();
    using std::chrono::duration_cast;
    using std::chrono::milliseconds;
    core::logger.debug(
        QStringLiteral("[stt] recogniser loaded for a %1 after %2 ms waiting and loading (%3 in "
                       "use, %4 waiting)")
            .arg(m_claim.use == RecognizerSlots::Use::File ? QStringLiteral("file")
                                                           : QStringLiteral("stream"))
            .arg(duration_cast<milliseconds>(m_lastHeard - asked).count())
            .arg(m_claim.pool ? m_claim.pool->inUse() : 1)
            .arg(m_claim.pool ? m_claim.pool->waiting() : 0));
    return {};
}

core::Status PooledRecognizer::start() {
    if (!m_claim.pool || !m_claim.loadWhenFree || m_recognizer)
        return {};
    if (!m_lease.granted()) {
        m_lease = m_claim.pool->request(m_claim.use, m_claim.owner);
        m_joined = m_lease.joined();
        if (!m_lease.granted()) {
            m_lease.reset();
            return {};
        }
    }
    m_base = m_position;
    return load();
}

void PooledRecognizer::unload() {
    core::logger.debug(QStringLiteral("[stt] recogniser let go"));
    m_utteranceBase = m_nextUtterance;
    // The next recogniser goes on with what this one learnt of the voice and the room, so that
    // the same audio reads the same whether or not the slot went to somebody else meanwhile. A
    // file goes on at the very sample this one stopped at, with the audio it held before it; a
    // stream's next recogniser hears a lead-in of its own instead.
    m_carry = m_recognizer->carry();
    if (m_claim.use != RecognizerSlots::Use::File)
        m_carry.preRoll.clear();
    m_recognizer.reset();
    // The model's many small blocks stay with the process when freed; given back before the slot
    // goes, the next recogniser loads into memory the system has back, so the backend's peak is
    // that of the recognisers alive at once, not of all it ever ran.
    malloc_trim(0);
    m_lease.reset();
}

std::vector<Hypothesis> PooledRecognizer::cut() {
    core::logger.info(QStringLiteral("[stt] a stream found no pause to give its recogniser up at "
                                     "its turn: its utterance is cut here"));
    m_cutting = true;
    std::vector<Hypothesis> made = m_recognizer->finish();
    m_cutting = false;
    shift(made);
    unload();
    return made;
}

void PooledRecognizer::shift(std::vector<Hypothesis>& made) {
    for (Hypothesis& hypothesis : made) {
        hypothesis.startSample += m_base;
        hypothesis.endSample += m_base;
        hypothesis.utterance += m_utteranceBase;
        m_nextUtterance = std::max(m_nextUtterance, hypothesis.utterance + 1);
    }
}

void PooledRecognizer::heard(const std::vector<Hypothesis>& made) {
    if (!made.empty() || (m_recognizer && m_recognizer->inUtterance()))
        m_lastHeard = std::chrono::steady_clock::now();
}

bool PooledRecognizer::quietTooLong() const {
    return m_claim.releaseAfterQuiet.count() > 0 &&
           std::chrono::steady_clock::now() - m_lastHeard >= m_claim.releaseAfterQuiet;
}

core::Result<std::vector<Hypothesis>> PooledRecognizer::feed(const qint16* samples,
                                                             qsizetype count) {
    std::vector<Hypothesis> out;
    for (qsizetype offset = 0, n = 0; offset < count && !stopped(); offset += n) {
        // A file has no clock to keep: it waits for its slot and is decoded from where it stands
        // (also right after it gave its slot up, at the very next sample, on the same grid), so
        // that the same recording reads the same whether or not it had to wait. A stream with a
        // slot of its own (or no pool at all) loads now, speech or not.
        if (!m_recognizer &&
            (!m_claim.pool || m_lease.granted() || m_claim.use == RecognizerSlots::Use::File)) {
            if (auto loaded = load(); !loaded)
                return loaded.error();
            m_base = m_position;
        }
        // On the grid of the loaded recogniser's own slices (or of the whole work, before one is
        // loaded), whatever the buffers: where an utterance is seen to begin and end then does
        // not depend on how the audio was split, and the same recording reads the same. The
        // recogniser's grid is its own to follow: a stream's short slice decoded while it was
        // still moves it, and a step that did not end on it would never find a slice's end to
        // give the slot up at.
        n = std::min(m_recognizer ? m_recognizer->untilSliceEnd()
                                  : kSlice - qsizetype(m_position % kSlice),
                     count - offset);
        const qint16* slice = samples + offset;
        const bool speech = m_claim.pool ? m_detector.feed(slice, n) : true;
        if (!m_recognizer) {
            m_recent.insert(m_recent.end(), slice, slice + n);
            m_position += n;
            while (m_recent.size() > kLeadIn)
                m_recent.pop_front();
            if (!speech)
                continue;
            if (auto loaded = load(); !loaded)
                return loaded.error();
            const std::vector<qint16> lead(m_recent.begin(), m_recent.end());
            std::deque<qint16>().swap(m_recent);
            m_base = m_position - qint64(lead.size());
            std::vector<Hypothesis> made = m_recognizer->feed(lead.data(), qsizetype(lead.size()));
            heard(made);
            shift(made);
            out.insert(out.end(), made.begin(), made.end());
            continue;
        }
        std::vector<Hypothesis> made = m_recognizer->feed(slice, n);
        m_position += n;
        heard(made);
        shift(made);
        out.insert(out.end(), made.begin(), made.end());
        // An utterance cut at its bound in the middle of speech: the library's own tracking of
        // the room and of speech (which no carry takes over) goes on from a fresh recogniser,
        // whether or not somebody waits for the slot meanwhile, so that the recording reads the
        // same either way.
        if (m_recognizer->atSliceEnd() && m_recognizer->takeBoundReached()) {
            unload();
            continue;
        }
        if (!m_claim.pool || !m_recognizer->atSliceEnd())
            continue;
        // Between utterances nothing is lost by letting the model go: the next is decoded from
        // its lead-in by a fresh one. Asked at every slice, so that the time to find a pause
        // counts from when the slot was first wanted.
        const RecognizerSlots::Turn turn = m_lease.turn();
        if (!m_recognizer->inUtterance() &&
            (quietTooLong() || turn != RecognizerSlots::Turn::Keep)) {
            unload();
        } else if (turn == RecognizerSlots::Turn::Cut) {
            std::vector<Hypothesis> ended = cut();
            out.insert(out.end(), ended.begin(), ended.end());
        }
    }
    return out;
}

std::vector<Hypothesis> PooledRecognizer::finish() {
    if (!m_recognizer)
        return {};
    std::vector<Hypothesis> made = m_recognizer->finish();
    shift(made);
    return made;
}

std::vector<Hypothesis> PooledRecognizer::skip(qint64 samples) {
    samples = std::max<qint64>(0, samples);
    std::vector<Hypothesis> made;
    if (m_recognizer) {
        made = m_recognizer->skip(samples);
        shift(made);
    } else {
        Hypothesis gap;
        gap.utterance = m_nextUtterance++;
        gap.isFinal = true;
        gap.skipped = true;
        gap.startSample = m_position;
        gap.endSample = m_position + samples;
        made.push_back(gap);
        // The next recogniser's utterances come after the gap's.
        m_utteranceBase = m_nextUtterance;
        // Its lead-in is what comes after the gap, not the speech before it.
        std::deque<qint16>().swap(m_recent);
    }
    m_position += samples;
    return made;
}

std::vector<Hypothesis> PooledRecognizer::idle() {
    std::vector<Hypothesis> made;
    if (!m_recognizer || !m_claim.pool)
        return made;
    const RecognizerSlots::Turn turn = m_lease.turn();
    if (quietTooLong()) {
        // Nothing came for the quiet time: whatever was being said has ended.
        made = m_recognizer->finish();
        shift(made);
        unload();
    } else if (m_recognizer->inUtterance() && turn == RecognizerSlots::Turn::Cut) {
        made = cut();
    } else if (!m_recognizer->inUtterance() && turn != RecognizerSlots::Turn::Keep) {
        // A stream may go still in the middle of a slice (a client that sends a few samples now
        // and then): what it sent is decoded now, not held until the slice fills, so that its
        // slot goes to the user waiting for it. A file's next audio is on its way; its slot goes
        // at the end of the slice, so that the recording reads the same.
        if (!m_recognizer->atSliceEnd() && m_claim.use != RecognizerSlots::Use::File) {
            made = m_recognizer->flushPartial();
            shift(made);
        }
        if (!m_recognizer->inUtterance() && m_recognizer->atSliceEnd())
            unload();
    }
    return made;
}

} // namespace mavunt::backend::speech
