// Two people in one meeting on the real program: a host and a guest, each with a program of
// their own (own data folder, own keyring), on one virtual display, against one backend. Driven
// through the windows with xdotool; the guest's browser is stood in for by the test's HTTP
// client on the backend's join page. Pictures of each step go to
// build/screenshots/two-people-<host|guest>-<n>-<step>.png.
#include "backend_test_support.h"
#include "local_backend.h"
#include "meeting.pb.h"
#include "service.grpc.pb.h"
#include "support/desktop_session.h"

#include <QDateTime>
#include <QDir>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QProcess>
#include <QTemporaryDir>
#include <QUrlQuery>
#include <QtTest>

using namespace mavunt;
using namespace mavunt::testing;

namespace {

// A Secret Service of the guest's own: a private session bus with an unlocked gnome-keyring, so
// that the two programs do not share their database keys and sign-ins.
class PrivateKeyring {
public:
    // The keyring goes first because it is a client of the bus; stopped the other way round, it
    // would lose its connection while still running.
    ~PrivateKeyring() {
        stopProcess(m_keyring);
        stopProcess(m_bus);
    }

    // Returns an empty string on success, otherwise the reason. The steps depend on each other:
    // the folders, then the bus, whose socket lies in the runtime folder, then the keyring, which
    // registers on that bus, and last a question to the bus that proves the keyring has arrived.
    // After a failure before the bus is up, environment() is still empty.
    QString start(const QString& folder) {
        const QString runtime = folder + QStringLiteral("/runtime");
        const QString data = folder + QStringLiteral("/data");
        // The runtime folder becomes XDG_RUNTIME_DIR, which by the XDG rules must be open to its
        // owner alone; that is why only this one of the two folders has its permissions set.
        if (!QDir().mkpath(runtime) || !QDir().mkpath(data) ||
            !QFile::setPermissions(runtime, QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                                QFileDevice::ExeOwner))
            return QStringLiteral("cannot make the keyring's folders");
        // The socket's path is fixed here instead of being left to the daemon, so the address is
        // known before the bus runs. Linux limits a Unix socket path to about 108 bytes, so the
        // folder passed in must not be deeply nested.
        m_address = QStringLiteral("unix:path=") + runtime + QStringLiteral("/bus");
        endWithTest(m_bus);
        // With --nofork the daemon stays the very process that m_bus holds, so the destructor can
        // stop it; a daemon that forked into the background would slip out of its reach.
        m_bus.start(QStringLiteral("dbus-daemon"),
                    {QStringLiteral("--session"), QStringLiteral("--nofork"),
                     QStringLiteral("--nopidfile"), QStringLiteral("--address=") + m_address});
        // A started process is not yet a listening one. The socket file shows that the bus has
        // bound its address, and the keyring could not connect before that.
        if (!m_bus.waitForStarted(kToolTimeoutMs) ||
            !QTest::qWaitFor([&] { return QFile::exists(runtime + QStringLiteral("/bus")); },
                             kStepTimeoutMs))
            return QStringLiteral("the guest's session bus did not start");
        // Only these two variables reach the guest's program. The data folder set further down
        // goes into the daemon's copy alone, so the program's own data is not redirected into the
        // keyring's folder.
        m_environment.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), m_address);
        m_environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime);
        QProcessEnvironment daemon = QProcessEnvironment::systemEnvironment();
        // The private values are laid over the system environment, so the daemon still has PATH
        // and the rest, but its bus address and runtime folder are the guest's and not those of
        // the surrounding session.
        for (const QString& key : m_environment.keys())
            daemon.insert(key, m_environment.value(key));
        daemon.insert(QStringLiteral("XDG_DATA_HOME"), data);
        m_keyring.setProcessEnvironment(daemon);
        endWithTest(m_keyring);
        // In the foreground the daemon remains the child held by m_keyring. --unlock makes it read
        // the keyring's password from standard input, so no prompt window appears, and only the
        // secrets component is started.
        m_keyring.start(QStringLiteral("gnome-keyring-daemon"),
                        {QStringLiteral("--foreground"), QStringLiteral("--unlock"),
                         QStringLiteral("--components=secrets")});
        if (!m_keyring.waitForStarted(kToolTimeoutMs))
            return QStringLiteral("the guest's keyring did not start");
        // The password is sent without a line break, and the channel is closed after it because
        // the daemon reads up to the end of its input; left open, it would go on waiting and the
        // keyring would stay locked.
        m_keyring.write("mavunt-guest");
        m_keyring.closeWriteChannel();
        // The daemon claims its name on the bus some time after it has started, so the bus is
        // asked again and again until org.freedesktop.secrets has an owner. NameHasOwner only asks
        // and does not start a service by itself, so a yes means that this daemon is there.
        const bool answers = QTest::qWaitFor(
            [&] {
                // Each try needs a process of its own, run with the daemon's environment so that
                // --session leads to the private bus. On the test's own environment it would ask
                // the desktop's bus and could get a yes from a different keyring.
                QProcess ask;
                ask.setProcessEnvironment(daemon);
                ask.start(QStringLiteral("dbus-send"),
                          {QStringLiteral("--session"), QStringLiteral("--print-reply"),
                           QStringLiteral("--dest=org.freedesktop.DBus"),
                           QStringLiteral("/org/freedesktop/DBus"),
                           QStringLiteral("org.freedesktop.DBus.NameHasOwner"),
                           QStringLiteral("string:org.freedesktop.secrets")});
                return ask.waitForFinished(kToolTimeoutMs) &&
                       ask.readAllStandardOutput().contains("boolean true");
            },
            kStepTimeoutMs);
        return answers ? QString() : QStringLiteral("the guest's keyring did not answer");
    }

    // What the guest's program needs in its environment.
    const QProcessEnvironment& environment() const { return m_environment; }

