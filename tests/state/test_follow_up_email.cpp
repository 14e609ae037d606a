// The follow-up e-mail without widgets: who it goes to, how the placeholders are filled, how the
// editor's views and the signature behave, the send queue, the plain text and the permission flag.
#include "state/email/email_permission_service.h"
#include "state/email/follow_up_email_editor.h"
#include "state/email/follow_up_recipients.h"
#include "state/email/html_to_text_utils.h"
#include "state/signature_block.h"
#include "support/wait_for.h"

#include "common.pb.h"
#include "db/key_value_store.h"

#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

using namespace mavunt;
using namespace mavunt::testing;
using models::JGuestProfile;
using models::JMeeting;
using models::JProfile;
using models::JUser;
using models::RecipientTag;
using state::FollowUpEmailEditor;
using state::QueuedEmail;
namespace sig = state::SignatureBlock;

namespace {

JProfile user(const QString& id, const QString& email, const QString& name = {},
              const QString& given = {}, const QString& family = {}) {
    JProfile::Fields f;
    f.id = id;
    f.email = email;
    f.name = name;
    f.givenName = given;
    f.familyName = family;
    return JProfile(f);
}

JGuestProfile guest(const QString& id, const QString& name, const QString& email) {
    JGuestProfile::Fields f;
    f.id = id;
    f.name = name;
    f.email = email;
    return JGuestProfile(f);
}

JMeeting meeting(const QStringList& participants, const QList<JProfile>& users = {},
                 const QList<JGuestProfile>& guests = {}) {
    JMeeting::Fields f;
    f.id = QStringLiteral("m-1");
    f.hostUserId = QStringLiteral("host");
    f.participantIds = participants;
    f.userProfiles = users;
    f.guestProfiles = guests;
    return JMeeting(f);
}

JUser signedIn(const QString& name, const QString& given, const QString& email) {
    JUser::Fields f;
    f.id = QStringLiteral("host");
    f.defaultProfile = user(QStringLiteral("host"), email, name, given);
    // As the program's signed-in user has: fields that own memory show a double destruction.
    f.signInProviders = {ESP_EMAIL};
    return JUser(f);
}

RecipientTag tag(const QString& id, const QString& label, const QString& email,
                 const QString& personal) {
    return {id, label, email, personal};
}

// The editor as the model sees it: what was last put in, read back as it stands.
struct FakeSurface : state::EmailEditorSurface {
    QString content;
    QString html() const override { return content; }
    void setHtml(const QString& html) override { content = html; }
};

// The mail program: every e-mail handed to it, in order; refuses when told to.
struct RecordingComposer : state::MailComposer {
    QList<QueuedEmail> opened;
    bool refuse = false;
    QCoro::Task<core::Status> open(QueuedEmail email, core::Owner) override {
        if (refuse)
            co_return core::Status::failure(core::errc::kUnavailable, QStringLiteral("refused"));
        opened.append(std::move(email));
        co_return core::Status();
    }
};

int count(const QString& text, const QString& part) {
    return int(text.count(part));
}

} // namespace

class TestFollowUpEmail : public QObject {
    Q_OBJECT

    FakeSurface m_surface;
    RecordingComposer m_composer;
    std::optional<JMeeting> m_meeting;
    std::optional<JUser> m_me = signedIn(QStringLiteral("Hana Kim"), QStringLiteral("Hana"),
                                         QStringLiteral("hana@example.com"));

    std::unique_ptr<FollowUpEmailEditor> editor(const QString& body) {
        m_surface = FakeSurface();
        m_composer = RecordingComposer();
        FollowUpEmailEditor::Sources sources;
        sources.meeting = [this] { return m_meeting; };
        sources.me = [this] { return m_me; };
        sources.composer = &m_composer;
        auto model = std::make_unique<FollowUpEmailEditor>(QStringLiteral("Follow-up"), body,
                                                           m_surface, sources);
        model->start();
        model->editorReady();
        return model;
    }

