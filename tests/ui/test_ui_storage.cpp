// The storage screen's list over a folder of the test's own: the order of the rows, what a tap,
// a drag and the delete mark do, and a confirmed deletion that keeps what the server lacks.
#include "signin_test_support.h"
#include "ui_test_support.h"

#include "state/storage_files.h"
#include "ui/settings/storage_screens.h"
#include "ui/widgets/custom_toast.h"
#include "ui/widgets/page_stack.h"

#include <QDir>
#include <QFile>
#include <QListView>
#include <QMouseEvent>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QVBoxLayout>
#include <QtTest>

using namespace mavunt;
using namespace mavunt::ui;

namespace {

// Three meetings of different sizes: "big" holds a recording the server has, "small" one it
// lacks, "middle" one the server has.
const QString kBig = QStringLiteral("1b4e28ba-2fa1-11d2-883f-0016d3cca427");
// The three IDs differ only in their first digit. The sizes come from init(): 9000 bytes for big,
// 5000 for middle and 1000 for small.
const QString kMiddle = QStringLiteral("2b4e28ba-2fa1-11d2-883f-0016d3cca427");
const QString kSmall = QStringLiteral("3b4e28ba-2fa1-11d2-883f-0016d3cca427");

// A meeting with an ID and a title only; the other fields keep their defaults.
models::JMeeting meeting(const QString& id, const QString& title) {
    models::JMeeting::Fields f;
    f.id = id;
    f.title = title;
    return models::JMeeting(f);
}

// Delivers one left-button event straight to the widget, handled before this returns. `buttons`
// are those held down after the event: the left one for a press or a move, none for a release. The
// global position is worked out from `at`, so both positions name the same point.
void send(QWidget* target, QEvent::Type type, QPoint at, Qt::MouseButtons buttons) {
    QMouseEvent event(type, QPointF(at), target->mapToGlobal(QPointF(at)), Qt::LeftButton, buttons,
                      Qt::NoModifier);
    QCoreApplication::sendEvent(target, &event);
}

// A press, moves in steps to `to`, and a release, as a mouse gives them.
void drag(QWidget* target, QPoint from, QPoint to) {
    // Four equal steps, the last exactly on `to`: from x 410 to x 10 the moves land on 310, 210,
    // 110 and 10. With `from` equal to `to` the moves go nowhere and the whole is a tap, which is
    // how the tests make one.
    send(target, QEvent::MouseButtonPress, from, Qt::LeftButton);
    for (int step = 1; step <= 4; ++step)
        send(target, QEvent::MouseMove, from + (to - from) * step / 4, Qt::LeftButton);
    send(target, QEvent::MouseButtonRelease, to, Qt::NoButton);
    QCoreApplication::processEvents();
}

} // namespace

// The recording engine's part: a recovery the test may give, nothing to clean up, titles as
// stored.
class Housekeeping : public StorageHousekeeping {
public:
    // Empty means that a recovery succeeds at once. The object is shared by all the tests, so one
    // that sets this must clear it again.
    std::function<QCoro::Task<core::Status>()> recover;
    QCoro::Task<core::Status> recoverIncompleteRecordings() override {
        if (recover)
            co_return co_await recover();
        co_return core::Status();
    }
    QCoro::Task<void> cleanupUploadedFilesForMeeting(QString) override { co_return; }
    QString meetingTitle(const models::JMeeting& meeting) const override { return meeting.title(); }
};

// Each test, and each data row, gets a new window, stack and screen from init(), and cleanup()
// destroys them. The temporary folder, the housekeeping and the services stay for the whole run,
// so a screen never outlasts what it works with.
class StorageScreenTest : public QObject {
    Q_OBJECT

private:
    QTemporaryDir m_dir;
    std::unique_ptr<QWidget> m_window;
    PageStack* m_stack = nullptr;
    // The screen under test. The stack holds it; this pointer must follow when a test puts another
    // screen in its place, because list() and rowRect() read it.
    StorageManagementScreen* m_screen = nullptr;
    Housekeeping m_housekeeping;
    // Each screen's own service; they outlive the screens.
    std::vector<std::unique_ptr<state::StorageService>> m_storages;

