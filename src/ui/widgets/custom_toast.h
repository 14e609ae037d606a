#pragma once

#include "core/clock.h"

#include <QHash>
#include <QPointer>
#include <QQueue>
#include <QString>
#include <QTimer>
#include <QVariantAnimation>
#include <QWidget>

class QGraphicsOpacityEffect;
class QLabel;

namespace mavunt::ui {

// The app-wide table of toast texts and the time until which each may not show again.
class ToastLocks {
public:
    // Whether the text may show at nowMicros; when it may, it is locked for durationSeconds and
    // expired entries are pruned.
    bool tryLock(const QString& text, qint64 nowMicros, int durationSeconds);
    int size() const { return int(m_until.size()); }

private:
    QHash<QString, qint64> m_until;
};

// The layer over a window that shows toasts one after the other at its foot, each fading in and
// out, with the window's lock table. It lets clicks through.
class ToastOverlay : public QWidget {
    Q_OBJECT
public:
    struct Toast {
        QString text;
        QString iconSrc;
        // Fractions for the plain toast's long length (3.5 s).
        double durationSeconds = 3;
    };

    // The locks are timed by `clock`, which outlives the overlay. A window's overlay is made by
    // its first toast with the computer's clock, unless one was made for it before.
    explicit ToastOverlay(QWidget* window, const core::Clock& clock = core::Clock::system());

    void enqueue(Toast toast);
    // The toast on screen, if any, and those waiting.
    const Toast* current() const { return m_showing ? &m_current : nullptr; }
    int pendingCount() const { return int(m_queue.size()); }
    ToastLocks& locks() { return m_locks; }
    const core::Clock& clock() const { return m_clock; }
    QWidget* box() const { return m_box; }

    static constexpr int kFadeMs = 350;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void paintEvent(QPaintEvent*) override;

private:
    void showNext();
    void placeBox();

    const core::Clock& m_clock;
    ToastLocks m_locks;
    QQueue<Toast> m_queue;
    Toast m_current;
    bool m_showing = false;
    QWidget* m_box;
    QLabel* m_text;
    QWidget* m_iconHost;
    QTimer m_holdTimer;
    QVariantAnimation m_fade;
    QGraphicsOpacityEffect* m_opacity = nullptr;
};

// Shows a short message at the foot of the window of context (the active window without one) for
// toastDuration seconds. The same text is not shown again in that window while an earlier one's
// duration lasts; different texts queue. iconSrc is an SVG asset
// ("assets/icons/icon-error-20.svg" for errors). Returns at once.
void customToast(QWidget* context, const QString& text, const QString& iconSrc = {},
                 int toastDuration = 3);

// The overlay of the window toasts go to; none before its first toast. Deleting it drops its locks.
ToastOverlay* toastOverlay(QWidget* window);
// The overlay of context's window (the active window without one), made on first use; none
// without a window.
ToastOverlay* ensureToastOverlay(QWidget* context);

} // namespace mavunt::ui