private:
    QProcess m_bus;
    QProcess m_keyring;
    QString m_address;
    // Filled by start() once the bus is up. It holds only what differs from the system
    // environment: the bus address and the runtime folder.
    QProcessEnvironment m_environment;
};

// A status of 0 means that no HTTP answer came, for instance on a timeout or a refused connection.
// The location is the raw header and stays empty when the answer does not redirect.
struct HttpAnswer {
    int status = 0;
    QByteArray body;
    QString location;
};

// Looks at the window afresh before each check and ends at the first look without the control. A
// control that was never there also counts as gone, so the result says most where an earlier step
// has seen the control.
bool waitUntilGone(Program& program, Person& person, const QString& name) {
    return QTest::qWaitFor(
        [&] {
            (void)person.look();
            return !program.control(person.window(), name);
        },
        kStepTimeoutMs);
}

// Several controls can carry the same name, such as one participantName for each row of the
// drawer, so the texts come back as a list. It reads the window once and does not wait; callers
// that need a change poll it.
QStringList textsOf(const Program& program, const Person& person, const QString& name) {
    QStringList texts;
    for (const Control& shown : program.controls(person.window())) {
        if (shown.name == name)
            texts.append(shown.text);
    }
    return texts;
}

// Brings the person's window over the other program's: the display has no window manager, so
// the window last shown would otherwise take the clicks meant for this one.
bool toFront(Person& person) {
    // Raising only changes the stacking order and leaves the keyboard focus where it was, so the
    // focus is set as well. It is not tried when the raise has failed.
    return person.tool(QStringLiteral("xdotool"), {QStringLiteral("windowraise"), person.window()})
               .has_value() &&
           person.focus();
}

// False both when the control does not appear in time and when the click itself fails. The click
// goes to the middle of the rectangle seen when the control was found, so a control that is still
// moving could be missed.
bool clickControl(Program& program, Person& person, const QString& name) {
    const std::optional<Control> shown = waitForControl(program, person, name);
    return shown && person.click(shown->rect.center());
}

bool handOverLink(const LocalBackend& backend, const QString& folder, const QString& display,
                  const QString& link, const QProcessEnvironment& extra) {
    // The second start must use the data folder and the extra environment of the program already
    // running, since that is the one meant to receive the link. An end with exit code 0 counts as
    // handed over; whether the link had an effect is for the caller to check.
    Program second;
    const QString started = second.start(backend, folder, display, {link}, extra);
    return started.isEmpty() && second.waitForEnd() && second.exitCode() == 0;
}

// A short Ogg/Opus recording made by FFmpeg; empty when it cannot be made.
QByteArray shortRecording() {
    // The tone lasts 6 seconds, the same number that sendRecording() states as the message's
    // duration, so the two must be changed together. The final dash sends the file to standard
    // output, and no temporary file is needed.
    QProcess ffmpeg;
    ffmpeg.start(QStringLiteral("ffmpeg"),
                 {"-nostdin", "-v", "error", "-f", "lavfi", "-i", "sine=frequency=440:duration=6",
                  "-c:a", "libopus", "-f", "ogg", "-"});
    // A missing FFmpeg, a timeout and a failed conversion all end here with an empty result, which
    // sendRecording() treats as a failure before it uploads anything.
    if (!ffmpeg.waitForFinished(kToolTimeoutMs) || ffmpeg.exitCode() != 0)
        return {};
    return ffmpeg.readAllStandardOutput();
}

// A short WAV file made by FFmpeg at the path; false when it cannot be made.
bool writeShortWav(const QString& path) {
    QProcess ffmpeg;
    // Without -y FFmpeg would refuse to replace a file already at the path, because -nostdin
    // leaves it nobody to ask.
    ffmpeg.start(QStringLiteral("ffmpeg"), {"-nostdin", "-v", "error", "-y", "-f", "lavfi", "-i",
                                            "sine=frequency=330:duration=3", path});
    return ffmpeg.waitForFinished(kToolTimeoutMs) && ffmpeg.exitCode() == 0;
}

