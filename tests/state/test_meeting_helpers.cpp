// The meeting helpers that need no server: participant names, the participants drawer, the
// signature block and the meeting title.
#include "state/meeting_actions.h"
#include "state/participant_names.h"
#include "state/signature_block.h"
#include "support/wait_for.h"

#include "db/key_value_store.h"

#include <QTemporaryDir>
#include <QTest>

using namespace mavunt;
using namespace mavunt::testing;
using models::JGuestProfile;
using models::JMeeting;
using models::JProfile;
namespace names = state::ParticipantNames;
namespace sig = state::SignatureBlock;

// These types are used as test columns and must be known to QVariant. The names are written in
// full because the macro stands outside any namespace.
Q_DECLARE_METATYPE(QList<mavunt::models::JGuestProfile>)
Q_DECLARE_METATYPE(mavunt::models::JMeeting)
Q_DECLARE_METATYPE(std::optional<mavunt::models::JUser>)

namespace {

// The fixed company and dates mark an entry that was taken from a guest: a drawer entry made
// without one has an empty company and the time passed in by the caller.
JGuestProfile guest(QString id, QString name, QString email = {}, QString linkedinId = {}) {
    JGuestProfile::Fields f;
    f.id = std::move(id);
    f.name = std::move(name);
    f.email = std::move(email);
    f.linkedinId = std::move(linkedinId);
    f.companyName = QStringLiteral("Acme");
    f.createdAt = core::Instant::fromIso8601(QStringLiteral("2026-01-02T03:04:05Z")).value();
    f.updatedAt = f.createdAt;
    return JGuestProfile(std::move(f));
}

// The given name comes before the LinkedIn id, so a row that needs only the latter passes an empty
// string in between.
JProfile profile(QString id, QString name, QString email, QString givenName = {},
                 QString linkedinId = {}) {
    JProfile::Fields f;
    f.id = std::move(id);
    f.name = std::move(name);
    f.email = std::move(email);
    f.givenName = std::move(givenName);
    f.linkedinId = std::move(linkedinId);
    return JProfile(std::move(f));
}

// The result is optional because the default signature is asked for with or without a user; an
// empty optional means that nobody is signed in.
std::optional<models::JUser> signedIn(JProfile profile) {
    models::JUser::Fields f;
    f.id = QStringLiteral("u1");
    f.defaultProfile = std::move(profile);
    return models::JUser(std::move(f));
}

// Company and position are fixed, so the signature rows differ only in names and address.
JProfile worker(QString name, QString givenName, QString email) {
    JProfile::Fields f;
    f.name = std::move(name);
    f.givenName = std::move(givenName);
    f.email = std::move(email);
    f.companyName = QStringLiteral("Acme");
    f.companyPosition = QStringLiteral("CTO");
    return JProfile(std::move(f));
}

// The guests and users handed in are all that the drawer can learn about the participants, since
// no server is involved.
JMeeting meeting(QStringList participants, QList<JGuestProfile> guests = {},
                 QList<JProfile> users = {}) {
    JMeeting::Fields f;
    f.id = QStringLiteral("m1");
    f.participantIds = std::move(participants);
    f.guestProfiles = std::move(guests);
    f.userProfiles = std::move(users);
    return JMeeting(std::move(f));
}

// Taken from the tested code, so the expected texts follow the markers if those change.
const QString kStart = QString::fromLatin1(sig::kStartMarker);
const QString kEnd = QString::fromLatin1(sig::kEndMarker);
const QString kSeparator = QString::fromLatin1(sig::kSeparator);

// The exact layout expected from appendSignatureBlock: start marker, separator, signature and end
// marker, each on its own line, with a line break after the last.
QString block(const QString& signature) {
    return kStart + QLatin1Char('\n') + kSeparator + QLatin1Char('\n') + signature +
           QLatin1Char('\n') + kEnd + QLatin1Char('\n');
}

} // namespace

