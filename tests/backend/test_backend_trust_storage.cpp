// Stored files and what is made of them follow their message: a private picture or recording,
// its transcript files, its segments, its partial transcripts and its live captions are their
// sender's alone by every road; transcript files are the server's; a deleted meeting leaves
// nothing readable or writable; a removed participant's links stop. Played by three signed-in
// users of one meeting over real gRPC and the backend's HTTP port.
#include "trust_test_support.h"

#include "support/http_get.h"

#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QUrlQuery>

using namespace mavunt;
using namespace mavunt::testing;

namespace {

constexpr auto kNotFound = grpc::StatusCode::NOT_FOUND;
constexpr auto kDenied = grpc::StatusCode::PERMISSION_DENIED;
constexpr auto kOk = grpc::StatusCode::OK;

} // namespace

class BackendTrustStorageTest : public TrustFixture {
    Q_OBJECT

    // Alice's private picture and private recording, with what the server made of it.
    QString m_picture;
    QString m_privateRecording;
    // A recording Alice streamed live, then sent as private.
    QString m_liveRecording;

    grpc::StatusCode metadata(const Caller& who, const QString& path,
                              cloud::ObjectMetadata* out = nullptr) {
        cloud::ObjectRequest req;
        req.set_bucket("bucket");
        req.set_full_path(path.toStdString());
        cloud::ObjectMetadata res;
        const auto status = m_client->as(who, [&](grpc::ClientContext* c) {
            return m_client->storage().GetMetadata(c, req, &res);
        });
        if (out)
            *out = res;
        return status.error_code();
    }

    grpc::StatusCode remove(const Caller& who, const QString& path) {
        cloud::ObjectRequest req;
        req.set_bucket("bucket");
        req.set_full_path(path.toStdString());
        cloud::DeleteObjectResponse res;
        return m_client
            ->as(who,
                 [&](grpc::ClientContext* c) { return m_client->storage().Delete(c, req, &res); })
            .error_code();
    }

    QStringList listed(const Caller& who, const QString& folder) {
        cloud::ListRequest req;
        req.set_bucket("bucket");
        req.set_prefix(folder.toStdString());
        cloud::ListResponse res;
        m_client->as(
            who, [&](grpc::ClientContext* c) { return m_client->storage().List(c, req, &res); });
        QStringList items;
        for (const auto& item : res.items())
            items.append(text(item));
        return items;
    }

    // The paths a user's query finds: a collection of the meeting, or every collection of that
    // id (a collection-group query).
    QStringList queried(const Caller& who, const QString& collection, bool group) {
        cloud::RunQueryRequest req;
        if (!group) {
            req.mutable_query()->add_parent("meeting");
            req.mutable_query()->add_parent(m_meeting.toStdString());
        }
        req.mutable_query()->set_collection_id(collection.toStdString());
        req.mutable_query()->set_all_descendants(group);
        cloud::RunQueryResponse res;
        m_client->as(who, [&](grpc::ClientContext* c) {
            return m_client->documents().RunQuery(c, req, &res);
        });
        QStringList paths;
        for (const auto& doc : res.documents())
            paths.append(text(doc.path()));
        return paths;
    }

    QString partialPath(const QString& messageId) const {
        return QStringLiteral("meeting/%1/message/%2/partial_transcript/30000")
            .arg(m_meeting, messageId);
    }
    QString chunkPath(const QString& chunkId) const {
        return QStringLiteral("meeting/%1/live_transcription_chunk/%2").arg(m_meeting, chunkId);
    }

    // A final live chunk as the speech stream writes it.
    void writeChunk(const QString& id, const QString& messageId, const QString& words) {
        QVERIFY(m_backend->control()
                    .writeDocument(chunkPath(id), cloud::WriteMode::Set,
                                   {{QStringLiteral("id"), id},
                                    {QStringLiteral("meetingId"), m_meeting},
                                    {QStringLiteral("meetingMessageId"), messageId},
                                    {QStringLiteral("text"), words},
                                    {QStringLiteral("isFinal"), true}})
                    .ok());
    }

    // A segment of Alice's running recording and the AI server's partial transcript of it.
    void partialTranscriptOf(const QString& messageId) {
        const QString segment = meetingFile(messageId + QStringLiteral("_temp_seg1.ogg"));
        QVERIFY(!upload(m_alice, segment, silence()).isEmpty());
        QVERIFY(partialTranscript(m_alice, messageId, downloadUrl(m_alice, segment)).success);
        QTRY_VERIFY_WITH_TIMEOUT(m_client->read(m_alice, partialPath(messageId)).has_value(),
                                 30000);
    }