    static QString bodyOnly(const QString& html) {
        return sig::stripSignatureBlock(html).trimmed();
    }

private slots:
    void recipients_data() {
        QTest::addColumn<std::optional<JMeeting>>("meeting");
        QTest::addColumn<QList<RecipientTag>>("expected");
        const QString x = QStringLiteral("x@a.com");
        QTest::newRow("host left out though it has an address")
            << std::optional(meeting({"host", "bob"}, {user("host", "h@a.com", "Host"),
                                                       user("bob", "bob@a.com", "Bob Stone")}))
            << QList{tag("bob", "Bob Stone", "bob@a.com", "Bob")};
        QTest::newRow("same address: first place, last content")
            << std::optional(
                   meeting({"em:" + x, "em:y@b.com", "u2"}, {user("u2", x, "Xavier Quinn", "Xav")}))
            << QList{tag("u2", "Xavier Quinn", x, "Xav"),
                     tag("em:y@b.com", "y@b.com", "y@b.com", "y")};
        QTest::newRow("addresses differing in case stay apart")
            << std::optional(meeting({"em:Ann@a.com", "em:ann@a.com"}))
            << QList{tag("em:Ann@a.com", "Ann@a.com", "Ann@a.com", "Ann"),
                     tag("em:ann@a.com", "ann@a.com", "ann@a.com", "ann")};
        QTest::newRow("given and family name without a name")
            << std::optional(meeting({"u3"}, {user("u3", "al@a.com", "", "Ann", "Lee")}))
            << QList{tag("u3", "Ann Lee", "al@a.com", "Ann")};
        QTest::newRow("guests by id, by address; no address left out")
            << std::optional(meeting(
                   {"pn:+100", "nm:Kim", "u4", "em:g@c.com"}, {user("u4", "")},
                   {guest("pn:+100", "Dana  Park", "dana@c.com"), guest("x", "Gil Ma", "g@c.com")}))
            << QList{tag("pn:+100", "Dana  Park", "dana@c.com", "Dana"),
                     tag("em:g@c.com", "Gil Ma", "g@c.com", "Gil")};
        QTest::newRow("nobody else has an address: the sender alone")
            << std::optional(meeting({"host", "nm:Bob"}, {user("host", "h@a.com")}))
            << QList{tag("me:self", "Hana Kim", "hana@example.com", "Hana")};
        QTest::newRow("no meeting") << std::optional<JMeeting>() << QList<RecipientTag>();
    }

    void recipients() {
        QFETCH(std::optional<JMeeting>, meeting);
        QFETCH(QList<RecipientTag>, expected);
        const QList<RecipientTag> got = state::FollowUpRecipients::build(meeting, m_me);
        QCOMPARE(got.size(), expected.size());
        for (qsizetype i = 0; i < got.size(); ++i) {
            QCOMPARE(got[i].participantId(), expected[i].participantId());
            QCOMPARE(got[i].label(), expected[i].label());
            QCOMPARE(got[i].email(), expected[i].email());
            QCOMPARE(got[i].personalName(), expected[i].personalName());
        }
    }

    void noMeetingShowsNoRecipients() {
        m_meeting.reset();
        const auto model = editor(QStringLiteral("<p>Hi</p>"));
        QVERIFY(model->recipients().isEmpty());
        QVERIFY(!model->loadingRecipients());
    }

    void senderWithoutProfile() {
        const RecipientTag me = state::FollowUpRecipients::meRecipient(std::nullopt);
        QCOMPARE(me.label(), QStringLiteral("Me"));
        QCOMPARE(me.email(), QString::fromLatin1(sig::kPlaceholderEmail));
        QCOMPARE(me.personalName(), std::optional<QString>(QStringLiteral("Me")));
    }

