// The participant parts of the room without a backend: the drawer's rows and what host and
// participant see, the guest page's sections and mail links, the rules for scanned codes, and the
// QR pictures read back by ZXing.
#include "support/qr_pictures.h"
#include "support/wait_for.h"
#include "ui/meeting/guest_profile_detail_screen.h"
#include "ui/meeting/participants/email_input_sheet.h"
#include "ui/meeting/participants/participant_selector_drawer.h"
#include "ui/meeting/qr/link_preview_reader.h"
#include "ui/meeting/qr/qr_decoder.h"
#include "ui/meeting/qr/qr_payload_rules.h"
#include "ui/meeting/room/meeting_room_drawer.h"
#include "ui/meeting/room/participant_rows.h"
#include "ui/widgets/custom_toast.h"
#include "ui/widgets/default_button.h"
#include "ui/widgets/qr_link_widget.h"
#include "ui/widgets/toggle_switch.h"
#include "ui_test_support.h"

#include <QCheckBox>
#include <QClipboard>
#include <QGraphicsEffect>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPainter>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <initializer_list>

using namespace mavunt;
using namespace mavunt::ui;
using models::JGuestProfile;
using models::JMeeting;
using models::JProfile;

namespace {

// The two ids decide the role in these tests: meetingOf() names kHost as the host unless told
// otherwise, so viewer(kHost) looks at a meeting as its host and viewer(kMe) as an ordinary
// participant.
const QString kMe = QStringLiteral("me");
const QString kHost = QStringLiteral("host");

// One value per "a|b|c" line, its parts in the named text fields in turn.
template <class Value>
QList<Value> fromLines(const QStringList& lines,
                       std::initializer_list<QString Value::Fields::*> columns) {
    QList<Value> out;
    for (const QString& line : lines) {
        // Empty parts are kept, which holds the columns in place: "u2||bob||" gives "u2", "",
        // "bob", "", "", so "bob" lands in the third field. A value must not contain "|" itself,
        // or all parts after it move one field along.
        const QStringList parts = line.split(QLatin1Char('|'));
        typename Value::Fields f;
        qsizetype at = 0;
        // The order of the member pointers is the order of the parts. value() gives an empty
        // string past the end, so a line with too few parts leaves its last fields empty instead
        // of stopping the test, and surplus parts are ignored.
        for (QString Value::Fields::*column : columns)
            f.*column = parts.value(at++);
        out.append(Value(f));
    }
    return out;
}

// "id|name|handle|email|linkedin" per profile.
QList<JProfile> profiles(const QStringList& lines) {
    using F = JProfile::Fields;
    // This list is the line format: moving a column here changes the meaning of each "id|name|..."
    // string handed to profiles(), while the compiler sees no difference, as all the fields are
    // QStrings.
    return fromLines<JProfile>(lines, {&F::id, &F::name, &F::handle, &F::email, &F::linkedinId});
}

// "id|name|email|linkedin|userId" per guest.
QList<JGuestProfile> guests(const QStringList& lines) {
    using F = JGuestProfile::Fields;
    // Guest lines have no handle column, so the e-mail is the third part here and the fourth in
    // profiles(). The last part, the user id, is what the guest section tests vary.
    return fromLines<JGuestProfile>(lines,
                                    {&F::id, &F::name, &F::email, &F::linkedinId, &F::userId});
}

// Ids and profiles are given separately and are not checked against each other. The row tests need
// that: "ghost" is an id without a profile, and the host may be kHost although no such id is in
// the list.
JMeeting meetingOf(const QStringList& ids, const QStringList& users = {},
                   const QStringList& guestLines = {}, const QString& host = kHost) {
    JMeeting::Fields f;
    f.id = QStringLiteral("m1");
    f.hostUserId = host;
    f.participantIds = ids;
    f.userProfiles = profiles(users);
    f.guestProfiles = guests(guestLines);
    // This title reaches the drawer when a test passes an empty title of its own; the tests that
    // compare "Weekly sync" depend on it.
    f.title = QStringLiteral("Weekly sync");
    return JMeeting(f);
}

// The uid goes into the viewer, the user and the default profile alike, so the three cannot
// disagree. The name "Me Myself" occurs in no meeting built here, so a row that shows it must have
// taken it from the current user's profile.
ParticipantViewer viewer(const QString& uid, const QString& email = {}) {
    JProfile::Fields p;
    p.id = uid;
    p.name = QStringLiteral("Me Myself");
    models::JUser::Fields u;
    u.id = uid;
    u.email = email;
    u.defaultProfile = JProfile(p);
    return {uid, models::JUser(u)};
}

} // namespace

// Qt Test runs the private slots as tests. A slot ending in "_data" fills a table first, and the
// slot of the same name then runs once per row of it, reading the row with QFETCH. The tests share
// no fields: each builds its own meeting and widgets, so they can be changed or run one at a time.
class TestMeetingParticipants : public QObject {
    Q_OBJECT

private slots:
    // Qt Test calls this slot by its name, once, before the first test.
    void initTestCase() { test::setUpFrame(); }