    QStringList privateFiles() const {
        return {meetingFile(m_picture + QStringLiteral(".jpg")),
                meetingFile(m_privateRecording + QStringLiteral(".m4a")),
                meetingFile(m_privateRecording + QStringLiteral("_transcript.json")),
                meetingFile(m_privateRecording + QStringLiteral("_processed_transcript.json")),
                meetingFile(m_privateRecording + QStringLiteral("_temp_seg1.ogg"))};
    }

private slots:
    void initTestCase() {
        setUp();
        m_picture = QStringLiteral("alice-picture");
        PMeetingMessage picture =
            fileMessage(m_alice, MT_IMAGE, m_picture, meetingFile(m_picture + ".jpg"));
        picture.set_mimetype("image/jpeg");
        picture.set_visibilitytype(PMeetingMessage::EVT_PRIVATE);
        QVERIFY(send(m_alice, picture).success);

        m_privateRecording = QStringLiteral("alice-private-recording");
        PMeetingMessage recording =
            fileMessage(m_alice, MT_AUDIO, m_privateRecording,
                        meetingFile(m_privateRecording + QStringLiteral(".m4a")), silence());
        recording.set_visibilitytype(PMeetingMessage::EVT_PRIVATE);
        QVERIFY(send(m_alice, recording).success);
        QVERIFY(transcriptSettled(m_privateRecording));
        partialTranscriptOf(m_privateRecording);
        writeChunk(QStringLiteral("private-chunk"), m_privateRecording,
                   QStringLiteral("The private launch code is banana."));
    }

    // ---- a private message's files

    // Each road to each file of Alice's private picture and recording: Alice, the sender, is
    // answered as the program expects; Bob, another participant, learns nothing, not even that
    // the file is there, and changes nothing.
    void privateFilesAreTheSendersByEveryRoad_data() {
        QTest::addColumn<int>("file");
        const QStringList names{"picture", "recording", "transcript", "processed transcript",
                                "segment"};
        for (int i = 0; i < names.size(); ++i)
            QTest::newRow(qPrintable(names[i])) << i;
    }
    void privateFilesAreTheSendersByEveryRoad() {
        QFETCH(int, file);
        const QString path = privateFiles().at(file);
        const QString folder = QStringLiteral("prod/meeting/") + m_meeting;

        QVERIFY(listed(m_alice, folder).contains(path));
        QVERIFY(!listed(m_bob, folder).contains(path));
        QVERIFY(!listed(m_carol, folder).contains(path));
        // Shared files stay everybody's.
        QVERIFY(listed(m_bob, folder).contains(meetingFile(m_recording + QStringLiteral(".m4a"))));

        cloud::ObjectMetadata before;
        QCOMPARE(metadata(m_alice, path, &before), kOk);
        QCOMPARE(metadata(m_bob, path), kNotFound);
        QCOMPARE(metadata(m_bob, path + QStringLiteral(".none")), kNotFound);

        QString aliceLink;
        QCOMPARE(link(m_alice, path, &aliceLink), kOk);
        QCOMPARE(link(m_bob, path), kNotFound);
        QCOMPARE(httpGet(aliceLink).status, 200);
        // Alice's link with Bob named as its holder, or with its signature cut: no link at all.
        const QString token = QUrlQuery(QUrl(aliceLink)).queryItemValue(QStringLiteral("token"));
        const QByteArray bobHolder = m_bob.uid.toUtf8().toBase64(QByteArray::Base64UrlEncoding |
                                                                 QByteArray::OmitTrailingEquals);
        for (const QString& forgedToken :
             {QString::fromLatin1(bobHolder) + token.mid(token.indexOf(QLatin1Char('.'))),
              token.left(token.indexOf(QLatin1Char('.')))}) {
            QUrl forged(aliceLink);
            forged.setQuery(QStringLiteral("alt=media&token=") + forgedToken);
            QCOMPARE(httpGet(forged.toString()).status, 404);
        }

        QCOMPARE(remove(m_bob, path), kNotFound);
        QCOMPARE(m_client->upload(m_bob, path, "forged").error_code(), kDenied);
        cloud::ObjectMetadata after;
        QCOMPARE(metadata(m_alice, path, &after), kOk);
        QCOMPARE(after.updated_micros(), before.updated_micros());
        QCOMPARE(after.size(), before.size());
    }