class MeetingHelpersTest : public QObject {
    Q_OBJECT

private slots:
    void displayName_data() {
        QTest::addColumn<QString>("id");
        QTest::addColumn<QList<JGuestProfile>>("guests");
        QTest::addColumn<bool>("keepFullEmail");
        QTest::addColumn<QString>("expected");

        const QList<JGuestProfile> none;
        // The guest's own id is g1, so it can only be found through its address.
        QTest::newRow("e-mail with a named guest")
            << "em:kim@example.com" << QList{guest("g1", "Kim Lee", "kim@example.com")} << false
            << "Kim Lee";
        QTest::newRow("e-mail without a guest") << "em:kim@example.com" << none << false << "kim";
        QTest::newRow("e-mail kept whole")
            << "em:kim@example.com" << none << true << "kim@example.com";
        // A guest without a name must not blank the display; the address is used as if there were
        // no guest.
        QTest::newRow("e-mail whose guest has no name")
            << "em:kim@example.com" << QList{guest("g1", "", "kim@example.com")} << true
            << "kim@example.com";
        QTest::newRow("LinkedIn without a guest") << "li:kim-lee" << none << false << "kim-lee";
        QTest::newRow("LinkedIn with a named guest")
            << "li:kim-lee" << QList{guest("g1", "Kim", {}, "kim-lee")} << false << "Kim";
        // For a phone number the guest is found by its id, which is the whole participant id
        // including the prefix.
        QTest::newRow("phone with a named guest")
            << "pn:+8210" << QList{guest("pn:+8210", "Park")} << false << "Park";
        QTest::newRow("phone without a guest") << "pn:+8210" << none << false << "+8210";
        QTest::newRow("name") << "nm:Jo" << none << false << "Jo";
        // An id without a prefix is matched with the guest's id. This guest has neither name nor
        // address, so the LinkedIn id is the next choice before the bare user id.
        QTest::newRow("user whose guest has only a LinkedIn id")
            << "u1" << QList{guest("u1", "", "", "u1-li")} << false << "u1-li";
        QTest::newRow("user whose guest has an address")
            << "u1" << QList{guest("u1", "", "sam@example.com")} << false << "sam";
        QTest::newRow("user known nowhere") << "u1" << none << false << "u1";
        // Nothing follows the prefix, so the name is empty; the prefix itself is not shown.
        QTest::newRow("empty address") << "em:" << none << false << "";
    }

    void displayName() {
        QFETCH(QString, id);
        QFETCH(QList<JGuestProfile>, guests);
        QFETCH(bool, keepFullEmail);
        QFETCH(QString, expected);
        QCOMPARE(names::getParticipantDisplayName(id, guests, keepFullEmail), expected);
    }

    // Only letters and digits make a plain id, and at least one character is needed. The colon of
    // a prefixed id is enough to rule it out.
    void plainUserIds_data() {
        QTest::addColumn<QString>("id");
        QTest::addColumn<bool>("plain");
        QTest::newRow("letters and digits") << "abcXYZ019" << true;
        QTest::newRow("hyphen") << "abc-1" << false;
        QTest::newRow("underscore") << "abc_1" << false;
        QTest::newRow("prefixed") << "em:a@b.c" << false;
        QTest::newRow("empty") << "" << false;
    }

    void plainUserIds() {
        QFETCH(QString, id);
        QFETCH(bool, plain);
        QCOMPARE(names::isPlainUserId(id), plain);
    }

    // The four list columns run in parallel: position i in each describes entry i of the drawer.
    // The viewer is the participant "me".
    void drawer_data() {
        QTest::addColumn<JMeeting>("meeting");
        QTest::addColumn<QStringList>("ids");
        QTest::addColumn<QStringList>("names");
        QTest::addColumn<QStringList>("emails");
        QTest::addColumn<QStringList>("userIds");

        // Nobody knows x9, so the entry keeps the id but has a placeholder name, and its user id
        // stays empty because no profile confirms it.
        QTest::newRow("self left out, nothing known")
            << meeting({"me", "x9"}) << QStringList{"x9"} << QStringList{"(Unknown)"}
            << QStringList{""} << QStringList{""};
        // The profile of u1 holds the address of the second participant, so both ids mean one
        // person. The entry is keyed by the address, and since the profile has no name its given
        // name is used, trimmed from "  Sam  " to "Sam".
        QTest::newRow("user by id and by address, no guest: one entry")
            << meeting({"u1", "em:sam@example.com"}, {},
                       {profile("u1", "", "sam@example.com", "  Sam  ")})
            << QStringList{"em:sam@example.com"} << QStringList{"Sam"}
            << QStringList{"sam@example.com"} << QStringList{"u1"};
        // The same person with the ids in the other order. The guest supplies the key g7 and the
        // name, ahead of the profile's Samuel, while the user id still comes from the profile.
        QTest::newRow("user by id and by address, guest holds the address: keyed by the guest")
            << meeting({"em:sam@example.com", "u1"}, {guest("g7", "Sam G", "sam@example.com")},
                       {profile("u1", "Samuel", "sam@example.com")})
            << QStringList{"g7"} << QStringList{"Sam G"} << QStringList{"sam@example.com"}
            << QStringList{"u1"};
        // The LinkedIn id leads to the profile u2 and its name. The phone guest is found but has
        // no name, and here that gives the placeholder, not the number that the display name would
        // show.
        QTest::newRow("LinkedIn user and a phone guest")
            << meeting({"li:kim-li", "pn:+8210"}, {guest("pn:+8210", "")},
                       {profile("u2", "Kim", "", "", "kim-li")})
            << QStringList{"li:kim-li", "pn:+8210"} << QStringList{"Kim", "(Unknown)"}
            << QStringList{"", ""} << QStringList{"u2", ""};
    }

