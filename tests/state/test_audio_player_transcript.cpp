// The audio player's transcript against the local backend: the file format, which location is
// read and when a link is refreshed through the backend, the row it follows, loads that overtake
// each other, and the host's retry with its check of the server's copy.
#include "audio_player_support.h"

#include "l10n/localization.h"
#include "state/audio_player/audio_player_transcript.h"
#include "state/audio_player/transcript_file.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSignalSpy>

using namespace mavunt;
using namespace mavunt::testing;

namespace {

// Every test works on this one message: it names the local row, the last part of the server
// document's path and the message id expected in the backend's requests.
const QString kId = QStringLiteral("msg1");
const QString kChangeUrlMethod = QStringLiteral("/ApiService/ChangeTranscriptionDownloadUrl");
const QString kRetryMethod = QStringLiteral("/ApiService/RetryTranscript");
// The type is qint64 on purpose. Qt Test checks a value's type against its column, so `12 * kMB`
// fits a qint64 column as it stands, while plain numbers in those columns need the LL suffix.
constexpr qint64 kMB = 1024 * 1024;
// 19.9 MB: just under the cap of a transcript file.
constexpr qint64 kMaxTranscriptBytesUnder = 199 * kMB / 10;

// A transcript file of one utterance per text, speaker 0, a second each.
QByteArray transcriptJson(const QStringList& texts,
                          const QString& language = QStringLiteral("en")) {
    // Utterance i runs from second i to i + 1, so {"a", "b"} gives a at 0 to 1 and b at 1 to 2. A
    // null language leaves out the whole metadata object. The test of a file without metadata
    // depends on that, so the check below must stay isNull() and not become isEmpty().
    QJsonArray utterances;
    for (qsizetype i = 0; i < texts.size(); ++i)
        utterances.append(QJsonObject{{"speaker", 0},
                                      {"start_seconds", double(i)},
                                      {"end_seconds", double(i + 1)},
                                      {"transcript", texts[i]},
                                      {"confidence", 0.9}});
    QJsonObject root{{"utterances", utterances}};
    if (!language.isNull())
        root.insert(QStringLiteral("metadata"), QJsonObject{{"language", language}});
    return QJsonDocument(root).toJson(QJsonDocument::Compact);
}

// Keeps the order of the list, so comparing with a QStringList also checks the order in which
// utterances were loaded.
QStringList textsOf(const QList<PUtterance>& utterances) {
    QStringList out;
    for (const PUtterance& u : utterances)
        out.append(QString::fromStdString(u.transcript()));
    return out;
}

// The same object under the host name "localhost" instead of the storage's address.
QString onAnotherHost(QString url) {
    // The parameter is a copy, so replacing in place leaves the caller's URL alone. A URL without
    // the numeric host comes back unchanged; a test that needs a stale link has to check that the
    // two differ.
    return url.replace(QStringLiteral("127.0.0.1"), QStringLiteral("localhost"));
}

} // namespace

// Qt Test runs the private slots: a slot ending in _data fills the table for the slot of the same
// name, and init and cleanup surround each row of it. The backend fixture lives for the whole run,
// while controller, transcript, counters and toasts belong to a single row. Tests store a row,
// build the transcript over it with makeTranscript, run its tasks with waitTask, then compare the
// loaded texts, the backend's journal of calls, the row and the toasts.
class AudioPlayerTranscriptTest : public QObject {
    Q_OBJECT

private:
    // The order of the members matters: m_parts is built from m_fx, and the transcript refers to
    // the controller and cache that m_parts holds. Members are destroyed in reverse order, so the
    // transcript goes first and the fixture last.
    SyncFixture m_fx;
    AudioPlayerParts m_parts{m_fx};
    std::unique_ptr<state::AudioPlayerTranscript> m_transcript;
    int m_reuploads = 0;
    bool m_reuploadAnswer = true;
    QStringList m_toasts;

    // Stores the row and reads it back as a message, so a test starts from what the database
    // yields for that row and not from a message built by hand.
    models::JMeetingMessage storeMessage(const std::function<void(db::RMeetingMessage&)>& change) {
        m_fx.storeRow(kId, QStringLiteral("MT_AUDIO"), change);
        return m_fx.value(kId);
    }

    // Builds a new controller and the transcript on top of it, with the local backend behind all
    // services except the upload. The returned reference points into m_transcript, so it ends with
    // cleanup or with the next call.
    state::AudioPlayerTranscript& makeTranscript(const models::JMeetingMessage& message) {
        auto& controller = m_parts.make(message);
        auto services = state::transcriptServicesOf(m_fx.api().api().meetings,
                                                    *m_fx.api().app().firestore(), m_fx.sync());
        // The real upload is replaced by a counter with a scripted answer. The lambda is a
        // coroutine that reaches `this` through its closure, not through its own frame. It has no
        // co_await, so it never resumes after a suspension; adding one would require the closure
        // to outlive the wait.
        services.reupload = [this](QString, models::JMeetingMessage, QString,
                                   QString) -> QCoro::Task<core::Status> {
            ++m_reuploads;
            if (!m_reuploadAnswer)
                co_return core::Status::failure(core::errc::kUploadFailed);
            co_return core::Status();
        };
        // The user is given as a function. It always answers kAlice here, so a test with nobody
        // signed in has to build its own transcript. l10n::textsOf supplies the interface texts
        // and has nothing to do with the textsOf above.
        m_transcript = std::make_unique<state::AudioPlayerTranscript>(
            state::AudioPlayerTranscript::Dependencies{
                controller, *m_parts.cache, m_parts.storage(), m_fx.api().db(), std::move(services),
                [] { return kAlice; }, l10n::textsOf(nullptr)});
        connect(m_transcript.get(), &state::AudioPlayerTranscript::toastRequested, this,
                [this](const QString& text, bool) { m_toasts.append(text); });
        return *m_transcript;
    }