    void placeholders_data() {
        QTest::addColumn<RecipientTag>("recipient");
        QTest::addColumn<QString>("sender");
        QTest::addColumn<QString>("expected");
        QTest::newRow("both forms") << tag("u", "Bob Stone", "b@a.com", "Bob") << "Hana"
                                    << "Hi Bob, Bob! — Hana / Hana";
        QTest::newRow("markup in a name arrives as text")
            << tag("u", "x", "x@a.com", "<img src=x onerror=y>") << "A&B"
            << "Hi &lt;img src=x onerror=y&gt;, &lt;img src=x onerror=y&gt;! — A&amp;B / A&amp;B";
        QTest::newRow("no given name keeps the sender placeholder")
            << tag("u", "Bob", "b@a.com", "Bob") << ""
            << "Hi Bob, Bob! — :sender_name / :sender_name";
        QTest::newRow("address label: its local part")
            << tag("u", "joe@a.com", "joe@a.com", "") << "Hana"
            << "Hi joe, joe! — Hana / Hana";
        QTest::newRow("nothing to go by: Client") << tag("u", "", "c@a.com", "") << "Hana"
                                                  << "Hi Client, Client! — Hana / Hana";
    }

    void placeholders() {
        QFETCH(RecipientTag, recipient);
        QFETCH(QString, sender);
        QFETCH(QString, expected);
        const QString body = QStringLiteral("Hi :recipient_name:, :recipient_name! — :sender_name: "
                                            "/ :sender_name");
        QCOMPARE(FollowUpEmailEditor::personalizeTemplate(body, recipient, sender), expected);
    }

    // The subject is sent as typed, placeholders and all; a signed-in user without a given name
    // leaves ":sender_name" for the user to complete.
    void subjectUntouchedAndSenderPlaceholderKept() {
        m_me = signedIn(QStringLiteral("Hana Kim"), QString(), QStringLiteral("hana@example.com"));
        m_meeting = meeting({"em:bob@a.com"});
        const auto model = editor(QStringLiteral("<p>Dear :recipient_name:, :sender_name:</p>"));
        waitTask(model->send(QStringLiteral("For :recipient_name:")));
        QCOMPARE(m_composer.opened.size(), 1);
        QCOMPARE(m_composer.opened[0].subject, QStringLiteral("For :recipient_name:"));
        QCOMPARE(bodyOnly(m_composer.opened[0].html),
                 QStringLiteral("<p>Dear bob, :sender_name</p>"));
        m_me = signedIn(QStringLiteral("Hana Kim"), QStringLiteral("Hana"),
                        QStringLiteral("hana@example.com"));
    }

    void switchingViews() {
        m_meeting = meeting({"em:a@x.com", "em:b@x.com", "em:c@x.com"});
        const auto model = editor(QStringLiteral("<p>Hi :recipient_name:</p>"));
        QTRY_VERIFY(!model->signatureLoading());
        QCOMPARE(model->selectedIds().size(), 3);
        // Deselect and reselect "b": b is shown with its own body.
        model->tapRecipient(QStringLiteral("em:b@x.com"));
        QVERIFY(!model->allSelected());
        QVERIFY(!model->editingId());
        model->tapRecipient(QStringLiteral("em:b@x.com"));
        QCOMPARE(model->editingId(), std::optional<QString>(QStringLiteral("em:b@x.com")));
        QCOMPARE(bodyOnly(m_surface.content), QStringLiteral("<p>Hi b</p>"));
        // Deselecting a recipient that is not shown leaves the editor alone.
        m_surface.content = QStringLiteral("<p>Hi b, edited</p>") +
                            sig::appendSignatureBlock(QString(), *model->signatureHtml());
        model->tapRecipient(QStringLiteral("em:a@x.com"));
        QCOMPARE(bodyOnly(m_surface.content), QStringLiteral("<p>Hi b, edited</p>"));
        // Deselecting the shown one shows the next selected after it, wrapping to the start.
        model->tapRecipient(QStringLiteral("em:b@x.com"));
        QCOMPARE(model->editingId(), std::optional<QString>(QStringLiteral("em:c@x.com")));
        QCOMPARE(bodyOnly(m_surface.content), QStringLiteral("<p>Hi c</p>"));
        model->tapRecipient(QStringLiteral("em:a@x.com"));
        model->tapRecipient(QStringLiteral("em:a@x.com")); // shown (a) again, then deselected
        QCOMPARE(model->editingId(), std::optional<QString>(QStringLiteral("em:c@x.com")));
        model->tapRecipient(QStringLiteral("em:c@x.com"));
        QVERIFY(!model->editingId());
        QCOMPARE(bodyOnly(m_surface.content), QStringLiteral("<p>Hi :recipient_name:</p>"));
        // b's edit was kept as its own body.
        QCOMPARE(model->bodyByRecipient().value(QStringLiteral("em:b@x.com")).trimmed(),
                 QStringLiteral("<p>Hi b, edited</p>"));
        QCOMPARE(count(model->baseHtml(), QString::fromLatin1(sig::kStartMarker)), 0);
        for (const QString& body : model->bodyByRecipient())
            QCOMPARE(count(body, QString::fromLatin1(sig::kStartMarker)), 0);
        // The editor holds exactly one block after every switch.
        QCOMPARE(count(m_surface.content, QString::fromLatin1(sig::kStartMarker)), 1);
        QCOMPARE(count(m_surface.content, QString::fromLatin1(sig::kEndMarker)), 1);
    }

