#pragma once

#include "ui/meeting/room/bubbles/bubble_parts.h"
#include "ui/meeting/room/bubbles/content_bubbles.h"

#include <QPair>
#include <QStringList>

#include <memory>

class QLabel;

namespace mavunt::ui {

// The name a guest notice highlights: the profile's name, else its e-mail, else its LinkedIn id.
QString guestDisplayName(const models::JGuestProfile& profile);

// A notice text split at the first occurrence of the name: before, the name, after. A text
// without the name, or an empty name, is all in `before`.
struct NoticeParts {
    QString before;
    QString name;
    QString after;
    bool operator==(const NoticeParts&) const = default;
};
NoticeParts splitNotice(const QString& text, const QString& name);

// The card's rows (label, value), in order, for the values that are not empty; the labels are
// lt's.
QList<QPair<QString, QString>> guestProfileRows(const models::JGuestProfile& profile,
                                                const l10n::Lt& lt);

// One MT_GUEST_PROFILE message as a card, shown to the meeting's host alone (the host as the
// meetings list has it: nobody before the list holds the meeting). A tap opens the guest's page.
class GuestProfileBubble : public BubbleRow {
    Q_OBJECT
public:
    GuestProfileBubble(const models::JMeetingMessage& message, const QString& userId,
                       std::shared_ptr<const MessageBubbleEnv> env,
                       std::shared_ptr<const ContentBubbleDeps> deps, QWidget* parent = nullptr);

    bool isShown() const { return bubble() != nullptr; }
    QStringList rowTexts() const;
    void openProfile();

    int heightForWidth(int width) const override;

private:
    void refresh();
    QWidget* buildCard(bool own);

    models::JMeetingMessage m_message;
    QString m_userId;
    std::shared_ptr<const MessageBubbleEnv> m_env;
    std::shared_ptr<const ContentBubbleDeps> m_deps;
    QStringList m_rows;
};

// A message from "system": a plain grey line, or for a guest profile (host only) "AI found"
// with the guest's name highlighted, which opens the guest's page.
class SystemMessageBubble : public QWidget {
    Q_OBJECT
public:
    SystemMessageBubble(const models::JMeetingMessage& message, const QString& userId,
                        std::shared_ptr<const MessageBubbleEnv> env,
                        std::shared_ptr<const ContentBubbleDeps> deps, QWidget* parent = nullptr);

    bool isShown() const;
    bool isGuestNotice() const { return m_notice; }
    QLabel* label() const { return m_label; }
    const NoticeParts& parts() const { return m_parts; }
    void openProfile();

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;

protected:
    void mouseReleaseEvent(QMouseEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void refresh();

    models::JMeetingMessage m_message;
    QString m_userId;
    std::shared_ptr<const MessageBubbleEnv> m_env;
    std::shared_ptr<const ContentBubbleDeps> m_deps;
    QLabel* m_label;
    bool m_notice = false;
    NoticeParts m_parts;
};

} // namespace mavunt::ui