    // Needs makeTranscript to have run in the same test, since m_transcript is empty after
    // cleanup.
    QStringList loadedTexts() const { return textsOf(*m_transcript->utterances.get()); }

private slots:
    // The backend is started once for all tests and stopped in cleanupTestCase; init only prepares
    // it again for the next row.
    void initTestCase() { QCOMPARE(m_fx.start(), QString()); }
    void init() {
        // When this check fails, Qt Test skips the test function, so no test runs on a half
        // prepared fixture.
        QVERIFY(m_fx.init());
        m_parts.reset();
        m_reuploads = 0;
        m_reuploadAnswer = true;
        m_toasts.clear();
    }
    // Also runs after a failed test. The transcript must go before the controller, because it was
    // built with a reference to it.
    void cleanup() {
        m_transcript.reset();
        m_parts.controller.reset();
    }
    void cleanupTestCase() {
        // The same order as in cleanup, extended to the backend: what uses the fixture is dropped
        // before the fixture stops.
        m_transcript.reset();
        m_parts.reset();
        m_fx.stop();
    }

    // The rows draw a line between two kinds of fault. A bad element inside "utterances" costs
    // only that element, while a container or language of the wrong type, or text that is not
    // valid JSON, fails the whole file. For rows with ok false the last two columns are not
    // compared.
    void parsesTheFileFormat_data() {
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<bool>("ok");
        QTest::addColumn<QStringList>("utterances"); // "speaker start end confidence text"
        QTest::addColumn<QString>("language");       // "-" when the file names none
        QTest::newRow("empty utterances")
            << QByteArray(R"({"utterances": []})") << true << QStringList{} << "-";
        QTest::newRow("no metadata names no language")
            << QByteArray(R"({"utterances": [{"speaker": 1, "transcript": "a"}]})") << true
            << QStringList{"1 0 0 0 a"} << "-";
        // With a metadata object present the language counts as given, even though the object
        // names none. That differs from a file without metadata, which the "-" rows stand for, and
        // decides whether an earlier language is kept.
        QTest::newRow("metadata without language")
            << QByteArray(R"({"metadata": {}})") << true << QStringList{} << "";
        QTest::newRow("a string speaker is skipped, its neighbours load")
            << QByteArray(R"({"metadata": {"language": "ko"}, "utterances": [
                 {"speaker": 0, "start_seconds": 1, "end_seconds": 2.5, "transcript": "x",
                  "confidence": 0.5},
                 {"speaker": "1", "transcript": "bad"},
                 {"speaker": 2, "start_seconds": 3, "end_seconds": 4, "transcript": "y"}]})")
            << true << QStringList{"0 1 2.5 0.5 x", "2 3 4 0 y"} << "ko";
        QTest::newRow("transcript alone reads as zeros")
            << QByteArray(R"({"utterances": [{"transcript": "only"}]})") << true
            << QStringList{"0 0 0 0 only"} << "-";
        QTest::newRow("nulls read as zeros")
            << QByteArray(R"({"utterances": [{"speaker": null, "start_seconds": null,
                 "transcript": null}]})")
            << true << QStringList{"0 0 0 0 "} << "-";
        // Four of the five elements are dropped, each for another reason: a start given as a
        // string, a speaker with a fraction, a text that is a number, and an element that is no
        // object. The fifth still loads after them.
        QTest::newRow("other wrongly typed elements are skipped")
            << QByteArray(R"({"utterances": [{"start_seconds": "1"}, {"speaker": 1.5},
                 {"transcript": 7}, 3, {"transcript": "kept"}]})")
            << true << QStringList{"0 0 0 0 kept"} << "-";
        // Here the list itself is an object. There is no element to skip, so the file fails,
        // unlike in the row before.
        QTest::newRow("mistyped utterances fail")
            << QByteArray(R"({"utterances": {"speaker": 0}})") << false << QStringList{} << "-";
        QTest::newRow("mistyped metadata fails")
            << QByteArray(R"({"metadata": "en", "utterances": []})") << false << QStringList{}
            << "-";
        QTest::newRow("not JSON") << QByteArray("<html>") << false << QStringList{} << "-";
        QTest::newRow("not an object") << QByteArray("[]") << false << QStringList{} << "-";
        // The reader passes over what the format does not name without building it, and
        // still reads JSON as JSON.
        QTest::newRow("unknown members of any shape are passed over")
            << QByteArray("{\"x\": [ [{\"a\": [1, {\"b\": null}] }], true], \"utterances\": "
                          "[{\"speaker\": 1, \"words\": [{\"w\": \"a\", \"t\": [0, 1]}], "
                          "\"transcript\": \"a\"}], \"y\": {\"z\": [false, -0.5e-3, "
                          "\"]}\"]}}")
            << true << QStringList{"1 0 0 0 a"} << "-";
        // The second "utterances" list replaces the first and is not appended to it, so "old" is
        // gone. The same holds inside an element, where speaker 2 wins over 1, and for the
        // metadata, where "ko" wins over "en".
        QTest::newRow("a name given twice counts with its last value")
            << QByteArray(R"({"utterances": [{"transcript": "old"}], "metadata": {"language":
                 "en"}, "utterances": [{"speaker": 1, "speaker": 2, "transcript": "new"}],
                 "metadata": {"language": "ko"}})")
            << true << QStringList{"2 0 0 0 new"} << "ko";
        QTest::newRow("escapes and a surrogate pair decoded, a lone one replaced")
            << QByteArray("{\"utterances\": [{\"transcript\": "
                          "\"a\\\"b\\\\c\\/\\n\\u00e9\\ud83d\\ude00\\ud800x\"}]}")
            << true << QStringList{QString::fromUtf8("0 0 0 0 a\"b\\c/\n\u00e9\U0001F600\uFFFDx")}
            << "-";
        // The two ends of the range are treated differently. 1e400 is too large for a double, so
        // its element is skipped as wrongly typed; 1e-400 is too small and reads as 0, so its
        // element stays.
        QTest::newRow("a number past a double's range is no number")
            << QByteArray(R"({"utterances": [{"start_seconds": 1e400}, {"end_seconds": 1e-400,
                 "transcript": "tiny"}]})")
            << true << QStringList{"0 0 0 0 tiny"} << "-";
        // The 60 lists stand inside the root object and the utterances list, 62 levels in all and
        // within the limit of 64. The next row has 70 + 2 = 72 levels, and there the whole file is
        // refused instead of one element.
        QTest::newRow("a list of elements nested deeply is skipped, not refused")
            << QByteArray(R"({"utterances": [)") + QByteArray(60, '[') + QByteArray(60, ']') +
                   R"(, {"transcript": "kept"}]})"
            << true << QStringList{"0 0 0 0 kept"} << "-";
        QTest::newRow("nesting past 64 levels")
            << QByteArray(R"({"utterances": [)") + QByteArray(70, '[') + QByteArray(70, ']') + "]}"
            << false << QStringList{} << "-";
        QTest::newRow("a trailing comma") << QByteArray(R"({"utterances": [{"transcript": "a"},]})")
                                          << false << QStringList{} << "-";
        QTest::newRow("a bad escape") << QByteArray("{\"metadata\": {\"language\": \"\\x\"}}")
                                      << false << QStringList{} << "-";
        // 0xC3 opens a two-byte sequence, but 0x28 is no continuation byte. Such a file fails as a
        // whole, whereas a lone surrogate written as an escape is merely replaced.
        QTest::newRow("bytes that are not UTF-8")
            << QByteArray("{\"utterances\": [{\"transcript\": \"\xC3\x28\"}]}") << false
            << QStringList{} << "-";
        // The tab stands in the string as a raw byte. JSON allows control characters in strings
        // only as escapes, as the \n of the escapes row above.
        QTest::newRow("a raw control character")
            << QByteArray("{\"utterances\": [{\"transcript\": \"a\tb\"}]}") << false
            << QStringList{} << "-";
        QTest::newRow("text after the object")
            << QByteArray(R"({"utterances": []} [])") << false << QStringList{} << "-";
        QTest::newRow("a leading zero")
            << QByteArray(R"({"utterances": [{"speaker": 01}]})") << false << QStringList{} << "-";
        // The language is held to its type more strictly than the fields of an utterance: there a
        // wrong type costs one element, here it costs the file.
        QTest::newRow("a mistyped language fails")
            << QByteArray(R"({"metadata": {"language": 7}})") << false << QStringList{} << "-";
    }

    // Turns each parsed utterance into one line of text, so that a row of the table can state all
    // five fields in a single string and a failure shows them side by side.
    void parsesTheFileFormat() {
        QFETCH(QByteArray, json);
        QFETCH(bool, ok);
        QFETCH(QStringList, utterances);
        QFETCH(QString, language);
        const auto file = state::parseTranscriptFile(json);
        QCOMPARE(file.ok(), ok);
        // A failed result holds no file, so the accesses below are only valid past this point.
        if (!ok)
            return;
        QStringList got;
        // The list is optional, since a file may name no utterances at all, as the row with
        // metadata alone does. Both that and an empty list compare as no lines.
        for (const PUtterance& u : file->utterances.value_or(QList<PUtterance>{}))
            got.append(QStringLiteral("%1 %2 %3 %4 %5")
                           .arg(u.speaker())
                           .arg(u.startseconds())
                           .arg(u.endseconds())
                           .arg(double(u.confidence()))
                           .arg(QString::fromStdString(u.transcript())));
        // The text was filled in last above, because chained arg() calls replace the lowest
        // placeholder left: a "%1" inside a transcript put in earlier would be taken for a
        // placeholder.
        QCOMPARE(got, utterances);
        QCOMPARE(file->language.value_or(QStringLiteral("-")), language);
    }

    // Hostile files: one log line each, whatever their size or number of bad elements. A file
    // over the cap is refused before it is read.
    void hostileFilesLogOnce_data() {
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<bool>("ok");
        QTest::addColumn<int>("loaded");
        QTest::addColumn<int>("skipped");
        QTest::addColumn<QString>("line");
        // Each bad element is 17 bytes, so a million of them make about 17 MB and stay under the
        // size cap. They are also twice the 500000 utterances allowed, and still the file loads:
        // skipped elements do not count towards that limit. The good element at the end shows that
        // reading goes on to the last one.
        QByteArray bad = R"({"utterances": [)";
        for (int i = 0; i < 1000000; ++i)
            bad += R"({"speaker": "x"},)";
        bad += R"({"transcript": "kept"}]})";
        QTest::newRow("a million bad elements")
            << bad << true << 1 << 1000000
            << "Failed to parse utterance: \"speaker\" is not an integer (1000000 of 1000001 "
               "utterances skipped)";
        // Just under the cap, elements of lists 60 deep: a tree of it took gigabytes.
        const QByteArray nest = QByteArray(60, '[') + QByteArray(60, ']') + ',';
        // One nest is 60 + 60 + 1 = 121 bytes. The 64 bytes set aside cover the 16 before the
        // lists and the 24 after them, so 20866598 / 121 gives 172451 nests and a file of 20866611
        // bytes, just below the limit of 20866662 used here.
        QByteArray nested = R"({"utterances": [)";
        const int nests = int((kMaxTranscriptBytesUnder - 64) / nest.size());
        nested.reserve(nests * nest.size() + 64);
        for (int i = 0; i < nests; ++i)
            nested += nest;
        nested += R"({"transcript": "kept"}]})";
        QTest::newRow("19.9 MB of nested lists")
            << nested << true << 1 << nests
            << QStringLiteral("Failed to parse utterance: an utterance is not an object (%1 of %2 "
                              "utterances skipped)")
                   .arg(nests)
                   .arg(nests + 1);
        // The padding goes in right after the opening brace, as an unknown member with a long
        // string. The file remains valid JSON that would otherwise load, so its size is the only
        // reason left to refuse it.
        QByteArray large = transcriptJson({"x"});
        large.insert(1, QByteArray(R"("pad": ")") + QByteArray(21 * kMB, 'p') + "\",");
        QTest::newRow("over the cap") << large << false << 0 << 0 << "";
        QByteArray empties = R"({"utterances": [)";
        // The <= makes it one more than the cap. An empty object is a valid utterance of zeros, so
        // each one counts, and at 3 bytes apiece the file is far below the size cap. The chop
        // removes the last comma, without which the file would fail as bad JSON instead.
        for (qsizetype i = 0; i <= state::kMaxTranscriptUtterances; ++i)
            empties += "{},";
        empties.chop(1);
        empties += "]}";
        QTest::newRow("more utterances than the cap") << empties << false << 0 << 0 << "";
    }
    void hostileFilesLogOnce() {
        QFETCH(QByteArray, json);
        QFETCH(bool, ok);
        QFETCH(int, loaded);
        QFETCH(int, skipped);
        QFETCH(QString, line);
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("t.json"));
        QVERIFY(writeFile(path, json));
        // Each content goes through both entry points, the bytes in memory and the file on disk,
        // which must give the same result, the same errors and the same log. The capture is made
        // anew in each pass, so the count of lines starts at zero.
        for (const bool fromFile : {false, true}) {
            core::LogCapture log;
            const auto file =
                fromFile ? state::readTranscriptFile(path) : state::parseTranscriptFile(json);
            QCOMPARE(file.ok(), ok);
            QCOMPARE(log.count(QStringLiteral("Failed to parse utterance")), ok ? 1 : 0);
            if (!ok) {
                // Both caps share one error code and differ only in the message. The size of the
                // content tells which was hit: the padded file has over 21 MB, the file of empty
                // objects about 1.5 MB.
                QCOMPARE(file.error().code, core::errc::kOutOfRange);
                QCOMPARE(file.error().message,
                         json.size() > kMaxTranscriptBytesUnder
                             ? QStringLiteral("the transcript file is larger than 20 MB")
                             : QStringLiteral("the transcript holds more than 500000 utterances"));
                continue;
            }
            QCOMPARE(file->utterances->size(), loaded);
            QCOMPARE(file->skipped, skipped);
            QVERIFY2(log.contains(line), qPrintable(log.lines().join(QLatin1Char('\n'))));
        }
    }

    // A transcript past the cap on the storage: one error, an empty transcript, nothing cached.
    void anOversizedTranscriptIsOneError() {
        QByteArray large = transcriptJson({"x"});
        large.insert(1, QByteArray(R"("pad": ")") + QByteArray(21 * kMB, 'p') + "\",");
        // The local storage refuses a transcript of that size; stored as another kind, as a
        // storage of looser caps would hold it, the program still refuses to read it whole.
        const QString url = m_parts.store(QStringLiteral("big.json"), large, "audio/ogg");
        // Without a stored file the load below would also end with no texts, and the test would
        // pass for the wrong reason.
        QVERIFY(!url.isEmpty());
        const auto message =
            storeMessage([&](db::RMeetingMessage& row) { row.transcriptDownloadUrl = url; });
        auto& transcript = makeTranscript(message);
        core::LogCapture log;
        // The task answers true although nothing was loaded. Its result does not tell whether
        // there is a transcript, which is why the texts are checked separately; an overtaken load
        // is the case that ends with false.
        QVERIFY(waitTask(transcript.loadTranscript()));
        QVERIFY(loadedTexts().isEmpty());
        QCOMPARE(log.count(QStringLiteral("Error loading transcript: ")), 1);
        QVERIFY(log.contains(
            QStringLiteral("Error loading transcript: the download is larger than 20 MB")));
        QVERIFY(!m_parts.cache->lookup(url));
    }

    // Which of the message's locations is read, and that links on the storage's own host are
    // used as they are.
    void readsTheRightLocation_data() {
        QTest::addColumn<QString>("plainUrl");
        QTest::addColumn<QString>("plainPath");
        QTest::addColumn<QString>("processedUrl");
        QTest::addColumn<QString>("processedPath");
        QTest::addColumn<QStringList>("texts");
        // Counts the calls that turn a storage path into a download link. A link on the storage's
        // own host needs none, even with a path beside it; a path without its link needs one.
        QTest::addColumn<int>("resolutions");
        // "A" and "B" stand for the two stored files, "gs:" for their storage paths.
        QTest::newRow("processed link wins") << "A"
                                             << "gs:A"
                                             << "B"
                                             << "gs:B" << QStringList{"b"} << 0;
        QTest::newRow("processed storage path alone: resolved, not refreshed")
            << ""
            << ""
            << ""
            << "gs:B" << QStringList{"b"} << 1;
        QTest::newRow("processed path over the plain link") << "A"
                                                            << ""
                                                            << ""
                                                            << "gs:B" << QStringList{"b"} << 1;
        QTest::newRow("plain storage path") << ""
                                            << "gs:A"
                                            << ""
                                            << "" << QStringList{"a"} << 1;
        QTest::newRow("no location") << ""
                                     << ""
                                     << ""
                                     << "" << QStringList{} << 0;
        // A link of a scheme that is not read counts as no transcript: the load ends normally,
        // with an empty list and without a call to the backend.
        QTest::newRow("another scheme") << "ftp://host/t.json"
                                        << ""
                                        << ""
                                        << "" << QStringList{} << 0;
    }

    // Both files are stored for every row, so choosing the wrong location shows up as the other
    // file's text and not merely as a failed load.
    void readsTheRightLocation() {
        QFETCH(QString, plainUrl);
        QFETCH(QString, plainPath);
        QFETCH(QString, processedUrl);
        QFETCH(QString, processedPath);
        QFETCH(QStringList, texts);
        QFETCH(int, resolutions);
        const QHash<QString, QString> names{
            {"A",
             m_parts.store(QStringLiteral("a.json"), transcriptJson({"a"}), "application/json")},
            {"B",
             m_parts.store(QStringLiteral("b.json"), transcriptJson({"b"}), "application/json")},
            {"gs:A", m_parts.gsUri(QStringLiteral("a.json"))},
            {"gs:B", m_parts.gsUri(QStringLiteral("b.json"))}};
        // Names missing from the table stand for themselves, so the ftp link and the empty
        // locations reach the row unchanged.
        const auto named = [&](const QString& s) { return names.value(s, s); };
        const auto message = storeMessage([&](db::RMeetingMessage& row) {
            row.transcriptDownloadUrl = named(plainUrl);
            row.transcriptStoragePath = named(plainPath);
            row.processedTranscriptDownloadUrl = named(processedUrl);
            row.processedTranscriptStoragePath = named(processedPath);
        });
        auto& transcript = makeTranscript(message);
        (void)m_fx.control().clearJournal();
        QVERIFY(waitTask(transcript.loadTranscript()));
        QCOMPARE(loadedTexts(), texts);
        // The journal was cleared after the setup, so these counts cover the load alone. A link
        // resolved from a path alone is not reported to the backend; that happens only for a link
        // gone stale.
        QCOMPARE(m_fx.calls(kDownloadUrlMethod), resolutions);
        QCOMPARE(m_fx.calls(kChangeUrlMethod), 0);
    }

    // A link on another host has gone stale: a fresh one is resolved from the storage path, told
    // to the backend in the field of the pair it belongs to, and kept in the row, also when the
    // backend does not take it.
    void refreshesALinkOnAnotherHost_data() {
        QTest::addColumn<bool>("processed");
        QTest::addColumn<bool>("refused");
        QTest::newRow("plain") << false << false;
        QTest::newRow("processed") << true << false;
        QTest::newRow("plain, refused by the backend") << false << true;
    }

    void refreshesALinkOnAnotherHost() {
        // One body serves both pairs of link and path: `processed` selects the fields that are
        // filled, and the checks at the end require the other pair's link to stay empty.
        QFETCH(bool, processed);
        QFETCH(bool, refused);
        const QString fresh =
            m_parts.store(QStringLiteral("t.json"), transcriptJson({"fresh"}), "application/json");
        const QString stale = onAnotherHost(fresh);
        // Guards the test itself: were the storage to use another host name, nothing would be
        // replaced, the link would not be stale and no refresh would be due.
        QVERIFY(stale != fresh);
        const QString path = m_parts.gsUri(QStringLiteral("t.json"));
        const auto message = storeMessage([&](db::RMeetingMessage& row) {
            (processed ? row.processedTranscriptDownloadUrl : row.transcriptDownloadUrl) = stale;
            (processed ? row.processedTranscriptStoragePath : row.transcriptStoragePath) = path;
        });
        // The answer has to be scripted before the load that asks for it. With success false the
        // checks below stay the same: the fresh link is loaded and still kept in the row.
        if (refused) {
            ChangeTranscriptionDownloadUrlResponse no;
            no.set_success(false);
            QVERIFY(m_fx.api().scriptAnswer(kChangeUrlMethod, no));
        }
        auto& transcript = makeTranscript(message);
        (void)m_fx.control().clearJournal();
        QVERIFY(waitTask(transcript.loadTranscript()));

        QCOMPARE(loadedTexts(), QStringList{"fresh"});
        const auto calls = m_fx.api().calls(kChangeUrlMethod);
        QCOMPARE(calls.size(), 1);
        const auto request = ApiFixture::request<ChangeTranscriptionDownloadUrlRequest>(calls[0]);
        // The request has a field for each pair. Only the one of the refreshed pair may be filled,
        // or the backend would be told a link for the wrong file.
        QCOMPARE(QString::fromStdString(request.downloadurl()), processed ? QString() : fresh);
        QCOMPARE(QString::fromStdString(request.processeddownloadurl()),
                 processed ? fresh : QString());
        QCOMPARE(QString::fromStdString(request.messageid()), kId);
        const auto row = *m_fx.row(kId);
        QCOMPARE(processed ? row.processedTranscriptDownloadUrl : row.transcriptDownloadUrl, fresh);
        QCOMPARE(processed ? row.transcriptDownloadUrl : row.processedTranscriptDownloadUrl,
                 QString());
        QCOMPARE(m_parts.controller->message().transcriptDownloadUrl(), row.transcriptDownloadUrl);
    }

    // The link is stale and a storage path is there, so a signed-in user would get a refresh.
    // Without a user neither the path is resolved nor the backend told, and the load still ends
    // normally.
    void nobodySignedInNeverRefreshes() {
        const QString fresh =
            m_parts.store(QStringLiteral("t.json"), transcriptJson({"t"}), "application/json");
        const auto message = storeMessage([&](db::RMeetingMessage& row) {
            row.transcriptDownloadUrl = onAnotherHost(fresh);
            row.transcriptStoragePath = m_parts.gsUri(QStringLiteral("t.json"));
        });
        auto& controller = m_parts.make(message);
        // Built by hand, since makeTranscript always signs in kAlice. As a local object it is gone
        // before cleanup resets the controller it refers to.
        state::AudioPlayerTranscript transcript({controller, *m_parts.cache, m_parts.storage(),
                                                 m_fx.api().db(), state::TranscriptServices{},
                                                 [] { return QString(); }, l10n::textsOf(nullptr)});
        (void)m_fx.control().clearJournal();
        QVERIFY(waitTask(transcript.loadTranscript()));
        QCOMPARE(m_fx.calls(kDownloadUrlMethod), 0);
        QCOMPARE(m_fx.calls(kChangeUrlMethod), 0);
    }

    // The cache answers a second open without a download; a row update forgets the cached file.
    void readsTheCacheFirstAndAnUpdateRefetches() {
        const QString url =
            m_parts.store(QStringLiteral("t.json"), transcriptJson({"one"}), "application/json");
        const auto message =
            storeMessage([&](db::RMeetingMessage& row) { row.transcriptDownloadUrl = url; });
        auto& transcript = makeTranscript(message);
        QVERIFY(waitTask(transcript.loadTranscript()));
        QVERIFY(m_parts.cache->lookup(url));
        // The cached file gets another text than the stored one, so the loaded text tells where it
        // came from: "cached" from the cache, "one" from the storage.
        QVERIFY(writeFile(*m_parts.cache->lookup(url), transcriptJson({"cached"})));
        QVERIFY(waitTask(transcript.loadTranscript()));
        QCOMPARE(loadedTexts(), QStringList{"cached"});

        // A cached file that cannot be parsed does not end the load: the transcript is downloaded
        // again. That also fills the cache again, which the lookup of the next step relies on.
        QVERIFY(writeFile(*m_parts.cache->lookup(url), "{broken"));
        QVERIFY(waitTask(transcript.loadTranscript()));
        QCOMPARE(loadedTexts(), QStringList{"one"});

        QVERIFY(writeFile(*m_parts.cache->lookup(url), transcriptJson({"cached"})));
        // The row is handed over unchanged, with the same link. The text going back to "one"
        // therefore shows that the update itself drops the cached file, and not a change of the
        // link.
        waitTask(transcript.handleTranscriptUpdate(m_fx.value(kId)));
        QCOMPARE(loadedTexts(), QStringList{"one"});
        QVERIFY(!m_parts.controller->isTranscriptLoading());
    }

    // A file without metadata keeps the language an earlier file named.
    void aFileWithoutMetadataKeepsTheLanguage() {
        const QString first =
            m_parts.store(QStringLiteral("a.json"), transcriptJson({"a"}, QStringLiteral("ko")),
                          "application/json");
        const QString second = m_parts.store(QStringLiteral("b.json"),
                                             transcriptJson({"b"}, QString()), "application/json");
        const auto message =
            storeMessage([&](db::RMeetingMessage& row) { row.transcriptDownloadUrl = first; });
        auto& transcript = makeTranscript(message);
        QVERIFY(waitTask(transcript.loadTranscript()));
        QCOMPARE(transcript.transcriptLanguage(), QStringLiteral("ko"));
        // The update is passed in directly with the second link and no listener is set up, so the
        // test does not depend on when a row change arrives. The second file was built with a null
        // language and has no metadata.
        waitTask(transcript.handleTranscriptUpdate(
            message.copyWith([&](auto& f) { f.transcriptDownloadUrl = second; })));
        QCOMPARE(loadedTexts(), QStringList{"b"});
        QCOMPARE(transcript.transcriptLanguage(), QStringLiteral("ko"));
    }

    // The first load waits for its storage path while the row moves to a newer file; the old
    // load ends last and must not put the old transcript back.
    void aSlowOldLoadNeverReplacesANewerTranscript() {
        m_parts.store(QStringLiteral("old.json"), transcriptJson({"old"}), "application/json");
        const QString newer =
            m_parts.store(QStringLiteral("new.json"), transcriptJson({"new"}), "application/json");
        const auto message = storeMessage([&](db::RMeetingMessage& row) {
            row.transcriptStoragePath = m_parts.gsUri(QStringLiteral("old.json"));
        });
        auto& transcript = makeTranscript(message);
        // Has to come before the row changes below, for it is the listener that starts the second
        // load.
        transcript.setupMessageListener();
        // Only the resolving of storage paths is slowed down, by 1.5 seconds. The first load has
        // nothing but a path and must wait for it; the newer link is on the storage's own host,
        // needs no resolving and overtakes it.
        QVERIFY(m_fx.control().scriptDelay(kDownloadUrlMethod, 1500).ok());
        auto first = transcript.loadTranscript();

        m_fx.storeRow(kId, QStringLiteral("MT_AUDIO"), [&](db::RMeetingMessage& row) {
            row.transcriptStoragePath = m_parts.gsUri(QStringLiteral("old.json"));
            row.transcriptDownloadUrl = newer;
        });
        QTRY_COMPARE(loadedTexts(), QStringList{"new"});
        // Waits until the slow load has really ended, and expects false as the sign that it was
        // overtaken. Only then does the comparison after it prove that the old text did not come
        // back.
        QVERIFY(!waitTask(std::move(first)));
        QCOMPARE(loadedTexts(), QStringList{"new"});
        QTRY_VERIFY(!m_parts.controller->isTranscriptLoading());
        QVERIFY(m_toasts.contains(QStringLiteral("Transcript loaded successfully!")));
    }

    // Row changes of other fields are taken over without reloading the transcript.
    void otherRowChangesAreAdoptedWithoutAReload() {
        const QString url =
            m_parts.store(QStringLiteral("t.json"), transcriptJson({"t"}), "application/json");
        const auto message =
            storeMessage([&](db::RMeetingMessage& row) { row.transcriptDownloadUrl = url; });
        auto& transcript = makeTranscript(message);
        QVERIFY(waitTask(transcript.loadTranscript()));
        transcript.setupMessageListener();
        // Holds on to the list itself and not to its texts. A reload of the same file would give
        // equal texts in a new list, which only the comparison of the two pointers can reveal.
        const auto before = transcript.utterances.get();
        m_fx.storeRow(kId, QStringLiteral("MT_AUDIO"), [&](db::RMeetingMessage& row) {
            row.transcriptDownloadUrl = url;
            row.state = QStringLiteral("failed");
        });
        // Waits until the change has been taken over. Checked earlier, the list would be unchanged
        // simply because the row had not arrived yet.
        QTRY_COMPARE(m_parts.controller->message().status(), QStringLiteral("failed"));
        QVERIFY(transcript.utterances.get() == before);
    }

    // Size and length can each call for an upload, but only when the local copy is ahead both by a
    // share and by an absolute amount. 600 KB against 500 KB is 20 % more but only 100 KB, so no;
    // 12 MB against 10 MB passes both. 60 s against 50 s is 20 % more but exactly 10 s, which is
    // not enough. A remote value of 0 gives nothing to compare with.
    void retryDecidesOnTheServersCopy_data() {
        QTest::addColumn<qint64>("localBytes");
        QTest::addColumn<qint64>("localSeconds");
        QTest::addColumn<qint64>("remoteBytes");
        QTest::addColumn<qint64>("remoteSeconds");
        QTest::addColumn<bool>("reupload");
        QTest::newRow("20 % and 2 MB larger") << 12 * kMB << 100LL << 10 * kMB << 95LL << true;
        // 21 * kMB / 2 is 10.5 MB, multiplied first so that the integer division loses nothing.
        QTest::newRow("5 % larger, 5 s longer")
            << 21 * kMB / 2 << 100LL << 10 * kMB << 95LL << false;
        QTest::newRow("remote size 0 never on size") << 12 * kMB << 100LL << 0LL << 95LL << false;
        QTest::newRow("20 % but under 1 MB larger")
            << 600 * 1024LL << 10LL << 500 * 1024LL << 10LL << false;
        QTest::newRow("20 s and 20 % longer") << 10 * kMB << 120LL << 10 * kMB << 100LL << true;
        QTest::newRow("exactly 10 s longer") << 10 * kMB << 60LL << 10 * kMB << 50LL << false;
        QTest::newRow("smaller and shorter") << 5 * kMB << 50LL << 10 * kMB << 100LL << false;
        QTest::newRow("remote length 0 never on length")
            << 10 * kMB << 500LL << 10 * kMB << 0LL << false;
    }

    // Calls the rule on its own, without files or backend. The retry tests below then need only
    // one case on either side of it.
    void retryDecidesOnTheServersCopy() {
        QFETCH(qint64, localBytes);
        QFETCH(qint64, localSeconds);
        QFETCH(qint64, remoteBytes);
        QFETCH(qint64, remoteSeconds);
        QFETCH(bool, reupload);
        QCOMPARE(
            state::shouldReuploadBeforeRetry(localBytes, localSeconds, remoteBytes, remoteSeconds),
            reupload);
    }

    // The retry reads the message document, uploads a larger local file first, then asks the
    // backend; the indicator stays on until the row brings a new transcript location.
    void retryReuploadsALargerLocalCopyAndWaitsForTheRow_data() {
        QTest::addColumn<qint64>("localBytes");
        QTest::addColumn<int>("reuploads");
        QTest::newRow("12 MB against 10 MB") << 12 * kMB << 1;
        QTest::newRow("10.5 MB against 10 MB") << 21 * kMB / 2 << 0;
    }

    void retryReuploadsALargerLocalCopyAndWaitsForTheRow() {
        QFETCH(qint64, localBytes);
        QFETCH(int, reuploads);
        const QString local = m_fx.audioPath(kId + QStringLiteral(".ogg"));
        QFile file(local);
        QVERIFY(file.open(QIODevice::WriteOnly));
        // Only the size of the local file counts here. Growing an empty file sets it without
        // writing 12 MB of audio.
        QVERIFY(file.resize(localBytes));
        file.close();
        const auto message = storeMessage([&](db::RMeetingMessage& row) {
            row.filePath = local;
            // 100 s against the 95 s in the server's document is too small a lead to decide, so
            // the size alone makes the difference between the two rows.
            row.durationSeconds = 100;
            row.downloadUrl = QStringLiteral("http://127.0.0.1:9/audio.ogg");
        });
        // This document is the server's side of the comparison, with 10 MB and 95 s. Merge adds
        // these fields and leaves any others of the document in place.
        QVERIFY(m_fx.control()
                    .writeDocument(
                        QStringLiteral("meeting/%1/message/%2").arg(m_fx.meetingId, kId),
                        cloud::WriteMode::Merge,
                        {{QStringLiteral("type"), core::DocValue(QStringLiteral("MT_AUDIO"))},
                         {QStringLiteral("fileSize"), core::DocValue(10 * kMB)},
                         {QStringLiteral("durationSeconds"), core::DocValue(95.0)}})
                    .ok());
        // The backend accepts the retry: what it then transcribes is not this test's matter (the
        // document names no stored recording here).
        RetryTranscriptResponse accepted;
        accepted.set_success(true);
        QVERIFY(m_fx.api().scriptAnswer(kRetryMethod, accepted));
        auto& transcript = makeTranscript(message);
        transcript.setupMessageListener();
        (void)m_fx.control().clearJournal();

        // The task ends once the backend has accepted, not when the transcript is there. That is
        // why the indicator is still on afterwards and only a row change can end it.
        QVERIFY(waitTask(transcript.retryTranscriptLoading()));
        QCOMPARE(m_reuploads, reuploads);
        QCOMPARE(m_fx.calls(kRetryMethod), 1);
        QCOMPARE(m_toasts.contains(QStringLiteral("Audio file updated")), reuploads > 0);
        QVERIFY(m_toasts.contains(QStringLiteral(
            "Transcript retry request submitted. Please try again in a few moments.")));
        QVERIFY(transcript.isRetryingTranscript());

        // Another field of the row changes: still waiting.
        m_fx.storeRow(kId, QStringLiteral("MT_AUDIO"), [&](db::RMeetingMessage& row) {
            // The file and the link are set to the values they had, so the duration, 101 instead
            // of 100, is the only thing that differs.
            row.filePath = local;
            row.durationSeconds = 101;
            row.downloadUrl = QStringLiteral("http://127.0.0.1:9/audio.ogg");
        });
        // The wait matters: without it the next check could pass before the change has reached the
        // listener, and would say nothing.
        QTRY_COMPARE(m_parts.controller->message().durationSeconds(), 101);
        QVERIFY(transcript.isRetryingTranscript());
        // The new transcript arrives.
        const QString url =
            m_parts.store(QStringLiteral("t.json"), transcriptJson({"again"}), "application/json");
        m_fx.storeRow(kId, QStringLiteral("MT_AUDIO"), [&](db::RMeetingMessage& row) {
            row.filePath = local;
            row.durationSeconds = 101;
            row.downloadUrl = QStringLiteral("http://127.0.0.1:9/audio.ogg");
            row.transcriptDownloadUrl = url;
        });
        // The listener does the rest without another call from the test: the new link ends the
        // indicator and its file is loaded.
        QTRY_VERIFY(!transcript.isRetryingTranscript());
        QCOMPARE(loadedTexts(), QStringList{"again"});
    }

    // When the upload fails, the server still holds the smaller recording, so the retry stops
    // there: it returns false, sends no request to the backend and turns the indicator off, as no
    // new transcript is to be expected.
    void aFailedReuploadAsksForNoRetry() {
        const QString local = m_fx.audioPath(kId + QStringLiteral(".ogg"));
        QFile file(local);
        QVERIFY(file.open(QIODevice::WriteOnly));
        QVERIFY(file.resize(12 * kMB));
        file.close();
        const auto message = storeMessage([&](db::RMeetingMessage& row) {
            row.filePath = local;
            row.durationSeconds = 100;
        });
        QVERIFY(m_fx.control()
                    .writeDocument(QStringLiteral("meeting/%1/message/%2").arg(m_fx.meetingId, kId),
                                   cloud::WriteMode::Merge,
                                   {{QStringLiteral("fileSize"), core::DocValue(10 * kMB)}})
                    .ok());
        auto& transcript = makeTranscript(message);
        // Set after makeTranscript, which works because the upload reads the member when it is
        // called.
        m_reuploadAnswer = false;
        (void)m_fx.control().clearJournal();
        QVERIFY(!waitTask(transcript.retryTranscriptLoading()));
        QCOMPARE(m_reuploads, 1);
        QCOMPARE(m_fx.calls(kRetryMethod), 0);
        QVERIFY(!transcript.isRetryingTranscript());
        QCOMPARE(m_toasts.last(), QStringLiteral("Failed to upload updated audio file"));
    }

    // A retry the backend refuses loads what there is and ends the indicator either way.
    void aRefusedRetryLoadsWhatThereIs_data() {
        QTest::addColumn<bool>("hasTranscript");
        QTest::addColumn<bool>("result");
        QTest::addColumn<QString>("toast");
        QTest::newRow("a transcript loads") << true << true << "Transcript loaded successfully!";
        QTest::newRow("nothing loads")
            << false << false << "Failed to load transcript. Please try again later.";
    }

    // With the retry refused, no row change is coming that could end the indicator, so the retry
    // ends it itself. Its result and last toast depend on whether the load that follows finds a
    // transcript.
    void aRefusedRetryLoadsWhatThereIs() {
        QFETCH(bool, hasTranscript);
        QFETCH(bool, result);
        QFETCH(QString, toast);
        const QString url =
            m_parts.store(QStringLiteral("t.json"), transcriptJson({"t"}), "application/json");
        const auto message = storeMessage([&](db::RMeetingMessage& row) {
            // The file is stored in both rows, but only one row has a link to it. In the other
            // there is no location to read, and the retry reports failure.
            if (hasTranscript)
                row.transcriptDownloadUrl = url;
        });
        RetryTranscriptResponse no;
        no.set_success(false);
        QVERIFY(m_fx.api().scriptAnswer(kRetryMethod, no));
        auto& transcript = makeTranscript(message);
        QCOMPARE(waitTask(transcript.retryTranscriptLoading()), result);
        QVERIFY(!transcript.isRetryingTranscript());
        QCOMPARE(m_toasts.last(), toast);
    }
};

// Runs the slots under a QCoreApplication, so no display is needed, while tasks and signals still
// have their event loop. The moc file is included below because the Q_OBJECT class is declared in
// a source file and not in a header.
QTEST_GUILESS_MAIN(AudioPlayerTranscriptTest)
#include "test_audio_player_transcript.moc"
