/*
 * Adds people to a meeting and ties the ways of doing so to the invite sheet.
 * showManageParticipants opens the sheet with callbacks into this object; typed addresses come
 * back through submitEmail and scanned ids through linkedInInvite, and both end in addParticipant,
 * which makes the call and shows the toasts. m_sheet links these roads: it stops a second sheet
 * from opening and lets a successful scan close the first.
 */
#include "ui/meeting/participants/add_participant_road.h"

#include "core/awaiting.h"
#include "core/logger.h"
#include "l10n/localization.h"
#include "ui/meeting/participants/consent_qr_sheet.h"
#include "ui/meeting/participants/email_input_sheet.h"
#include "ui/meeting/qr/qr_payload_rules.h"
#include "ui/widgets/liquid_button_container.h"
#include "ui/widgets/modal_overlay.h"
#include "ui/widgets/plain_toast.h"
#include "ui/widgets/svg_icon.h"

#include <QHBoxLayout>

namespace mavunt::ui {

// `context` becomes the QObject parent, so the road is destroyed with the widget its sheets and
// toasts use. `participants` is kept by reference and must outlive the road.
AddParticipantRoad::AddParticipantRoad(const RoomParticipants& participants,
                                       std::shared_ptr<core::TimerSource> timers,
                                       std::function<models::JMeeting()> meeting, QWidget& context,
                                       l10n::Localization* localization)
    : QObject(&context), m_participants(participants), m_timers(std::move(timers)),
      m_meeting(std::move(meeting)), m_context(context), m_localization(localization) {}

QString AddParticipantRoad::consentLinkForMe() const {
    QString handle;
    // Whether `me` is missing or holds nothing, the handle stays empty and the link is built from
    // that.
    if (m_participants.me && m_participants.me->get())
        handle = m_participants.me->get()->defaultProfile().handle();
    return consentLink(m_participants.shortLinkHost, handle);
}

QrScanContext AddParticipantRoad::scanContext() const {
    return QrScanContext{.timers = m_timers,
                         .shortLinkHost = m_participants.shortLinkHost,
                         .users = m_participants.calls,
                         .previews = m_participants.previews,
                         .desktop = m_participants.scanner,
                         .useCamera = m_participants.useCamera,
                         .images = m_participants.images,
                         .localization = m_localization};
}

QCoro::Task<void> AddParticipantRoad::showManageParticipants() {
    // A sheet that is still open is left as it is, so a second tap opens nothing.
    if (m_sheet && !m_sheet->isFinished())
        co_return;
    EmailInputSheet::Callbacks callbacks;
    callbacks.onSubmitEmail = [this](QString address) { return submitEmail(std::move(address)); };
    callbacks.onConsentQr = [this] { showConsentQr(); };
    callbacks.onLinkedInInvite = [this] { m_tasks.start(linkedInInvite()); };
    // Binds the calls object rather than `this`, so that object must live as long as the sheet can
    // ask for suggestions.
    callbacks.suggestEmails = [&calls = m_participants.calls](QString query) {
        return calls.suggestEmails(std::move(query));
    };
    auto* sheet =
        new EmailInputSheet(m_meeting(), std::move(callbacks), l10n::textsOf(m_localization));
    m_sheet = EmailInputSheet::showSheet(&m_context, sheet);
    co_await ModalOverlay::showAndWait(m_sheet, this);
}

QCoro::Task<bool> AddParticipantRoad::addParticipant(QString participantId) {
    QPointer<AddParticipantRoad> self(this);
    const l10n::Lt& lt = l10n::textsOf(m_localization);
    // Tested before the call, so someone already present costs no request; the caller gets the
    // same false as for a failure.
    if (m_meeting().participantIds().contains(participantId)) {
        showPlainToast(&m_context, lt.meetingRoom_participantAlreadyInMeeting(),
                       ToastLength::Short);
        co_return false;
    }
    auto adding = m_participants.calls.addMeetingParticipants(m_meeting().id(), {participantId});
    const core::Result<models::JMeeting> added = co_await std::move(adding);
    // The road can be destroyed while the call is pending; `self` is null then, and no member may
    // be touched.
    if (!self)
        co_return false;
    if (!added.ok()) {
        core::logger.warning(QStringLiteral("[MeetingRoom] Failed to add participant: ") +
                             added.error().toString());
        showPlainToast(&m_context,
                       lt.meetingRoom_failedToAddParticipantError(added.error().toString()));
        co_return false;
    }
    showPlainToast(&m_context, lt.meetingRoom_addedParticipantSuccessfully(), ToastLength::Short);
    co_return true;
}

QCoro::Task<bool> AddParticipantRoad::submitEmail(QString address) {
    QPointer<AddParticipantRoad> self(this);
    auto adding = addParticipant(QStringLiteral("em:") + address);
    const bool added = co_await std::move(adding);
    // An address already in the meeting gives false too, so only a real addition is recorded as
    // used.
    if (self && added)
        m_participants.calls.recordEmailUsed(address);
    co_return added;
}

QCoro::Task<void> AddParticipantRoad::linkedInInvite() {
    QPointer<ModalOverlay> scanner = buildLinkedinScannerScreen(&m_context, scanContext());
    const QVariant result = co_await core::guarded(this, ModalOverlay::showAndWait(scanner, this));
    // A result that is no map converts to an empty one, so the id is empty and the road ends
    // quietly. Someone already in the meeting also stops here, without the toast addParticipant
    // would show.
    const QVariantMap map = result.toMap();
    const QString id = map.value(QStringLiteral("participantId")).toString();
    if (id.isEmpty() || m_meeting().participantIds().contains(id))
        co_return;
    auto adding = addParticipant(id);
    const bool added = co_await core::guarded(this, std::move(adding));
    // Tested only after the waits, since the invite sheet may have gone meanwhile; after a failed
    // addition it stays open for another try.
    if (added && m_sheet)
        m_sheet->finish(true);
}

void AddParticipantRoad::showConsentQr() {
    QPointer<ModalOverlay> sheet = buildConsentQrSheet(&m_context, consentLinkForMe());
    m_tasks.start(ModalOverlay::showAndWait(sheet, this));
}

AddParticipantButton::AddParticipantButton(std::function<void()> onTap, QWidget* parent)
    : QWidget(parent) {
    setObjectName(QStringLiteral("addParticipantButton"));
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    auto* icon = new SvgIcon(QStringLiteral("assets/icons/icon-person-add-16.svg"), QSize(16, 16));
    icon->setTint(Token::iconPrimary);
    auto* pill = new LiquidButtonContainer(icon, std::move(onTap), 36, this);
    pill->setObjectName(QStringLiteral("addParticipantPill"));
    row->addWidget(pill);
}

void AddParticipantButton::setHost(bool host) {
    setVisible(host);
}

} // namespace mavunt::ui