    // The folder of one meeting's recordings below the service's documents folder. A file is named
    // after its message, as "b1.ogg" is for message b1.
    QString audio(const QString& meetingId) const {
        return m_dir.path() + QStringLiteral("/audio/") + meetingId;
    }

    // Creates the folders on the way and writes `bytes` letters; only the size matters to these
    // tests. The file is closed, and so fully written, when the function ends.
    void write(const QString& path, int bytes) {
        QVERIFY(QDir().mkpath(QFileInfo(path).absolutePath()));
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(QByteArray(bytes, 'x'));
    }

    // Makes a new service over the same folder for each call. They are held through pointers, so a
    // reference given out earlier stays good when the vector grows.
    state::StorageService& storage() {
        state::StorageService::Dependencies deps;
        deps.documentsDir = m_dir.path();
        // One message for each meeting, with the ID of the file that init() writes. The first flag
        // is true for the two recordings the server has and false for the small one, which a
        // deletion must therefore keep.
        deps.messagesOf = [](const QString& meetingId) {
            if (meetingId == kBig)
                return QList<state::MessageFiles>{{QStringLiteral("b1"), true, false}};
            if (meetingId == kMiddle)
                return QList<state::MessageFiles>{{QStringLiteral("m1"), true, false}};
            return QList<state::MessageFiles>{{QStringLiteral("s1"), false, false}};
        };
        // Given neither by size nor by its reverse, so the order on the screen can't simply be the
        // order of this list.
        const QList<models::JMeeting> listed{meeting(kSmall, QStringLiteral("Small")),
                                             meeting(kBig, QStringLiteral("Big")),
                                             meeting(kMiddle, QStringLiteral("Middle"))};
        // The list is copied into the function, because the local one is gone by the time the
        // service asks.
        deps.listedMeetings = [listed] { return listed; };
        m_storages.push_back(std::make_unique<state::StorageService>(std::move(deps)));
        return *m_storages.back();
    }

    // Asked of the screen each time: a reload makes a new list, so a pointer kept across one would
    // be stale.
    QListView* list() { return m_screen ? m_screen->meetingList() : nullptr; }
    // Laid out across the column, as a person sees it.
    bool listShown() { return list() && list()->isVisible() && list()->width() > 400; }

    // The row's rectangle in the list's viewport.
    QRect rowRect(const QString& meetingId) {
        // Takes the position among the shown IDs as the row in the model. An ID that isn't shown
        // gives an empty rectangle, which the gesture test checks for before it uses one.
        const int row = int(m_screen->shownMeetingIds().indexOf(meetingId));
        return row < 0 ? QRect() : list()->visualRect(list()->model()->index(row, 0));
    }

    // The open deletion question, found by its title, or null when none is showing; the tests use
    // it both ways.
    ModalOverlay* question() {
        return test::overlayShowing(m_window.get(), QStringLiteral("Delete Files"));
    }

    // Presses the second button for yes and the first for no. A question must be open already, so
    // callers wait for it first.
    void answer(bool yes) {
        ModalOverlay* overlay = question();
        QVERIFY(overlay);
        auto* button = overlay->findChild<QWidget*>(yes ? QStringLiteral("dialogButton2")
                                                        : QStringLiteral("dialogButton1"));
        QVERIFY(button);
        QTest::mouseClick(button, Qt::LeftButton, {}, button->rect().center());
    }

private slots:
    void initTestCase() {
        QVERIFY(m_dir.isValid());
        test::setUpFrame();
    }

    void init() {
        // Starts from an empty folder each time, since a test may have deleted recordings that the
        // next one needs.
        QDir(m_dir.path()).removeRecursively();
        QVERIFY(QDir().mkpath(m_dir.path()));
        write(audio(kBig) + QStringLiteral("/b1.ogg"), 9000);
        write(audio(kMiddle) + QStringLiteral("/m1.ogg"), 5000);
        write(audio(kSmall) + QStringLiteral("/s1.ogg"), 1000);
        m_window = std::make_unique<QWidget>();
        // Wide enough for the list to pass the 400 pixels that listShown() asks for.
        m_window->resize(480, 900);
        auto* layout = new QVBoxLayout(m_window.get());
        m_stack = new PageStack;
        layout->addWidget(m_stack);
        m_screen = new StorageManagementScreen(storage(), m_housekeeping);
        m_stack->push(m_screen);
        m_window->show();
        QVERIFY(QTest::qWaitForWindowExposed(m_window.get()));
        // The rows arrive after the screen is shown, and the list is laid out after that. Both are
        // waited for, or the rectangles that the drags aim at would be wrong.
        QTRY_COMPARE(m_screen->shownMeetingIds().size(), 3);
        QTRY_VERIFY(listShown());
    }