    void allTwice() {
        m_meeting = meeting({"em:a@x.com", "em:b@x.com"});
        const auto model = editor(QStringLiteral("<p>Base</p>"));
        model->tapRecipient(QStringLiteral("em:a@x.com"));
        model->tapRecipient(QStringLiteral("em:b@x.com"));
        model->tapRecipient(QStringLiteral("em:b@x.com"));
        QCOMPARE(model->editingId(), std::optional<QString>(QStringLiteral("em:b@x.com")));
        model->tapAll(); // not all selected: selects all
        QVERIFY(model->allSelected());
        QVERIFY(!model->editingId());
        QCOMPARE(bodyOnly(m_surface.content), QStringLiteral("<p>Base</p>"));
        model->tapAll(); // all selected: deselects all
        QVERIFY(!model->allSelected());
        QVERIFY(model->selectedIds().isEmpty());
        QSignalSpy toasts(model.get(), &FollowUpEmailEditor::toastRequested);
        waitTask(model->send(QStringLiteral("S")));
        QCOMPARE(toasts.size(), 1);
        QCOMPARE(toasts[0][0].toString(), QStringLiteral("받는 사람을 선택하세요"));
        QVERIFY(m_composer.opened.isEmpty());
        model->tapAll();
        QVERIFY(model->allSelected());
        QCOMPARE(count(m_surface.content, QString::fromLatin1(sig::kStartMarker)), 1);
    }

    void newSignatureReplacesTheBlockOnly() {
        m_meeting = meeting({"em:a@x.com"});
        QTemporaryDir dir;
        auto store = db::KeyValueStore::open(dir.filePath(QStringLiteral("settings.json")));
        QVERIFY(store);
        m_surface = FakeSurface();
        FollowUpEmailEditor::Sources sources;
        sources.meeting = [this] { return m_meeting; };
        sources.me = [this] { return m_me; };
        sources.signature = state::SignatureStore(store->get());
        FollowUpEmailEditor model(QStringLiteral("S"), QStringLiteral("<p>Text above</p>"),
                                  m_surface, sources);
        // The editor's start and the signature may come in either order.
        model.editorReady();
        QCOMPARE(m_surface.content, QString());
        model.start();
        QTRY_VERIFY(m_surface.content.contains(QStringLiteral("hana@example.com")));
        waitTask(model.applySignature(QStringLiteral("  ")));
        QVERIFY(m_surface.content.contains(QStringLiteral("hana@example.com")));
        waitTask(model.applySignature(QStringLiteral("<p>New sig</p>")));
        QCOMPARE(bodyOnly(m_surface.content), QStringLiteral("<p>Text above</p>"));
        QVERIFY(m_surface.content.contains(QStringLiteral("<p>New sig</p>")));
        QVERIFY(!m_surface.content.contains(QStringLiteral("hana@example.com")));
        QCOMPARE(count(m_surface.content, QString::fromLatin1(sig::kStartMarker)), 1);
        QCOMPARE((*store)->getString(QString::fromLatin1(sig::kSettingsKey)).value(),
                 std::optional<QString>(QStringLiteral("<p>New sig</p>")));
    }

