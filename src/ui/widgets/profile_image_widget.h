#pragma once

#include "models/user/user.h"

#include <QByteArray>
#include <QColor>
#include <QPixmap>
#include <QWidget>

#include <functional>
#include <optional>

namespace mavunt::ui {

// A round avatar of a profile. It shows, in this order: the given address (imageUrl; an asset when
// it begins with "assets/"), the given bytes when not empty, and the profile's thumbnail or else
// its photo. Empty bytes mean "no picture". Without any picture it shows the default: the initial
// of the name on a brand fill. Pictures come from the network through the shared image cache. The
// side is fixed when the avatar is made.
class ProfileImageWidget : public QWidget {
    Q_OBJECT
public:
    ProfileImageWidget(const models::JProfile& profile, int side, QWidget* parent = nullptr);
    ProfileImageWidget(std::optional<models::JProfile> profile, int side,
                       QWidget* parent = nullptr);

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

    QString m_key;
    QString m_initial;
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

// Loads a picture source: an asset path ("assets/...") from the resources, else an address through
// the image cache. Calls done on the UI thread, unless context is gone by then.
void loadPicture(const QString& source, QObject* context, std::function<void(QPixmap)> done);

} // namespace mavunt::ui
