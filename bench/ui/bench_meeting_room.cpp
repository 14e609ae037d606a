// Opening a meeting room on a meeting with 1,000 message rows and 2,400 files in its audio folder,
// against the same opening on a meeting with as many rows and an empty folder: the UI thread's
// longest stall from the room's construction until its opening work has settled. Rounds
// interleave the two, the first side alternating. Run offscreen:
// QT_QPA_PLATFORM=offscreen bench_meeting_room.

#include "bench_database.h"
#include "bench_support.h"

#include "core/timer_source.h"
#include "db/db_services.h"
#include "db/engine/database.h"
#include "db/realm_utils.h"
#include "db/schema/meeting_objects.h"
#include "db/schema/schema.h"
#include "db/write_queue.h"
#include "recording/meeting_recording_service.h"
#include "state/recording_delivery.h"
#include "state/room_service.h"
#include "state/wake_lock.h"
#include "ui/meeting/qr/qr_scanner_widget.h"
#include "ui/meeting/room/meeting_room_screen.h"
#include "ui/shell/desktop_shell_context.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QTimer>
#include <QVBoxLayout>

#include <memory>
#include <vector>

using namespace mavunt;

namespace {

// Both meetings get this many rows, so the row count cancels out of the comparison and only the
// audio folders differ.
constexpr int kRows = 1000;
constexpr int kFiles = 2400;
// One id serves as sender of the rows, host of the meetings, current user of the recording engine
// and the rooms' uid, so the rooms open as the host looking at their own messages.
const QString kUser = QStringLiteral("user-1");
const QString kFull = QStringLiteral("m-full");
const QString kEmpty = QStringLiteral("m-empty");

// The room's calls, none of which the opening makes: the backend refuses, nothing waits to join,
// nothing is kept awake, the meeting's actions do nothing, there is no camera or file to scan, no
// toast or detail pane and no share.
class QuietRoomCalls : public ui::RoomBackend,
                       public ui::MicrophoneAccess,
                       public ui::JoinRequestSource,
                       public ui::FollowUpEmailButtons,
                       public ui::RoomMeetingActions,
                       public ui::ParticipantCalls,
                       public ui::ScannerDesktop,
                       public ui::RoomSurface,
                       public ui::RecordingShare,
                       public state::WakeLock {
public:
    QCoro::Task<bool> changeMeetingStatus(QString, EMeetingStatus) override { co_return false; }
    QCoro::Task<void> updateMeetingParticipantInfo(QString) override { co_return; }
    QCoro::Task<core::Status> askAIForMeeting(QString, models::JMeetingMessage, ELLMModel,
                                              QString) override {
        co_return core::Status::failure(core::errc::kUnavailable, QStringLiteral("no backend"));
    }
    QCoro::Task<bool> requestPermission() override { co_return false; }
    void openSystemSettings() override {}
    // Hands out a reference to a member, so this object has to outlive any room that observes the
    // list. Nothing here ever sets it, so it stays empty.
    core::Observable<QList<models::JMeetingJoinRequest>>& requests() override { return m_none; }
    core::Status startListening(QString) override { return {}; }
    void stopListening(QString) override {}
    QCoro::Task<core::Status> decide(bool, QString, QString, QString) override {
        co_return core::Status::failure(core::errc::kUnavailable, QStringLiteral("no backend"));
    }
    QCoro::Task<core::Result<QList<models::JUser>>> searchUsers(QStringList) override {
        co_return QList<models::JUser>();
    }
    QWidget* button(const models::JMeeting&, std::function<void()>, QWidget*) override {
        return nullptr;
    }
    QCoro::Task<void> attach(QWidget*, const l10n::Lt&, QString, std::function<void()>, QString,
                             PMeetingMessage_EVisibilityType) override {
        co_return;
    }
    QCoro::Task<bool> rename(QWidget*, QString, QString) override { co_return false; }
    QCoro::Task<void> removeParticipant(QWidget*, QString, QString, const l10n::Lt&) override {
        co_return;
    }
    QCoro::Task<void> deleteMeeting(recording::MeetingRecordingService&, QString, QWidget*,
                                    const l10n::Lt&) override {
        co_return;
    }
    void forgetIfCurrent(const QString&) override {}
    QCoro::Task<core::Result<models::JUser>> getUserWithHandle(QString) override {
        co_return core::Error::make(core::errc::kUnavailable, QStringLiteral("no backend"));
    }
    QCoro::Task<core::Status> leaveMeeting(QString) override {
        co_return core::Status::failure(core::errc::kUnavailable, QStringLiteral("no backend"));
    }
    QCoro::Task<core::Result<models::JMeeting>> addMeetingParticipants(QString,
                                                                       QStringList) override {
        co_return core::Error::make(core::errc::kUnavailable, QStringLiteral("no backend"));
    }
    void recordEmailUsed(QString) override {}
    QList<state::EmailSuggestion> suggestEmails(QString) override { return {}; }
    QList<QCameraDevice> cameras() override { return {}; }
    bool openCameraSettings() override { return false; }
    QString chooseImageFile(QWidget*) override { return {}; }
    void toast(QWidget*, const QString&) override {}
    void plainToast(QWidget*, const QString&) override {}
    bool hasDetailPane() const override { return false; }
    // Takes the page over even though it refuses it: the page is deleted before false is returned,
    // so the caller must not touch it afterwards.
    bool showDetailPage(QWidget* page) override {
        delete page;
        return false;
    }
    void closeDetailPage() override {}
    QCoro::Task<core::Result<QString>> prepareShare(models::JMeetingMessage) override {
        co_return core::Error::make(core::errc::kUnavailable, QStringLiteral("no backend"));
    }
    QCoro::Task<QString> askSavePath(QWidget*, QString) override { co_return QString(); }
    void enable() override {}
    void disable() override {}

private:
    core::Observable<QList<models::JMeetingJoinRequest>> m_none;
};

// The database, the documents folder and the recording engine the rooms open over.
struct Stage {
    // Declared first because the two references below bind into it, and members are initialised in
    // declaration order.
    bench::BenchDatabase store;
    QTemporaryDir& dir = store.dir;
    db::DbServices& db = store.services;
    core::Observable<QString> uid{kUser};
    // Held by pointer because it can only be built in the constructor body, once the rows and
    // folders exist. The delivery below takes a reference to it and is declared later, so it would
    // be destroyed first.
    std::unique_ptr<recording::MeetingRecordingService> recording;
    // The rooms' stored side, without a message layer.
    std::unique_ptr<state::RoomService> rooms;
    std::unique_ptr<state::RecordingDelivery> delivery;
    // The work a room leaves to finish after it has gone.
    core::TaskScope background;
    // A single object stands in for every interface that context() hands to a room.
    QuietRoomCalls calls;
    ui::DesktopShellState shell;
    QWidget window;

