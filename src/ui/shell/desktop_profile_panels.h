#pragma once

#include "ui/shell/desktop_shell_context.h"

#include <QPointer>
#include <QWidget>

class QLabel;

namespace mavunt::ui {

// The 400-pixel profile page of the signed-in user, built afresh for each user; "No user data"
// without one.
class DesktopProfileListPanel : public QWidget {
    Q_OBJECT
public:
    static constexpr int kWidth = 400;

    explicit DesktopProfileListPanel(DesktopShellContext& context, QWidget* parent = nullptr);

    QWidget* content() const { return m_content; }
    // The key of the page shown: the user id followed by "-desktop"; empty without a user.
    const QString& pageKey() const { return m_pageKey; }

private:
    void rebuild();

    DesktopShellContext& m_context;
    QPointer<QWidget> m_content;
    QString m_pageKey;
};

// The profile tab's right pane: a header with back button and title for every view but the
// profile itself, and the view's content.
class DesktopProfileViewPanel : public QWidget {
    Q_OBJECT
public:
    explicit DesktopProfileViewPanel(DesktopShellContext& context, QWidget* parent = nullptr);

    QString viewTitle(ProfileViewType view) const;
    QWidget* header() const { return m_header; }
    QWidget* content() const { return m_content; }

private:
    void rebuild();
    QWidget* buildHeader(const QString& title);
    QWidget* buildContent(ProfileViewType view);

    DesktopShellContext& m_context;
    QPointer<QWidget> m_header;
    QPointer<QWidget> m_content;
};

} // namespace mavunt::ui
