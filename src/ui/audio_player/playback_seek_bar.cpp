#include "ui/audio_player/playback_seek_bar.h"

#include "ui/theme/theme.h"

#include <QEnterEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>

namespace mavunt::ui {

namespace {

constexpr int kTrack = 4;
constexpr int kTrackHover = 8;
constexpr int kLabelAbove = 28;
constexpr int kLabelWidth = 60;

} // namespace

PlaybackSeekBar::PlaybackSeekBar(QWidget* parent) : QWidget(parent) {
    setMouseTracking(true);
    setCursor(Qt::PointingHandCursor);
    setMinimumHeight(44);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    m_growth.setDuration(150);
    connect(&m_growth, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) {
        m_playedWidth = value.toDouble();
        update();
    });
}

int PlaybackSeekBar::trackTop() const {
    // Room above the bar for the hover label.
    return height() - 12;
}

double PlaybackSeekBar::targetPlayedWidth() const {
    if (m_duration < 1)
        return 0;
    const double track = std::max(0, width() - 2 * kInset);
    return track * std::clamp(double(m_position) / double(m_duration), 0.0, 1.0);
}

double PlaybackSeekBar::fractionAt(double x) const {
    const double track = width() - 2 * kInset;
    if (track <= 0)
        return 0;
    return std::clamp((x - kInset) / track, 0.0, 1.0);
}

void PlaybackSeekBar::setProgress(qint64 positionMs, qint64 durationMs) {
    if (positionMs == m_position && durationMs == m_duration)
        return;
    m_position = positionMs;
    m_duration = durationMs;
    animateTo(targetPlayedWidth());
}

void PlaybackSeekBar::animateTo(double width) {
    m_growth.stop();
    if (!isVisible()) {
        m_playedWidth = width;
        update();
        return;
    }
    m_growth.setStartValue(m_playedWidth);
    m_growth.setEndValue(width);
    m_growth.start();
}

void PlaybackSeekBar::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    m_growth.stop();
    m_playedWidth = targetPlayedWidth();
}

void PlaybackSeekBar::paintEvent(QPaintEvent*) {
    const AppTokens& tokens = tokensOf(this);
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const int thickness = m_hovering ? kTrackHover : kTrack;
    const double top = trackTop() - thickness / 2.0;
    const QRectF track(kInset, top, std::max(0, width() - 2 * kInset), thickness);
    p.setPen(Qt::NoPen);
    p.setBrush(tokens.surfaceMuted);
    p.drawRoundedRect(track, thickness / 2.0, thickness / 2.0);
    if (m_playedWidth > 0) {
        p.setBrush(tokens.primary);
        p.drawRoundedRect(QRectF(kInset, top, m_playedWidth, thickness), thickness / 2.0,
                          thickness / 2.0);
    }
    if (m_duration > 0) {
        const QRectF handle(kInset + m_playedWidth - kHandle / 2.0, trackTop() - kHandle / 2.0,
                            kHandle, kHandle);
        p.setBrush(tokens.primary);
        p.setPen(QPen(tokens.background, 2));
        p.drawEllipse(handle);
    }
    if (m_hovering && m_hoverFraction && m_hoverText) {
        const double track = width() - 2 * kInset;
        const double left = std::clamp(kInset + track * *m_hoverFraction - kLabelWidth / 2.0, 0.0,
                                       double(std::max(0, width() - kLabelWidth)));
        const QRectF label(left, trackTop() - kLabelAbove, kLabelWidth, 20);
        p.setPen(Qt::NoPen);
        p.setBrush(QColor(0x1B, 0x1B, 0x1D, 0xE6));
        p.drawRoundedRect(label, 4, 4);
        p.setPen(Qt::white);
        QFont font = p.font();
        font.setPixelSize(12);
        p.setFont(font);
        p.drawText(label, Qt::AlignCenter, m_hoverText(*m_hoverFraction));
    }
}

void PlaybackSeekBar::enterEvent(QEnterEvent* event) {
    m_hovering = true;
    m_hoverFraction = fractionAt(event->position().x());
    update();
}

void PlaybackSeekBar::leaveEvent(QEvent*) {
    m_hovering = false;
    m_hoverFraction.reset();
    update();
}

void PlaybackSeekBar::mouseMoveEvent(QMouseEvent* event) {
    m_hoverFraction = fractionAt(event->position().x());
    if (event->buttons() & Qt::LeftButton)
        emit seekRequested(*m_hoverFraction);
    update();
}

void PlaybackSeekBar::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton)
        return;
    emit seekRequested(fractionAt(event->position().x()));
}

} // namespace mavunt::ui
