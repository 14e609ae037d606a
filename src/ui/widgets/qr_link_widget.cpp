/*
 * Turns a link into a grid of QR modules once, when the widget is built, and paints that grid on
 * each paint event. Encoding goes through the meeting extras module, so a link can end up with no
 * grid; the widget then shows the bare white card. The still image scales the grid by a whole
 * number of pixels, the widget by whatever fits its side.
 */
#include "ui/widgets/qr_link_widget.h"

#include "core/logger.h"
#include "ui/extras/meeting_extras.h"

#include <QPainter>

namespace mavunt::ui {

namespace {

const QColor kInk(0x1B, 0x1B, 0x1D);

} // namespace

QrModules QrModules::encode(const QString& link) {
    QrModules modules;
    if (link.isEmpty())
        return modules;
    const MeetingExtrasModule extras;
    if (!extras.get()) {
        core::logger.warning(QStringLiteral("[QRLink] No QR code writer: ") + extras.error());
        return modules;
    }
    // The encoder writes straight into modules, so a failure returns a fresh value: a side left
    // behind would make isEmpty() false.
    if (!extras.get()->encodeQr(link.toUtf8(), modules.side, modules.dark))
        return QrModules();
    return modules;
}

QRLinkWidget::QRLinkWidget(const QString& link, int side, QWidget* parent)
    : QWidget(parent), m_link(link), m_side(side), m_modules(QrModules::encode(link)) {
    setObjectName(QStringLiteral("qrLinkWidget"));
    setFixedSize(side, side);
}

QImage QRLinkWidget::renderCode(const QrModules& modules, int scale) {
    constexpr int kQuiet = 4;
    const int side = (modules.side + 2 * kQuiet) * scale;
    QImage image(side, side, QImage::Format_Grayscale8);
    image.fill(Qt::white);
    QPainter p(&image);
    for (int y = 0; y < modules.side; ++y) {
        for (int x = 0; x < modules.side; ++x) {
            if (modules.at(x, y))
                p.fillRect((x + kQuiet) * scale, (y + kQuiet) * scale, scale, scale, Qt::black);
        }
    }
    return image;
}

void QRLinkWidget::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(Qt::white);
    p.drawRoundedRect(QRectF(rect()), 16, 16);
    if (m_modules.isEmpty())
        return;
    // With a side of 200 the area is 168; 25 modules are then 6.72 wide each, and the edges at 16,
    // 23 and 29 give modules of 7 and 6 pixels.
    const qreal area = m_side - 2.0 * kMargin;
    const qreal module = area / m_modules.side;
    // Module edges rounded to whole pixels, drawn without antialiasing: neighbours meet without
    // the hairline seams a scanner could read as light modules.
    auto edge = [&](int i) { return kMargin + qRound(i * module); };
    p.setRenderHint(QPainter::Antialiasing, false);
    for (int y = 0; y < m_modules.side; ++y) {
        for (int x = 0; x < m_modules.side; ++x) {
            // QRect counts its bottom right corner as inside, so the -1 keeps a module off the
            // first pixel of the next.
            if (m_modules.at(x, y))
                p.fillRect(
                    QRect(QPoint(edge(x), edge(y)), QPoint(edge(x + 1) - 1, edge(y + 1) - 1)),
                    kInk);
        }
    }
}

} // namespace mavunt::ui
