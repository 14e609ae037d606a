/*
 * Builds the bottom sheet that shows a link as a QR code, sized to the window it opens in. The
 * builder only assembles the overlay and returns it; the caller waits on it, and the close button
 * ends that wait through finish().
 */
#include "ui/meeting/participants/consent_qr_sheet.h"

#include "ui/meeting/participants/sheet_frame.h"
#include "ui/theme/theme.h"
#include "ui/widgets/modal_overlay.h"
#include "ui/widgets/qr_link_widget.h"
#include "ui/widgets/svg_icon.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPointer>
#include <QVBoxLayout>

namespace mavunt::ui {

namespace {

class CloseIcon : public SvgIcon {
public:
    CloseIcon(std::function<void()> onTap, QWidget* parent)
        : SvgIcon(QStringLiteral("assets/icons/icon-close-24.svg"), QSize(24, 24), parent),
          m_onTap(std::move(onTap)) {
        setObjectName(QStringLiteral("consentQrClose"));
        setToolTip(QStringLiteral("닫기"));
        setCursor(Qt::PointingHandCursor);
        setTint(Token::iconPrimary);
    }

protected:
    // Acts on release, and only inside the icon, so dragging off before letting go cancels the
    // tap. The callback is called without a test and must not be empty.
    void mouseReleaseEvent(QMouseEvent* event) override {
        if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint())) {
            event->accept();
            m_onTap();
        }
    }

private:
    std::function<void()> m_onTap;
};

} // namespace

ModalOverlay* buildConsentQrSheet(QWidget* context, const QString& link) {
    auto* overlay = new ModalOverlay(context, ModalOverlay::Placement::bottom);
    overlay->setObjectName(QStringLiteral("consentQrSheet"));
    overlay->setDismissOnOutsideTap(true);
    overlay->setBackClosable(true);
    // The close button's callback holds this guard instead of a bare pointer, so it does nothing
    // once the overlay is gone.
    QPointer<ModalOverlay> guard(overlay);
    // The same 0.6 is used for the code's size below; change both together.
    auto* frame = new SheetFrame(0.6);
    auto* column = new QVBoxLayout(frame);
    column->setContentsMargins(20, 12, 20, 20);
    column->setSpacing(16);
    // The handle centred between a spacer and the close button of the same width.
    auto* top = new QHBoxLayout;
    top->addSpacing(24);
    top->addStretch(1);
    top->addWidget(sheetHandle(frame), 0, Qt::AlignTop);
    top->addStretch(1);
    top->addWidget(new CloseIcon(
        [guard] {
            if (guard)
                guard->finish();
        },
        frame));
    column->addLayout(top);
    auto* title = new QLabel(QStringLiteral("Scan to join"), frame);
    title->setAlignment(Qt::AlignCenter);
    setTextRole(title, Typo::headline3, Token::textPrimary);
    column->addWidget(title);
    if (!link.isEmpty()) {
        // The code's side is the smaller of the two limits, but at least 160. A 1000 x 800 window
        // gives min(550, 480 - 150) = 330, a 400 x 800 one gives 220, and at 400 x 500 the height
        // leaves 150, which is raised to 160.
        const QWidget* window =
            overlay->parentWidget() ? overlay->parentWidget()->window() : overlay;
        // 55 % of the width, kept inside the sheet's height on a wide window.
        const int side =
            std::max(160, std::min(int(window->width() * 0.55), int(window->height() * 0.6) - 150));
        auto* code = new QRLinkWidget(link, side, frame);
        column->addWidget(code, 0, Qt::AlignHCenter);
    }
    column->addStretch(1);
    overlay->setCard(frame, 560, 0);
    return overlay;
}

} // namespace mavunt::ui
