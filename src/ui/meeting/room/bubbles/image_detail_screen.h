#pragma once

#include "models/meeting/meeting_message.h"

#include <QPixmap>
#include <QWidget>

#include <functional>

class QLabel;

namespace mavunt::l10n {
class Lt;
}

namespace mavunt::ui {

class NetworkImageCache;

// A picture on black that starts contained in its page, cannot be made smaller than that and
// zooms up to three times the scale that covers the page; the wheel zooms around the pointer,
// dragging pans.
class ZoomablePicture : public QWidget {
    Q_OBJECT
public:
    static constexpr qreal kMaxCoveredFactor = 3.0;

    explicit ZoomablePicture(QWidget* parent = nullptr);

    void setPicture(const QPixmap& picture);
    const QPixmap& picture() const { return m_picture; }
    qreal scale() const { return m_scale; }
    qreal containedScale() const;
    qreal maxScale() const;
    // Zooms by factor around a point of the widget, within the limits.
    void zoomBy(qreal factor, QPointF around);
    void panBy(QPointF delta);
    QRectF pictureRect() const;

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;

private:
    qreal coveredScale() const;
    void clampOffset();

    QPixmap m_picture;
    qreal m_scale = 1.0;
    // The picture's centre relative to the widget's centre.
    QPointF m_offset;
    QPointF m_dragFrom;
    bool m_fitted = false;
};

// An image message's picture in the detail pane: the download (never the thumbnail) through the
// program's picture rule, zoomable, under a shaded top bar (back, caption, date) and over a
// shaded bottom bar (size, type).
class ImageDetailScreen : public QWidget {
    Q_OBJECT
public:
    // images: none: the picture fails. back: what the back button does (the pane's first page).
    // The texts and the date are in the language of lt.
    ImageDetailScreen(const models::JMeetingMessage& message, NetworkImageCache* images,
                      std::function<void()> back, const l10n::Lt& lt, QWidget* parent = nullptr);

    enum class State { loading, loaded, failed };
    State state() const { return m_state; }
    ZoomablePicture* picture() const { return m_picture; }
    // What the bars show (empty when a part is not shown).
    QString captionText() const;
    QString dateText() const;
    QString sizeText() const;
    QString mimeText() const;
    void goBack();

signals:
    void stateChanged();

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    QWidget* buildTopBar(const models::JMeetingMessage& message);
    QWidget* buildBottomBar(const models::JMeetingMessage& message);
    void showPicture(const QPixmap& picture);
    void place();

    std::function<void()> m_back;
    const l10n::Lt& m_lt;
    State m_state = State::loading;
    ZoomablePicture* m_picture;
    QWidget* m_loading;
    QWidget* m_error;
    QWidget* m_top;
    QWidget* m_bottom;
    QLabel* m_caption = nullptr;
    QLabel* m_date = nullptr;
    QLabel* m_size = nullptr;
    QLabel* m_mime = nullptr;
};

} // namespace mavunt::ui