    // Each row as "id=name", a "*" after the viewer's own.
    void participantRows_data() {
        // Names and types must match the QFETCH lines in participantRows(), and the values
        // streamed into a row must come in the order of these columns. A mismatch shows up when
        // the test runs, not when it is compiled.
        QTest::addColumn<QStringList>("ids");
        QTest::addColumn<QStringList>("users");
        QTest::addColumn<QStringList>("guestLines");
        QTest::addColumn<QString>("viewerEmail");
        QTest::addColumn<QStringList>("expected");
        const QString ann = QStringLiteral("u1|Ann||ann@x.com|ann-li");
        QTest::newRow("e-mail id before the same registered user: both rows")
            << QStringList{"em:ann@x.com", "u1"} << QStringList{ann} << QStringList{} << QString()
            << QStringList{"em:ann@x.com=Ann", "u1=Ann"};
        QTest::newRow("registered user before its e-mail id: one row")
            << QStringList{"u1", "em:ann@x.com"} << QStringList{ann} << QStringList{} << QString()
            << QStringList{"u1=Ann"};
        // A LinkedIn id differs from an e-mail id here: it gives way to "u1" even though "u1"
        // comes after it.
        QTest::newRow("LinkedIn id before the user carrying it: dropped")
            << QStringList{"li:ann-li", "u1"} << QStringList{ann} << QStringList{} << QString()
            << QStringList{"u1=Ann"};
        QTest::newRow("guest e-mail alias skips the later LinkedIn id")
            << QStringList{"em:g@x.com", "li:g-li"} << QStringList{}
            << QStringList{"g1|Gil|g@x.com|g-li|"} << QString() << QStringList{"em:g@x.com=Gil"};
        QTest::newRow("the same id twice: once")
            << QStringList{"u1", "u1"} << QStringList{ann} << QStringList{} << QString()
            << QStringList{"u1=Ann"};
        // The name part of the line is empty, so the handle steps in with an "@" before it.
        QTest::newRow("handle") << QStringList{"u2"} << QStringList{"u2||bob||"} << QStringList{}
                                << QString() << QStringList{"u2=@bob"};
        // The first guest is found because its id is the whole participant id, "nm:Carl", and its
        // full name wins over the "Carl" after the prefix. The other two ids have no guest, so
        // what follows "em:" or "li:" becomes the name.
        QTest::newRow("guest's name, then the id's value")
            << QStringList{"nm:Carl", "em:d@x.com", "li:dee-li"} << QStringList{}
            << QStringList{"nm:Carl|Carl Smith|||"} << QString()
            << QStringList{"nm:Carl=Carl Smith", "em:d@x.com=d@x.com", "li:dee-li=dee-li"};
        QTest::newRow("unreadable phone number: raw")
            << QStringList{"pn:12"} << QStringList{} << QStringList{} << QString()
            << QStringList{"pn:12=12"};
        // Without a prefix there is no value to fall back on, and the id itself is not shown as a
        // name.
        QTest::newRow("plain id without any profile")
            << QStringList{"ghost"} << QStringList{} << QStringList{} << QString()
            << QStringList{"ghost=(Unknown)"};
        // The meeting has no profile for "me", so the name can come only from the viewer.
        QTest::newRow("own row by id, with the current user's profile")
            << QStringList{kHost, kMe} << QStringList{"host|Hal|||"} << QStringList{} << QString()
            << QStringList{"host=Hal", "me=Me Myself*"};
        QTest::newRow("own row by the guest profile's e-mail")
            << QStringList{"em:me@x.com"} << QStringList{} << QStringList{"g|Guest Me|me@x.com||"}
            << QStringLiteral("me@x.com") << QStringList{"em:me@x.com=Guest Me*"};
    }
    void participantRows() {
        QFETCH(QStringList, ids);
        QFETCH(QStringList, users);
        QFETCH(QStringList, guestLines);
        QFETCH(QString, viewerEmail);
        QFETCH(QStringList, expected);
        const JMeeting meeting = meetingOf(ids, users, guestLines);
        const ParticipantViewer me = viewer(kMe, viewerEmail);
        // One string per row, compared as a whole list, checks the number and the order of the
        // rows together with the names and the own marks.
        QStringList got;
        for (const auto& info : participantInfoList(meeting, me)) {
            got.append(info.participantId() + QLatin1Char('=') + participantDisplayName(info) +
                       (isOwnRow(info, me) ? QStringLiteral("*") : QString()));
        }
        QCOMPARE(got, expected);
    }

