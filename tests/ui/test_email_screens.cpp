// The follow-up e-mail's screens: the editor's refusal to load what the text points at, the
// desktop mail link, a send through the screen, the signature editor and the room's button
// against a backend of its own.
#include "api_test_support.h"

#include "api/meeting_grpc_interface.h"
#include "db/key_value_store.h"
#include "l10n/localization.h"
#include "state/email/html_to_text_utils.h"
#include "state/signature_block.h"
#include "ui/email/desktop_mail_composer.h"
#include "ui/email/email_suggestion_detail_screen.h"
#include "ui/email/follow_up_email_button.h"
#include "ui/email/html_body_editor.h"
#include "ui/email/signature_edit_screen.h"
#include "ui/meeting/room/room_toolbar.h"
#include "ui/widgets/custom_app_bar.h"
#include "ui/widgets/liquid_button_container.h"
#include "ui/widgets/modal_overlay.h"
#include "ui/widgets/page_stack.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QToolButton>
#include <QUrlQuery>

using namespace mavunt;
using namespace mavunt::testing;
using ui::EmailSuggestionDetailScreen;
using ui::SignatureEditScreen;
namespace sig = state::SignatureBlock;

namespace {

// Stands in for the mail program: it records the e-mails handed to it in order and reports success
// without opening a window, so a case can check recipients, subjects and bodies afterwards.
struct RecordingComposer : state::MailComposer {
    QList<state::QueuedEmail> opened;
    QCoro::Task<core::Status> open(state::QueuedEmail email, core::Owner) override {
        opened.append(std::move(email));
        co_return core::Status();
    }
};

models::JUser ann() {
    models::JProfile::Fields p;
    p.id = QStringLiteral("host");
    p.name = QStringLiteral("Ann Lee");
    p.givenName = QStringLiteral("Ann");
    p.email = QStringLiteral("ann@acme.io");
    p.companyName = QStringLiteral("Acme");
    p.companyPosition = QStringLiteral("CTO");
    models::JUser::Fields u;
    u.id = QStringLiteral("host");
    u.defaultProfile = models::JProfile(p);
    return models::JUser(u);
}

models::JMeeting twoGuests() {
    models::JMeeting::Fields f;
    f.id = QStringLiteral("m-1");
    f.hostUserId = QStringLiteral("host");
    f.participantIds = {QStringLiteral("host"), QStringLiteral("em:bo@x.com"),
                        QStringLiteral("em:cy@x.com")};
    return models::JMeeting(f);
}

// Looks an overlay up by object name and skips those that are hidden or already finished, since a
// closing one may still be listed. It gives null when none fits, so callers can poll it while a
// sheet is still opening.
ui::ModalOverlay* openOverlay(const QString& name) {
    for (ui::ModalOverlay* overlay : ui::ModalOverlay::openOverlays()) {
        if (overlay->objectName() == name && overlay->isVisible() && !overlay->isFinished())
            return overlay;
    }
    return nullptr;
}

// The text of the open progress sheet; empty when none is open.
QString progressText() {
    // The sheet is looked up anew on each call, so no pointer to a closed one is kept and
    // QTRY_COMPARE can repeat the call until the text changes.
    ui::ModalOverlay* sheet = openOverlay(QStringLiteral("composerProgressSheet"));
    auto* label = sheet ? sheet->findChild<QLabel*>(QStringLiteral("progressText")) : nullptr;
    return label ? label->text() : QString();
}

} // namespace

// The signed-in backend and the profile are shared by the cases, while context() gives a case its
// own settings file and its own recorder. Cases that inspect the store or the opened mails read
// m_store and m_composer, which belong to the latest context() call.
class TestEmailScreens : public QObject {
    Q_OBJECT

