#include "ui/transcription/live_status_indicator.h"

#include "ui/theme/app_tokens.h"
#include "ui/transcription/transcription_batch_controller.h"

#include <QPainter>
#include <QPainterPath>
#include <QVariantAnimation>

namespace mavunt::ui {

namespace {

constexpr int kHeight = 32;
constexpr int kPadding = 14;
constexpr int kDot = 8;

QColor dotColor(const std::optional<recording::STTConnectionState>& state) {
    if (!state)
        return fixed::kLiveIdle;
    switch (*state) {
    case recording::STTConnectionState::connected:
        return fixed::kLiveOn;
    case recording::STTConnectionState::connecting:
        return fixed::kLiveConnecting;
    case recording::STTConnectionState::disconnected:
    case recording::STTConnectionState::error:
        return fixed::kLivePaused;
    }
    return {};
}

} // namespace

LiveStatusIndicator::LiveStatusIndicator(QWidget* parent) : QWidget(parent) {
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setAttribute(Qt::WA_TranslucentBackground);
}

void LiveStatusIndicator::follow(TranscriptionBatchController* controller) {
    m_controller = controller;
    if (!controller)
        return;
    setState(controller->sttState());
    setOpacity(controller->floatingValue());
    controller->sttState.subscribe(
        this,
        [this](const std::optional<recording::STTConnectionState>& state) { setState(state); });
    connect(controller->floatingAnimation(), &QVariantAnimation::valueChanged, this,
            [this](const QVariant& value) { setOpacity(value.toDouble()); });
}

void LiveStatusIndicator::setState(std::optional<recording::STTConnectionState> state) {
    m_state = state;
    updateGeometry();
    update();
}

void LiveStatusIndicator::setOpacity(double opacity) {
    m_opacity = std::clamp(opacity, 0.0, 1.0);
    setVisible(m_opacity > 0.0);
    update();
}

QString LiveStatusIndicator::text() const {
    if (!m_state)
        return tr("Live transcription");
    switch (*m_state) {
    case recording::STTConnectionState::connected:
        return tr("Live transcription on");
    case recording::STTConnectionState::connecting:
        return tr("Connecting to live transcription…");
    case recording::STTConnectionState::disconnected:
    case recording::STTConnectionState::error:
        return tr("Live transcription paused · recording continues");
    }
    return {};
}

QSize LiveStatusIndicator::sizeHint() const {
    const QFontMetrics metrics(font());
    return {kPadding * 2 + kDot + 8 + metrics.horizontalAdvance(text()), kHeight};
}

void LiveStatusIndicator::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setOpacity(m_opacity);
    const QRectF pill = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    QPainterPath path;
    path.addRoundedRect(pill, pill.height() / 2, pill.height() / 2);
    const bool dark = palette().color(QPalette::Window).lightness() < 128;
    painter.fillPath(path, dark ? fixed::kLivePillDark : fixed::kLivePillLight);
    painter.setPen(Qt::NoPen);
    painter.setBrush(dotColor(m_state));
    const qreal dotY = pill.center().y() - kDot / 2.0;
    painter.drawEllipse(QRectF(kPadding, dotY, kDot, kDot));
    painter.setPen(fixed::kLiveText);
    painter.drawText(QRectF(kPadding + kDot + 8, 0, width() - kPadding * 2 - kDot - 8, height()),
                     Qt::AlignVCenter | Qt::AlignLeft, text());
}

} // namespace mavunt::ui
