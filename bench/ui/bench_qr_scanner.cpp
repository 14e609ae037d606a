// The scanner's road for one 1920 x 1080 camera frame holding a QR code (the frame into the
// scanner's sink, decoded on a worker, the text back on the UI thread) against ZXing's own read
// of the same grey buffer, and the UI thread's longest stall while frames come at 30 per second.
#include "bench_support.h"
#include "support/qr_pictures.h"
#include "support/test_scanner_desktop.h"

#include "ui/meeting/qr/qr_scanner_widget.h"

#include <QEventLoop>
#include <QPainter>
#include <QSignalSpy>
#include <QVideoFrame>
#include <QVideoSink>

#define ZX_USE_UTF8
#include <ZXing/ReadBarcode.h>

using namespace mavunt;

namespace {

// Plain text: the rules refuse it at once, so no question waits on a frame.
const std::string kText = "bench@mavunt.test";

// The bench's codes are no short links: nothing is looked up.
class NoShortLinks : public ui::UserHandleLookup {
public:
    QCoro::Task<core::Result<models::JUser>> getUserWithHandle(QString) override {
        co_return core::Error::make(core::errc::kUnavailable, QStringLiteral("no backend"));
    }
};

// A camera-sized grey picture: mid-grey noise of a room, the code printed in the middle.
QImage cameraPicture() {
    QImage picture(1920, 1080, QImage::Format_Grayscale8);
    for (int y = 0; y < picture.height(); ++y) {
        uchar* line = picture.scanLine(y);
        for (int x = 0; x < picture.width(); ++x)
            line[x] = uchar(110 + ((x * 7 + y * 13) % 40));
    }
    const QImage code = mavunt::testing::qrPicture(QString::fromStdString(kText), 420);
    QPainter painter(&picture);
    painter.drawImage(QPoint((1920 - code.width()) / 2, (1080 - code.height()) / 2), code);
    return picture;
}

// The picture as the luminance plane of an NV12 frame, as a camera delivers it.
QVideoFrame nv12Frame(const QImage& grey) {
    QVideoFrame frame(QVideoFrameFormat(grey.size(), QVideoFrameFormat::Format_NV12));
    frame.map(QVideoFrame::WriteOnly);
    for (int y = 0; y < grey.height(); ++y)
        memcpy(frame.bits(0) + y * frame.bytesPerLine(0), grey.constScanLine(y), grey.width());
    memset(frame.bits(1), 128, size_t(frame.mappedBytes(1)));
    frame.unmap();
    return frame;
}

struct Stage {
    QImage grey = cameraPicture();
    // Two frames of the same picture, taken in turn: a sink passes on only a frame other than
    // the one it holds, as a camera's next frame is.
    QVideoFrame frames[2] = {nv12Frame(grey), nv12Frame(grey)};
    int next = 0;
    const QVideoFrame& nextFrame() { return frames[next++ % 2]; }
    NoShortLinks calls;
    testing::TestScannerDesktop desktop;
    QWidget window;
    ui::QRScannerWidget* scanner;

    Stage() {
        const ui::QrScanContext ctx{.users = calls, .desktop = desktop, .useCamera = false};
        scanner = new ui::QRScannerWidget(ctx, {}, nullptr, 80, &window);
        window.resize(720, 640);
        window.show();
    }

    // One frame through the scanner until its text is back on the UI thread.
    double road() {
        QSignalSpy decoded(scanner, &ui::QRScannerWidget::decoded);
        return bench::timedMs([&] {
            scanner->videoSink()->setVideoFrame(nextFrame());
            while (decoded.isEmpty())
                decoded.wait(1000);
        });
    }

    double zxing() {
        return bench::timedMs([&] {
            const ZXing::ImageView view(grey.constBits(), grey.width(), grey.height(),
                                        ZXing::ImageFormat::Lum, int(grey.bytesPerLine()));
            const auto result = ZXing::ReadBarcode(
                view, ZXing::DecodeHints().setFormats(ZXing::BarcodeFormat::QRCode));
            benchmark::DoNotOptimize(result.text());
        });
    }
};

void BM_QrFrameThroughScanner(benchmark::State& st) {
    constexpr int kRounds = 15;
    Stage s;
    QSignalSpy check(s.scanner, &ui::QRScannerWidget::decoded);
    s.road();
    if (check.isEmpty() || check.first().first().toString().toStdString() != kText) {
        st.SkipWithError("the scanner did not read the frame");
        return;
    }
    std::vector<double> road;
    std::vector<double> zxing;
    for (auto _ : st) {
        bench::interleave(
            kRounds, [&] { return s.road(); }, [&] { return s.zxing(); }, road, zxing);
        st.SetIterationTime(bench::median(road) / 1e3);
    }
    bench::reportAgainst(st, kRounds, "scanner", road, "zxing", zxing);
}
BENCHMARK(BM_QrFrameThroughScanner)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

// Frames every 33 ms for 3 s: the UI thread's longest stall (frames that come while one decodes
// are dropped, so the decoder never queues work on it), against the same frames made and handed
// to a bare video sink that nothing reads, for as long: what the frames alone cost the UI thread.
// Rounds interleaved, the first side alternating.
void BM_ScannerStallAt30Fps(benchmark::State& st) {
    constexpr int kRounds = 4;
    Stage s;
    QVideoSink bare;
    QSignalSpy decoded(s.scanner, &ui::QRScannerWidget::decoded);
    const auto stallWith = [&](QVideoSink* sink) {
        bench::StallWatch watch;
        QTimer frames;
        frames.setTimerType(Qt::PreciseTimer);
        QObject::connect(&frames, &QTimer::timeout, [&] { sink->setVideoFrame(s.nextFrame()); });
        QEventLoop loop;
        QTimer::singleShot(3000, &loop, &QEventLoop::quit);
        watch.start();
        frames.start(33);
        loop.exec();
        frames.stop();
        return watch.stop();
    };
    std::vector<double> scanner;
    std::vector<double> idle;
    for (auto _ : st) {
        bench::interleave(
            kRounds, [&] { return stallWith(s.scanner->videoSink()); },
            [&] { return stallWith(&bare); }, scanner, idle);
        st.SetIterationTime(3.0 * kRounds);
    }
    bench::reportAgainst(st, kRounds, "scanner_stall", scanner, "bare_sink_stall", idle);
    st.counters["frames_decoded"] = double(decoded.size());
    bench::printAgainst("longest UI-thread stall at 30 frames a second", scanner,
                        "the same frames into a bare sink", idle, "none set (for the record)");
}
BENCHMARK(BM_ScannerStallAt30Fps)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv) {
    return bench::runUiBenchmarks(argc, argv);
}
