#pragma once

#include "core/task_scope.h"
#include "models/meeting/meeting.h"
#include "ui/meeting/qr/qr_scanner_widget.h"
#include "ui/meeting/room/room_participants.h"

#include <QCoroTask>
#include <QObject>
#include <QPointer>
#include <QString>

#include <functional>

class QWidget;

namespace mavunt::l10n {
class Localization;
}

namespace mavunt::ui {

class ModalOverlay;

// The host's road to add people: the invite sheet with its three ways in (a consent QR code, a
// scanned LinkedIn code, e-mail addresses). The room's drawer and toolbar button share it.
class AddParticipantRoad : public QObject {
    Q_OBJECT
public:
    // `meeting` gives the room's live copy: the test for an existing participant reads it. The
    // sheets and toasts are in the language of `localization` (none: the built-in English).
    AddParticipantRoad(const RoomParticipants& participants,
                       std::shared_ptr<core::TimerSource> timers,
                       std::function<models::JMeeting()> meeting, QWidget& context,
                       l10n::Localization* localization);

    // Opens the invite sheet; ends when it closed.
    QCoro::Task<void> showManageParticipants();
    // Adds one participant id: "already" toast and no call for a participant, the call
    // otherwise; true only when the meeting came back. A failure shows "Failed to add
    // participant".
    QCoro::Task<bool> addParticipant(QString participantId);
    // The e-mail road of one address: adds "em:<address>" and, only when that worked, marks the
    // address as used.
    QCoro::Task<bool> submitEmail(QString address);
    // The LinkedIn road: the scanner, then the id it gave; the invite sheet closes once when it
    // was added.
    QCoro::Task<void> linkedInInvite();
    void showConsentQr();

    QString consentLinkForMe() const;
    QrScanContext scanContext() const;
    ModalOverlay* sheet() const { return m_sheet; }
    core::TaskScope& tasks() { return m_tasks; }

private:
    const RoomParticipants& m_participants;
    std::shared_ptr<core::TimerSource> m_timers;
    std::function<models::JMeeting()> m_meeting;
    QWidget& m_context;
    l10n::Localization* m_localization;
    QPointer<ModalOverlay> m_sheet;
    core::TaskScope m_tasks;
};

// The toolbar's person-add button; nothing (hidden) for anyone but the host.
class AddParticipantButton : public QWidget {
    Q_OBJECT
public:
    AddParticipantButton(std::function<void()> onTap, QWidget* parent = nullptr);
    // Whether the signed-in user hosts the meeting.
    void setHost(bool host);
};

} // namespace mavunt::ui
