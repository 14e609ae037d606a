#pragma once

#include <QByteArray>
#include <QString>

#include <md4c.h>

#include <cstdint>
#include <vector>

class QVideoSink;
class QWidget;

namespace mavunt::ui {

// What a meeting needs and the first screen does not: the Markdown parser (md4c), the QR code
// writer (libqrencode) and reader (ZXing) and the camera's video view (Qt Multimedia).
// They live in a module of their own, libmavunt_meeting_extras.so, that the dynamic loader maps
// on the first use, so that a start does not load and relocate them.
class MeetingExtras {
public:
    // Raised when the interface changes; the module and the program must agree on it.
    static constexpr int kVersion = 1;

    virtual ~MeetingExtras() = default;

    // md4c's md_parse: the parser's callbacks with `userdata`; 0 when it went to the end.
    virtual int parseMarkdown(const MD_CHAR* text, MD_SIZE size, const MD_PARSER& parser,
                              void* userdata) const = 0;
    // The modules of a QR code holding `bytes` (byte mode, error correction M, the smallest
    // version that holds them), row by row, true for dark; false when no version holds them.
    virtual bool encodeQr(const QByteArray& bytes, int& side, std::vector<bool>& dark) const = 0;
    // The text of the first QR code in an 8-bit grey buffer; empty when there is none.
    virtual QString decodeQrLuminance(const uint8_t* data, int width, int height,
                                      int bytesPerLine) const = 0;
    // A camera's video view (it fills its area, cutting the edges rather than leaving bars), and
    // the sink its frames arrive in.
    virtual QWidget* createVideoView(QWidget* parent) const = 0;
    virtual QVideoSink* videoSinkOf(QWidget* view) const = 0;
};

// The module, mapped while this lives; it is never unmapped again once loaded (the widgets and
// the code it made may outlive any one user), so a later one finds it at once. Cheap to make
// where it is used: after the first, making one is a look-up in the dynamic loader's list of
// loaded objects. Safe on any thread.
class MeetingExtrasModule {
public:
    MeetingExtrasModule();
    ~MeetingExtrasModule();
    MeetingExtrasModule(const MeetingExtrasModule&) = delete;
    MeetingExtrasModule& operator=(const MeetingExtrasModule&) = delete;

    // Null when the module is missing or of another version (the error says why).
    const MeetingExtras* get() const { return m_extras; }
    const QString& error() const { return m_error; }

    // The module's file name; the dynamic loader finds it on the program's library path.
    static constexpr const char* kFileName = "libmavunt_meeting_extras.so";
    // The one function it exports: the extras of the version asked for, null for another.
    static constexpr const char* kEntryPoint = "mavunt_meeting_extras";

private:
    void* m_handle = nullptr;
    const MeetingExtras* m_extras = nullptr;
    QString m_error;
};

} // namespace mavunt::ui