    void sendOneAndThree_data() {
        QTest::addColumn<QStringList>("participants");
        QTest::addColumn<QStringList>("progress");
        QTest::newRow("one") << QStringList{"em:a@x.com"}
                             << QStringList{"All composers opened (1/1)|0"};
        QTest::newRow("three") << QStringList{"em:a@x.com", "em:b@x.com", "em:c@x.com"}
                               << QStringList{"Opened 1/3|1", "Opened 2/3|1",
                                              "All composers opened (3/3)|0"};
    }

    void sendOneAndThree() {
        QFETCH(QStringList, participants);
        QFETCH(QStringList, progress);
        m_meeting = meeting(participants);
        const auto model = editor(QStringLiteral("<p>Hi :recipient_name:</p>"));
        QTRY_VERIFY(!model->signatureLoading());
        QSignalSpy shown(model.get(), &FollowUpEmailEditor::progressShown);
        waitTask(model->send(QStringLiteral("Notes")));
        for (int step = 1; step < progress.size(); ++step)
            waitTask(model->next());
        waitTask(model->next()); // nothing left: opens nothing more
        QStringList seen;
        for (const auto& args : shown)
            seen.append(args[0].toString() + (args[1].toBool() ? "|1" : "|0"));
        QCOMPARE(seen, progress);
        QCOMPARE(m_composer.opened.size(), participants.size());
        for (qsizetype i = 0; i < participants.size(); ++i) {
            const QString address = participants[i].mid(3);
            QCOMPARE(m_composer.opened[i].to, address);
            QCOMPARE(m_composer.opened[i].subject, QStringLiteral("Notes"));
            QCOMPARE(bodyOnly(m_composer.opened[i].html),
                     QStringLiteral("<p>Hi %1</p>").arg(address.left(1)));
            QCOMPARE(count(m_composer.opened[i].html, QString::fromLatin1(sig::kStartMarker)), 1);
            QVERIFY(m_composer.opened[i].html.contains(QStringLiteral("hana@example.com")));
        }
    }

    // An address that could carry a header or a second recipient never reaches the mail program;
    // the user is told which recipient was left out.
    void unusableAddressesAreLeftOut() {
        m_meeting = meeting({"em:a@b.com?cc=x@y.org", "em:ok@x.com", "em:c@d.com\r\nBcc: e@f.org"});
        const auto model = editor(QStringLiteral("<p>Hi</p>"));
        QSignalSpy toasts(model.get(), &FollowUpEmailEditor::toastRequested);
        waitTask(model->send(QStringLiteral("S")));
        QCOMPARE(m_composer.opened.size(), 1);
        QCOMPARE(m_composer.opened[0].to, QStringLiteral("ok@x.com"));
        QCOMPARE(toasts.size(), 1);
        QVERIFY(toasts[0][0].toString().contains(QStringLiteral("a@b.com?cc=x@y.org")));
    }

    void failingComposer() {
        m_meeting = meeting({"em:a@x.com", "em:b@x.com"});
        const auto model = editor(QStringLiteral("<p>Hi</p>"));
        QSignalSpy toasts(model.get(), &FollowUpEmailEditor::toastRequested);
        QSignalSpy shown(model.get(), &FollowUpEmailEditor::progressShown);
        m_composer.refuse = true;
        waitTask(model->send(QStringLiteral("S")));
        QCOMPARE(toasts.size(), 1);
        QCOMPARE(toasts[0][0].toString(), QStringLiteral("Failed to open email composer"));
        QCOMPARE(shown.size(), 0);
        // After Next, the same.
        m_composer.refuse = false;
        waitTask(model->send(QStringLiteral("S")));
        QCOMPARE(shown.size(), 1);
        m_composer.refuse = true;
        waitTask(model->next());
        QCOMPARE(toasts.size(), 2);
        QCOMPARE(toasts[1][0].toString(), QStringLiteral("Failed to open email composer"));
        QCOMPARE(model->queueIndex(), 1);
        QCOMPARE(shown.size(), 1);
    }