    Stage() {
        const db::RealmUtils::Body body = [](db::WriteTxn& txn) {
            // The meeting id is part of each row id (m-full-msg-0, m-empty-msg-0), so the two sets
            // of rows don't overwrite each other in addOrUpdate.
            for (const QString& meetingId : {kFull, kEmpty}) {
                for (int n = 0; n < kRows; ++n) {
                    db::RMeetingMessage row(meetingId + QStringLiteral("-msg-") +
                                                QString::number(n),
                                            core::Instant::nowUtc());
                    row.meetingId = meetingId;
                    row.senderId = kUser;
                    // Every third row is a recording, starting at 0: 334 audio rows and 666 text
                    // rows per meeting.
                    row.type = n % 3 ? QStringLiteral("MT_TEXT") : QStringLiteral("MT_AUDIO");
                    // Rows 0, 10, 20 and so on are failed, 100 per meeting. Those that are also
                    // audio are the multiples of 30, 34 in all.
                    row.state = n % 10 ? QStringLiteral("sent") : QStringLiteral("failed");
                    // Only audio rows with an even number get a storage path: row 6 has one, row 3
                    // is audio without one, row 4 is text. Every failed audio row has one, since
                    // multiples of 30 are also multiples of 6.
                    if (n % 3 == 0 && n % 2 == 0)
                        row.storagePath = QStringLiteral("prod/meeting/") + meetingId;
                    txn.addOrUpdate(row);
                }
            }
        };
        store.write(body, 60000);
        const QString documents = dir.filePath(QStringLiteral("docs"));
        // The empty meeting's folder is created too, so its room meets a folder with nothing in it
        // and not a missing one.
        QDir().mkpath(documents + QStringLiteral("/audio/") + kEmpty);
        const QString full = documents + QStringLiteral("/audio/") + kFull;
        // Must come before the loop below, as QFile creates a file but not the directories above
        // it.
        QDir().mkpath(full);
        const QByteArray bytes(2048, '\x01');
        // Every kind the engine writes, over the rows' ids and beyond them.
        for (int n = 0; n < kFiles; ++n) {
            // Numbers 0 to 999 match a row of the full meeting; 1000 to 1599 name messages that
            // have no row.
            const QString id = kFull + QStringLiteral("-msg-") + QString::number(n % 1600);
            QString name;
            // 1600 is a multiple of 4, so the kind depends only on the message number, while the
            // row type depends on that number modulo 3. Each kind therefore lands on audio rows,
            // text rows and ids without a row.
            switch (n % 4) {
            case 0:
                name = id + QStringLiteral(".pcm.part");
                break;
            case 1:
                // The running n keeps segments of one message apart: n = 1 and n = 1601 both
                // belong to message 1 but end in _seg1.pcm and _seg1601.pcm.
                name = id + QStringLiteral("_seg") + QString::number(n) + QStringLiteral(".pcm");
                break;
            case 2:
                name = id + QStringLiteral(".ogg");
                break;
            default:
                name = id + QStringLiteral("-x.pcm");
                break;
            }
            QFile file(full + QLatin1Char('/') + name);
            if (file.open(QIODevice::WriteOnly))
                file.write(bytes);
        }

        recording::MeetingRecordingService::Dependencies deps;
        deps.timers = core::TimerSource::system();
        deps.documentsDir = documents;
        deps.currentUserId = [] { return kUser; };
        // The dependencies are moved in here, so each field has to be set above this line.
        recording = std::make_unique<recording::MeetingRecordingService>(db, std::move(deps));
        // The folder has to be the same docs path the recording engine was given, so both look at
        // the files written above.
        rooms = std::make_unique<state::RoomService>(db.realmUtils, nullptr,
                                                     dir.filePath(QStringLiteral("docs")));
        delivery = std::make_unique<state::RecordingDelivery>(*recording, nullptr, db.realmUtils);
        window.resize(900, 720);
        // Constructing the layout with the window as parent installs it there, and the window owns
        // it. openAndMeasure() relies on it being present.
        new QVBoxLayout(&window);
        window.layout()->setContentsMargins(0, 0, 0, 0);
        window.show();
        // Delivers the window's own show and first layout now, so they don't fall into the first
        // measured opening.
        QCoreApplication::processEvents();
    }

