#pragma once

#include <QByteArray>
#include <QCoroTask>
#include <QImage>
#include <QWidget>

#include <optional>

namespace mavunt::l10n {
class Lt;
}

namespace mavunt::ui {

class BottomButton;

// The crop page: the picture under a fixed frame of the given aspect ratio, dimmed outside it;
// dragging moves the picture and the wheel zooms it. "Confirm" gives the part inside the frame.
// Its own texts are those of lt.
class ImageCropScreen : public QWidget {
    Q_OBJECT
public:
    ImageCropScreen(QByteArray image, double aspectRatio, QString hint, const l10n::Lt& lt,
                    QWidget* parent = nullptr);

    // Shows the page over the window of context; none when the user goes back or the bytes are
    // no picture.
    static QCoro::Task<std::optional<QByteArray>> open(QByteArray image, double aspectRatio,
                                                       QString hint, const l10n::Lt& lt,
                                                       QWidget* context = nullptr);

    // The part of the picture inside the frame as PNG bytes; empty when there is no picture.
    QByteArray crop() const;
    QRectF frameRect() const;
    bool hasImage() const { return !m_image.isNull(); }
    BottomButton* confirmButton() const { return m_confirm; }

    QSize sizeHint() const override { return {QWIDGETSIZE_MAX, QWIDGETSIZE_MAX}; }

signals:
    void confirmed(const QByteArray& bytes);
    void cancelled();

protected:
    void paintEvent(QPaintEvent*) override;
    void resizeEvent(QResizeEvent*) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;

private:
    // Where the picture lies on the page, in page coordinates.
    QRectF imageRect() const;
    void clampOffset();
    void layoutControls();

    const l10n::Lt& m_lt;
    QImage m_image;
    double m_aspect;
    QString m_hint;
    double m_zoom = 1.0;
    QPointF m_offset;
    QPointF m_press;
    QPointF m_pressOffset;
    bool m_busy = false;
    QWidget* m_back;
    BottomButton* m_confirm;
};

} // namespace mavunt::ui
