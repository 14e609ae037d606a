#pragma once

#include "models/user/user.h"

#include <QColor>
#include <QWidget>

#include <optional>

namespace mavunt::ui {

// A round avatar of a profile: the picture once the program has it, otherwise the initial of the
// name on a brand fill. Keyed by profile id and thumbnail URL, so a new picture makes a new key.
class ProfileImageWidget : public QWidget {
    Q_OBJECT
public:
    ProfileImageWidget(const models::JProfile& profile, int side, QWidget* parent = nullptr);

    static QString keyFor(const models::JProfile& profile);
    const QString& key() const { return m_key; }

    void setBorder(int width, QColor color);
    void setOpacity(qreal opacity);
    // The downloaded picture, when the caller has it.
    void setPicture(QPixmap picture);

protected:
    void paintEvent(QPaintEvent*) override;

private:
    QString m_key;
    QString m_initial;
    QPixmap m_picture;
    int m_borderWidth = 0;
    QColor m_borderColor;
    qreal m_opacity = 1.0;
};

} // namespace mavunt::ui
