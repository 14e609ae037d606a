#pragma once

#include "core/result.h"

#include <QString>
#include <QWidget>

class QVBoxLayout;

namespace mavunt::l10n {
class Lt;
}

namespace mavunt::ui {

// What the start-up's failure page says: what went wrong and what the user can do about it.
struct StartupFailure {
    QString title;
    QString reason;
    QString advice;
};

// The words for a database that did not open, by where it failed: the keyring did not answer,
// could not be reached, holds a damaged key, or the file in dataDir is the problem.
StartupFailure describeDatabaseFailure(const core::Error& error, const QString& dataDir);

// The window's content until the first screen takes over: a spinner while the start-up works
// (so the window is never an empty frame), or the failure page when the start cannot go on
// without the user, with "Try again" (in the texts of lt) and "Quit".
class StartupScreen : public QWidget {
    Q_OBJECT
public:
    explicit StartupScreen(const l10n::Lt& lt, QWidget* parent = nullptr);

    void showWaiting(const QString& step);
    void showFailure(const StartupFailure& failure);
    bool isShowingFailure() const { return m_failed; }

signals:
    // true: try again; false: quit.
    void chosen(bool tryAgain);

private:
    void clear();

    const l10n::Lt& m_lt;
    QVBoxLayout* m_layout;
    QWidget* m_content = nullptr;
    bool m_failed = false;
};

} // namespace mavunt::ui