// Whether the live screen's list shows a caption with this text.
bool listsCaption(const Control& list, const QString& text) {
    // The whole text has to match once the spaces around it are trimmed, so a caption that is cut
    // short or run together with another does not count. An item that is no object, or has no
    // text, reads as an empty string.
    for (const QJsonValue& item : list.items) {
        if (item.toObject().value(QStringLiteral("text")).toString().trimmed() == text)
            return true;
    }
    return false;
}

} // namespace

// Qt Test runs initTestCase() first and skips the test when it fails, so the test can rely on the
// backend, the display, the keyring and both accounts. The order of the fields matters on the way
// out: they are destroyed from the last to the first, so the client goes before the backend it was
// built from, and the guest's keyring stops before the temporary folder with its socket and data
// is removed.
class TwoPeopleEndToEndTest : public QObject {
    Q_OBJECT

private:
    std::unique_ptr<LocalBackend> m_backend;
    std::unique_ptr<BackendClient> m_client;
    QTemporaryDir m_dir;
    VirtualDisplay m_display;
    PrivateKeyring m_guestKeyring;
    QNetworkAccessManager m_network;
    // An empty uid marks an account that could not be made. In the join flow the guest is listed
    // by address and not by this uid, as the test's guestId shows.
    Caller m_host;
    Caller m_guest;

    // The port is known only once the backend runs, so this must not be called before
    // initTestCase() has set m_backend.
    QString origin() const {
        return QStringLiteral("http://127.0.0.1:%1").arg(m_backend->httpPort());
    }

    // Takes over the reply: it waits in the running event loop, copies out what is needed and has
    // the reply deleted, so the caller must not touch it afterwards. If the wait runs out, the
    // answer is built from whatever has arrived, with status 0 if no headers came.
    HttpAnswer finish(QNetworkReply* reply) {
        (void)QTest::qWaitFor([reply] { return reply->isFinished(); }, kStepTimeoutMs);
        HttpAnswer answer{reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(),
                          reply->readAll(), QString::fromLatin1(reply->rawHeader("Location"))};
        // The deletion is left to the event loop, because a reply must not be destroyed directly
        // while its own signals may still be in delivery.
        reply->deleteLater();
        return answer;
    }

