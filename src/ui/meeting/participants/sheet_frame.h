#pragma once

#include "ui/widgets/rounded_box.h"

#include <QWidget>

namespace mavunt::ui {

// A bottom sheet's card that asks for a share of the window's height instead of its content's.
class SheetFrame : public RoundedBox {
public:
    SheetFrame(double heightShare, QWidget* parent = nullptr)
        : RoundedBox(Token::surface, 16, parent), m_share(heightShare) {}

    bool hasHeightForWidth() const override { return false; }
    QSize sizeHint() const override {
        const QWidget* host = parentWidget();
        const int height = host ? int(host->height() * m_share) : 600;
        return {RoundedBox::sizeHint().width(), height};
    }

private:
    double m_share;
};

// The centred grab handle at the top of a sheet.
inline QWidget* sheetHandle(QWidget* parent) {
    auto* handle = new RoundedBox(Token::borderStrong, 2, parent);
    handle->setFixedSize(36, 4);
    return handle;
}

} // namespace mavunt::ui