    // What the host and another participant see, and which rows they may open.
    void drawerForHostAndParticipant_data() {
        QTest::addColumn<QString>("uid");
        QTest::addColumn<bool>("host");
        QTest::newRow("host") << kHost << true;
        QTest::newRow("participant") << kMe << false;
    }
    void drawerForHostAndParticipant() {
        QFETCH(QString, uid);
        QFETCH(bool, host);
        // Two registered users and two e-mail ids without profiles make four rows. The e-mail rows
        // are the ones a participant sees blurred.
        const JMeeting meeting =
            meetingOf({kHost, kMe, "em:a@x.com", "em:b@x.com"}, {"host|Hal|||", "me|Meg|||"});
        MeetingRoomDrawer drawer(meeting, {}, viewer(uid), l10n::textsOf(nullptr));
        // Both viewers get the same tiles and the same language action, so whatever the
        // participant does not see is withheld because of the role and not because nothing was
        // set.
        drawer.setCrmSyncTile(new QLabel(QStringLiteral("crm")));
        drawer.setNotesUploadTile(new QLabel(QStringLiteral("notes")));
        drawer.setQuickJoinTile(new QLabel(QStringLiteral("quick")));
        drawer.setLanguageSettingsAction([] {});
        drawer.resize(MeetingRoomDrawer::kWidth, 700);
        drawer.show();
        QCOMPARE(drawer.isHost(), host);
        QCOMPARE(drawer.titleText(), QStringLiteral("Weekly sync"));
        // isVisible() is true only when the widget and all its parents are shown, so the drawer
        // has to be shown before this is asked. A widget that does not exist counts as not shown,
        // which lets the drawer either hide a part or leave it out.
        auto shown = [&](const char* name) {
            auto* w = drawer.findChild<QWidget*>(QLatin1String(name));
            return w && w->isVisible();
        };
        QCOMPARE(shown("crmSyncSlot"), host);
        QVERIFY(shown("notesUploadSlot"));
        QCOMPARE(shown("quickJoinSlot"), host);
        QCOMPARE(shown("drawerAddParticipant"), host);
        QCOMPARE(shown("drawerLanguageSettings"), host);
        QCOMPARE(shown("drawerRename"), host);
        QCOMPARE(shown("drawerDelete"), host);
        // Leaving is the one entry that runs the other way: the host may delete the meeting, the
        // others may leave it.
        QCOMPARE(shown("drawerLeave"), !host);
        // The blank before the 4 matters: a count of 14 would also end in "4". Testing only the
        // end leaves the words of the header free to change.
        QVERIFY(drawer.findChild<QLabel*>(QStringLiteral("participantsHeader"))
                    ->text()
                    .endsWith(QStringLiteral(" 4")));

        QSignalSpy opened(&drawer, &MeetingRoomDrawer::participantOpened);
        const auto rows = drawer.rows();
        QCOMPARE(rows.size(), 4);
        for (ParticipantRow* row : rows) {
            // A participant can read the host's row and the own row; the host can read all four.
            // With kMe as viewer the two e-mail rows are therefore hidden, carry a graphics effect
            // and do not open.
            const bool readable =
                host || row->info().participantId() == kHost || row->info().participantId() == kMe;
            QCOMPARE(!row->isHiddenRow(), readable);
            QCOMPARE(row->graphicsEffect() != nullptr, !readable);
            // One spy serves all the rows, so it is emptied before each click; otherwise the
            // second readable row would count 2.
            opened.clear();
            // A click on a blurred row reaches nothing.
            QTest::mouseClick(row, Qt::LeftButton, {}, row->rect().center());
            QCOMPARE(opened.size(), readable ? 1 : 0);
        }
    }

    // A title and names written as markup show as the words they are, and load no picture.
    void markupInTitlesAndNamesIsText() {
        // Declared before the drawer and so destroyed after it: the directory, with the picture
        // named in the markup, is still there as long as the labels are.
        QTemporaryDir dir;
        const QString picture =
            QStringLiteral("<img src=\"%1\">").arg(test::redPictureFile(dir.path()));
        const QString title = picture + QStringLiteral("<b>Board</b>");
        const QString name = picture + QStringLiteral("<i>Hal</i>");
        const JMeeting meeting = meetingOf({kHost, kMe}, {QStringLiteral("host|") + name + "|||"});
        MeetingRoomDrawer drawer(meeting, title, viewer(kMe), l10n::textsOf(nullptr));
        drawer.show();
        QVERIFY(
            test::showsLiterally(drawer.findChild<QLabel*>(QStringLiteral("drawerTitle")), title));
        const auto rows = drawer.rows();
        // Looking the row up by its id keeps the test independent of the order of the rows.
        const auto host = std::find_if(rows.begin(), rows.end(), [](ParticipantRow* row) {
            return row->info().participantId() == kHost;
        });
        // A failed QVERIFY leaves the test function at once, so the iterator is not dereferenced
        // when no row was found.
        QVERIFY(host != rows.end());
        QVERIFY(test::showsLiterally((*host)->findChild<QLabel*>(QStringLiteral("participantName")),
                                     name));
        // The viewer is kMe, so the "You" label belongs to that row alone and the host's row must
        // be without it.
        QVERIFY(!(*host)->findChild<QLabel*>(QStringLiteral("participantYou")));
        const auto own = std::find_if(rows.begin(), rows.end(), [](ParticipantRow* row) {
            return row->info().participantId() == kMe;
        });
        QVERIFY(own != rows.end());
        QVERIFY((*own)->findChild<QLabel*>(QStringLiteral("participantYou")));
    }

    // The host's long press asks to remove any row, the host's own included; nobody else's does.
    void longPressAsksToRemove() {
        const JMeeting meeting = meetingOf({kHost, kMe}, {"host|Hal|||"});
        for (const QString& uid : {kHost, kMe}) {
            MeetingRoomDrawer drawer(meeting, QStringLiteral("Given"), viewer(uid),
                                     l10n::textsOf(nullptr));
            QCOMPARE(drawer.titleText(), QStringLiteral("Given"));
            drawer.show();
            QSignalSpy removing(&drawer, &MeetingRoomDrawer::removeParticipantRequested);
            // The first row is the host's in both rounds, because kHost is the first id. In the
            // first round the host presses the own row; in the second, kMe presses somebody else's
            // and nothing is asked.
            ParticipantRow* own = drawer.rows().first();
            QTest::mousePress(own, Qt::LeftButton, {}, own->rect().center());
            // qWait() keeps handling events, so the timer of the long press can run out while the
            // button is down. The 50 ms on top make sure that this happens before the release; a
            // shorter hold would be an ordinary click.
            QTest::qWait(MeetingRoomDrawer::kLongPressMs + 50);
            QTest::mouseRelease(own, Qt::LeftButton, {}, own->rect().center());
            QCOMPARE(removing.size(), uid == kHost ? 1 : 0);
            // The spy holds one list of arguments per signal: the first first() picks the signal,
            // the second its first argument, the id of the row to remove.
            if (uid == kHost)
                QCOMPARE(removing.first().first().toString(), kHost);
        }
    }