    // A private recording's partial transcripts and live captions are Alice's: not in Bob's get,
    // collection query or collection-group query; the shared recording's stay everybody's.
    void privateCaptionsAreTheSenders() {
        writeChunk(QStringLiteral("shared-chunk"), m_recording,
                   QStringLiteral("The shared plan is ready."));
        QVERIFY(m_client->read(m_alice, partialPath(m_privateRecording)));
        QVERIFY(!m_client->read(m_bob, partialPath(m_privateRecording)));
        QVERIFY(m_client->read(m_alice, chunkPath(QStringLiteral("private-chunk"))));
        QVERIFY(!m_client->read(m_bob, chunkPath(QStringLiteral("private-chunk"))));
        QVERIFY(m_client->read(m_bob, chunkPath(QStringLiteral("shared-chunk"))));
        for (const bool group : {false, true}) {
            const QStringList bobs =
                queried(m_bob, QStringLiteral("live_transcription_chunk"), group);
            QVERIFY(!bobs.contains(chunkPath(QStringLiteral("private-chunk"))));
            QVERIFY(bobs.contains(chunkPath(QStringLiteral("shared-chunk"))));
            QVERIFY(queried(m_alice, QStringLiteral("live_transcription_chunk"), group)
                        .contains(chunkPath(QStringLiteral("private-chunk"))));
        }
        QVERIFY(!queried(m_bob, QStringLiteral("partial_transcript"), true)
                     .contains(partialPath(m_privateRecording)));
        QVERIFY(queried(m_alice, QStringLiteral("partial_transcript"), true)
                    .contains(partialPath(m_privateRecording)));
    }

    // While a recording runs its message is not sent: its captions and partial transcripts are
    // the meeting's, as live captions are. Once it is sent as private they become the sender's,
    // and the live summary every participant reads is made again without them.
    void capturesOfARecordingSentAsPrivateBecomeTheSenders() {
        m_liveRecording = QStringLiteral("alice-live-recording");
        const QString secret = QStringLiteral("The merger with Initech closes on Friday.");
        writeChunk(QStringLiteral("live-chunk"), m_liveRecording, secret);
        writeChunk(QStringLiteral("public-chunk"), QString(),
                   QStringLiteral("Everybody agreed on the budget."));
        // The stream's live summary of both.
        QVERIFY(m_backend->control()
                    .writeDocument(QStringLiteral("meeting/") + m_meeting, cloud::WriteMode::Merge,
                                   {{QStringLiteral("currentSummary"),
                                     core::DocMap{{QStringLiteral("text"),
                                                   core::DocValue(QStringList{secret})}}}})
                    .ok());
        partialTranscriptOf(m_liveRecording);
        QVERIFY(m_client->read(m_bob, chunkPath(QStringLiteral("live-chunk"))));
        QVERIFY(queried(m_bob, QStringLiteral("partial_transcript"), true)
                    .contains(partialPath(m_liveRecording)));

        PMeetingMessage recording =
            fileMessage(m_alice, MT_AUDIO, m_liveRecording,
                        meetingFile(m_liveRecording + QStringLiteral(".m4a")), silence());
        recording.set_visibilitytype(PMeetingMessage::EVT_PRIVATE);
        QVERIFY(send(m_alice, recording).success);
        QVERIFY(transcriptSettled(m_liveRecording));

        QVERIFY(!m_client->read(m_bob, chunkPath(QStringLiteral("live-chunk"))));
        QVERIFY(m_client->read(m_alice, chunkPath(QStringLiteral("live-chunk"))));
        QVERIFY(!queried(m_bob, QStringLiteral("partial_transcript"), true)
                     .contains(partialPath(m_liveRecording)));
        const auto meeting = m_client->read(m_bob, QStringLiteral("meeting/") + m_meeting);
        QVERIFY(meeting);
        const QStringList summary = meeting->value(QStringLiteral("currentSummary"))
                                        .toMap()
                                        .value_or(core::DocMap())
                                        .value(QStringLiteral("text"))
                                        .toStringList()
                                        .value_or(QStringList());
        QVERIFY(!summary.join(QLatin1Char(' ')).contains(QStringLiteral("Initech")));
        QVERIFY(summary.join(QLatin1Char(' ')).contains(QStringLiteral("budget")));
    }

    // ---- the server's files