    // The guest's browser on the join page: the form, then the request with an address.
    HttpAnswer askToJoin(const QString& meetingId, const QString& email) {
        const HttpAnswer form = finish(
            m_network.get(QNetworkRequest(QUrl(origin() + "/record/open?mid=" + meetingId))));
        // A form that does not load is returned as it is, so the caller's check for 303 fails and
        // its message shows the form's status and body.
        if (form.status != 200)
            return form;
        QNetworkRequest request(QUrl(origin() + QStringLiteral("/record/open")));
        request.setHeader(QNetworkRequest::ContentTypeHeader, "application/x-www-form-urlencoded");
        // The caller wants the 303 itself and its Location, which leads to the status page. Qt 6
        // follows such redirects by default and would hand back the status page's own 200 with no
        // Location.
        request.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                             QNetworkRequest::ManualRedirectPolicy);
        const QByteArray body = "mid=" + QUrl::toPercentEncoding(meetingId) +
                                "&email=" + QUrl::toPercentEncoding(email);
        return finish(m_network.post(request, body));
    }
    // The location is appended to the origin, so it has to be a path that begins with a slash and
    // not a full address.
    QByteArray statusPage(const QString& location) {
        return finish(m_network.get(QNetworkRequest(QUrl(origin() + location)))).body;
    }

    // An account with a whole profile, made through the backend's own sign-in and profile calls.
    Caller makeAccount(const QString& email, const QString& handle, const QString& given) {
        // The program's sign-in later goes from the mailed code straight to the shell, with no
        // step for a handle or a name, so both are set here. Any failure returns a Caller with an
        // empty uid, which initTestCase() checks.
        const auto started = m_client->startSignIn(email);
        const QString code = m_client->mailedCode(email);
        const auto verified = m_client->verifySignIn(email, started.hash(), code);
        if (!verified.success())
            return {};
        const Caller who = m_client->caller(text(verified.user().id()), email);
        UpdateHandleRequest handleRequest;
        handleRequest.set_handle(handle.toStdString());
        UpdateHandleResponse handleResponse;
        UpsertProfileRequest profile;
        profile.mutable_defaultprofile()->set_givenname(given.toStdString());
        profile.mutable_defaultprofile()->set_familyname("Kim");
        UpsertProfileResponse profileResponse;
        // The handle is set first, and the profile is not attempted if that fails. The profile
        // counts as saved only when the call went through and the response also reports success.
        if (!m_client
                 ->as(who,
                      [&](grpc::ClientContext* c) {
                          return m_client->api().UpdateHandle(c, handleRequest, &handleResponse);
                      })
                 .ok() ||
            !m_client
                 ->as(who,
                      [&](grpc::ClientContext* c) {
                          return m_client->api().UpsertProfile(c, profile, &profileResponse);
                      })
                 .ok() ||
            !profileResponse.success())
            return {};
        return who;
    }

    // Signs the program in with the e-mail code, as a person does: the start button, the terms,
    // the e-mail method, the address and the mailed code; it ends in the shell.
    QString signIn(Program& program, Person& person, const QString& email) {
        // Returns an empty string on success, otherwise the first step that failed, in most cases
        // with the names of the controls on show. Each step waits for its own control, so the
        // order here must follow the order of the program's screens.
        if (!useFirstWindow(program, person))
            return QStringLiteral("no window of the program appeared");
        if (!program.waitForLog(QStringLiteral("[DetermineScreen] route: login")))
            return QStringLiteral("the program did not route to the sign-in");
        if (!clickControl(program, person, QStringLiteral("gettingStarted")))
            return QStringLiteral("no start button: ") + controlNames(program, person);
        if (!clickControl(program, person, QStringLiteral("agreeContinue")))
            return QStringLiteral("no terms to agree to: ") + controlNames(program, person);
        if (!clickControl(program, person, QStringLiteral("startWithEmail")))
            return QStringLiteral("no e-mail method: ") + controlNames(program, person);
        // The click puts the keyboard focus into the field; typed before it, the address would go
        // elsewhere. Return submits the form in place of a button.
        if (!clickControl(program, person, QStringLiteral("emailField")) || !person.type(email) ||
            !person.keys({QStringLiteral("Return")}))
            return QStringLiteral("cannot type the address");
        QString code;
        // Two things must come together, the mail at the backend and the field in the window, and
        // either can be first. The code is kept outside the lambda so that the value of the last,
        // successful look is the one typed below.
        if (!QTest::qWaitFor(
                [&] {
                    code = m_client->mailedCode(email);
                    return !code.isEmpty() &&
                           program.control(person.window(), QStringLiteral("codeField"));
                },
                kStepTimeoutMs))
            return QStringLiteral("no code was mailed, or no code field: ") +
                   controlNames(program, person);
        if (!clickControl(program, person, QStringLiteral("codeField")) || !person.type(code) ||
            !person.keys({QStringLiteral("Return")}))
            return QStringLiteral("cannot type the code");
        if (!program.waitForLog(QStringLiteral("[DetermineScreen] route: main")))
            return QStringLiteral("the sign-in did not end in the shell");
        return {};
    }

    // Reads the stored meeting as the host. An unreadable document, a missing field and a field of
    // another type all give an empty list, so a check for a participant simply fails and can be
    // repeated.
    QStringList participantsOf(const QString& meetingId) {
        const auto fields = m_client->read(m_host, QStringLiteral("meeting/") + meetingId);
        return fields ? fields->value(QStringLiteral("participantIds"))
                            .toStringList()
                            .value_or(QStringList())
                      : QStringList();
    }

    // The status of the call is not looked at here: a failed call leaves the response empty, so
    // the returned id is empty, and that is what callers must test. The call is made as the host,
    // yet callers name the host among the participants too.
    QString createMeeting(const QString& title, const QStringList& participants) {
        CreateMeetingRequest create;
        for (const QString& id : participants)
            create.add_participantids(id.toStdString());
        create.set_title(title.toStdString());
        CreateMeetingResponse created;
        m_client->as(m_host, [&](grpc::ClientContext* c) {
            return m_client->api().CreateMeeting(c, create, &created);
        });
        return text(created.meeting().id());
    }

    // A recording of the host's in the meeting, uploaded and sent as the program sends one; its
    // download link.
    QString sendRecording(const QString& meetingId) {
        // The steps build on each other: the file is uploaded, then its download link is asked
        // for, and only then is the message sent that carries both. An empty result means that one
        // of them failed.
        const QByteArray recording = shortRecording();
        const QString path = QStringLiteral("prod/meeting/%1/rec-1.ogg").arg(meetingId);
        if (recording.isEmpty() || !m_client->upload(m_host, path, recording).ok())
            return {};
        cloud::ObjectRequest object;
        object.set_bucket("bucket");
        object.set_full_path(path.toStdString());
        cloud::DownloadUrlResponse url;
        if (!m_client
                 ->as(m_host,
                      [&](grpc::ClientContext* c) {
                          return m_client->storage().GetDownloadUrl(c, object, &url);
                      })
                 .ok())
            return {};
        SendMeetingMessageRequest send;
        PMeetingMessage* message = send.mutable_meetingmessage();
        message->set_id("rec-1");
        message->set_meetingid(meetingId.toStdString());
        message->set_type(MT_AUDIO);
        message->set_visibilitytype(PMeetingMessage::EVT_SHARED);
        message->set_storagepath(("gs://bucket/" + path).toStdString());
        message->set_downloadurl(url.url());
        // The length in seconds of the tone that shortRecording() makes.
        message->set_durationseconds(6);
        message->set_filesize(recording.size());
        SendMeetingMessageResponse sent;
        if (!m_client
                 ->as(m_host,
                      [&](grpc::ClientContext* c) {
                          return m_client->api().SendMeetingMessage(c, send, &sent);
                      })
                 .ok())
            return {};
        return text(url.url());
    }

    int httpStatus(const QString& url) {
        return finish(m_network.get(QNetworkRequest(QUrl(url)))).status;
    }

    // Opens the meeting in the program by its link, handed over by a second start.
    bool openMeeting(Program& program, const QString& folder,
                     const QProcessEnvironment& environment, const QString& meetingId) {
        // The folder and environment must be those the program was started with. A clean end of
        // the second start shows only that the link was handed over; the running program's log
        // line with this meeting's id shows that it acted on it.
        return handOverLink(*m_backend, folder, m_display.name(),
                            QStringLiteral("mavunt://record/open?mid=") + meetingId, environment) &&
               program.waitForLog(QStringLiteral("Set current meeting: ") + meetingId);
    }