    // The host's context menu on a row is the mouse's long press: "Remove Participant" asks for
    // the same removal; nobody else's row has the menu.
    void contextMenuAsksToRemove() {
        const JMeeting meeting = meetingOf({kHost, kMe}, {"host|Hal|||"});
        for (const QString& uid : {kHost, kMe}) {
            MeetingRoomDrawer drawer(meeting, QStringLiteral("Given"), viewer(uid),
                                     l10n::textsOf(nullptr));
            drawer.show();
            QSignalSpy removing(&drawer, &MeetingRoomDrawer::removeParticipantRequested);
            // The last row is kMe's, so here the host asks to remove somebody else, where the long
            // press test removes the host's own row.
            ParticipantRow* row = drawer.rows().last();
            QContextMenuEvent event(QContextMenuEvent::Mouse, row->rect().center(),
                                    row->mapToGlobal(row->rect().center()));
            // sendEvent() returns once the row has handled the event, and the menu is looked up
            // straight after it. This works because the menu opens without blocking; one run with
            // exec() would hold the test here.
            QCoreApplication::sendEvent(row, &event);
            auto* menu = row->findChild<QMenu*>(QStringLiteral("participantRowMenu"));
            QCOMPARE(menu != nullptr, uid == kHost);
            // For kMe the missing menu is the expected result, and there is no action left to try.
            if (!menu)
                continue;
            auto* remove = menu->findChild<QAction*>(QStringLiteral("removeParticipantAction"));
            QVERIFY(remove);
            QCOMPARE(remove->text(), QStringLiteral("Remove Participant"));
            remove->trigger();
            QCOMPARE(removing.size(), 1);
            QCOMPARE(removing.first().first().toString(), row->info().participantId());
            menu->close();
        }
    }

    // A name of any length stays within the drawer's 280 px: elided, whole in its tool tip, the
    // row's arrow and the host's switch still in view.
    void longNamesAreElided_data() {
        QTest::addColumn<QString>("name");
        QTest::newRow("short") << QStringLiteral("Hal");
        // Without a blank there is no place to wrap the line, so only eliding can keep this name
        // inside the drawer.
        QTest::newRow("66 characters, no space") << QString(66, QLatin1Char('W'));
        QTest::newRow("66 characters, words")
            << QStringLiteral("Wolfgang Amadeus Theophilus Mozart-Pertl of Salzburg and Vienna X");
        QTest::newRow("300 characters") << QString(300, QChar(0xD55C));
    }
    void longNamesAreElided() {
        QFETCH(QString, name);
        // Both the host and u3 carry the tested name, so whichever of them looks, the other one's
        // row shows it. kMe has no profile here and so does not have the name.
        const JMeeting meeting = meetingOf({kHost, kMe, QStringLiteral("u3")},
                                           {"host|" + name + "|||", "u3|" + name + "|||"});
        // The viewer's own row carries "You" beside the name.
        for (const QString& uid : {kHost, QStringLiteral("u3")}) {
            MeetingRoomDrawer drawer(meeting, QStringLiteral("Weekly"), viewer(uid),
                                     l10n::textsOf(nullptr));
            auto* tile = new AutoInviteSwitchTile(false, {});
            drawer.setQuickJoinTile(tile);
            drawer.resize(MeetingRoomDrawer::kWidth, 700);
            drawer.show();
            // Positions mean something only after the layouts have run. The window is awaited
            // first, then the events still queued, which may include late layout requests, are
            // handled before anything is measured.
            QVERIFY(QTest::qWaitForWindowExposed(&drawer));
            QCoreApplication::processEvents();
            // The box is moved into the drawer's coordinates, as a child's own position is
            // relative to its parent. right() is the last pixel inside, left + width - 1: at a
            // width of 280, a box from 0 to 279 fits and one ending at 280 does not.
            const auto inside = [&](QWidget* widget) {
                const QRect box(widget->mapTo(&drawer, QPoint(0, 0)), widget->size());
                return box.left() >= 0 && box.right() < MeetingRoomDrawer::kWidth;
            };
            // The quick join slot is hidden from other participants, so the switch has a place to
            // check only when the host looks.
            if (uid == kHost)
                QVERIFY(inside(tile->toggle()));
            for (ParticipantRow* row : drawer.rows()) {
                QVERIFY2(inside(row), qPrintable(QString::number(row->width())));
                auto* chevron = row->findChild<QWidget*>(QStringLiteral("participantChevron"));
                QVERIFY(chevron && inside(chevron));
                auto* label = row->findChild<QLabel*>(QStringLiteral("participantName"));
                QVERIFY(label && inside(label));
                // This leaves u3's row when the host looks and the host's row when u3 looks. The
                // full name must be in the tool tip for the short "Hal" too, where nothing had to
                // be cut.
                if (row->info().participantId() != kMe && row->info().participantId() != uid &&
                    !row->isHiddenRow()) {
                    QCOMPARE(row->nameText(), name);
                    QCOMPARE(label->toolTip(), name);
                }
            }
        }
    }