    void drawer() {
        QFETCH(JMeeting, meeting);
        QFETCH(QStringList, ids);
        QFETCH(QStringList, names);
        QFETCH(QStringList, emails);
        QFETCH(QStringList, userIds);
        const core::Instant now = core::Instant::fromIso8601("2026-05-05T05:05:05Z").value();
        // The local list called names does not get in the way: before a double colon the language
        // passes over variables and finds the namespace alias.
        const QList<JGuestProfile> entries =
            names::buildParticipantsForDrawer(meeting, QStringLiteral("me"), now);
        // Must come before the loop. A wrong count ends the test here, so the expected lists are
        // not indexed past their end.
        QCOMPARE(entries.size(), ids.size());
        for (int i = 0; i < entries.size(); ++i) {
            QCOMPARE(entries[i].id(), ids[i]);
            QCOMPARE(entries[i].name(), names[i]);
            QCOMPARE(entries[i].email(), emails[i]);
            QCOMPARE(entries[i].userId(), userIds[i]);
        }
    }

    // The time is passed in, so it can be compared exactly. The unknown x9 gets it as its creation
    // time, while the entry built from a guest keeps the guest's own date and company.
    void drawerEntriesWithoutGuestAreStampedNow() {
        const core::Instant now = core::Instant::fromIso8601("2026-05-05T05:05:05Z").value();
        const auto entries = names::buildParticipantsForDrawer(
            meeting({"x9", "em:kim@example.com"}, {guest("g1", "Kim", "kim@example.com")}),
            QStringLiteral("me"), now);
        QCOMPARE(entries.size(), 2);
        QCOMPARE(entries[0].createdAt(), now);
        QCOMPARE(entries[0].companyName(), QString());
        QCOMPARE(entries[1].id(), QStringLiteral("g1"));
        QCOMPARE(entries[1].companyName(), QStringLiteral("Acme"));
        QVERIFY(entries[1].createdAt() != now);
    }

    // Everything from the start marker to the end marker goes, markers included, and the text
    // around it is joined unchanged.
    void stripSignature_data() {
        QTest::addColumn<QString>("html");
        QTest::addColumn<QString>("expected");
        // Trailing blanks and the line break survive; trimming is left to the appending step.
        QTest::newRow("no markers") << "<p>Hi</p>  \n"
                                    << "<p>Hi</p>  \n";
        QTest::newRow("block in the middle") << "<p>A</p>" + kStart + "sig" + kEnd + "<p>B</p>"
                                             << "<p>A</p><p>B</p>";
        QTest::newRow("two blocks: the first goes")
            << "A" + kStart + "1" + kEnd + "B" + kStart + "2" + kEnd << "AB" + kStart + "2" + kEnd;
        // The markers count only in the right order, so an end before a start encloses nothing and
        // the text stays whole.
        QTest::newRow("end before start") << "A" + kEnd + "B" + kStart + "C"
                                          << "A" + kEnd + "B" + kStart + "C";
        // An unclosed start removes nothing, otherwise the rest of the message would be lost with
        // it.
        QTest::newRow("only the start") << "A" + kStart + "B"
                                        << "A" + kStart + "B";
    }

