#pragma once

#include "core/task_scope.h"
#include "models/meeting/meeting_join_request.h"
#include "ui/meeting/room/meeting_room_context.h"

#include <QCoroTask>
#include <QString>
#include <QVariantAnimation>
#include <QWidget>

class QLabel;

namespace mavunt::ui {

class DefaultButton;

// The card at the top of the host's room for the first waiting join request: who asks (looked up
// by their participant id, "Loading..." until known) and the buttons "Decline" and "Approve". It
// slides in from above when it appears. A decision goes to the backend with the room's meeting
// id; the list at the source drops the request once it is decided.
class JoinRequestOverlay : public QWidget {
    Q_OBJECT
public:
    static constexpr int kSlideMs = 300;

    JoinRequestOverlay(models::JMeetingJoinRequest request, QString meetingId,
                       JoinRequestServices services, QWidget* parent = nullptr);
    ~JoinRequestOverlay() override;

    // Another request in the same card: a new participant id is looked up again, and the old
    // name stays until the new one is known.
    void setRequest(models::JMeetingJoinRequest request);
    const models::JMeetingJoinRequest& request() const { return m_request; }
    // Empty until the lookup has ended.
    const QString& nameText() const { return m_name; }
    QString shownName() const;
    bool isBusy() const { return m_busy; }
    DefaultButton* approveButton() const { return m_approve; }
    DefaultButton* declineButton() const { return m_decline; }
    // Where the card is in its slide: 0 above its place, 1 in place.
    double slideProgress() const;
    // Ends the slide at once (pictures).
    void finishSlide();
    core::TaskScope& tasks() { return m_tasks; }

    QCoro::Task<void> handleApprove();
    QCoro::Task<void> handleReject();

    QSize sizeHint() const override;

signals:
    void toastRequested(const QString& text);

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    QCoro::Task<void> checkName(QString participantId);
    QCoro::Task<void> decide(bool approve);
    void setBusy(bool busy);
    void placeCard();

    models::JMeetingJoinRequest m_request;
    QString m_meetingId;
    JoinRequestServices m_services;
    QString m_name;
    bool m_busy = false;
    QWidget* m_card = nullptr;
    QLabel* m_nameLabel = nullptr;
    DefaultButton* m_decline = nullptr;
    DefaultButton* m_approve = nullptr;
    QVariantAnimation m_slide;
    // The lookup of the name shown now; a newer request's lookup replaces it.
    quint64 m_lookup = 0;
    core::TaskScope m_tasks;
};

} // namespace mavunt::ui