    // A new copy of the meeting changes the rows and the count, not the title.
    void followsTheMeeting() {
        // The empty title lets the drawer start with the meeting's own, "Weekly sync". The copy
        // given to setMeeting() carries that same title, so "Renamed" still showing at the end
        // proves that the copy did not replace it.
        MeetingRoomDrawer drawer(meetingOf({kHost}), {}, viewer(kHost), l10n::textsOf(nullptr));
        drawer.setTitleText(QStringLiteral("Renamed"));
        // Created after the title was set, so the count of 1 belongs to setMeeting() alone.
        QSignalSpy changed(&drawer, &MeetingRoomDrawer::meetingChanged);
        drawer.setMeeting(meetingOf({kHost, "em:new@x.com"}));
        QCOMPARE(changed.size(), 1);
        QCOMPARE(drawer.rows().size(), 2);
        QCOMPARE(drawer.titleText(), QStringLiteral("Renamed"));
    }

    // With a record, either a match or a user id is enough for the full section, and neither
    // leaves the reduced one. Without a record, a user id still gives the reduced section, while a
    // match with no user id gives none.
    void guestSections_data() {
        QTest::addColumn<QString>("guestId");
        QTest::addColumn<QString>("guestUserId");
        QTest::addColumn<bool>("matched");
        QTest::addColumn<GuestSection>("section");
        QTest::newRow("record, matched") << "g1"
                                         << "" << true << GuestSection::full;
        QTest::newRow("record with a user id") << "g1"
                                               << "u1" << false << GuestSection::full;
        QTest::newRow("record only") << "g1"
                                     << "" << false << GuestSection::reduced;
        QTest::newRow("no record") << ""
                                   << "u1" << false << GuestSection::reduced;
        QTest::newRow("no record, matched") << ""
                                            << "" << true << GuestSection::none;
    }
    void guestSections() {
        QFETCH(QString, guestId);
        QFETCH(QString, guestUserId);
        QFETCH(bool, matched);
        QFETCH(GuestSection, section);
        const JGuestProfile guest = guests({guestId + "|Name|e@x.com||" + guestUserId}).first();
        QCOMPARE(guestSectionFor(guest, matched), section);
    }

    // Only one plain, valid address becomes a mail link; anything that could add a subject,
    // a body or recipients is copied instead.
    void mailLinks_data() {
        QTest::addColumn<QString>("address");
        QTest::addColumn<QString>("link");
        // An empty link in the table means that no link may be made. The accepted address keeps
        // its capitals as typed.
        QTest::newRow("plain") << "Ann.Lee@Example.com"
                               << "mailto:Ann.Lee@Example.com";
        // In a mail link "?" starts the extra fields and "&" separates them, a comma separates
        // recipients, and a line break could begin a new header line. Each of these cases must
        // give no link at all, rather than a shortened or escaped one.
        QTest::newRow("query") << "a@x.com?subject=hi"
                               << "";
        QTest::newRow("ampersand") << "a&cc=b@x.com"
                                   << "";
        QTest::newRow("two") << "a@x.com,b@x.com"
                             << "";
        QTest::newRow("line break") << "a@x.com\nBcc: b@x.com"
                                    << "";
    }
    void mailLinks() {
        QFETCH(QString, address);
        QFETCH(QString, link);
        const auto url = mailLinkFor(address);
        // mailLinkFor() returns an optional, and a missing link is turned into an empty string so
        // that one comparison covers both outcomes.
        QCOMPARE(url ? url->toString() : QString(), link);
    }

