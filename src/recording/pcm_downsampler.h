#pragma once

#include <QByteArray>
#include <QtGlobal>

#include <vector>

namespace mavunt::recording {

// 48 kHz to 16 kHz for the speech-to-text stream: a 6-tap triangular low-pass (weights 1 2 3 3 2 1
// over 12) taken at every third input sample. Input and output are mono 16-bit little-endian.
//
// The windows stay on one grid over the whole stream: whatever the buffers' sizes, output sample
// k is the window starting at input sample 3k. What a call cannot finish (the start of the next
// window onwards) waits for the next call, so the output is exactly one sample per three input
// samples however the input is split.
class PcmDownsampler {
public:
    static constexpr int kInputSampleRate = 48000;
    static constexpr int kOutputSampleRate = 16000;
    static constexpr int kDecimationFactor = 3;
    static constexpr int kTaps = 6;

    // A trailing odd byte is ignored.
    QByteArray process(const QByteArray& pcm);
    void reset() { m_carry.clear(); }
    // Input samples waiting for the next call (at most five).
    int carriedSamples() const { return int(m_carry.size()); }

private:
    std::vector<qint16> m_carry;
    std::vector<qint16> m_work;
};

} // namespace mavunt::recording
