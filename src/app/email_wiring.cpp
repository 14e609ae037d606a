/*
 * Fills the structs that the e-mail editor and the follow-up button work from, mostly with
 * pointers and callbacks into the root's services instead of copies. The callbacks run long after
 * the builders have returned, so the root must outlive both contexts. Opening the profile editor
 * is a coroutine that ends when the pushed page is destroyed.
 */
#include "app/email_wiring.h"

#include "api/meeting_grpc_interface.h"
#include "app/app_root.h"
#include "core/awaiting.h"
#include "ui/email/desktop_mail_composer.h"
#include "ui/profile/set_profile_screen.h"
#include "ui/widgets/page_stack.h"

#include <QPointer>

namespace mavunt::app {

namespace {

// Pushes the profile editor over `from` and completes once it has left the stack.
QCoro::Task<void> editProfile(state::StateServices& state, ui::NetworkImageCache& images,
                              l10n::Localization& localization, QPointer<QWidget> from) {
    // The guarded pointer is null if the widget was deleted before this runs; then, as for a
    // widget outside a page stack, the task ends at once and no page is made.
    ui::PageStack* stack = from ? ui::PageStack::of(from) : nullptr;
    if (!stack)
        co_return;
    auto* page = new ui::SetProfileScreen(ui::ProfileServices::of(state, &localization, &images),
                                          false, true);
    // Shared by the signal's lambda and this coroutine, so it lasts until both are done with it.
    // It is connected before the push, so that the page's end cannot be missed.
    auto closed = std::make_shared<core::Completion<bool>>();
    QObject::connect(page, &QObject::destroyed, [closed] { closed->set(true); });
    stack->push(page);
    co_await core::Completion<bool>::wait(closed, from.data());
}

} // namespace

ui::EmailScreensContext emailScreensContext(AppRoot& root, models::JMeeting meeting) {
    ui::EmailScreensContext context;
    state::MeetingTabService& meetings = *root.state().meetingTab;
    context.currentMeeting = [&meetings, meeting]() -> std::optional<models::JMeeting> {
        // Looked up at each call, so changes made after the editor opened are seen; the captured
        // copy answers when the list no longer has the meeting.
        if (std::optional<models::JMeeting> live = meetings.getMeetingById(meeting.id()))
            return live;
        return meeting;
    };
    context.me = &root.state().navigation->me;
    context.signature = state::SignatureStore(root.db().appSettings.store());
    context.composer = std::make_shared<ui::DesktopMailComposer>();
    context.editProfile = [&state = root.state(), &images = root.images(),
                           &localization = root.localization()](QWidget* from) {
        return editProfile(state, images, localization, from);
    };
    context.localization = &root.localization();
    return context;
}

ui::FollowUpEmailButtonContext followUpEmailButtonContext(AppRoot& root) {
    ui::FollowUpEmailButtonContext context;
    context.uid = &root.state().navigation->uid;
    api::MeetingGrpcInterface& meetings = root.api().meetings;
    context.genFollowUpEmail = [&meetings](QString meetingId, QString participantId) {
        return meetings.genFollowUpEmail(std::move(meetingId), std::move(participantId));
    };
    context.controlHeight = &root.recording().controlHeight;
    context.localization = &root.localization();
    return context;
}

} // namespace mavunt::app
