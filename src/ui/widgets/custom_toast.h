#pragma once

#include "core/clock.h"

#include <QColor>
#include <QHash>
#include <QPointer>
#include <QQueue>
#include <QString>
#include <QTimer>
#include <QVariantAnimation>
#include <QWidget>

#include <functional>
#include <optional>

class QGraphicsOpacityEffect;
class QLabel;
class QPushButton;

namespace mavunt::ui {

class RoundedBox;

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

// The layer over a window that shows toasts one after the other at its foot (a snackbar at its
// top), each fading in and out, with the window's lock table. It lets clicks through, except on a
// toast with an action while it shows.
class ToastOverlay : public QWidget {
    Q_OBJECT
public:
    struct Toast {
        QString text;
        QString iconSrc;
        // Fractions for the plain toast's long length (3.5 s).
        double durationSeconds = 3;
        // A bold line over the text; none when empty.
        QString title;
        // A fill of its own, drawn with white text; none: the theme's toast colours.
        std::optional<QColor> fill;
        bool atTop = false;
        // A text button at the toast's end: a click runs the action and lets the toast go.
        QString actionLabel;
        std::function<void()> action;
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
    QWidget* box() const;
    // The action button of the toast on screen; none when it has no action.
    QPushButton* actionButton() const;

    static constexpr int kFadeMs = 350;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void paintEvent(QPaintEvent*) override;

private:
    void showNext();
    void placeBox();
    void dismissCurrent();

    const core::Clock& m_clock;
    ToastLocks m_locks;
    QQueue<Toast> m_queue;
    Toast m_current;
    bool m_showing = false;
    RoundedBox* m_box;
    QLabel* m_title;
    QLabel* m_text;
    QPushButton* m_action;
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

// The snackbar's colours: white text on red for a failure, on green for a success.
inline const QColor kSnackbarFailure{0xE8, 0x1B, 0x34};
inline const QColor kSnackbarSuccess{0x1E, 0x7D, 0x34};

// A snackbar at the top of the window of context: the title in bold over the message, on fill,
// for the given seconds, with an optional action button ("Open"). Queued with the window's
// toasts; not locked, each call shows. Returns at once.
void showSnackbar(QWidget* context, const QString& title, const QString& message,
                  const QColor& fill, double seconds = 3, const QString& actionLabel = {},
                  std::function<void()> action = {});

// The overlay of the window toasts go to; none before its first toast. Deleting it drops its locks.
ToastOverlay* toastOverlay(QWidget* window);
// The overlay of context's window (the active window without one), made on first use; none
// without a window.
ToastOverlay* ensureToastOverlay(QWidget* context);

} // namespace mavunt::ui
