#pragma once

#include <QString>

class QWidget;

namespace mavunt::ui {

enum class ToastLength { Short, Long };

// How long a plain toast stays, fades included.
constexpr double toastSeconds(ToastLength length) {
    return length == ToastLength::Long ? 3.5 : 2.0;
}

// The platform's plain toast: text at the foot of context's window (the active window without
// one), queued after the toasts already there, 2 s short or 3.5 s long. Unlike customToast it
// shows the same text again at once, each call its own toast. Returns at once.
void showPlainToast(QWidget* context, const QString& text, ToastLength length = ToastLength::Short);

} // namespace mavunt::ui
