// The pictures of the meeting list column, the meeting defaults and the meeting's language sheet.
#include "ui_gallery.h"

#include "core/awaiting.h"
#include "ui/meeting/settings/meeting_default_settings.h"
#include "ui/meeting/settings/meeting_settings_bottom_sheet.h"
#include "ui/shell/desktop_meeting_list_panel.h"
#include "ui/widgets/modal_overlay.h"

#include <QHBoxLayout>
#include <QLineEdit>
#include <QTest>

namespace mavunt::ui::test {

namespace {

// Builds four meetings whose start times count back from the moment of the call, so their ages
// stay at 1, 26, 80 and 216 hours whenever the gallery runs. They are listed newest first.
QList<models::JMeeting> listMeetings() {
    const core::Instant now = core::Instant::nowUtc();
    const auto make = [now](const char* id, const QString& title, qint64 hoursAgo,
                            QStringList guests) {
        models::JMeeting::Fields f;
        f.id = QString::fromLatin1(id);
        f.hostUserId = ShellFixture::sampleUser().id();
        // The host leads the list and the guests follow; the design review has no guests, so its
        // host is alone.
        f.participantIds = QStringList{f.hostUserId} + guests;
        f.title = title;
        // 26 hours ago becomes -26 * 3600 = -93600 seconds from now.
        f.startAt = now.addSecs(-hoursAgo * 3600);
        f.updatedAt = f.startAt;
        for (const QString& guest : guests) {
            models::JGuestProfile::Fields g;
            g.id = guest;
            // Skips the three characters of "em:", so each guest id must start with that prefix.
            // The name below is what stands before the @, such as "dana" for the budget review's
            // guest.
            g.email = guest.mid(3);
            g.name = guest.mid(3).section(QLatin1Char('@'), 0, 0);
            f.guestProfiles.append(models::JGuestProfile(g));
        }
        return models::JMeeting(std::move(f));
    };
    return {
        make("l-1", QStringLiteral("Budget review"), 1, {"em:dana@acme.io"}),
        make("l-2", QStringLiteral("주간 제품 회의"), 26, {"em:minji@corp.kr", "em:joon@corp.kr"}),
        make("l-3", QStringLiteral("Design review with the mobile team and the platform team"), 80,
             {}),
        make("l-4", QStringLiteral("Hiring sync"), 24 * 9, {"em:ravi@initech.com"})};
}

// The list column alone on a page, over meetings of its own; `query` opens the search.
QWidget* listPage(ShellFixture& f, const QList<models::JMeeting>& meetings, const QString& query) {
    // The page is a child of the window and owns the shell state and the panel, so a list shot
    // does not touch the fixture's own meetings.
    auto* page = new QWidget(&f.window());
    page->setProperty("galleryPage", true);
    page->setObjectName(QStringLiteral("meetingListPage"));
    auto* state = new DesktopShellState(page);
    state->uid.set(ShellFixture::sampleUser().id());
    state->meetings.set(meetings);
    // The first meeting is shown as the chosen one; an empty list has no first entry and leaves
    // the choice unset.
    if (!meetings.isEmpty())
        state->currentMeeting.set(meetings.first());
    // It is not given the page as its parent, so the connection below deletes it when the page
    // goes.
    auto* source = new MeetingSource(state->context().meetings);
    source->createMeeting = [] {};
    QObject::connect(page, &QObject::destroyed, [source] { delete source; });
    auto* row = new QHBoxLayout(page);
    row->setContentsMargins(0, 0, 0, 0);
    MeetingListServices services;
    services.localization = f.localization();
    auto* panel = new DesktopMeetingListPanel(*source, state->uid, std::move(services), page);
    row->addWidget(panel);
    page->resize(DesktopMeetingListPanel::kWidth, 640);
    page->show();
    page->raise();
    // Tests for null, not for empty: QString() leaves the search closed, while an empty but
    // non-null query would still open it.
    if (!query.isNull()) {
        panel->startSearch();
        panel->searchField()->setText(query);
        // The panel applies a typed query only after its delay. The wait outlasts that by 50 ms,
        // or the picture would show the list still unfiltered.
        QTest::qWait(DesktopMeetingListPanel::kSearchDelayMs + 50);
    }
    return page;
}

// A wait that ends only when the gallery's window goes (at the end of the run): nothing ever
// completes it, and it is cancelled with its holder, a child of the window.
QCoro::Task<void> untilWindowGoes(QObject* holder) {
    auto never = std::make_shared<core::Completion<bool>>();
    auto waiting = core::Completion<bool>::wait(never, holder);
    co_await waiting;
}

// Answers the defaults page from memory. `loaded` picks between settings that arrive at once and a
// load that stays pending, which holds the page in its loading state.
MeetingDefaultsServices defaultsServices(ShellFixture& f, bool loaded) {
    MeetingDefaultsServices services;
    services.localization = f.localization();
    services.uid = [] { return ShellFixture::sampleUser().id(); };
    services.deviceLanguage = [] { return QStringLiteral("en"); };
    // A child of the window rather than of the page, so the pending load is tied to the window's
    // life.
    auto* holder = new QObject(&f.window());
    // The captures are read before the wait and not after it, so a resumed load does not depend on
    // the lambda object.
    services.load = [loaded, holder]() -> QCoro::Task<core::Result<models::JUserMeetingSetting>> {
        if (!loaded) {
            co_await untilWindowGoes(holder);
            co_return core::Error::make(core::errc::kCancelled);
        }
        co_return models::JUserMeetingSetting(ShellFixture::sampleUser().id(), {"en", "ko"},
                                              QStringLiteral("ko"), true, {"ja"}, {"Mavunt"});
    };
    // Reports success and keeps nothing, so a change made on the page does not reach any stored
    // settings.
    services.save = [](models::JUserMeetingSetting) -> QCoro::Task<core::Status> {
        co_return core::Status();
    };
    services.integrations.reconnectNotion =
        [](QPointer<QWidget>, MeetingDefaultsIntegrations::Toast) -> QCoro::Task<void> {
        co_return;
    };
    return services;
}

// The page covers the whole window, which is why the window is returned for the picture. One round
// of events is enough, since the load either answers at once or is meant to stay open.
QWidget* defaultsPage(ShellFixture& f, bool loaded) {
    auto* page = new MeetingDefaultSettings(defaultsServices(f, loaded), &f.window());
    page->setProperty("galleryPage", true);
    page->setGeometry(f.window().rect());
    page->show();
    page->raise();
    QCoreApplication::processEvents();
    return &f.window();
}

// Opens the language sheet over the meeting it belongs to. With `saving` set, a tap starts a save
// that does not finish, which keeps the sheet in its saving state for the picture.
QWidget* languageSheet(ShellFixture& f, bool saving) {
    // Tab and meeting are set before the sheet is built, so the window behind it shows the same
    // meeting. at(1) needs at least two sample meetings.
    f.state().desktopTabIndex.set(0);
    f.state().currentMeeting.set(ShellFixture::sampleMeetings().at(1));
    MeetingLanguageSheetServices services;
    services.localization = f.localization();
    services.deviceLanguage = [] { return QStringLiteral("en"); };
    auto* holder = new QObject(&f.window());
    services.save = [saving,
                     holder](QString,
                             state::MeetingActions::MeetingLanguages) -> QCoro::Task<core::Status> {
        if (saving)
            co_await untilWindowGoes(holder);
        co_return core::Status();
    };
    // A changed copy with known languages for the sheet alone; the meeting set in the shell's
    // state above keeps its own.
    const models::JMeeting meeting =
        ShellFixture::sampleMeetings().at(1).copyWith([](models::JMeeting::Fields& m) {
            m.languages = {"en", "ko"};
            m.language = "en";
            m.translationEnabled = true;
            m.translationLanguages = {"ja"};
        });
    QPointer<ModalOverlay> overlay =
        MeetingSettingsBottomSheet::build(&f.window(), services, meeting, {});
    overlay->show();
    overlay->raise();
    // "es" is not among the meeting's languages, en and ko, so the tap is a real change and not a
    // repeat of the current choice. Without a save that hangs, the sheet would move on before the
    // picture.
    if (saving) {
        if (auto* sheet = overlay->findChild<MeetingSettingsBottomSheet*>())
            sheet->tapVoiceLanguage(QStringLiteral("es"));
    }
    QCoreApplication::processEvents();
    return &f.window();
}

} // namespace

// The list shots share one page and differ in meetings and query; the paired defaults and sheet
// shots differ only in their flag.
QList<Shot> meetingSettingsShots() {
    QList<Shot> shots;
    shots.append({QStringLiteral("meetings-list"),
                  [](ShellFixture& f) { return listPage(f, listMeetings(), QString()); }});
    // "review" occurs in two of the four titles, the budget review and the design review.
    shots.append({QStringLiteral("meetings-list-search"), [](ShellFixture& f) {
                      return listPage(f, listMeetings(), QStringLiteral("review"));
                  }});
    // "kumquat" occurs in no title, guest name or address of the sample, so the search comes up
    // empty.
    shots.append({QStringLiteral("meetings-list-search-empty"), [](ShellFixture& f) {
                      return listPage(f, listMeetings(), QStringLiteral("kumquat"));
                  }});
    // No meetings and a null query: nothing is chosen and the search stays closed.
    shots.append({QStringLiteral("meetings-list-start-prompt"),
                  [](ShellFixture& f) { return listPage(f, {}, QString()); }});
    shots.append({QStringLiteral("meeting-defaults"),
                  [](ShellFixture& f) { return defaultsPage(f, true); }});
    shots.append({QStringLiteral("meeting-defaults-loading"),
                  [](ShellFixture& f) { return defaultsPage(f, false); }});
    shots.append({QStringLiteral("sheet-meeting-languages"),
                  [](ShellFixture& f) { return languageSheet(f, false); }});
    shots.append({QStringLiteral("sheet-meeting-languages-saving"),
                  [](ShellFixture& f) { return languageSheet(f, true); }});
    return shots;
}

} // namespace mavunt::ui::test