    ui::MeetingRoomContext context() {
        // The context refers to members of this Stage, so the Stage must outlive each room. It is
        // put together afresh for each opening, but the services behind it are shared by all of
        // them.
        return ui::MeetingRoomContext{
            .engine = {.recording = *recording,
                       .room = *rooms,
                       .uid = uid,
                       .timers = core::TimerSource::system(),
                       .background = background,
                       .wakeLock = calls,
                       .delivery = *delivery},
            .actions = {.backend = calls,
                        .microphone = calls,
                        .joinRequests = calls,
                        .meeting = calls,
                        .followUpEmail = calls},
            .lists = {.surface = calls, .share = calls},
            .participants = {.calls = calls, .scanner = calls},
        };
    }

    static models::JMeeting meeting(const QString& id) {
        models::JMeeting::Fields f;
        f.id = id;
        // Host, title and the remaining fields are equal for both meetings; only the id tells them
        // apart.
        f.hostUserId = kUser;
        f.title = QStringLiteral("Weekly review");
        return models::JMeeting(std::move(f));
    }

    // The longest gap between the UI thread's turns from the room's construction until 400 ms
    // later, in milliseconds; the construction and the first frame fall inside it.
    double openAndMeasure(const QString& meetingId) {
        const models::JMeeting m = meeting(meetingId);
        // Set before the watch starts, so the room finds its meeting already current and whatever
        // reacts to the change stays outside the measured span.
        shell.currentMeeting.set(m);
        ui::MeetingRoomScreen* room = nullptr;
        bench::StallWatch watch;
        watch.start();
        // Construction is queued so that it runs as a turn of the event loop below, with the watch
        // already going. Capturing locals by reference works because the loop runs inside this
        // function.
        QTimer::singleShot(0, &window, [&] {
            room =
                new ui::MeetingRoomScreen(m, false, context(), shell.context().meetings, &window);
            // No show() is needed: a layout shows a widget added to it when the parent is already
            // visible.
            window.layout()->addWidget(room);
        });
        // The 5 ms only limits how long one pass keeps taking further events; a handler that runs
        // for 30 ms is not cut short and holds up the thread in full. The loop ends by time, not
        // by a signal from the room, so both sides are watched equally long.
        while (watch.elapsedMs() < 400)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        const double longest = watch.stop();
        // Runs after the watch has stopped, so tearing the room down is not counted. Deleting the
        // widget also takes it out of the window's layout, leaving that empty for the next
        // opening.
        delete room;
        // Handles events the teardown queued, which would otherwise run inside the next opening's
        // measurement.
        QCoreApplication::processEvents();
        return longest;
    }
};

Stage& stage() {
    // Built on the first call and not at program start, since Stage holds a QWidget and that needs
    // an application object first. It is never deleted, so no destructors run at exit.
    static Stage* s = new Stage;
    return *s;
}

void BM_OpenRoomLongestStall(benchmark::State& st) {
    constexpr int kRounds = 12;
    Stage& s = stage();
    // A first open of each warms the caches both sides share.
    s.openAndMeasure(kEmpty);
    s.openAndMeasure(kFull);
    std::vector<double> full;
    std::vector<double> empty;
    // Runs once, as the registration asks for a single iteration; the repetition lies in the
    // rounds inside.
    for (auto _ : st) {
        bench::interleave(
            kRounds, [&] { return s.openAndMeasure(kFull); },
            [&] { return s.openAndMeasure(kEmpty); }, full, empty);
        // The library expects seconds and the samples are in milliseconds: a median of 25 becomes
        // 0.025. Only the full folder's median becomes the benchmark's time; the empty side
        // appears through the report below.
        st.SetIterationTime(bench::median(full) / 1000);
    }
    bench::reportAgainst(st, kRounds, "full", full, "empty", empty);
}
// Manual time makes the library report the value from SetIterationTime instead of the wall time of
// the loop, which would include the fixed 400 ms waits.
BENCHMARK(BM_OpenRoomLongestStall)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

} // namespace

// The benchmark registered itself during static initialisation, so it is already known when main
// starts.
int main(int argc, char** argv) {
    return bench::runUiBenchmarks(argc, argv);
}
