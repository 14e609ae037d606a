#pragma once

#include "models/user/user.h"
#include "ui/widgets/network_image.h"

#include <QByteArray>
#include <QColor>
#include <QPixmap>
#include <QWidget>

#include <functional>
#include <optional>

class QLabel;

namespace mavunt::ui {

// How the avatar stands with the profile's texts: alone; above a row of the name and the handle;
// before the name and the handle; before a column of the name and the description.
enum class EUserProfileWidgetType { none, nameBelow, nameBeside, descriptionBeside };

// A round avatar of a profile. It shows, in this order: the given address (imageUrl; an asset when
// it begins with "assets/"), the given bytes when not empty, and the profile's thumbnail or else
// its photo. Empty bytes mean "no picture". Without any picture (and while one loads) it shows the
// default picture, kDefaultPicture. Pictures come from the network through the image cache it is
// given (none: addresses are not fetched and the default shows). The side is fixed when the avatar
// is made. With a type other than none the name (weight 600), the handle ("@" and the handle, grey)
// or the description stand beside or below it, from the cached profile; a tap anywhere on them runs
// onTap too.
class ProfileImageWidget : public QWidget {
    Q_OBJECT
public:
    static constexpr const char* kDefaultPicture = "assets/images/default-profile.png";

    ProfileImageWidget(const models::JProfile& profile, int side, NetworkImageCache* images,
                       QWidget* parent = nullptr);
    ProfileImageWidget(std::optional<models::JProfile> profile, int side, NetworkImageCache* images,
                       QWidget* parent = nullptr);
    ProfileImageWidget(std::optional<models::JProfile> profile, int side,
                       EUserProfileWidgetType type, NetworkImageCache* images,
                       QWidget* parent = nullptr);

    EUserProfileWidgetType type() const { return m_type; }
    // The texts shown with the avatar (empty for none, and for a text the layout has not).
    QString nameText() const;
    QString handleText() const;
    QString descriptionText() const;

    static QString keyFor(const models::JProfile& profile);
    const QString& key() const { return m_key; }

    void setBorder(int width, QColor color);
    void setOpacity(qreal opacity);
    // A picture the caller already has; it wins over everything but imageUrl.
    void setPicture(QPixmap picture);
    void setOnTap(std::function<void()> onTap);
    // A new profile is taken over only when its picture addresses or its id differ.
    void setProfile(std::optional<models::JProfile> profile);
    void setImageBytes(std::optional<QByteArray> bytes);
    void setImageUrl(QString url);

    const std::optional<models::JProfile>& cachedProfile() const { return m_profile; }
    // The address the avatar draws from (empty: bytes, a given picture or the default).
    QString sourceAddress() const;
    bool showsDefault() const;
    bool showsBytes() const;
    // The picture on screen; null while the default shows or a download is on its way.
    QPixmap currentPicture() const { return m_shown; }

protected:
    void paintEvent(QPaintEvent*) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    void refreshPicture();
    void buildTexts();
    void refreshTexts();
    // Where the circle is drawn: the whole widget, or its place in the layout.
    QRect imageRect() const;

    EUserProfileWidgetType m_type = EUserProfileWidgetType::none;
    int m_side = 0;
    NetworkImageCache* m_images = nullptr;
    QWidget* m_imageSlot = nullptr;
    QLabel* m_name = nullptr;
    QLabel* m_handle = nullptr;
    QLabel* m_description = nullptr;
    QString m_key;
    std::optional<models::JProfile> m_profile;
    std::optional<QByteArray> m_bytes;
    QString m_imageUrl;
    QPixmap m_given;
    QPixmap m_shown;
    QString m_loading;
    std::function<void()> m_onTap;
    int m_borderWidth = 0;
    QColor m_borderColor;
    qreal m_opacity = 1.0;
};

} // namespace mavunt::ui