    void stripSignature() {
        QFETCH(QString, html);
        QFETCH(QString, expected);
        QCOMPARE(sig::stripSignatureBlock(html), expected);
    }

    // Appending first removes an earlier block, then trims the end of the body, adds one line
    // break and sets the new block with its signature trimmed.
    void appendSignature_data() {
        QTest::addColumn<QString>("html");
        QTest::addColumn<QString>("signature");
        QTest::addColumn<QString>("expected");
        QTest::newRow("body without block") << "<p>Hi</p> \n\n"
                                            << "<b>Me</b>"
                                            << "<p>Hi</p>\n" + block("<b>Me</b>");
        QTest::newRow("signature trimmed") << "x"
                                           << "\n\n<b>Me</b>\n "
                                           << "x\n" + block("<b>Me</b>");
        // The old block's place is not reused: A and B close up to AB, and the new block follows
        // them.
        QTest::newRow("block in the middle: new block after the rest")
            << "A" + kStart + "old" + kEnd + "B"
            << "new"
            << "AB\n" + block("new");
        // Removing the old block leaves A and two line breaks, one from before the block and one
        // from after it. Trimming reduces that to A before a single break is added, so blank lines
        // do not pile up with each replacement.
        QTest::newRow("replaces the earlier block") << "A\n" + block("old") << "new"
                                                    << "A\n" + block("new");
    }

    void appendSignature() {
        QFETCH(QString, html);
        QFETCH(QString, signature);
        QFETCH(QString, expected);
        const QString once = sig::appendSignatureBlock(html, signature);
        QCOMPARE(once, expected);
        // Appending the same signature again must change nothing, so the step can be repeated on a
        // draft that already has its block.
        QCOMPARE(sig::appendSignatureBlock(once, signature), once);
    }

    // The position comes before the company, with a middle dot between them only when both are
    // there. Blanks count as empty.
    void buildSignature_data() {
        QTest::addColumn<QString>("company");
        QTest::addColumn<QString>("job");
        QTest::addColumn<QString>("detailsLine");
        QTest::newRow("both") << "Acme"
                              << "CTO"
                              << "      <div style=\"margin-top:2px;\">CTO \u00B7 Acme</div>";
        QTest::newRow("company only, trimmed") << "  Acme  "
                                               << ""
                                               << "      <div style=\"margin-top:2px;\">Acme</div>";
        // With nothing to show the line stays as bare indentation, so the number of lines is the
        // same for every row.
        QTest::newRow("neither") << " "
                                 << ""
                                 << "      ";
    }

    void buildSignature() {
        QFETCH(QString, company);
        QFETCH(QString, job);
        QFETCH(QString, detailsLine);
        const QString html = sig::buildSignatureHtml(company, job, QStringLiteral("a@b.co"),
                                                     QStringLiteral(" Ann "));
        QVERIFY(html.endsWith(QLatin1Char('\n')));
        // The final line break is cut off first, since splitting would otherwise add an empty
        // tenth element.
        const QStringList lines = html.chopped(1).split(QLatin1Char('\n'));
        // Ends the test on a wrong count, before the fixed indexes up to 8 are used.
        QCOMPARE(lines.size(), 9);
        QVERIFY(lines[0].startsWith(QStringLiteral("<table cellpadding=\"0\"")));
        QCOMPARE(lines[1], QStringLiteral("  <tr>"));
        // The name keeps its blanks, unlike the company, which is trimmed.
        QCOMPARE(lines[3], QStringLiteral("      <div style=\"font-weight:600;\"> Ann </div>"));
        QCOMPARE(lines[4], detailsLine);
        QCOMPARE(lines[5], QStringLiteral("      <div style=\"margin-top:2px;\"><a "
                                          "href=\"mailto:a@b.co\">a@b.co</a></div>"));
        QCOMPARE(lines[8], QStringLiteral("</table>"));
    }

