#pragma once

#include <QByteArray>
#include <QPixmap>
#include <QWidget>

#include <functional>
#include <optional>

namespace mavunt::ui {

class ModalOverlay;
class NetworkImageCache;

// The wide cover of a profile at the aspect ratio 25:12 of its width: the given bytes, else the
// picture at imageUrl (through the image cache it is given; none: not fetched), else the default
// cover. A tap runs onTap, or without one opens the picture
// full screen.
class CoverImageWidget : public QWidget {
    Q_OBJECT
public:
    static constexpr double kAspectRatio = 25.0 / 12.0;
    static constexpr const char* kDefaultCover = "assets/images/default-cover.png";

    CoverImageWidget(QString imageUrl, NetworkImageCache* images,
                     std::optional<QByteArray> imageBytes = {}, std::function<void()> onTap = {},
                     QWidget* parent = nullptr);

    void setImageUrl(QString url);
    void setImageBytes(std::optional<QByteArray> bytes);
    bool showsDefault() const { return m_picture.isNull(); }
    QPixmap picture() const { return m_picture; }
    // The full-screen viewer of this cover (also what a tap opens without onTap).
    ModalOverlay* openViewer();

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;

    // The default cover picture (kDefaultCover) drawn to cover the size.
    static QPixmap defaultCover(QSize size);

protected:
    void paintEvent(QPaintEvent*) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    void refresh();

    QString m_imageUrl;
    NetworkImageCache* m_images;
    std::optional<QByteArray> m_bytes;
    std::function<void()> m_onTap;
    QPixmap m_picture;
    QString m_loading;
};

// A full-window, zoomable view of one picture (wheel or pinch zooms, dragging pans) with a close
// button 20 pixels from the top left; a tap that is not a drag closes it. Shown at once.
ModalOverlay* openImageViewer(QPixmap picture, QWidget* context = nullptr);

} // namespace mavunt::ui