    void transcriptFilesAreTheServers_data() {
        QTest::addColumn<Call>("call");
        QTest::addColumn<grpc::StatusCode>("code");
        const auto uploadAs = [](Caller TrustFixture::*who, QString name) {
            return Call([who, name](TrustFixture& t) {
                return answer(t.m_client->upload(t.*who, t.meetingFile(name),
                                                 R"({"utterances":[{"transcript":"forged"}]})"));
            });
        };
        const auto removeAs = [](Caller TrustFixture::*who, QString name) {
            return Call([who, name](TrustFixture& t) {
                cloud::ObjectRequest req;
                req.set_bucket("bucket");
                req.set_full_path(t.meetingFile(name).toStdString());
                cloud::DeleteObjectResponse res;
                return answer(t.m_client->as(t.*who, [&](grpc::ClientContext* c) {
                    return t.m_client->storage().Delete(c, req, &res);
                }));
            });
        };
        const QString transcript = QStringLiteral("alice-recording_transcript.json");
        const QString processed = QStringLiteral("alice-recording_processed_transcript.json");
        QTest::newRow("participant replaces the transcript")
            << uploadAs(&TrustFixture::m_bob, transcript) << kDenied;
        QTest::newRow("participant replaces the processed transcript")
            << uploadAs(&TrustFixture::m_bob, processed) << kDenied;
        QTest::newRow("sender replaces her own transcript")
            << uploadAs(&TrustFixture::m_alice, transcript) << kDenied;
        QTest::newRow("participant plants a transcript for a message to come")
            << uploadAs(&TrustFixture::m_bob, QStringLiteral("next-recording_transcript.json"))
            << kDenied;
        QTest::newRow("participant deletes the transcript")
            << removeAs(&TrustFixture::m_bob, transcript) << kDenied;
        QTest::newRow("host deletes the processed transcript")
            << removeAs(&TrustFixture::m_alice, processed) << kDenied;
    }

    // No client writes, replaces or removes a transcript file: the host's summary, AI answers and
    // fresh downloads read what the server wrote.
    void transcriptFilesAreTheServers() {
        QFETCH(Call, call);
        QFETCH(grpc::StatusCode, code);
        const QStringList files = objectsUnder(QStringLiteral("prod/meeting/%1/").arg(m_meeting));
        cloud::ObjectMetadata before;
        QCOMPARE(metadata(m_alice, m_transcriptPath, &before), kOk);
        const Answer got = call(*this);
        QCOMPARE(got.code, code);
        QCOMPARE(objectsUnder(QStringLiteral("prod/meeting/%1/").arg(m_meeting)), files);
        cloud::ObjectMetadata after;
        QCOMPARE(metadata(m_alice, m_transcriptPath, &after), kOk);
        QCOMPARE(after.updated_micros(), before.updated_micros());
        QString url;
        QCOMPARE(link(m_alice, m_transcriptPath, &url), kOk);
        const HttpAnswer download = httpGet(url);
        QCOMPARE(download.status, 200);
        QVERIFY(!download.body.contains("forged"));
    }

    // What the program itself does in the meeting's folder still goes through: a recording and
    // its segments uploaded, listed and removed by their uploader, a link to the server's
    // transcript of a shared recording for every participant.
    void theProgramsOwnRequestsGoThrough() {
        const QString segment = meetingFile(QStringLiteral("bob-next_temp_seg1.ogg"));
        QCOMPARE(m_client->upload(m_bob, segment, "OggS").error_code(), kOk);
        QCOMPARE(m_client->upload(m_bob, segment, "OggS again").error_code(), kOk);
        QVERIFY(listed(m_bob, QStringLiteral("prod/meeting/") + m_meeting).contains(segment));
        // Not sent with any message yet: Bob's alone.
        QVERIFY(!listed(m_alice, QStringLiteral("prod/meeting/") + m_meeting).contains(segment));
        QCOMPARE(remove(m_bob, segment), kOk);
        QString url;
        QCOMPARE(link(m_carol, m_transcriptPath, &url), kOk);
        QCOMPARE(httpGet(url).status, 200);
        const auto shared = message(m_carol, m_recording);
        QVERIFY(shared);
        QCOMPARE(httpGet(shared->value(QStringLiteral("transcriptDownloadUrl"))
                             .toString()
                             .value_or(QString()))
                     .status,
                 200);
        QCOMPARE(
            httpGet(shared->value(QStringLiteral("downloadUrl")).toString().value_or(QString()))
                .status,
            200);
    }