    // The guest page opens mail only for a valid address and copies the rest.
    void guestPageCopiesAnUnsafeAddress() {
        QList<QUrl> opened;
        GuestProfileContext ctx;
        // The callback records the links instead of handing them to the system, so the test starts
        // no mail program or browser; true reports that the link was opened.
        ctx.openUrl = [&](const QUrl& url) {
            opened.append(url);
            return true;
        };
        GuestProfileDetailScreen screen(ctx, {}, std::nullopt, QStringLiteral("a@x.com?cc=b@y.com"),
                                        QStringLiteral("ann-li"));
        QCOMPARE(screen.section(), GuestSection::reduced);
        screen.openEmail(QStringLiteral("a@x.com?cc=b@y.com"));
        QVERIFY(opened.isEmpty());
        // The address is copied whole, with its query, so the user gets exactly what the page
        // showed.
        QCOMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("a@x.com?cc=b@y.com"));
        screen.openEmail(QStringLiteral("a@x.com"));
        screen.openLinkedIn(QStringLiteral("ann-li"));
        // The refused address added nothing, so the two entries belong to the two calls just
        // above, in that order.
        QCOMPARE(opened.size(), 2);
        QCOMPARE(opened.at(0).toString(), QStringLiteral("mailto:a@x.com"));
        QCOMPARE(opened.at(1).toString(), QStringLiteral("https://www.linkedin.com/in/ann-li/"));
    }

    void payloadRules_data() {
        QTest::addColumn<QString>("text");
        // The kind is stored as an int, which QFETCH and QCOMPARE handle without further
        // declarations; a mismatch is therefore reported as two numbers.
        QTest::addColumn<int>("kind");
        QTest::addColumn<QString>("value");
        using K = QrPayload::Kind;
        // A shorthand for cases that are plain literals. The cases further down that build a text
        // of a certain length use newRow() directly, since this takes only C strings.
        const auto row = [](const char* name, const char* text, K kind, const char* value) {
            QTest::newRow(name) << QString::fromUtf8(text) << int(kind) << QString::fromUtf8(value);
        };
        row("profile", "https://www.linkedin.com/in/ann-lee", K::linkedin, "ann-lee");
        // The id ends at the slash: neither the slash nor the query becomes part of the value.
        row("slash and query", "https://linkedin.com/in/ann_lee/?trk=qr", K::linkedin, "ann_lee");
        row("regional host", "https://kr.linkedin.com/in/ann-lee", K::linkedin, "ann-lee");
        // The address must be on the host itself. Here the LinkedIn text is only part of a query;
        // in the cases below, the host really ends in "evil.example", or the LinkedIn name is just
        // the user part before the "@".
        row("marker in a query", "https://evil.example/?u=linkedin.com/in/ann", K::unsupported, "");
        row("http", "http://www.linkedin.com/in/ann-lee", K::unsupported, "");
        row("look-alike host", "https://linkedin.com.evil.example/in/ann-lee", K::unsupported, "");
        row("user part", "https://linkedin.com@evil.example/in/ann-lee", K::unsupported, "");
        // "%3C" stands for "<" and "%20" for a blank, so the id has to be judged by what the
        // escapes mean.
        row("angle bracket in the id", "https://linkedin.com/in/ann%3Cb", K::unsupported, "");
        row("blank in the id", "https://linkedin.com/in/ann%20lee", K::unsupported, "");
        row("id too short", "https://linkedin.com/in/ab", K::unsupported, "");
        row("no scheme", "linkedin.com/in/ann-lee", K::unsupported, "");
        row("not a profile path", "https://linkedin.com/company/acme", K::unsupported, "");
        // The host must equal the one that payloadRules() passes in, "mavunt.test"; the same path
        // on "other.test" is refused further down.
        row("short link", "https://mavunt.test/p/ann_lee", K::shortLink, "ann_lee");
        row("short link with a query", "https://mavunt.test/p/ann_lee?x=1", K::shortLink,
            "ann_lee");
        // An underscore is fine inside a handle, as "ann_lee" shows, but not at its start.
        row("bad handle", "https://mavunt.test/p/_ann", K::unsupported, "");
        row("other host", "https://other.test/p/ann_lee", K::unsupported, "");
        row("short-link host inside another", "https://evil.test/mavunt.test/p/ann_lee",
            K::unsupported, "");
        row("e-mail", "Ann@Example.com", K::email, "Ann@Example.com");
        // Unlike mailLinkFor(), which refuses an address with a query, a scanned mail link is
        // accepted and cut down to the address: the subject is dropped.
        row("mail link", "mailto:A@Example.com?subject=x", K::email, "A@Example.com");
        // Blanks and line breaks around the text are trimmed, whereas a blank inside the address,
        // two cases below, makes it unsupported.
        row("blanks around", "  a@x.com \n", K::email, "a@x.com");
        row("two addresses", "a@x.com,b@x.com", K::unsupported, "");
        row("blank inside", "a b@x.com", K::unsupported, "");
        row("scheme inside", "u@h://x", K::unsupported, "");
        // The escape "\x01" ends at the "@" because that is no hex digit. Put a character from 0-9
        // or a-f there and the compiler would read it as part of the escape.
        row("control character", "a\x01@x.com", K::unsupported, "");
        row("plain text", "hello", K::unsupported, "");
        // Longer than an address or a profile link may be. 64 + 1 + 185 + 4 = 254 characters.
        const QString longest =
            QString(64, 'a') + QStringLiteral("@") + QString(185, 'b') + QStringLiteral(".com");
        QTest::newRow("the longest address") << longest << int(K::email) << longest;
        // The extra "a" makes 255 characters in all, with 65 of them before the "@".
        QTest::newRow("an address one longer")
            << QStringLiteral("a") + longest << int(K::unsupported) << QString();
        QTest::newRow("a 2,007-character address")
            << QString(2000, 'a') + QStringLiteral("@ex.com") << int(K::unsupported) << QString();
        // The address itself is short, so it is the whole text that is measured: 20 characters
        // before the filling and 600 after make 620. The short mail link above, with "?subject=x",
        // passes.
        QTest::newRow("a mail link with a long query")
            << QStringLiteral("mailto:a@x.com?body=") + QString(600, 'x') << int(K::unsupported)
            << QString();
        const QString link = QStringLiteral("https://www.linkedin.com/in/ann-lee?trk=");
        // The link is 40 characters long before the filling, so kMaxProfileLinkLength - 40 times
        // "q" reaches the limit exactly. The limit itself is still accepted; the next case adds
        // one character and is refused.
        QTest::newRow("a profile link at the limit")
            << link + QString(kMaxProfileLinkLength - link.size(), 'q') << int(K::linkedin)
            << QStringLiteral("ann-lee");
        QTest::newRow("a profile link past the limit")
            << link + QString(kMaxProfileLinkLength - link.size() + 1, 'q') << int(K::unsupported)
            << QString();
        // The same form with "?x=1" is accepted above; only the length, 30 + 600 = 630 characters,
        // makes the difference.
        QTest::newRow("a short link past the limit")
            << QStringLiteral("https://mavunt.test/p/ann_lee?") + QString(600, 'q')
            << int(K::unsupported) << QString();
    }
    void payloadRules() {
        QFETCH(QString, text);
        QFETCH(int, kind);
        QFETCH(QString, value);
        const QrPayload payload = classifyQrPayload(text, QStringLiteral("mavunt.test"));
        QCOMPARE(int(payload.kind), kind);
        QCOMPARE(payload.value, value);
        if (payload.kind == QrPayload::Kind::linkedin) {
            QCOMPARE(payload.url.toString(),
                     QStringLiteral("https://www.linkedin.com/in/") + value + QLatin1Char('/'));
        }
    }

    // Three picked addresses: one already in the meeting (skipped), one the add refuses (not
    // counted), one added. Only the exact "em:" id counts as in the meeting.
    void inviteCountsOnlyWhatWasAdded() {
        QWidget window;
        window.resize(480, 800);
        window.show();
        QStringList submitted;
        EmailInputSheet::Callbacks callbacks;
        // The address is taken by value, so it lives in the coroutine's own frame and stays valid
        // however long the task runs. Returning false plays the part of an add that was refused.
        callbacks.onSubmitEmail = [&](QString address) -> QCoro::Task<bool> {
            submitted.append(address);
            co_return address != QStringLiteral("refused@x.com");
        };
        // The window is the parent and deletes the sheet, which is why the test does not.
        auto* sheet = new EmailInputSheet(meetingOf({kHost, "em:in@x.com"}), callbacks,
                                          l10n::textsOf(nullptr), &window);
        sheet->resize(480, 700);
        sheet->show();
        QVERIFY(!sheet->inviteButton()->isEnabled());
        QCOMPARE(sheet->inviteButton()->text(), QStringLiteral("Add"));
        // Picking accepts all three, also the one already in the meeting: that check comes only
        // with invite(), so the button first counts 3.
        for (const char* address : {"in@x.com", "refused@x.com", "IN@x.com"})
            QVERIFY(sheet->submitIfEmail(QString::fromLatin1(address)));
        QVERIFY(sheet->alreadyInMeeting(QStringLiteral("in@x.com")));
        QVERIFY(!sheet->alreadyInMeeting(QStringLiteral("IN@x.com")));
        QCOMPARE(sheet->inviteButton()->text(), QStringLiteral("Invite 3"));
        QVERIFY(sheet->inviteButton()->isEnabled());
        QSignalSpy closing(sheet, &EmailInputSheet::closeRequested);
        const EmailInputSheet::InviteCount count = testing::waitTask(sheet->invite());
        QCOMPARE(submitted, (QStringList{"refused@x.com", "IN@x.com"}));
        QCOMPARE(count.invited, 1);
        QCOMPARE(count.skipped, 1);
        QCOMPARE(test::toastText(&window), QStringLiteral("Invited 1, Skipped 1"));
        // One refusal does not keep the sheet open: the selection is emptied and closing is asked
        // for once.
        QVERIFY(sheet->selected().isEmpty());
        QCOMPARE(closing.size(), 1);
    }

    // What typing an address and pressing Enter does.
    void typedAddresses_data() {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("selected");
        // An empty second value means that the text is refused.
        QTest::newRow("blanks around") << "  ann@x.com  "
                                       << "ann@x.com";
        // Inside quotes a blank belongs to the address, so blanks alone do not make a text two
        // addresses; the last case has the blank outside any quotes and is refused.
        QTest::newRow("quoted local part") << "\"ann lee\"@x.com"
                                           << "\"ann lee\"@x.com";
        QTest::newRow("no dot in the domain") << "ann@localhost"
                                              << "";
        QTest::newRow("empty") << "   "
                               << "";
        QTest::newRow("two addresses") << "a@x.com b@x.com"
                                       << "";
    }
    void typedAddresses() {
        QFETCH(QString, typed);
        QFETCH(QString, selected);
        QWidget window;
        window.resize(480, 800);
        window.show();
        auto* sheet = new EmailInputSheet(meetingOf({kHost}), {}, l10n::textsOf(nullptr), &window);
        sheet->field()->setText(typed);
        // Return is sent straight to the field, so the test does not depend on which widget has
        // the focus.
        QTest::keyClick(sheet->field(), Qt::Key_Return);
        QCOMPARE(sheet->selected(), selected.isEmpty() ? QStringList() : QStringList{selected});
        // A refused text stays in the field for correction.
        QCOMPARE(sheet->field()->text(), selected.isEmpty() ? typed : QString());
        if (selected.isEmpty())
            QCOMPARE(test::toastText(&window), QStringLiteral("Invalid email address"));
    }

    // The hint shows for a query without matches, never for an empty query.
    void noMatchesHint() {
        QWidget window;
        EmailInputSheet::Callbacks callbacks;
        // No query finds anything here, so whether the hint shows depends only on whether the
        // query is empty.
        callbacks.suggestEmails = [](QString) { return QList<state::EmailSuggestion>(); };
        auto* sheet =
            new EmailInputSheet(meetingOf({kHost}), callbacks, l10n::textsOf(nullptr), &window);
        // The sheet was made before this call and is shown together with its parent. Without that,
        // isVisible() would be false throughout and the first check would prove nothing.
        window.show();
        auto* hint = sheet->findChild<QLabel*>(QStringLiteral("noMatches"));
        QVERIFY(!hint->isVisible());
        // setText() emits textChanged but not textEdited, so the hint has to follow the former. It
        // is checked at once, with no event loop in between.
        sheet->field()->setText(QStringLiteral("zed"));
        QVERIFY(hint->isVisible());
    }

    // The picker returns only the ids it shows ticked; without entries "Confirm" is off.
    void pickerReturnsWhatItShowsTicked() {
        const QList<JGuestProfile> entries =
            guests({"g1|Ann|ann@x.com||", "g2|No Mail|||", "g3|Bo|bo@x.com||"});
        // Three ids are preselected, but one remains: "g2" has no address and cannot be ticked,
        // and "gone" has no entry at all.
        ParticipantSelectorDrawer picker(entries, {"g2", "g3", "gone"});
        // Without this check the loop below would pass on a picker that shows no boxes.
        QVERIFY(!picker.findChildren<QCheckBox*>().isEmpty());
        for (QCheckBox* box : picker.findChildren<QCheckBox*>()) {
            const QString id = box->property("entryId").toString();
            QCOMPARE(box->isChecked(), id == QStringLiteral("g3"));
            QCOMPARE(box->isEnabled(), id != QStringLiteral("g2"));
        }
        picker.toggle(QStringLiteral("g1"));
        // The result follows the order of picking, not that of the entries: "g3" was there from
        // the start and "g1" was added afterwards.
        QCOMPARE(picker.result(), (QStringList{"g3", "g1"}));
        QVERIFY(picker.confirmButton()->isEnabled());
        // The preselected "g1" has no entry to show it ticked, so it does not switch the button
        // on.
        ParticipantSelectorDrawer empty({}, {"g1"});
        QVERIFY(!empty.confirmButton()->isEnabled());
        QVERIFY(empty.findChild<QLabel*>(QStringLiteral("selectorEmpty")));
    }

    // The page's own words from its og: tags; a picture only over https.
    void openGraphTags() {
        // A plain literal: moc does not read raw strings with quotes inside.
        const QByteArray page =
            "<html><head>\n"
            "<meta property=\"og:title\" content=\"Ann Lee &amp; Co &#8211; Engineer\">\n"
            "<meta content=\'Builds things.\' property=\'og:description\'/>\n"
            "<meta property=\"og:image\" content=\"http://cdn.example/ann.jpg\">\n"
            "<meta name=\"og:title\" content=\"second title\">\n"
            "</head><body><meta property=\"og:image\" content=\"https://cdn.example/late.jpg\">"
            "</body>";
        // The title has its entities decoded, "&amp;" to "&" and "&#8211;" to the dash, and the
        // second title does not replace it. The description shows that attribute order and the
        // kind of quotes do not matter. The http picture is passed over rather than ending the
        // search, so the https one is found even though it stands in the body.
        const LinkPreview preview = parseOpenGraph(page);
        QCOMPARE(preview.title, QStringLiteral("Ann Lee & Co – Engineer"));
        QCOMPARE(preview.description, QStringLiteral("Builds things."));
        QCOMPARE(preview.imageUrl, QStringLiteral("https://cdn.example/late.jpg"));
        QCOMPARE(parseOpenGraph("<html>no tags</html>").title, QString());
    }

    // Without a handle the link still ends in "/p/", so it keeps the slash and gets no
    // placeholder.
    void consentLinkWithoutHandle() {
        QCOMPARE(consentLink(QStringLiteral("mavunt.test"), {}),
                 QStringLiteral("https://mavunt.test/p/"));
        QCOMPARE(consentLink(QStringLiteral("mavunt.test"), QStringLiteral("ann_lee")),
                 QStringLiteral("https://mavunt.test/p/ann_lee"));
    }

    // The drawn code reads back as the link, short and long; the decoder reads ZXing's own.
    void qrPicturesReadBack() {
        // 22 + 300 = 322 characters, which need a far larger code with smaller modules than the
        // short link does.
        const QString longLink = QStringLiteral("https://mavunt.test/p/") + QString(300, 'a');
        for (const QString& link : {QStringLiteral("https://mavunt.test/p/ann_lee"), longLink}) {
            QRLinkWidget widget(link, 400);
            QVERIFY(!widget.modules().isEmpty());
            // On the page's white, as a phone's camera sees it.
            QImage page(480, 480, QImage::Format_RGB32);
            page.fill(Qt::white);
            QPainter painter(&page);
            painter.drawPixmap(40, 40, widget.grab());
            // The painter has to let go of the image before the decoder reads it.
            painter.end();
            QCOMPARE(decodeQrImage(page), link);
            // The second picture is made from the modules without the widget or the page, so it
            // must be readable by itself.
            QCOMPARE(decodeQrImage(QRLinkWidget::renderCode(widget.modules(), 4)), link);
        }
        // The smallest version: 14 bytes fit version 1 (21 modules) at level M, 15 do not.
        QCOMPARE(QrModules::encode(QStringLiteral("https://x.io/a")).side, 21);
        // Each QR version adds four modules per side, so one byte more moves the code from 21 to
        // 25.
        QCOMPARE(QrModules::encode(QStringLiteral("https://x.io/ab")).side, 25);
        QVERIFY(QrModules::encode({}).isEmpty());
        // Here ZXing writes the code, so the decoder is tested apart from the app's own drawing; a
        // mistake shared by both could otherwise cancel out.
        const auto bits = ZXing::MultiFormatWriter(ZXing::BarcodeFormat::QRCode)
                              .encode(std::string("mailto:a@x.com"), 200, 200);
        QCOMPARE(decodeQrImage(testing::greyPicture(bits)), QStringLiteral("mailto:a@x.com"));
    }
};

// QTEST_MAIN makes a main() with a QApplication, which the widgets need. The .moc file after it is
// included because the Q_OBJECT class is declared in a .cpp file, where its generated code would
// otherwise not be compiled in.
QTEST_MAIN(TestMeetingParticipants)
#include "test_meeting_participants.moc"