    // The name is preferred, then the given name, then the placeholder. The expected texts are
    // built with buildSignatureHtml, whose layout has its own test above.
    void defaultSignature_data() {
        QTest::addColumn<std::optional<models::JUser>>("me");
        QTest::addColumn<QString>("expected");
        const QString acme = QStringLiteral("Acme");
        const QString cto = QStringLiteral("CTO");
        QTest::newRow("name") << signedIn(worker("Ann Lee", "Ann", "ann@acme.io"))
                              << sig::buildSignatureHtml(acme, cto, "ann@acme.io", "Ann Lee");
        QTest::newRow("given name when no name")
            << signedIn(worker("", "Ann", "ann@acme.io"))
            << sig::buildSignatureHtml(acme, cto, "ann@acme.io", "Ann");
        // The profile's own (empty) address stays; only a missing user gets the placeholder.
        QTest::newRow("neither name, no address")
            << signedIn(worker("", "", "")) << sig::buildSignatureHtml(acme, cto, "", "Your Name");
        // An empty optional also leaves out company and position, so only the two placeholders
        // remain.
        QTest::newRow("nobody signed in")
            << std::optional<models::JUser>()
            << sig::buildSignatureHtml("", "", "you@example.com", "Your Name");
    }

    void defaultSignature() {
        QFETCH(std::optional<models::JUser>, me);
        QFETCH(QString, expected);
        QCOMPARE(sig::defaultSignatureHtml(me), expected);
    }

    // The follow-up e-mail finds the default stored at once, and later what the user saved,
    // also after the settings file is read again.
    void signatureIsKeptInTheSettings() {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("settings.json"));
        auto store = db::KeyValueStore::open(path).value();
        const auto ann = signedIn(worker("Ann", "", "ann@acme.io"));
        // The result has two layers: the first check says that reading worked, the second that
        // nothing has been saved yet. A missing signature is therefore not an error.
        const auto nothingYet = waitTask(sig::loadSignatureHtml(store.get()));
        QVERIFY(nothingYet);
        QVERIFY(!nothingYet->has_value());

        const QString first = waitTask(sig::signatureForFollowUp(store.get(), ann));
        QCOMPARE(first, sig::defaultSignatureHtml(ann));
        // Asking for the follow-up signature has stored the default as a side effect, so a plain
        // load now finds it.
        const auto stored = waitTask(sig::loadSignatureHtml(store.get()));
        QVERIFY(stored);
        QCOMPARE(*stored, std::optional<QString>(first));

        const QString edited = QStringLiteral("<b>Ann, CTO</b>");
        waitTask(sig::saveSignatureHtml(store.get(), edited));
        // A second store reads the same file while the first is still open, so the saved text must
        // have reached the file when the save task finished. The user is the same, which shows
        // that saved text goes before the default.
        auto reopened = db::KeyValueStore::open(path).value();
        QCOMPARE(waitTask(sig::signatureForFollowUp(reopened.get(), ann)), edited);

        // Without settings the default still comes back; nothing fails.
        QCOMPARE(waitTask(sig::signatureForFollowUp(nullptr, ann)), sig::defaultSignatureHtml(ann));
        // A missing store is an error here, unlike the empty success at the beginning. The
        // follow-up call above turns that error into the default signature.
        const auto unopened = waitTask(sig::loadSignatureHtml(nullptr));
        QVERIFY(!unopened);
        QCOMPARE(unopened.error().code, core::errc::kUninitialized);
    }

    // The title set by the user goes first, then the meeting's own title. Only when both are empty
    // is one made from the start time, with two digits for each part: 1 December 2026 at 9:03
    // gives 26-12-01 09:03.
    void meetingTitle_data() {
        QTest::addColumn<QString>("userSetTitle");
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("expected");
        QTest::newRow("user's title wins") << "Mine"
                                           << "Theirs"
                                           << "Mine";
        QTest::newRow("title") << ""
                               << "Theirs"
                               << "Theirs";
        QTest::newRow("generated") << ""
                                   << ""
                                   << "Meeting in 26-12-01 09:03";
    }

    void meetingTitle() {
        QFETCH(QString, userSetTitle);
        QFETCH(QString, title);
        QFETCH(QString, expected);
        JMeeting::Fields f;
        f.userSetTitle = userSetTitle;
        f.title = title;
        // QDateTime takes this date and time as local, and the expected title shows the same clock
        // time, so the title has to be formatted in local time for the row to hold in every time
        // zone.
        f.startAt = core::Instant::fromDateTime(QDateTime(QDate(2026, 12, 1), QTime(9, 3)));
        QCOMPARE(state::MeetingActions::getMeetingTitle(JMeeting(f)), expected);
    }
};

QTEST_GUILESS_MAIN(MeetingHelpersTest)
#include "test_meeting_helpers.moc"
