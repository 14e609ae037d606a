#pragma once

#include <QByteArray>

namespace mavunt::recording {

// Brings what a device delivers to the recorded format (16-bit, 48 kHz, mono): channels are
// averaged, samples scaled to 16 bits and the rate changed by linear interpolation. It keeps its
// place across buffers, so buffers may split frames anywhere.
class PcmConverter {
public:
    enum class SampleKind { UInt8, Int16, Int32, Float };

    PcmConverter(int sampleRate, int channels, SampleKind kind);

    // True when the input already is the recorded format and passes unchanged.
    bool isIdentity() const;
    QByteArray convert(const QByteArray& input);

private:
    int bytesPerSample() const;
    double sampleAt(const char* frame, int channel) const;

    int m_rate;
    int m_channels;
    SampleKind m_kind;
    QByteArray m_pending; // an incomplete frame held for the next buffer
    double m_phase = 0.0; // position of the next output sample, in input frames after m_last
    double m_last = 0.0;  // the last input frame (mono), for interpolation across buffers
    bool m_haveLast = false;
};

} // namespace mavunt::recording