    ApiFixture m_fixture;
    // Declared before m_store, so on destruction the reference to the store is dropped first and
    // the directory with its settings files is removed after it.
    QTemporaryDir m_dir;
    // The signature store in the context is given the bare pointer, so this member keeps the
    // object behind it alive while a screen is open. Another call of context() replaces it, so
    // call it once per case, before the screen is made.
    std::shared_ptr<db::KeyValueStore> m_store;
    core::Observable<std::optional<models::JUser>> m_me{ann()};
    std::shared_ptr<RecordingComposer> m_composer;
    // Gives each context its own file, settings-1.json, then settings-2.json and so on, so that a
    // signature saved in one case is not found by the next.
    int m_storeNumber = 0;

    ui::EmailScreensContext context() {
        auto store = db::KeyValueStore::open(
            m_dir.filePath(QStringLiteral("settings-%1.json").arg(++m_storeNumber)));
        m_store = store ? *store : nullptr;
        // A new recorder for each context, so that the count of opened mails starts at zero.
        m_composer = std::make_shared<RecordingComposer>();
        ui::EmailScreensContext ctx;
        ctx.currentMeeting = [] { return std::optional(twoGuests()); };
        // The context holds the address of the member, not a copy of the profile, so the
        // observable has to outlive the screens built from it.
        ctx.me = &m_me;
        ctx.signature = state::SignatureStore(m_store.get());
        ctx.composer = m_composer;
        // Copying does nothing by default, which keeps the real clipboard out of the tests. A case
        // that checks copied text puts its own function here before it builds the screen.
        ctx.copyText = [](const QString&) {};
        return ctx;
    }

private slots:
    void initTestCase() {
        // The fixture answers with an error text that is empty on success, so comparing with an
        // empty string prints the reason when the backend does not start.
        QCOMPARE(
            m_fixture.startSignedIn(QStringLiteral("host"), QStringLiteral("host@example.com")),
            QString());
    }

