/*
 * Supplies the meeting defaults screen with its two integration actions, editing the HubSpot
 * mapping and connecting Notion, as callbacks that return coroutines. Each works through the
 * shared integrations and reports by the toast it is given. The screen is held as a QPointer and
 * checked after each wait, since it may close meanwhile.
 */
#include "ui/integrations/meeting_defaults_entries.h"

#include "core/awaiting.h"
#include "state/integrations/hubspot_mapping.h"
#include "state/integrations/integration_services.h"
#include "ui/integrations/hubspot_mapping_screen.h"
#include "ui/widgets/page_stack.h"

namespace mavunt::ui {

namespace {

using Toast = MeetingDefaultsIntegrations::Toast;

// Screen and toast are taken by value so that they live in the coroutine's frame across its waits;
// integrations is only referred to and must outlive them.
QCoro::Task<void> openHubSpotMappingEditor(state::IntegrationServices& integrations,
                                           QPointer<QWidget> screen, Toast toast) {
    // A connection of the screen's own: its outcome is said here, in the screen's words. The
    // program's connection still takes the browser's return, and its announcements reach every
    // wait.
    state::HubSpotConnection connection(integrations.hubspotParts());
    auto fetching = connection.getFreshHubSpotToken(connection.uid());
    const core::Result<QString> token = co_await std::move(fetching);
    if (!screen)
        co_return;
    // Fetching already asked for the consent when there was no connection: once is enough.
    if (!token) {
        // Only a missing sign-in gets the request to connect; other errors count as a failed
        // authorisation.
        toast(token.error().code == core::errc::kUnauthenticated
                  ? QStringLiteral("Please connect HubSpot.")
                  : QStringLiteral("HubSpot OAuth failed."));
        co_return;
    }
    QPointer<PageStack> stack = PageStack::of(screen);
    if (!stack)
        co_return;
    // The editor's parts draw on connection, which stays alive in this coroutine's frame while it
    // waits below.
    auto* page = new HubSpotMappingScreen(state::HubSpotMappingEditor::Parts{
        .crm = &connection.crm(),
        .accessToken = *token,
        .ensureAuth = connection.ensureAuth(),
        .uid = integrations.hubspotParts().uid,
        .nowMs = {},
        .propertySource = {},
        .saveFailedText = QStringLiteral("Failed to save mapping."),
    });
    // The screen's Confirm has stored the mapping when it hands it back.
    auto done = std::make_shared<core::Completion<bool>>();
    QObject::connect(page, &HubSpotMappingScreen::confirmed, page,
                     [done](const state::HubSpotMapping&) { done->set(true); });
    QObject::connect(page, &HubSpotMappingScreen::closeRequested, page,
                     [done] { done->set(false); });
    // Covers a page that goes away without either signal, which would otherwise leave the wait
    // without an answer.
    QObject::connect(page, &QObject::destroyed, [done] { done->set(false); });
    QPointer<HubSpotMappingScreen> held(page);
    stack->push(page);
    auto waiting = core::Completion<bool>::wait(done, screen.data());
    // The answer is copied out before the pop, so a late false from the page's destruction cannot
    // undo a confirmed save.
    const std::optional<bool> saved = co_await waiting;
    // Pops only while this page is still on top; otherwise another page would be taken off.
    if (held && stack && stack->top() == held)
        stack->popUnguarded();
    // An empty answer counts as not saved.
    if (screen && saved.value_or(false))
        toast(QStringLiteral("HubSpot mapping saved."));
}

QCoro::Task<void> reconnectNotion(state::IntegrationServices& integrations,
                                  QPointer<QWidget> screen, Toast toast) {
    toast(QStringLiteral("Connecting to Notion..."));
    auto connecting = integrations.oauth.connectNotion();
    const bool connected = co_await std::move(connecting);
    if (!screen)
        co_return;
    toast(connected ? QStringLiteral("Notion workspace connected successfully!")
                    : QStringLiteral("Failed to connect Notion workspace."));
}

} // namespace

MeetingDefaultsIntegrations meetingDefaultsIntegrations(state::IntegrationServices& integrations) {
    MeetingDefaultsIntegrations entries;
    // The lambda is not a coroutine itself: it moves its arguments into one and returns the task,
    // so a running task does not depend on the lambda.
    entries.openHubSpotMappingEditor = [&integrations](QPointer<QWidget> screen, Toast toast) {
        return openHubSpotMappingEditor(integrations, std::move(screen), std::move(toast));
    };
    entries.reconnectNotion = [&integrations](QPointer<QWidget> screen, Toast toast) {
        return reconnectNotion(integrations, std::move(screen), std::move(toast));
    };
    return entries;
}

} // namespace mavunt::ui
