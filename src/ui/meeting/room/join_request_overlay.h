#pragma once

#include "core/task_scope.h"
#include "models/meeting/meeting_join_request.h"
#include "ui/meeting/room/room_services.h"

#include <QCoroTask>
#include <QString>
#include <QVariantAnimation>
#include <QWidget>

#include <functional>
#include <memory>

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
                       JoinRequestSource& source, QWidget* parent = nullptr);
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
    // Where a decision's toast goes; it is told also when the card has gone meanwhile (a decided
    // request leaves the list, and the card with it, as the answer comes).
    void setToastHandler(std::function<void(const QString&)> handler) {
        m_toast = std::move(handler);
    }
    core::TaskScope& tasks() { return m_tasks; }

    QCoro::Task<void> handleApprove();
    QCoro::Task<void> handleReject();

    QSize sizeHint() const override;

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    QCoro::Task<void> checkName(QString participantId);
    QCoro::Task<void> decide(bool approve);
    void setBusy(bool busy);
    void placeCard();

    models::JMeetingJoinRequest m_request;
    QString m_meetingId;
    JoinRequestSource& m_source;
    QString m_name;
    std::function<void(const QString&)> m_toast;
    bool m_busy = false;
    QWidget* m_card = nullptr;
    QLabel* m_nameLabel = nullptr;
    DefaultButton* m_decline = nullptr;
    DefaultButton* m_approve = nullptr;
    QVariantAnimation m_slide;
    // The lookup of the name shown now; a newer request's lookup replaces it.
    quint64 m_lookup = 0;
    // Whether the card is still there, for its coroutines.
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
    core::TaskScope m_tasks;
};

} // namespace mavunt::ui