    void cleanup() {
        // The overlays and the toast are taken down while the window they are looked up in still
        // exists. Deleting a null toast is harmless. The window then takes the stack and its
        // screens with it.
        test::closeOverlays(m_window.get());
        delete toastOverlay(m_window.get());
        m_window.reset();
    }

    void rowsGoLargestFirst() {
        QCOMPARE(m_screen->shownMeetingIds(), (QStringList{kBig, kMiddle, kSmall}));
        // The list is as tall as its rows, so the screen's column scrolls all of them.
        QCOMPARE(list()->height(), rowRect(kSmall).bottom() + 1);
        QVERIFY(rowRect(kMiddle).top() > rowRect(kBig).bottom());
    }

    // Each row names a gesture and what should follow: a question, the files page or neither. No
    // gesture leads to both.
    void gestures_data() {
        QTest::addColumn<QString>("gesture");
        QTest::addColumn<bool>("asks");
        QTest::addColumn<bool>("opens");
        QTest::newRow("tap opens the meeting's files") << "tap" << false << true;
        QTest::newRow("drag past half asks") << "long drag" << true << false;
        QTest::newRow("short drag springs back") << "short drag" << false << false;
        QTest::newRow("tap on the mark asks") << "mark" << true << false;
        QTest::newRow("press on the mark, release off it") << "off mark" << false << false;
        QTest::newRow("drag to the right does nothing") << "right drag" << false << false;
    }

    void gestures() {
        QFETCH(QString, gesture);
        QFETCH(bool, asks);
        QFETCH(bool, opens);
        QWidget* port = list()->viewport();
        const QRect row = rowRect(kMiddle);
        QVERIFY(row.isValid());
        // On a row 400 pixels wide that starts at x 0, the short drag covers 100, a quarter, and
        // the long one runs from 339 to 10, which is 329 and well past half. The long drag starts
        // 60 pixels from the right edge, clear of the mark's point at 22.
        const QPoint middle(row.width() / 2, row.top() + 40);
        const QPoint mark(row.right() - 22, row.top() + 42);
        if (gesture == QLatin1String("tap"))
            drag(port, middle, middle);
        else if (gesture == QLatin1String("long drag"))
            drag(port, QPoint(row.right() - 60, middle.y()), QPoint(10, middle.y()));
        else if (gesture == QLatin1String("short drag"))
            drag(port, middle, middle - QPoint(row.width() / 4, 0));
        else if (gesture == QLatin1String("mark"))
            drag(port, mark, mark);
        else if (gesture == QLatin1String("off mark"))
            drag(port, mark, QPoint(10, mark.y()));
        else
            drag(port, QPoint(10, middle.y()), QPoint(row.right() - 10, middle.y()));

        // A question that should come is waited for. For one that should not, there is nothing to
        // wait on, so 50 ms are given for a wrong one to appear.
        if (asks)
            QTRY_VERIFY(question());
        else
            QTest::qWait(50);
        QCOMPARE(question() != nullptr, asks);
        // A depth of 2 means that the files page was put on top of the storage screen.
        QCOMPARE(m_stack->depth(), opens ? 2 : 1);
        if (opens) {
            auto* files = qobject_cast<MeetingFilesDetailScreen*>(m_stack->top());
            QVERIFY(files);
            QTRY_COMPARE(files->files().size(), 1);
        }
        // Nothing went without a yes, and the row is back in place.
        QVERIFY(QFile::exists(audio(kMiddle) + QStringLiteral("/m1.ogg")));
        // Answering no must close the question and leave the recording where it is.
        if (asks) {
            answer(false);
            QTRY_VERIFY(!question());
            QVERIFY(QFile::exists(audio(kMiddle) + QStringLiteral("/m1.ogg")));
        }
    }

