#pragma once

#include "ui/theme/theme.h"
#include "ui/widgets/tap_area.h"

#include <QColor>
#include <QPixmap>
#include <QWidget>

#include <functional>
#include <optional>

namespace mavunt::ui {

// The resource path of a packaged asset given as "assets/…"; the icons are compiled into the
// program, so they are found wherever it runs.
QString assetResource(const QString& assetPath);

// The SVG asset drawn at the given logical size and, with a tint, filled with that colour where
// the icon has ink. An unreadable asset gives an empty pixmap.
QPixmap renderSvgIcon(const QString& assetPath, QSize size, std::optional<QColor> tint,
                      qreal devicePixelRatio = 1.0);

// An SVG icon of a fixed size, tinted with a theme token (read at paint time, so it follows a
// theme switch) or a fixed colour.
class SvgIcon : public QWidget {
    Q_OBJECT
public:
    SvgIcon(QString assetPath, QSize size, QWidget* parent = nullptr);

    void setTint(Token token);
    void setTintColor(QColor color);
    void setOpacity(qreal opacity);
    const QString& assetPath() const { return m_path; }

    QSize sizeHint() const override { return m_size; }

protected:
    void paintEvent(QPaintEvent*) override;

private:
    QString m_path;
    QSize m_size;
    std::optional<Token> m_tintToken;
    std::optional<QColor> m_tintColor;
    qreal m_opacity = 1.0;
};

// A 20-px SVG icon in a 36-px tap target tinted with the primary icon colour (an app bar's
// tool); a left click released over it is a tap.
class SvgIconButton : public TapArea {
    Q_OBJECT
public:
    SvgIconButton(const QString& assetPath, const QString& tooltip, std::function<void()> onTap,
                  QWidget* parent = nullptr);

    QSize sizeHint() const override { return {36, 36}; }
};

} // namespace mavunt::ui