private slots:
    void initTestCase() {
        QString error;
        // The backend comes first because the client and both accounts need it. Each check ends
        // the function at its first failure, so nothing further is started on top of a part that
        // is missing.
        m_backend = LocalBackend::start(&error);
        QVERIFY2(m_backend, qPrintable(error));
        m_client = std::make_unique<BackendClient>(*m_backend);
        m_network.setProxy(QNetworkProxy::NoProxy);
        QVERIFY(m_dir.isValid());
        QVERIFY(QDir().mkpath(screenshotDir()));
        error = m_display.start();
        QVERIFY2(error.isEmpty(), qPrintable(error));
        error = m_guestKeyring.start(m_dir.filePath(QStringLiteral("guest-keyring")));
        QVERIFY2(error.isEmpty(), qPrintable(error));
        m_host = makeAccount(QStringLiteral("host@example.com"), QStringLiteral("hana.host"),
                             QStringLiteral("Hana"));
        QVERIFY(!m_host.uid.isEmpty());
        m_guest = makeAccount(QStringLiteral("guest@example.com"), QStringLiteral("gus.guest"),
                              QStringLiteral("Gus"));
        QVERIFY(!m_guest.uid.isEmpty());
    }

    void twoPeopleShareAMeeting() {
        const QString hostFolder = m_dir.filePath(QStringLiteral("host"));
        const QString guestFolder = m_dir.filePath(QStringLiteral("guest"));
        Program host;
        // The host is given no extra environment and so uses the session's own keyring; only the
        // guest's program is pointed at the private one.
        QString error = host.start(*m_backend, hostFolder, m_display.name());
        QVERIFY2(error.isEmpty(), qPrintable(error));
        Person hostPerson(m_display.name(), hostFolder, QStringLiteral("two-people-host"));
        hostPerson.watch([&host] { return host.isRunning(); });
        // STEP finds its reporter under the name why, so the blocks further down that act for the
        // guest declare a why of their own.
        const auto why = failureReporter(host, hostPerson, QStringLiteral("host: "));
        error = signIn(host, hostPerson, m_host.email);
        STEP(error.isEmpty(), error);
        (void)hostPerson.lookUntil([](const QImage& image) { return image.width() > 1000; });
        hostPerson.keep(QStringLiteral("signed-in"));

        // The host's meeting, open in the host's room.
        const QString meetingId = createMeeting(QStringLiteral("Two people"), {m_host.uid});
        STEP(!meetingId.isEmpty(), QStringLiteral("cannot create the host's meeting"));
        // The recording is in the meeting before the room opens, so the room has to show its card
        // without anything being recorded through the window. The link is kept for the end, where
        // it must stop working.
        const QString recordingLink = sendRecording(meetingId);
        STEP(!recordingLink.isEmpty(), QStringLiteral("cannot send the host's recording"));
        // Both log lines are needed: the room can be open before its listener for join requests
        // is, and the guest's request below has to reach a room that is listening.
        STEP(openMeeting(host, hostFolder, {}, meetingId) &&
                 host.waitForLog(QStringLiteral("Listening to join requests of meeting ") +
                                 meetingId),
             QStringLiteral("the host's room did not open and listen to its join requests"));
        STEP(waitForControl(host, hostPerson, QStringLiteral("audioCard")),
             QStringLiteral("the host's room shows no recording: ") +
                 controlNames(host, hostPerson));
        hostPerson.keep(QStringLiteral("room"));

        // An audio file attached from the room is named, without its folders, once picked; the
        // upload's outcome follows.
        const QString notes = m_dir.filePath(QStringLiteral("stand-up notes.wav"));
        STEP(writeShortWav(notes), QStringLiteral("cannot make the audio file"));
        STEP(clickControl(host, hostPerson, QStringLiteral("attachButton")),
             QStringLiteral("no attach button in the host's room"));
        STEP(clickControl(host, hostPerson, QStringLiteral("attachAudio")),
             QStringLiteral("the attachment sheet offers no audio"));
        error = pickFileInDialog(host, hostPerson, notes, QStringLiteral("audio-file"));
        STEP(error.isEmpty(), error);
        // The toast must give the bare file name, stand-up notes.wav, although the picker was
        // given the full path in the temporary folder. The name is waited for first and the result
        // of the upload second, in the order the room shows them.
        STEP(host.waitForToast(QStringLiteral("Uploaded: stand-up notes.wav")),
             QStringLiteral("the picked file was not named: ") + host.shownToasts().join('|'));
        hostPerson.keep(QStringLiteral("audio-named"));
        STEP(host.waitForToast(QStringLiteral("Audio uploaded successfully")),
             QStringLiteral("the attached audio was not sent: ") + host.shownToasts().join('|'));

        // A caption of the meeting's, as the server stores one while somebody records.
        const QString caption = QStringLiteral("The budget for the spring fair is approved");
        // The caption is written straight into the backend's store, so nobody has to record. It is
        // there before the guest's program starts, and the guest's live screen must later show
        // exactly this text. The time is in microseconds, hence the factor of 1000: 5 ms become
        // 5000.
        STEP(m_backend->control()
                 .writeDocument(
                     QStringLiteral("meeting/%1/live_transcription_chunk/c1").arg(meetingId),
                     cloud::WriteMode::Set,
                     {{"meetingId", meetingId},
                      {"text", caption},
                      {"isFinal", true},
                      {"language", "en"},
                      {"createdAt",
                       core::Instant::fromMicros(QDateTime::currentMSecsSinceEpoch() * 1000)}})
                 .ok(),
             QStringLiteral("cannot store the meeting's caption"));

        // The guest asks on the join page; the host's card shows the request and approves it.
        const HttpAnswer asked = askToJoin(meetingId, m_guest.email);
        // A request that was accepted answers with 303 and the way to the status page; any other
        // status, including that of a form that did not load, stops the test here with the body in
        // the message.
        STEP(asked.status == 303, QStringLiteral("the join page took no request: %1 %2")
                                      .arg(asked.status)
                                      .arg(QString::fromUtf8(asked.body)));
        STEP(statusPage(asked.location).contains("Waiting for the host"),
             QStringLiteral("the status page does not say the request waits"));
        // The wait is for a card whose text holds the guest's address, not just for any card, so
        // that the approval below goes to the right request.
        const std::optional<Control> name = waitForControl(
            host, hostPerson, QStringLiteral("joinRequestName"),
            [](const Control& shown) { return shown.text.contains(QLatin1String("guest@")); });
        STEP(name, QStringLiteral("the host's room shows no card with the guest's address: ") +
                       controlNames(host, hostPerson));
        hostPerson.keep(QStringLiteral("join-request"));
        STEP(clickControl(host, hostPerson, QStringLiteral("joinRequestApprove")),
             QStringLiteral("cannot click Approve"));
        STEP(host.waitForLog(QStringLiteral("[MeetingRoom] Toast: Join request approved")),
             QStringLiteral("the room did not say the request was approved"));
        const QString guestId = QStringLiteral("em:") + m_guest.email;
        // Read once without polling, which is possible because the toast waited for above appears
        // when the approval has gone through.
        STEP(participantsOf(meetingId).contains(guestId),
             QStringLiteral("the backend's meeting does not list the guest"));
        STEP(statusPage(asked.location).contains("The host let you in."),
             QStringLiteral("the status page does not show the approval"));
        STEP(waitUntilGone(host, hostPerson, QStringLiteral("joinRequestCard")),
             QStringLiteral("the card stayed after the approval"));
        hostPerson.keep(QStringLiteral("join-approved"));

        // The drawer lists the guest; Quick-Join on, a second person is let in without a click.
        STEP(clickControl(host, hostPerson, QStringLiteral("roomMenuButton")),
             QStringLiteral("no menu button in the host's room"));
        // The condition ignores the drawer control itself and reads the names of the rows on every
        // look, because the drawer can be open before its list is filled. The names are joined so
        // that a match in any row will do.
        STEP(waitForControl(host, hostPerson, QStringLiteral("meetingRoomDrawer"),
                            [&](const Control&) {
                                return textsOf(host, hostPerson, QStringLiteral("participantName"))
                                    .join(QLatin1Char(' '))
                                    .contains(QLatin1String("guest@example.com"));
                            }),
             QStringLiteral("the drawer does not list the guest: ") +
                 textsOf(host, hostPerson, QStringLiteral("participantName"))
                     .join(QStringLiteral(", ")));
        hostPerson.keep(QStringLiteral("drawer-with-guest"));
        STEP(clickControl(host, hostPerson, QStringLiteral("quickJoinTile")),
             QStringLiteral("no Quick-Join switch in the drawer"));
        STEP(host.waitForLog(QStringLiteral("[MeetingRoom] Toast: Auto-Invite ON")),
             QStringLiteral("Quick-Join did not turn on"));
        hostPerson.keep(QStringLiteral("quick-join-on"));
        // This person has no account and no program, only an address on the join page, which is
        // enough to test being let in.
        const QString second = QStringLiteral("second@example.com");
        const HttpAnswer secondAsked = askToJoin(meetingId, second);
        STEP(secondAsked.status == 303, QStringLiteral("the join page took no second request"));
        // Nobody clicks this time, so there is no toast to wait for before reading; the list of
        // participants is polled until the host's program has let the person in.
        STEP(QTest::qWaitFor(
                 [&] { return participantsOf(meetingId).contains(QStringLiteral("em:") + second); },
                 kStepTimeoutMs),
             QStringLiteral("Quick-Join did not let the second person in"));
        STEP(
            QTest::qWaitFor([&] { return statusPage(secondAsked.location).contains("let you in"); },
                            kStepTimeoutMs),
            QStringLiteral("the second person's page does not show the approval"));
        (void)hostPerson.lookUntil([](const QImage&) { return true; });
        hostPerson.keep(QStringLiteral("quick-join-admitted"));
        // The count is still 1 from the guest's approval by hand. A second request that had gone
        // through the card would have made it 2. The check comes after the second person is in,
        // since before that it would prove nothing.
        STEP(host.log().count(QStringLiteral("[MeetingRoom] Toast: Join request approved")) == 1,
             QStringLiteral("the second approval went through the card"));

        // The guest's own program finds the meeting and its recording, and opens the player.
        Program guest;
        // The private keyring's environment goes to this start and to each later hand-over of a
        // link, so that both starts of the guest's program share one bus and one set of keys.
        error = guest.start(*m_backend, guestFolder, m_display.name(), {},
                            m_guestKeyring.environment());
        QVERIFY2(error.isEmpty(), qPrintable(error));
        Person guestPerson(m_display.name(), guestFolder, QStringLiteral("two-people-guest"));
        guestPerson.watch([&guest] { return guest.isRunning(); });
        const auto guestWhy = failureReporter(guest, guestPerson, QStringLiteral("guest: "));
        {
            // Hides the host's reporter for this block, so that a failing step reports the guest's
            // program and window.
            const auto& why = guestWhy;
            error = signIn(guest, guestPerson, m_guest.email);
            STEP(error.isEmpty(), error);
            STEP(openMeeting(guest, guestFolder, m_guestKeyring.environment(), meetingId),
                 QStringLiteral("the approved guest cannot open the meeting"));
            const std::optional<Control> card =
                waitForControl(guest, guestPerson, QStringLiteral("audioCard"));
            STEP(card, QStringLiteral("the guest's room shows no recording: ") +
                           controlNames(guest, guestPerson));
            guestPerson.keep(QStringLiteral("room"));
            STEP(guestPerson.click(card->rect.center()), QStringLiteral("cannot click the card"));
            STEP(waitForControl(guest, guestPerson, QStringLiteral("playbackPosition")),
                 QStringLiteral("the guest's player did not open: ") +
                     controlNames(guest, guestPerson));
            guestPerson.keep(QStringLiteral("player"));
            // The live screen shows the meeting's caption, which the guest's device keeps.
            const std::optional<Control> bar =
                waitForControl(guest, guestPerson, QStringLiteral("liveTranscriptBar"));
            STEP(bar, QStringLiteral("the guest's room shows no live-transcript bar"));
            // The click lands 60 pixels inside the bar's left edge and not in its middle: on a bar
            // that starts at 400 and is 300 wide, at 460 and not near 550.
            STEP(guestPerson.click(QPoint(bar->rect.left() + 60, bar->rect.center().y())),
                 QStringLiteral("cannot click the live-transcript bar"));
            // The list can be open before the caption has arrived, so the wait is for the text in
            // it and not for the list alone.
            STEP(waitForControl(guest, guestPerson, QStringLiteral("liveChunkList"),
                                [&](const Control& list) { return listsCaption(list, caption); }),
                 QStringLiteral("the guest's live screen does not show the caption: ") +
                     controlNames(guest, guestPerson));
            guestPerson.keep(QStringLiteral("live-caption"));
        }

        // The host deletes the meeting from the drawer: gone for the guest too.
        STEP(toFront(hostPerson), QStringLiteral("cannot bring the host's window to the front"));
        (void)hostPerson.lookUntil([](const QImage&) { return true; });
        // The drawer may still be open from the Quick-Join step. The menu button is clicked only
        // when the drawer is not on show, after a fresh look at the window.
        if (!host.control(hostPerson.window(), QStringLiteral("meetingRoomDrawer")))
            STEP(clickControl(host, hostPerson, QStringLiteral("roomMenuButton")),
                 QStringLiteral("no menu button in the host's room"));
        STEP(clickControl(host, hostPerson, QStringLiteral("drawerDelete")),
             QStringLiteral("no delete action in the drawer: ") + controlNames(host, hostPerson));
        STEP(waitForControl(host, hostPerson, QStringLiteral("customAlertDialog")),
             QStringLiteral("no delete question"));
        hostPerson.keep(QStringLiteral("delete-question"));
        STEP(clickControl(host, hostPerson, QStringLiteral("dialogButton2")),
             QStringLiteral("cannot confirm the deletion"));
        // The files may go a little after the meeting itself, so the link is polled. Only a real
        // 404 passes: a backend that does not answer gives status 0 and lets the wait run out.
        STEP(QTest::qWaitFor([&] { return httpStatus(recordingLink) == 404; }, kStepTimeoutMs),
             QStringLiteral("the deleted meeting's recording is still served"));
        // The host lands in the meeting list, where the deletion is confirmed.
        STEP(host.waitForToast(QStringLiteral("Meeting deleted successfully")),
             QStringLiteral("the host was not told the meeting was deleted: ") +
                 host.shownToasts().join('|'));
        hostPerson.keep(QStringLiteral("deleted"));
        {
            const auto& why = guestWhy;
            // The host's window was raised for the deletion and now covers this one, so the
            // guest's has to come back to the front before it is looked at and clicked again.
            STEP(toFront(guestPerson), QStringLiteral("cannot bring the guest's window forward"));
            STEP(waitUntilGone(guest, guestPerson, QStringLiteral("audioCard")),
                 QStringLiteral("the guest's room still offers the deleted recording"));
            // Nothing of the meeting is left to open: its live screen closed, no live transcript,
            // no drawer; the room says it is gone, and the captions the device kept are dropped.
            STEP(waitUntilGone(guest, guestPerson, QStringLiteral("liveTranscriptionScreen")),
                 QStringLiteral("the guest's live screen of the deleted meeting stayed open"));
            STEP(waitForControl(guest, guestPerson, QStringLiteral("roomClosedNotice")),
                 QStringLiteral("the guest's room does not say the meeting is gone: ") +
                     controlNames(guest, guestPerson));
            // These three are checked once without waiting. That is possible only after the notice
            // above has appeared, which shows that the room has already turned to its closed
            // state.
            STEP(!guest.control(guestPerson.window(), QStringLiteral("liveTranscriptBar")) &&
                     !guest.control(guestPerson.window(), QStringLiteral("roomMenuButton")) &&
                     !guest.control(guestPerson.window(), QStringLiteral("roomComposer")),
                 QStringLiteral("the guest's room still offers the deleted meeting: ") +
                     controlNames(guest, guestPerson));
            // The captions on the device cannot be seen in the window once the live screen is
            // closed, so the log line with this meeting's id stands as the proof that they were
            // dropped.
            STEP(guest.waitForLog(QStringLiteral("Dropped the captions of meeting ") + meetingId),
                 QStringLiteral("the guest's device kept the deleted meeting's captions"));
            guestPerson.keep(QStringLiteral("meeting-deleted"));
            // The side panel starts over when its meeting goes: no player of the deleted recording.
            STEP(waitUntilGone(guest, guestPerson, QStringLiteral("playbackPosition")),
                 QStringLiteral("the guest's side panel still offers the deleted recording"));
        }

        // A meeting the guest is then removed from: the guest's room turns read-only and says why.
        const QString later = createMeeting(QStringLiteral("Later"), {m_host.uid, guestId});
        STEP(!later.isEmpty(), QStringLiteral("cannot create the second meeting"));
        {
            const auto& why = guestWhy;
            STEP(openMeeting(guest, guestFolder, m_guestKeyring.environment(), later),
                 QStringLiteral("the guest cannot open the second meeting"));
            // The composer has to be seen first; otherwise its absence after the removal would
            // show nothing.
            STEP(waitForControl(guest, guestPerson, QStringLiteral("roomComposer")),
                 QStringLiteral("the guest's room has no composer"));
            guestPerson.keep(QStringLiteral("second-room"));
        }
        // The removal is made by a direct call as the host and not through the host's window: what
        // is tested is how the guest's open room reacts to a change made elsewhere.
        RemoveMeetingParticipantsRequest remove;
        remove.set_meetingid(later.toStdString());
        remove.add_participantids(guestId.toStdString());
        RemoveMeetingParticipantsResponse removed;
        STEP(m_client->as(m_host,
                          [&](grpc::ClientContext* c) {
                              return m_client->api().RemoveMeetingParticipants(c, remove, &removed);
                          })
                     .ok() &&
                 removed.success(),
             QStringLiteral("the host cannot remove the guest"));
        {
            const auto& why = guestWhy;
            const QString notice = QStringLiteral(
                "You are no longer in this meeting: the host removed you or deleted the meeting. "
                "Nothing more can be sent or recorded here.");
            // The whole text is compared, so any change to the wording in the program has to be
            // made here too.
            STEP(waitForControl(guest, guestPerson, QStringLiteral("roomClosedNotice"),
                                [&](const Control& shown) { return shown.text == notice; }),
                 QStringLiteral("the guest's room does not say the guest was removed"));
            // The notice and the composer need not change in the same moment, so the composer is
            // given time to go.
            STEP(waitUntilGone(guest, guestPerson, QStringLiteral("roomComposer")),
                 QStringLiteral("the guest's room still offers its composer"));
            guestPerson.keep(QStringLiteral("removed"));
        }
        guest.terminate();
        host.terminate();
    }
};

// The test itself shows no window, so a plain core application is enough; its event loop is still
// needed by the network calls, the processes and each qWaitFor. The moc file is included because
// the class with Q_OBJECT is defined in a .cpp file and not in a header.
QTEST_GUILESS_MAIN(TwoPeopleEndToEndTest)
#include "test_two_people_end_to_end.moc"