    // ---- a translation is its asker's

    void aTranslationIsTheAskers() {
        SummarizeMeetingRequest summarize;
        summarize.set_meetingid(m_meeting.toStdString());
        SummarizeMeetingResponse summarized;
        QVERIFY(m_client
                    ->as(m_alice,
                         [&](grpc::ClientContext* c) {
                             return api().SummarizeMeeting(c, summarize, &summarized);
                         })
                    .ok());
        QVERIFY(summarized.success());
        QString summaryId;
        QTRY_VERIFY_WITH_TIMEOUT(
            [&] {
                for (const QString& id : visibleIds(m_bob)) {
                    const auto fields = message(m_bob, id);
                    if (fields &&
                        fields->value(QStringLiteral("summaryStatus")).toString() ==
                            QStringLiteral("ESS_SUCCESS") &&
                        fields->value(QStringLiteral("type")).toString() ==
                            QStringLiteral("MT_SUMMARY"))
                        summaryId = id;
                }
                return !summaryId.isEmpty();
            }(),
            10000);
        const auto translate = [&](const Caller& who) {
            TranslateSummaryRequest req;
            req.set_meetingid(m_meeting.toStdString());
            req.set_meetingmessageid(summaryId.toStdString());
            req.set_targetlanguage("fr");
            TranslateSummaryResponse res;
            m_client->as(
                who, [&](grpc::ClientContext* c) { return api().TranslateSummary(c, req, &res); });
            return res;
        };
        const auto bobs = translate(m_bob);
        const auto carols = translate(m_carol);
        QVERIFY(bobs.success() && carols.success());
        QCOMPARE(text(bobs.message().senderid()), m_bob.uid);
        QCOMPARE(text(carols.message().senderid()), m_carol.uid);
        // Carol's asking leaves Bob's translation his.
        QVERIFY(bobs.message().id() != carols.message().id());
        const auto stored = message(m_bob, text(bobs.message().id()));
        QVERIFY(stored);
        QCOMPARE(stored->value(QStringLiteral("senderId")).toString().value_or(QString()),
                 m_bob.uid);
    }

    // ---- deletion is whole

    // A deleted meeting's document is a tombstone: no client reads it, none of the writes the
    // program or an attacker might try changes it, and it holds nothing of the participants.
    void aDeletedMeetingIsNobodys_data() {
        QTest::addColumn<Call>("call");
        const auto meetingOf = [](TrustFixture& t) { return t.m_deletedMeeting.toStdString(); };
        QTest::newRow("rename") << Call([meetingOf](TrustFixture& t) {
            cloud::WriteRequest req;
            req.add_path("meeting");
            req.add_path(meetingOf(t));
            req.set_kind(cloud::WriteKind::WRITE_MERGE);
            *req.mutable_fields() = cloud::toProtoMap({{QStringLiteral("title"), "Renamed"}});
            cloud::WriteResponse res;
            return answer(t.m_client->as(t.m_alice, [&](grpc::ClientContext* c) {
                return t.m_client->documents().Write(c, req, &res);
            }));
        });
        QTest::newRow("add a participant") << Call([](TrustFixture& t) {
            return t.addParticipants(t.m_alice, t.m_deletedMeeting, {t.m_carol.uid});
        });
        QTest::newRow("set it live") << Call([meetingOf](TrustFixture& t) {
            ChangeMeetingStatusRequest req;
            req.set_meetingid(meetingOf(t));
            req.set_status(MS_LIVE);
            ChangeMeetingStatusResponse res;
            const auto status = t.m_client->as(t.m_alice, [&](grpc::ClientContext* c) {
                return t.api().ChangeMeetingStatus(c, req, &res);
            });
            return answer(status, res.success());
        });
        QTest::newRow("export to notes") << Call([meetingOf](TrustFixture& t) {
            UploadMeetingToNotionRequest req;
            req.set_meetingid(meetingOf(t));
            UploadMeetingToNotionResponse res;
            const auto status = t.m_client->as(t.m_alice, [&](grpc::ClientContext* c) {
                return t.api().UploadMeetingToNotion(c, req, &res);
            });
            return answer(status, res.success());
        });
        QTest::newRow("summarize") << Call([meetingOf](TrustFixture& t) {
            SummarizeMeetingRequest req;
            req.set_meetingid(meetingOf(t));
            SummarizeMeetingResponse res;
            const auto status = t.m_client->as(t.m_bob, [&](grpc::ClientContext* c) {
                return t.api().SummarizeMeeting(c, req, &res);
            });
            return answer(status, res.success());
        });
        QTest::newRow("leave") << Call([meetingOf](TrustFixture& t) {
            LeaveMeetingRequest req;
            req.set_meetingid(meetingOf(t));
            LeaveMeetingResponse res;
            const auto status = t.m_client->as(t.m_bob, [&](grpc::ClientContext* c) {
                return t.api().LeaveMeeting(c, req, &res);
            });
            return answer(status, res.success());
        });
    }
    void aDeletedMeetingIsNobodys() {
        QFETCH(Call, call);
        const QString path = QStringLiteral("meeting/") + m_deletedMeeting;
        const QString stored = storedState();
        const Answer got = call(*this);
        QVERIFY(!got.success);
        QCOMPARE(storedState(), stored);
        for (const Caller* who : {&m_alice, &m_bob, &m_carol})
            QVERIFY(!m_client->read(*who, path));
        // What the backend keeps of it: when it went, and nothing of who was in it.
        auto db = db::Connection::openUnencrypted(m_dataDir.path() + QStringLiteral("/backend.db"));
        QVERIFY(db);
        auto statement = (*db)->prepare(
            QStringLiteral("SELECT fields FROM documents WHERE db = '(default)' AND path = ?1"),
            false);
        QVERIFY(statement);
        statement->bind(1, db::SqlValue(path));
        QVERIFY(statement->step() == db::Statement::Step::Row);
        const QString fields = statement->text(0);
        QVERIFY2(fields.contains(QStringLiteral("deletedAt")), qPrintable(fields));
        for (const QString& trace : {m_alice.uid, m_bob.uid, QStringLiteral("participantIds"),
                                     QStringLiteral("userProfiles"), QStringLiteral("title")})
            QVERIFY2(!fields.contains(trace), qPrintable(fields));
    }

