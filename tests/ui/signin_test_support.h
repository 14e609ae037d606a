#pragma once

#include "api_test_support.h"

#include "ui/widgets/modal_overlay.h"

#include <QCoreApplication>
#include <QLabel>
#include <QLayout>
#include <QRegularExpression>
#include <QString>
#include <QWidget>

namespace mavunt::ui::test {

// The open layer of the window that shows a label with exactly this text.
inline ModalOverlay* overlayShowing(const QWidget* window, const QString& text) {
    for (ModalOverlay* overlay : ModalOverlay::openOverlays(window)) {
        if (overlay->isFinished())
            continue;
        for (const QLabel* label : overlay->findChildren<QLabel*>()) {
            if (label->text() == text)
                return overlay;
        }
    }
    return nullptr;
}

// Puts the widget in the window's layout in place of what the layout held, and shows the window.
inline void showInPlace(QWidget* window, QWidget* content) {
    QLayout* layout = window->layout();
    while (QLayoutItem* item = layout->takeAt(0)) {
        delete item->widget();
        delete item;
    }
    layout->addWidget(content);
    window->show();
    QCoreApplication::processEvents();
}

// Closes every open layer of the window.
inline void closeOverlays(const QWidget* window) {
    for (ModalOverlay* overlay : ModalOverlay::openOverlays(window))
        overlay->finish();
    QCoreApplication::processEvents();
}

// The six-digit code of the latest mail the backend sent to the address; empty without one.
inline QString codeFromOutbox(testing::ControlClient& control, const QString& email) {
    const auto mails = control.outbox();
    if (!mails)
        return {};
    for (auto it = mails->crbegin(); it != mails->crend(); ++it) {
        if (QString::fromStdString(it->to()) != email)
            continue;
        static const QRegularExpression code(QStringLiteral("\\b(\\d{6})\\b"));
        const auto match = code.match(QString::fromStdString(it->body()));
        return match.hasMatch() ? match.captured(1) : QString();
    }
    return {};
}

} // namespace mavunt::ui::test
