#pragma once

#include "ui/shell/desktop_main_screen.h"

#include <QImage>
#include <QList>
#include <QString>
#include <QWidget>

#include <QTemporaryDir>

#include <functional>
#include <memory>

namespace mavunt::state {
class StorageService;
}

namespace mavunt::ui::test {

// A desktop window with the shell over stand-alone state and sample data: a signed-in user and
// three meetings.
class ShellFixture {
public:
    ShellFixture();
    ~ShellFixture();

    QWidget& window() { return *m_window; }
    DesktopShellState& state() { return *m_state; }
    DesktopMainScreen& screen() { return *m_screen; }
    // Waits until the shell has sized its window and shows its panes.
    bool waitReady();

    static models::JUser sampleUser();
    static QList<models::JMeeting> sampleMeetings();
    // Meetings whose files lie in the sample documents folder, largest first.
    static QList<models::JMeeting> storedMeetings();
    std::shared_ptr<state::StorageService> storage() const { return m_storage; }

private:
    QTemporaryDir m_documents;
    std::shared_ptr<state::StorageService> m_storage;
    std::unique_ptr<DesktopShellState> m_state;
    std::unique_ptr<QWidget> m_window;
    DesktopMainScreen* m_screen;
};

// One picture of the review set: a name and how to bring the window into that state. The
// returned widget is grabbed.
struct Shot {
    QString name;
    std::function<QWidget*(ShellFixture&)> show;
};

// Every screen and control of the frame.
QList<Shot> allShots();
// The transcript view's pictures (part of allShots).
QList<Shot> transcriptShots();
// The summary pages' and the full answer's pictures (part of allShots), and their Markdown.
QList<Shot> summaryShots();
QString sampleSummaryMarkdown();
// A table of what the Markdown view must not load, run or follow.
QString hostileMarkdown();

// Closes what a shot left open (dialogs, sheets, toasts) and puts the shell back on its first tab.
void resetShell(ShellFixture& fixture);

} // namespace mavunt::ui::test