    void plainText_data() {
        QTest::addColumn<QString>("html");
        QTest::addColumn<QString>("text");
        QTest::newRow("bold after text, no blank") << "<p>Hello <b>world</b></p>"
                                                   << "Hello*world*";
        QTest::newRow("two paragraphs, one empty line") << "<p>One</p><p>Two</p>"
                                                        << "One\r\n\r\nTwo";
        QTest::newRow("no more than one empty line") << "<p>A</p><br><br><br><br><p>B</p>"
                                                     << "A\r\n\r\nB";
        QTest::newRow("link equal to its target") << "<a href=\"https://a.io\">https://a.io</a>"
                                                  << "https://a.io";
        QTest::newRow("link with another target") << "<p><a href=\"https://a.io\">Site</a></p>"
                                                  << "Site (https://a.io)";
        QTest::newRow("link without text") << "<p>x<a href=\"https://a.io\"> </a></p>"
                                           << "x";
        QTest::newRow("ordered list counts empty items")
            << "<ol><li>First</li><li> </li><li>Third</li></ol>"
            << "1. First\r\n3. Third";
        QTest::newRow("a nested list follows its item, indented")
            << "<ul><li>A<ul><li>B</li></ul></li><li>C</li></ul>"
            << "• A\r\n  • B\r\n• C";
        QTest::newRow("headings") << "<h1>Title</h1><h6>Small</h6>"
                                  << "Title\r\n=================\r\n\r\nSmall\r\n==";
        QTest::newRow("table row") << "<table><tr><th>Name</th><td>Ann</td></tr></table>"
                                   << "Name | Ann";
        QTest::newRow("quote and rule") << "<blockquote>a<br>b</blockquote><hr><p>c</p>"
                                        << "> a\r\n> b\r\n\r\n---\r\n\r\nc";
        QTest::newRow("emphasis") << "<p><em> soft </em>and<i></i></p>"
                                  << "_soft_and";
        QTest::newRow("comments and the signature fence") << "<p>Hi</p><!-- MVT_SIG_START -->"
                                                          << "Hi";
        QTest::newRow("empty") << ""
                               << "";
        QTest::newRow("only blanks") << "   <p> </p> "
                                     << "";
    }

    void plainText() {
        QFETCH(QString, html);
        QFETCH(QString, text);
        const auto converted = state::HtmlToTextUtils::convertHtmlToPlainText(html);
        QVERIFY(converted.ok());
        const QString out = *converted;
        QCOMPARE(out, text);
        QCOMPARE(out.trimmed(), out);
        QCOMPARE(out.count(QLatin1Char('\n')), out.count(QStringLiteral("\r\n")));
    }

    void permissionFlag() {
        QTemporaryDir dir;
        auto store = db::KeyValueStore::open(dir.filePath(QStringLiteral("settings.json")));
        QVERIFY(store);
        state::EmailPermissionService service((*store).get());
        QCOMPARE(service.init(), &service);
        QCOMPARE(service.hasSeenPrompt(), false);
        QCOMPARE(service.serverGranted(), false);
        QCOMPARE(service.isLoading(), false);
        QVERIFY(
            (*store)->setBool(QString::fromLatin1(state::EmailPermissionService::kSeenKey), true));
        service.init();
        QCOMPARE(service.hasSeenPrompt(), true);
        QCOMPARE(service.serverGranted(), false);
    }
};

QTEST_GUILESS_MAIN(TestFollowUpEmail)
#include "test_follow_up_email.moc"