    // ---- a removed participant's links stop

    // Last: it takes Carol out of the meeting. The links Carol read from the message document
    // are her own, not Alice's: they stop with her removal too, and each refusal reads as a
    // missing file.
    void aRemovedParticipantsLinksStop() {
        const QString path = meetingFile(m_recording + QStringLiteral(".m4a"));
        QString carols;
        QString bobs;
        QCOMPARE(link(m_carol, path, &carols), kOk);
        QCOMPARE(link(m_bob, path, &bobs), kOk);
        QString carolsTranscript;
        QCOMPARE(link(m_carol, m_transcriptPath, &carolsTranscript), kOk);
        const auto alicesCopy = message(m_alice, m_recording);
        const auto carolsCopy = message(m_carol, m_recording);
        QVERIFY(alicesCopy && carolsCopy);
        QStringList readLinks;
        for (const char* key :
             {"downloadUrl", "transcriptDownloadUrl", "processedTranscriptDownloadUrl"}) {
            const QString carolsLink =
                carolsCopy->value(QLatin1String(key)).toString().value_or(QString());
            QVERIFY(!carolsLink.isEmpty());
            QVERIFY(carolsLink !=
                    alicesCopy->value(QLatin1String(key)).toString().value_or(QString()));
            readLinks.append(carolsLink);
        }
        for (const QString& url : std::as_const(readLinks))
            QCOMPARE(httpGet(url).status, 200);
        QCOMPARE(httpGet(carols).status, 200);
        QVERIFY(removeParticipants(m_alice, {m_carol.uid}).success);
        for (const QString& url : std::as_const(readLinks))
            QCOMPARE(httpGet(url).status, 404);
        QCOMPARE(httpGet(carols).status, 404);
        QCOMPARE(httpGet(carolsTranscript).status, 404);
        QCOMPARE(link(m_carol, path), kDenied);
        QCOMPARE(httpGet(bobs).status, 200);
        QCOMPARE(
            httpGet(alicesCopy->value(QStringLiteral("downloadUrl")).toString().value_or(QString()))
                .status,
            200);
        // A missing path reads the same as a hidden one.
        QString missing = carols;
        missing.replace(QStringLiteral(".m4a?"), QStringLiteral(".none?"));
        QVERIFY(missing != carols);
        QCOMPARE(httpGet(missing).status, 404);
    }
};

QTEST_GUILESS_MAIN(BackendTrustStorageTest)
#include "test_backend_trust_storage.moc"