    // The clean-up tells what the recovery came to: a recording that could not be rebuilt is an
    // error the user sees, not a success.
    void cleanupTellsWhatTheRecoveryDid_data() {
        // The failed case expects the status's own message after the screen's prefix, so the user
        // learns which recording it was.
        QTest::addColumn<bool>("recovers");
        QTest::addColumn<QString>("toast");
        QTest::newRow("recovered") << true << "Temporary files cleaned up successfully";
        QTest::newRow("a recording failed")
            << false << "Error cleaning up temp files: 1 recording(s) could not be recovered: r1";
    }

    void cleanupTellsWhatTheRecoveryDid() {
        QFETCH(bool, recovers);
        QFETCH(QString, toast);
        int runs = 0;
        // Clears the recovery however the test ends, also when a check leaves early: it refers to
        // the local `runs`, while the housekeeping lives on into the next test.
        const auto forget = qScopeGuard([this] { m_housekeeping.recover = nullptr; });
        // The captures live in the function object and not in the coroutine, so the object has to
        // stay stored while the task runs; the guard drops it only on leaving the test.
        m_housekeeping.recover = [&runs, recovers]() -> QCoro::Task<core::Status> {
            ++runs;
            if (recovers)
                co_return core::Status();
            co_return core::Status::failure(
                core::errc::kFailed, QStringLiteral("1 recording(s) could not be recovered: r1"));
        };
        // A new screen takes the place of the one from init(), with a service of its own. Its rows
        // are waited for before the button is used.
        m_screen = new StorageManagementScreen(storage(), m_housekeeping);
        m_stack->replaceTop(m_screen);
        QTRY_COMPARE(m_screen->shownMeetingIds().size(), 3);
        auto* button = m_screen->findChild<QWidget*>(QStringLiteral("cleanupButton"));
        QVERIFY(button);
        QTest::mouseClick(button, Qt::LeftButton, {}, button->rect().center());
        QTRY_COMPARE(test::toastText(m_window.get()), toast);
        // One click starts one recovery, not none and not two.
        QCOMPARE(runs, 1);
    }

    void confirmedDragDeletesWhatTheServerHolds() {
        // The server has the big meeting's recording: it goes, and the meeting with it.
        QWidget* port = list()->viewport();
        QRect row = rowRect(kBig);
        drag(port, QPoint(row.right() - 60, row.center().y()), QPoint(10, row.center().y()));
        QTRY_VERIFY(question());
        answer(true);
        // The big meeting leaves the list once its only recording is gone; the other two keep
        // their order.
        QTRY_COMPARE(m_screen->shownMeetingIds(), (QStringList{kMiddle, kSmall}));
        QVERIFY(!QFile::exists(audio(kBig) + QStringLiteral("/b1.ogg")));
        QTRY_COMPARE(test::toastText(m_window.get()), QStringLiteral("Files deleted successfully"));

        // It lacks the small one's: kept, and the toast says so. The reload made a new list.
        QTRY_VERIFY(listShown());
        // The viewport and the rectangle are both fetched again: the old ones belong to the list
        // before the reload, and the small row has moved up since.
        port = list()->viewport();
        row = rowRect(kSmall);
        drag(port, QPoint(row.right() - 60, row.center().y()), QPoint(10, row.center().y()));
        QTRY_VERIFY(question());
        answer(true);
        // The toast of the first deletion may still be showing, so the text is polled until the
        // new one replaces it.
        QTRY_VERIFY(test::toastText(m_window.get()).contains(QStringLiteral("1 kept")));
        QVERIFY(QFile::exists(audio(kSmall) + QStringLiteral("/s1.ogg")));
        // A meeting whose recording was kept stays in the list, even though the user said yes.
        QTRY_COMPARE(m_screen->shownMeetingIds(), (QStringList{kMiddle, kSmall}));
    }
};

QTEST_MAIN(StorageScreenTest)
#include "test_ui_storage.moc"
