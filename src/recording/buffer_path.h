#pragma once

#include <QByteArray>
#include <QtGlobal>

#include <deque>
#include <optional>
#include <utility>
#include <vector>

namespace mavunt::recording {

// The recorded format: signed 16-bit little-endian, 48 kHz, one channel.
inline constexpr int kSampleRate = 48000;
inline constexpr qint64 kBytesPerSecond = kSampleRate * 2;

// Above this many queued bytes (one second of audio) the handler writes before it queues more.
inline constexpr qint64 kMemoryGuardBytes = 96000;
// A forced write keeps going until the queue is at or below this.
inline constexpr qint64 kMemoryGuardTargetBytes = 64000;
// More than this waiting starts a write without waiting for the drain tick.
inline constexpr qint64 kEarlyDrainBytes = 16000;
// One write hands at most this much to the kernel.
inline constexpr qint64 kMaxBatchBytes = 262144;
// A part file stops growing here and the recording stops.
inline constexpr qint64 kMaxPartBytes = 150LL * 1048576;
inline constexpr int kDrainIntervalMs = 150;
inline constexpr int kMicWatchdogMs = 3000;
// While buffers come, the watchdog looks again this often, so a stall is seen within a second of
// its third.
inline constexpr int kMicCheckIntervalMs = 1000;
// Restarts of a stream that stays quiet before the watchdog stops trying; a buffer that arrives
// makes the count start again.
inline constexpr int kMaxMicRestarts = 3;

// Keeps the byte stream on sample boundaries: an odd byte at a buffer's end is held back and put
// in front of the next buffer.
class SampleAligner {
public:
    QByteArray align(const QByteArray& input);
    void reset() { m_carry.reset(); }
    bool hasCarry() const { return m_carry.has_value(); }

private:
    std::optional<char> m_carry;
};

// Root mean square of the whole little-endian 16-bit samples; 0 below one sample.
double calculateRms(const QByteArray& pcm);

// The file's level. Speech is brought towards 15 % of full scale: each buffer of speech moves
// the gain a fifth of the way towards the one that brings it there (between 1 and 20). A pause
// keeps the microphone's own level: lifted with the speech, a pause's noise stood up to 20 times
// louder than the microphone gave it, and the recogniser that makes the stored transcript no
// longer heard where one sentence ended and the next began. What counts as speech is judged
// against the pause level (the noise floor), followed from the buffers themselves.
class AutoGain {
public:
    static constexpr double kTargetLevel = 4915.0;
    static constexpr double kMinGain = 1.0;
    static constexpr double kMaxGain = 20.0;
    static constexpr double kSmoothing = 0.8;
    // A buffer is speech when its rms stands this far above the noise floor (about 10 dB)...
    static constexpr double kSpeechOverFloor = 3.0;
    // ...and at least this loud (-50 dBFS): below it a buffer is a pause whatever the floor.
    static constexpr double kMinSpeechRms = 100.0;
    // The floor is the quietest buffer of the last 4 s: a pause (or the gaps between words) keeps
    // it down through speech, and a noise that grows for good is learnt within that time.
    static constexpr qint64 kFloorWindowSamples = 4LL * kSampleRate;
    // After speech its gain holds this long (0.2 s), so word tails and the gaps between words
    // keep the speech's level...
    static constexpr qint64 kHoldSamples = kSampleRate / 5;
    // ...and a change of gain is spread over this many samples (20 ms), so it never clicks.
    static constexpr qint64 kRampSamples = kSampleRate / 50;

    // Updates the speech gain from the rms of one buffer of speech and returns it.
    double next(double rms);
    // Whether a buffer of this rms is speech against the floor as it stands (with none yet
    // learnt, nothing is: the first buffer that is not digital silence teaches the floor).
    bool isSpeech(double rms) const;
    // Judges the buffer, follows the floor, and scales the buffer: by the speech gain in speech
    // and while it holds, by 1 in a pause, lowered where it would take the buffer's loudest
    // sample past full scale (never below 1); the gain moves from the last buffer's over the
    // first kRampSamples. Every sample is rounded half away from zero and clamped to the 16-bit
    // range; the output has the input's length.
    QByteArray apply(const QByteArray& pcm);

    // The speech gain.
    double current() const { return m_gain; }
    // Sets the speech gain and the gain the next buffer starts from.
    void setCurrent(double gain) {
        m_gain = gain;
        m_applied = gain;
    }

private:
    std::optional<double> noiseFloor() const;
    void followFloor(double rms, qsizetype samples);

    double m_gain = 1.0;
    double m_applied = 1.0;
    // The rms of the buffers of the floor's window that a later one does not undercut, with the
    // sample position each ended at, oldest first: the first is the floor.
    std::deque<std::pair<qint64, double>> m_quietest;
    qint64 m_position = 0;
    // Samples since the last buffer of speech; the hold is over from the start.
    qint64 m_sinceSpeech = kHoldSamples + 1;
};

// One sample scaled by a gain, as apply() does it.
qint16 scaleSample(qint16 sample, double gain);

struct PcmChunk {
    qint64 seq = 0;
    QByteArray bytes;
};

// Queued limits of the early drain: tighter once a recording runs long, so a long recording keeps
// less in memory.
struct BackpressureLimits {
    qint64 bytes = 0;
    qsizetype chunks = 0;
    static BackpressureLimits forElapsed(int elapsedSeconds);
};

// Chunks waiting for the part file, in arrival order, with their byte total.
class PcmQueue {
public:
    void push(PcmChunk chunk);
    // Chunks from the head while the batch stays within maxBytes, at least one; sorted by
    // sequence number so that the file keeps capture order.
    std::vector<PcmChunk> takeBatch(qint64 maxBytes = kMaxBatchBytes);
    // A batch that could not be written goes back to the head, unchanged and in its order.
    void putBack(std::vector<PcmChunk> batch);
    void clear();

    bool isEmpty() const { return m_chunks.empty(); }
    qsizetype chunkCount() const { return qsizetype(m_chunks.size()); }
    qint64 bytes() const { return m_bytes; }
    qint64 highWaterBytes() const { return m_highWater; }
    // Whether queuing `length` more bytes goes over the limits.
    bool underPressure(qint64 length, const BackpressureLimits& limits) const;

private:
    std::deque<PcmChunk> m_chunks;
    qint64 m_bytes = 0;
    qint64 m_highWater = 0;
};

// The joined bytes of a batch, in its order.
QByteArray joinBatch(const std::vector<PcmChunk>& batch);

// Whether the microphone counts as idle: nothing ever arrived, or the last buffer is more than
// kMicWatchdogMs old.
bool micIdle(std::optional<qint64> lastDataAtMs, qint64 nowMs);

} // namespace mavunt::recording
