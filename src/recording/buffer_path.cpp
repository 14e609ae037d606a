/*
 * Turns raw PCM buffers into levelled, batched audio. Buffers are cut to whole 16-bit samples,
 * amplified by a gain that follows speech, and queued as chunks that are taken in batches and can
 * be put back. The aligner and the gain carry state from one buffer to the next, so buffers must
 * pass through them in recording order. Alignment comes first, because the later steps read
 * samples from byte 0.
 */
#include "recording/buffer_path.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace mavunt::recording {

namespace {

qint16 sampleAt(const char* data, qsizetype index) {
    // The casts to quint8 stop a signed char from spreading its sign bit into the other byte:
    // 0x34, 0xFF reads as 0xFF34, which is -204.
    const auto low = quint8(data[2 * index]);
    const auto high = quint8(data[2 * index + 1]);
    return qint16(quint16(low | (high << 8)));
}

void putSample(char* data, qsizetype index, qint16 value) {
    const auto bits = quint16(value);
    data[2 * index] = char(bits & 0xff);
    data[2 * index + 1] = char(bits >> 8);
}

} // namespace

QByteArray SampleAligner::align(const QByteArray& input) {
    if (!m_carry && input.size() % 2 == 0)
        return input;
    QByteArray joined;
    if (m_carry) {
        joined.reserve(input.size() + 1);
        joined.append(*m_carry);
        joined.append(input);
        m_carry.reset();
    } else {
        joined = input;
    }
    // An odd last byte is half a sample and waits for the next buffer: 5 bytes give 4 and keep 1,
    // then 3 more give 4.
    if (joined.size() % 2 != 0) {
        m_carry = joined.back();
        joined.chop(1);
    }
    return joined;
}

double calculateRms(const QByteArray& pcm) {
    const qsizetype samples = pcm.size() / 2;
    if (samples < 1)
        return 0.0;
    const char* data = pcm.constData();
    double sum = 0.0;
    for (qsizetype i = 0; i < samples; ++i) {
        const double value = sampleAt(data, i);
        sum += value * value;
    }
    return std::sqrt(sum / double(samples));
}

double AutoGain::next(double rms) {
    // A level below 1 takes the maximum gain directly, which also avoids dividing by zero.
    const double target = rms < 1.0 ? kMaxGain : std::clamp(kTargetLevel / rms, kMinGain, kMaxGain);
    m_gain = m_gain * kSmoothing + target * (1.0 - kSmoothing);
    return m_gain;
}

qint16 scaleSample(qint16 sample, double gain) {
    // Half away from zero, as std::round, without its library call on every sample: the whole
    // part by truncation, then the fraction (exact, since the whole part is) decides.
    const double scaled = std::clamp(double(sample) * gain, -40000.0, 40000.0);
    // For -2.5 the cast gives -2 and the fraction -0.5 moves it to -3. The wide clamp above keeps
    // the cast in range; the one below saturates to 16 bits.
    auto rounded = qint64(scaled);
    const double fraction = scaled - double(rounded);
    if (fraction >= 0.5)
        ++rounded;
    else if (fraction <= -0.5)
        --rounded;
    return qint16(std::clamp<qint64>(rounded, -32768, 32767));
}

std::optional<double> AutoGain::noiseFloor() const {
    if (m_quietest.empty())
        return std::nullopt;
    return m_quietest.front().second;
}

bool AutoGain::isSpeech(double rms) const {
    const std::optional<double> floor = noiseFloor();
    return floor && rms >= kMinSpeechRms && rms > *floor * kSpeechOverFloor;
}

// Keeps a queue whose levels rise from front to back, so the front is the lowest in the window.
// After 50, 80, 60 it holds 50 and 60: the 80 can no longer become the minimum.
void AutoGain::followFloor(double rms, qsizetype samples) {
    m_position += samples;
    while (!m_quietest.empty() && m_quietest.front().first <= m_position - kFloorWindowSamples)
        m_quietest.pop_front();
    // Digital silence (a device's first moment, a muted input) is not the microphone's noise:
    // learnt as the floor, the noise after it would count as speech.
    if (rms < 1.0)
        return;
    while (!m_quietest.empty() && m_quietest.back().second >= rms)
        m_quietest.pop_back();
    m_quietest.emplace_back(m_position, rms);
}