    // A hostile body opens and copies without holding the window: the editor shows a notice
    // instead of what its importer cannot read in time, and the copy converts on a worker thread
    // (the screen shows it is busy meanwhile). The mail program gets no body the converter
    // refuses. The longest stall of the UI thread is measured with a 1 ms timer.
    void hostileBodyKeepsTheWindowResponsive_data() {
        // The column "shown" tells whether the editor is expected to display the body itself;
        // false means that the notice takes its place.
        QTest::addColumn<QString>("html");
        QTest::addColumn<bool>("shown");
        const auto times = [](const char* part, int n) {
            return QString::fromLatin1(part).repeated(n);
        };
        QTest::newRow("1,000 nested tables") << times("<table><tr><td>x", 1000) << false;
        // This body is 20 × (16 + 18) = 680 characters. It is too deep for the editor but short
        // enough for the converter, so it is the one row where the notice is shown and the mail
        // program still gets the mail.
        QTest::newRow("20 nested tables")
            << times("<table><tr><td>x", 20) + times("</td></tr></table>", 20) << false;
        QTest::newRow("100,000 nested div") << times("<div>", 100'000) + "x" << false;
        QTest::newRow("100,000 unclosed b") << times("<b>x", 100'000) << false;
        // 2,000 paragraphs of 39 characters make 78,000 characters, far more than the 680 of the
        // refused nested tables: length alone must not bring up the notice.
        QTest::newRow("a long ordinary mail")
            << times("<p>A paragraph of an ordinary mail.</p>", 2000) << true;
    }
    void hostileBodyKeepsTheWindowResponsive() {
        QFETCH(QString, html);
        QFETCH(bool, shown);
        const QString notice =
            QStringLiteral("This email body is too large or too complex to show.");
        // The clock starts before the screen is built, so the work of the constructor counts too:
        // the first tick after it measures from zero.
        QElapsedTimer clock;
        clock.start();
        qint64 last = 0;
        qint64 longest = 0;
        QTimer ticker;
        ticker.setTimerType(Qt::PreciseTimer);
        ticker.setInterval(1);
        // A blocked event loop delivers the tick late, so the gap between two ticks is the length
        // of the stall. With ticks at 10, 11 and 411 ms the gaps are 1 and 400, and longest
        // becomes 400.
        connect(&ticker, &QTimer::timeout, this, [&] {
            const qint64 now = clock.elapsed();
            longest = std::max(longest, now - last);
            last = now;
        });
        ticker.start();
        QStringList copied;
        ui::EmailScreensContext ctx = context();
        // Replaces the silent default with one that collects. The list is captured by reference,
        // so it is declared before the screen and outlives it.
        ctx.copyText = [&](const QString& text) { copied.append(text); };
        EmailSuggestionDetailScreen screen(ctx, QStringLiteral("S"), html);
        screen.resize(480, 720);
        screen.show();
        QVERIFY(QTest::qWaitForWindowExposed(&screen));
        // The signature view is filled asynchronously. Waiting for it lets the screen finish
        // loading before the editor's text is judged.
        QTRY_VERIFY(screen.signatureView()->isVisible());
        QCOMPARE(screen.editor()->toPlainText() != notice, shown);
        QSignalSpy toasts(&screen, &EmailSuggestionDetailScreen::toastShown);
        core::TaskScope tasks;
        // Started in a scope instead of being awaited, so that the next line can see the busy
        // state. This requires copyBody() to set that state before it first suspends.
        tasks.start(screen.copyBody());
        QVERIFY(screen.isBusy());
        // The conversion runs beside the event loop and may be slow on a loaded machine, hence the
        // 20 s limit. The stall is judged separately, at the end.
        QTRY_COMPARE_WITH_TIMEOUT(toasts.size(), 1, 20'000);
        QCOMPARE(toasts[0][0].toString(), QStringLiteral("Body copied to clipboard"));
        QVERIFY(!screen.isBusy());
        QCOMPARE(copied.size(), 1);
        // For a body the editor does not show, the clipboard gets text that begins with the
        // notice; for an ordinary one it gets the mail's own text.
        QCOMPARE(copied[0].startsWith(notice), !shown);

        QList<QUrl> handed;
        // The function plays the desktop: it keeps the link and answers true, as if a mail program
        // had taken it. Nothing is launched.
        ui::DesktopMailComposer composer([&](const QUrl& link) {
            handed.append(link);
            return true;
        });
        // The ticker is still running here, so the time the mail link's conversion holds the UI
        // thread goes into the same measurement.
        const core::Status opened =
            waitTask(composer.open({QStringLiteral("bo@x.com"), {}, html}, {}));
        ticker.stop();
        // A successful open has handed over exactly one link, and a refused one must not have done
        // so.
        QCOMPARE(opened.ok(), handed.size() == 1);
        // The mail program gets the ordinary mail and the 680-character nested tables. The other
        // three bodies, from 16,000 characters up, must be refused.
        QCOMPARE(opened.ok(), shown || html.size() < 1000);
        if (!opened.ok())
            QCOMPARE(opened.error().code, core::errc::kResourceExhausted);
        // Logged on success as well, so a growing stall can be noticed before it reaches the limit
        // of one second.
        qInfo("%s: longest stall of the UI thread %lld ms", QTest::currentDataTag(), longest);
        QVERIFY2(longest < 1000, qPrintable(QString::number(longest)));
    }

    // Pictures in a mail are read receipts and paths show local files: the editor asks for
    // neither, so no request reaches the server the picture names.
    void editorLoadsNoResource() {
        // A real listener on the loopback address, on a port the system picks. If the editor
        // fetched the picture, the fetch would show up as a connection here.
        QTcpServer server;
        QVERIFY(server.listen(QHostAddress::LocalHost));
        QSignalSpy connections(&server, &QTcpServer::newConnection);
        // The body names two pictures, one on the server and one as a local path, and a link to a
        // local file. The link is there to be displayed, so the two pictures are what the refusal
        // count relies on.
        const QString body =
            QStringLiteral("<p>Hi</p><img src=\"http://127.0.0.1:%1/pixel.png\">"
                           "<img src=\"/etc/hostname\"><a href=\"file:///etc/passwd\">x</a>")
                .arg(server.serverPort());
        EmailSuggestionDetailScreen screen(context(), QStringLiteral("S"), body);
        screen.resize(480, 720);
        screen.show();
        QVERIFY(QTest::qWaitForWindowExposed(&screen));
        // The absence of a request cannot be polled for, so the case gives one a fixed 300 ms to
        // arrive.
        QTest::qWait(300);
        QCOMPARE(connections.size(), 0);
        // This shows that the editor did ask for the pictures and was turned down; without it,
        // zero connections could also mean that the body was not laid out. It is a lower bound
        // because a document may ask for the same resource more than once.
        QVERIFY(screen.editor()->refusedResourceCount() >= 2);
    }

    // Builds a link from texts full of the characters that divide a mailto link, then parses it
    // again as a mail program would. An unescaped "&", "=", "?" or "#" would cut a text short or
    // turn up as an additional field.
    void mailtoLink() {
        const state::QueuedEmail email{QStringLiteral("bo@x.com"), QStringLiteral("Q&A = done? #1"),
                                       QStringLiteral("<p>Hi Bo &amp; co</p><p>to=cc@y.org&amp;"
                                                      "bcc=z@y.org</p>")};
        const QUrl url = ui::DesktopMailComposer::mailtoUrl(
            email, *state::HtmlToTextUtils::convertHtmlToPlainText(email.html));
        // The check goes through the fully encoded string, because that is the form in which a
        // link leaves the program. Reading the first QUrl object directly would not test the
        // escaping.
        const QUrl parsed(url.toString(QUrl::FullyEncoded));
        QCOMPARE(parsed.scheme(), QStringLiteral("mailto"));
        QCOMPARE(parsed.path(QUrl::FullyDecoded), QStringLiteral("bo@x.com"));
        const QUrlQuery query(parsed);
        // Exactly the subject and the body. If the "bcc=" in the body text escaped from its field,
        // it would be counted as a third item.
        QCOMPARE(query.queryItems().size(), 2);
        QCOMPARE(query.queryItemValue(QStringLiteral("subject"), QUrl::FullyDecoded),
                 QStringLiteral("Q&A = done? #1"));
        // The entities have become plain "&" characters, and the two paragraphs are separated by
        // an empty line written with CRLF line ends.
        QCOMPARE(query.queryItemValue(QStringLiteral("body"), QUrl::FullyDecoded),
                 QStringLiteral("Hi Bo & co\r\n\r\nto=cc@y.org&bcc=z@y.org"));

        QList<QUrl> handed;
        ui::DesktopMailComposer composer([&](const QUrl& link) {
            handed.append(link);
            return true;
        });
        // Both strings would smuggle in another recipient, one as a query field and the other as a
        // header line. The composer must refuse them before it calls the function that opens the
        // link.
        for (const QString& bad :
             {QStringLiteral("a@b.com?cc=x@y.org"), QStringLiteral("a@b.com\r\nBcc: x@y.org")}) {
            const core::Status refused = waitTask(composer.open({bad, QString(), QString()}, {}));
            QVERIFY(!refused);
        }
        QVERIFY(handed.isEmpty());
        // The same composer then accepts a proper address, which shows that the empty list above
        // came from the refusals and not from a function that is not called.
        QVERIFY(waitTask(composer.open(email, {})).ok());
        QCOMPARE(handed.size(), 1);
    }

    // The title and the two section headers are the catalogue's, in the app's language.
    void catalogueTexts_data() {
        QTest::addColumn<QString>("language");
        QTest::addColumn<QStringList>("texts");
        QTest::newRow("en") << "en" << QStringList{"Follow-up Email Suggestion", "Subject", "Body"};
        QTest::newRow("ko") << "ko" << QStringList{"후속 이메일 제안", "제목", "본문"};
    }
    void catalogueTexts() {
        QFETCH(QString, language);
        QFETCH(QStringList, texts);
        // The context keeps the address of this object, so it is declared before the screen and
        // outlives it.
        l10n::Localization localization;
        localization.setAppLocale(QLocale(language));
        ui::EmailScreensContext ctx = context();
        ctx.localization = &localization;
        EmailSuggestionDetailScreen screen(ctx, QStringLiteral("S"), QStringLiteral("<p>B</p>"));
        auto* bar = screen.findChild<ui::CustomAppBar*>();
        QVERIFY(bar);
        // The additional parentheses keep the commas inside the braces from being read as further
        // macro arguments. The order is title, subject header, body header, as in the data rows.
        QCOMPARE((QStringList{bar->titleLabel()->text(),
                              screen.findChild<QLabel*>(QStringLiteral("subjectTitle"))->text(),
                              screen.findChild<QLabel*>(QStringLiteral("bodyTitle"))->text()}),
                 texts);
    }

    void sendThroughTheScreen() {
        EmailSuggestionDetailScreen screen(context(), QStringLiteral("Our call"),
                                           QStringLiteral("<p>Hi :recipient_name:</p>"));
        screen.resize(480, 720);
        screen.show();
        QVERIFY(QTest::qWaitForWindowExposed(&screen));
        // "All" and the two guests. The host is in the meeting too but gets no chip.
        QTRY_COMPARE(screen.chips().size(), 3);
        QCOMPARE(screen.chips()[0]->text(), QStringLiteral("All"));
        QTRY_VERIFY(screen.signatureView()->isVisible());
        QVERIFY(screen.signatureView()->toPlainText().contains(QStringLiteral("CTO · Acme")));
        // The signature has a view of its own and must not be part of the editable text, or the
        // send, which adds it, would put it in twice.
        QVERIFY(!screen.editor()->toHtml().contains(QString::fromLatin1(sig::kSeparator)));
        // Bo's own text, then send to both.
        QTest::mouseClick(screen.chips()[1], Qt::LeftButton); // deselect Bo
        QTest::mouseClick(screen.chips()[1], Qt::LeftButton); // Bo again, shown
        QTRY_COMPARE(screen.editor()->toPlainText(), QStringLiteral("Hi bo"));
        // The edit is made while Bo is the one shown, so it belongs to him alone; Cy's mail must
        // still come from the template.
        screen.editor()->setBodyHtml(QStringLiteral("<p>Hi bo, see you</p>"));
        screen.sendButton()->click();
        // Sending opens the first composer by itself. The second waits for the sheet's button, so
        // one mail has been recorded at this point.
        QTRY_COMPARE(progressText(), QStringLiteral("Opened 1/2"));
        QCOMPARE(m_composer->opened.size(), 1);
        openOverlay(QStringLiteral("composerProgressSheet"))
            ->findChild<QPushButton*>(QStringLiteral("progressNext"))
            ->click();
        QTRY_COMPARE(progressText(), QStringLiteral("All composers opened (2/2)"));
        ui::ModalOverlay* sheet = openOverlay(QStringLiteral("composerProgressSheet"));
        // After the last recipient the sheet has no next step, and Close is what ends the flow.
        QVERIFY(!sheet->findChild<QPushButton*>(QStringLiteral("progressNext")));
        sheet->findChild<QPushButton*>(QStringLiteral("progressClose"))->click();
        QCOMPARE(m_composer->opened.size(), 2);
        QCOMPARE(m_composer->opened[0].to, QStringLiteral("bo@x.com"));
        // Bo gets the edited text, while Cy below gets "Hi cy" from the untouched template.
        // Swapped or shared bodies would fail one of the two checks.
        QVERIFY(m_composer->opened[0].html.contains(QStringLiteral("see you")));
        QCOMPARE(m_composer->opened[1].to, QStringLiteral("cy@x.com"));
        QVERIFY(m_composer->opened[1].html.contains(QStringLiteral("Hi cy")));
        // Both mails carry the subject and the signature block, although the editor's own HTML was
        // shown above to be without it: the block is joined on when sending.
        for (const state::QueuedEmail& sent : m_composer->opened) {
            QCOMPARE(sent.subject, QStringLiteral("Our call"));
            QVERIFY(sent.html.contains(QString::fromLatin1(sig::kStartMarker)));
            QVERIFY(sent.html.contains(QStringLiteral("ann@acme.io")));
        }
    }

    // First use: the signature comes from the opener's four values; a saved one replaces the
    // block under the text and is stored.
    void signatureEditorFromTheEmailEditor() {
        ui::PageStack stack;
        stack.resize(480, 720);
        auto* screen = new EmailSuggestionDetailScreen(context(), QStringLiteral("S"),
                                                       QStringLiteral("<p>Keep me</p>"));
        stack.push(screen);
        stack.show();
        QVERIFY(QTest::qWaitForWindowExposed(&stack));
        // The button becomes enabled once the screen has finished loading; a click before that
        // would have no effect.
        QTRY_VERIFY(screen->signatureButton()->isEnabled());
        // Done before the click because the signature editor prefers a stored signature to the one
        // built from the opener's values, as the "Old" text in resetThenBackLeavesTheStore shows.
        QVERIFY(m_store->remove(QString::fromLatin1(sig::kSettingsKey)));
        screen->signatureButton()->click();
        QTRY_VERIFY(qobject_cast<SignatureEditScreen*>(stack.top()));
        auto* editor = qobject_cast<SignatureEditScreen*>(stack.top());
        // The page is on top before its content has been read from the store, so its text is not
        // looked at until loading ends.
        QTRY_VERIFY(!editor->isLoading());
        const QString shown = editor->editor()->toPlainText();
        QVERIFY2(shown.contains(QStringLiteral("Ann Lee")), qPrintable(shown));
        QVERIFY(shown.contains(QStringLiteral("CTO · Acme")));
        QVERIFY(shown.contains(QStringLiteral("ann@acme.io")));
        editor->editor()->setBodyHtml(QStringLiteral("<p>Ann, <i>Acme</i></p>"));
        editor->saveButton()->click();
        // Saving closes the page and brings the e-mail screen back. The cast gives both sides the
        // same type, which QCOMPARE needs.
        QTRY_COMPARE(stack.top(), static_cast<QWidget*>(screen));
        QTRY_VERIFY(screen->signatureView()->toPlainText().contains(QStringLiteral("Ann, Acme")));
        QCOMPARE(screen->editor()->toPlainText(), QStringLiteral("Keep me"));
        // The store answers with a result that holds an optional: the read can fail, and the key
        // can be missing. Both are checked before the text, which is compared up to the italic
        // part because the editor may write that markup in its own way.
        const auto stored = m_store->getString(QString::fromLatin1(sig::kSettingsKey));
        QVERIFY(stored && *stored && (*stored)->contains(QStringLiteral("Ann, ")));
    }

    // A reset fills the editor from the profile but is not a save. Leaving afterwards has to
    // complete the result without a signature and keep the stored text as it was.
    void resetThenBackLeavesTheStore() {
        const ui::EmailScreensContext ctx = context();
        QVERIFY(m_store->setString(QString::fromLatin1(sig::kSettingsKey),
                                   QStringLiteral("<p>Old</p>")));
        ui::PageStack stack;
        // An empty page underneath gives the editor something to return to when it leaves.
        stack.push(new QWidget);
        auto* editor =
            new SignatureEditScreen(ctx, QStringLiteral("X"), QStringLiteral("x@y.io"), {}, {});
        // Taken before the page is pushed, because the result is read after leave(), when the page
        // may be gone.
        const auto result = editor->result();
        stack.push(editor);
        stack.show();
        QTRY_VERIFY(!editor->isLoading());
        QCOMPARE(editor->editor()->toPlainText(), QStringLiteral("Old"));
        // "Reset", the dialog's second button.
        QTimer::singleShot(100, [] {
            // value(0) gives null for an empty list, so if no dialog has opened the timer clicks
            // nothing. It has to be armed before the wait below, which does not return until the
            // dialog is answered.
            if (ui::ModalOverlay* dialog = ui::ModalOverlay::openOverlays().value(0)) {
                if (auto* reset = dialog->findChild<QWidget*>(QStringLiteral("dialogButton2")))
                    QTest::mouseClick(reset, Qt::LeftButton);
            }
        });
        waitTask(editor->resetFromProfileWithConfirm());
        QVERIFY(editor->editor()->toPlainText().contains(QStringLiteral("ann@acme.io")));
        editor->leave();
        QVERIFY(result->isSet());
        // The result is set but empty, which tells the opener that nothing was saved, as opposed
        // to a page that is still open.
        QVERIFY(!result->value());
        QCOMPARE(m_store->getString(QString::fromLatin1(sig::kSettingsKey)).value(),
                 std::optional<QString>(QStringLiteral("<p>Old</p>")));
    }

    void followUpButton() {
        // A meeting with the host and a single guest, so the button has exactly one person to pick
        // as its participant.
        const auto created = waitTask(m_fixture.api().meetings.createMeeting(
            {QStringLiteral("host"), QStringLiteral("em:guest@x.com")}, core::Instant::nowUtc()));
        QVERIFY(created);
        ui::FollowUpEmailButtonContext ctx;
        ctx.uid = &m_fixture.navigation().uid;
        api::MeetingGrpcInterface& meetings = m_fixture.api().meetings;
        // The request goes to the fixture's real client, so the deadline and the error handling
        // tested below are those of the program.
        ctx.genFollowUpEmail = [&meetings](QString meetingId, QString participantId) {
            return meetings.genFollowUpEmail(std::move(meetingId), std::move(participantId));
        };
        int submitted = 0;
        QWidget window;
        window.resize(480, 320);
        // The button is a child of the window, which deletes it. The counter is declared before
        // the window because the callback refers to it.
        auto* button = new ui::FollowUpEmailButton(
            ctx, *created, [&] { ++submitted; }, &window);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        QCOMPARE(button->participantId(), QStringLiteral("em:guest@x.com"));
        QSignalSpy toasts(button, &ui::FollowUpEmailButton::toastShown);
        auto* tap = button->findChild<ui::LiquidButtonContainer*>();
        QVERIFY(tap);
        QTest::mouseClick(tap, Qt::LeftButton);
        QTRY_COMPARE(toasts.size(), 1);
        QCOMPARE(toasts[0][0].toString(),
                 QStringLiteral("Email suggestion request submitted. The AI will generate and "
                                "send the email shortly."));
        QCOMPARE(toasts[0][1].toBool(), true);
        QCOMPARE(submitted, 1);

        // A backend slower than the request's 10 s: the failure toast; the dialog cannot be
        // closed meanwhile.
        QVERIFY(m_fixture.control()
                    .scriptDelay(QStringLiteral("/ApiService/GenFollowUpEmail"), 11000)
                    .ok());
        QTest::mouseClick(tap, Qt::LeftButton);
        QTRY_VERIFY(button->progressDialog() && button->progressDialog()->isVisible());
        ui::ModalOverlay* dialog = button->progressDialog();
        // Both usual ways to dismiss an overlay are tried, the Escape key and a click in its
        // corner. The short wait then gives a wrongly accepted one time to finish the dialog.
        QTest::keyClick(dialog, Qt::Key_Escape);
        QTest::mouseClick(dialog, Qt::LeftButton, {}, QPoint(2, 2));
        QTest::qWait(200);
        QVERIFY(!dialog->isFinished());
        // The request gives up after 10 s; 15 s leaves some slack without hiding a deadline that
        // does not work.
        QTRY_COMPARE_WITH_TIMEOUT(toasts.size(), 2, 15000);
        QCOMPARE(toasts[1][0].toString(),
                 QStringLiteral("Failed to submit email suggestion request."));
        QCOMPARE(toasts[1][1].toBool(), false);
        // The count stays at one because the callback belongs to a successful request, and a
        // failed one shows its toast alone.
        QCOMPARE(submitted, 1);
        QTRY_VERIFY(!button->progressDialog());
    }
};

QTEST_MAIN(TestEmailScreens)
#include "test_email_screens.moc"