QByteArray AutoGain::apply(const QByteArray& pcm) {
    const qsizetype samples = pcm.size() / 2;
    const char* in = pcm.constData();
    int peak = 0;
    for (qsizetype i = 0; i < samples; ++i)
        peak = std::max(peak, std::abs(int(sampleAt(in, i))));
    const double rms = calculateRms(pcm);
    // Judged before followFloor adds this buffer, so it is compared with earlier ones only. The
    // first buffer has no floor and does not count as speech.
    const bool speech = isSpeech(rms);
    followFloor(rms, samples);
    if (speech) {
        next(rms);
        m_sinceSpeech = 0;
    } else {
        m_sinceSpeech += samples;
    }
    // After speech the gain is held for kHoldSamples, then falls to the minimum. m_gain itself
    // stays, so the next speech resumes from it.
    const double wanted = m_sinceSpeech <= kHoldSamples ? m_gain : kMinGain;
    // The level follows the speech, but a buffer is never pushed past full scale: the first
    // words after a quiet stretch meet a gain set for quiet speech, and would be clipped flat,
    // distorted in the kept recording and lost to the transcript made of it.
    const double headroom = peak > 0 ? std::max(kMinGain, 32767.0 / double(peak)) : kMaxGain;
    const double gain = std::min(wanted, headroom);
    // The starting gain is capped too, or the ramp's first samples could pass full scale.
    const double from = std::min(m_applied, headroom);
    const qsizetype ramp = from == gain ? 0 : std::min<qsizetype>(samples, kRampSamples);
    QByteArray out(pcm.size(), Qt::Uninitialized);
    char* data = out.data();
    for (qsizetype i = 0; i < ramp; ++i) {
        // Using i + 1 makes the last ramp sample land on the new gain, without a step into the
        // loop below.
        const double step = from + (gain - from) * double(i + 1) / double(ramp);
        putSample(data, i, scaleSample(sampleAt(in, i), step));
    }
    for (qsizetype i = ramp; i < samples; ++i)
        putSample(data, i, scaleSample(sampleAt(in, i), gain));
    if (samples > 0)
        m_applied = gain;
    // The output starts uninitialised, so an unpaired last byte has to be copied over.
    if (pcm.size() % 2 != 0)
        out.back() = pcm.back();
    return out;
}

BackpressureLimits BackpressureLimits::forElapsed(int elapsedSeconds) {
    if (elapsedSeconds >= 300)
        return {4000, 16};
    return {32000, 128};
}

void PcmQueue::push(PcmChunk chunk) {
    m_bytes += chunk.bytes.size();
    m_chunks.push_back(std::move(chunk));
    m_highWater = std::max(m_highWater, m_bytes);
}

std::vector<PcmChunk> PcmQueue::takeBatch(qint64 maxBytes) {
    std::vector<PcmChunk> batch;
    qint64 size = 0;
    while (!m_chunks.empty()) {
        const qint64 next = m_chunks.front().bytes.size();
        // The first chunk is taken whatever its size; otherwise one larger than maxBytes would
        // block the queue for good.
        if (!batch.empty() && size + next > maxBytes)
            break;
        size += next;
        m_bytes -= next;
        batch.push_back(std::move(m_chunks.front()));
        m_chunks.pop_front();
    }
    std::stable_sort(batch.begin(), batch.end(),
                     [](const PcmChunk& a, const PcmChunk& b) { return a.seq < b.seq; });
    return batch;
}

void PcmQueue::putBack(std::vector<PcmChunk> batch) {
    // Pushing to the front in reverse keeps the batch's order ahead of newer chunks.
    for (auto it = batch.rbegin(); it != batch.rend(); ++it) {
        m_bytes += it->bytes.size();
        m_chunks.push_front(std::move(*it));
    }
    m_highWater = std::max(m_highWater, m_bytes);
}

void PcmQueue::clear() {
    // The high-water mark survives a clear.
    m_chunks.clear();
    m_bytes = 0;
}

bool PcmQueue::underPressure(qint64 length, const BackpressureLimits& limits) const {
    // Counts the incoming `length` as if already queued.
    return m_bytes + length > limits.bytes || chunkCount() >= limits.chunks;
}

QByteArray joinBatch(const std::vector<PcmChunk>& batch) {
    if (batch.size() == 1)
        return batch.front().bytes;
    qsizetype total = 0;
    for (const auto& chunk : batch)
        total += chunk.bytes.size();
    QByteArray joined;
    joined.reserve(total);
    for (const auto& chunk : batch)
        joined.append(chunk.bytes);
    return joined;
}

bool micIdle(std::optional<qint64> lastDataAtMs, qint64 nowMs) {
    // No data yet counts as idle; a gap of exactly kMicWatchdogMs does not.
    return !lastDataAtMs || nowMs - *lastDataAtMs > kMicWatchdogMs;
}

} // namespace mavunt::recording
