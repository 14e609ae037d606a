// How the recogniser's work is shared out without changing what it hears: a recording reads the
// same whatever the sizes of the buffers its audio comes in (reads of a pipe are as long as the
// pipe holds at that moment); a recording's recognition whose slot goes to live streams now and
// then (it gives its recogniser up between utterances and goes on with a fresh one) reads exactly
// as one that kept a single recogniser throughout; a live stream that has fallen behind its audio
// keeps the first pass's finals until it has caught up, and decodes every final twice while it
// keeps up.

#include "app/recording_recognition.h"
#include "speech/pooled_recognizer.h"
#include "speech/recognizer_worker.h"

#include "../support/synthetic_speech.h"

#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include <atomic>
#include <thread>

using namespace mavunt::backend::speech;

namespace {

constexpr int kLongestFileUtteranceSeconds =
    mavunt::backend::app::RecordingRecognition::kLongestUtteranceSeconds;

QString finals(const std::vector<Hypothesis>& made) {
    QStringList out;
    for (const auto& h : made)
        if (h.isFinal)
            out << QStringLiteral("%1 [%2-%3] %4")
                       .arg(h.utterance)
                       .arg(h.startSample)
                       .arg(h.endSample)
                       .arg(QString::fromStdString(h.text));
    return out.join(QLatin1String(" | "));
}

// Decodes the audio as a recording's recognition does, in buffers of the given sizes in turn (a
// fifth of a second unless said). With a pool of one slot, a live stream asks for it at each of
// `streamsAt` (seconds of audio) and lets it go as soon as it has it; `handOvers` counts the times
// the recognition gave it up, and `grantedAt`, when given, gets where in the audio (seconds) each
// stream had it (the end of the audio for one granted only when the recognition ended).
QString decode(const QByteArray& audio, QList<double> streamsAt, int* handOvers = nullptr,
               const std::vector<qsizetype>& buffers = {Recognizer::kSampleRate / 5},
               const DecoderSettings& settings = DecoderSettings(),
               QList<double>* grantedAt = nullptr) {
    PoolClaim claim;
    claim.use = RecognizerSlots::Use::File;
    if (!streamsAt.isEmpty()) {
        claim.pool = std::make_shared<RecognizerSlots>(1);
        claim.owner = "recording-owner";
    }
    auto recognizer =
        std::make_unique<PooledRecognizer>(RecognizerModel::installed(), settings, claim);
    std::vector<Hypothesis> made;
    const auto* samples = reinterpret_cast<const qint16*>(audio.constData());
    const qsizetype count = audio.size() / 2;
    // Each stream waits for the slot on a thread of its own, as a live stream's worker does, and
    // lets it go at once.
    std::atomic<int> granted = 0;
    std::vector<std::thread> streams;
    for (qsizetype at = 0, n = 0, turn = 0; at < count; at += n, ++turn) {
        n = std::min(buffers[size_t(turn) % buffers.size()], count - at);
        if (!streamsAt.isEmpty() && at >= streamsAt.first() * Recognizer::kSampleRate) {
            streamsAt.removeFirst();
            streams.emplace_back(
                [&granted](RecognizerSlots::Lease stream) {
                    if (stream.wait([] { return false; }))
                        ++granted;
                },
                claim.pool->request(RecognizerSlots::Use::Stream, "stream-owner"));
        }
        auto fed = recognizer->feed(samples + at, n);
        if (!fed) {
            recognizer.reset();
            for (std::thread& stream : streams)
                stream.join();
            return QStringLiteral("failed: ") + fed.error().message;
        }
        made.insert(made.end(), fed->begin(), fed->end());
        // The stream takes the slot on its own thread: it has taken it once the recognition
        // asks for the slot again, within the next buffer.
        while (grantedAt && grantedAt->size() < granted)
            grantedAt->append(double(at + n) / Recognizer::kSampleRate);
    }
    const auto last = recognizer->finish();
    made.insert(made.end(), last.begin(), last.end());
    // Its slot goes with it: a stream that asked after the last pause gets it now.
    recognizer.reset();
    for (std::thread& stream : streams)
        stream.join();
    while (grantedAt && grantedAt->size() < granted)
        grantedAt->append(double(count) / Recognizer::kSampleRate);
    if (handOvers)
        *handOvers = granted;
    return finals(made);
}

// The finals of a worker given the whole audio at once (so that all of it waits while the first
// utterances are decoded), with the given bound on the wait.
QString
decodeInWorker(const QByteArray& audio, std::chrono::milliseconds keepUpWithin,
               DecoderSettings::SecondPass secondPass = DecoderSettings::SecondPass::Always) {
    QObject context;
    WorkerThreads threads;
    std::vector<Hypothesis> made;
    bool finished = false;
    RecognizerWorker::Callbacks callbacks;
    callbacks.hypotheses = [&](const std::vector<Hypothesis>& some) {
        made.insert(made.end(), some.begin(), some.end());
    };
    callbacks.consumed = [](qint64) {};
    callbacks.failed = [&](const std::string&) { finished = true; };
    callbacks.finished = [&] { finished = true; };
    RecognizerOptions options;
    options.decoder.secondPass = secondPass;
    options.keepUpWithin = keepUpWithin;
    RecognizerWorker worker(RecognizerModel::installed(), &context, std::move(callbacks), threads,
                            {}, options);
    worker.push(audio.toStdString());
    worker.end();
    if (!QTest::qWaitFor([&] { return finished; }, 240000))
        return QStringLiteral("not finished");
    return finals(made);
}

} // namespace

class TestRecognizerHandOver : public QObject {
    Q_OBJECT

    QTemporaryDir m_dir;
    QByteArray m_audio;
    // Sentences one after the other without a pause, for 30 s: talk that never stops for the
    // half second that ends an utterance.
    QByteArray m_pauseless;
    // The audio's finals decoded in fifth-of-a-second buffers by one recogniser throughout.
    QString m_whole;

private slots:
    void initTestCase() {
        if (!RecognizerModel::installed().isPresent())
            QSKIP("the recogniser's model is not installed (scripts/install-deps)");
        const QByteArray pause(Recognizer::kSampleRate * 2 * 2, '\0');
        m_audio = pause;
        for (const char* sentence : {"I would like to order a large pizza with cheese.",
                                     "Please call me tomorrow morning about the new project.",
                                     "The meeting starts at nine and ends before lunch."}) {
            const QByteArray voice = mavunt::testing::synthesiseSpeech(
                m_dir.path(), QString::fromLatin1(sentence), Recognizer::kSampleRate);
            QVERIFY2(!voice.isEmpty(), "espeak-ng and sox make the speech");
            m_audio += voice + pause;
        }
        m_whole = decode(m_audio, {});
        QVERIFY2(m_whole.count(QLatin1Char('|')) >= 2, qPrintable(m_whole));

        QList<QByteArray> spoken;
        for (const char* sentence : {"We should send the quarterly report to every customer",
                                     "and the team will review the budget before the next release",
                                     "because the numbers changed after the last meeting"}) {
            QByteArray voice = mavunt::testing::synthesiseSpeech(
                m_dir.path(), QString::fromLatin1(sentence), Recognizer::kSampleRate);
            QVERIFY2(!voice.isEmpty(), "espeak-ng and sox make the speech");
            // Without the voice's own silence before and after it.
            const auto* samples = reinterpret_cast<const qint16*>(voice.constData());
            qsizetype first = 0;
            qsizetype last = voice.size() / 2;
            while (first < last && qAbs(samples[first]) < 64)
                ++first;
            while (last > first && qAbs(samples[last - 1]) < 64)
                --last;
            spoken.append(voice.mid(first * 2, (last - first) * 2));
        }
        for (int i = 0; m_pauseless.size() < 30 * Recognizer::kSampleRate * 2; ++i)
            m_pauseless += spoken[i % spoken.size()];
    }

    // Buffers that split the recogniser's slices anywhere: a tenth of a second in two unequal
    // parts, a few samples, an odd length, and a pipe's 64 KiB read.
    void aRecordingReadsTheSameWhateverItsBuffers() {
        const QString& whole = m_whole;
        for (const std::vector<qsizetype>& buffers :
             {std::vector<qsizetype>{1000, 600}, std::vector<qsizetype>{7, 4410, 333},
              std::vector<qsizetype>{32768}}) {
            QCOMPARE(decode(m_audio, {}, nullptr, buffers), whole);
        }
        // And handed over meanwhile.
        int handOvers = 0;
        QCOMPARE(decode(m_audio, {3.5, 12.0}, &handOvers, {1000, 600, 1234}), whole);
        QCOMPARE(handOvers, 2);
    }

    // Streams ask before the first speech, during an utterance (the slot goes at its end), right
    // after one, and in the silence between two.
    void aRecognitionHandedOverReadsAsOne() {
        int handOvers = 0;
        const QString handed = decode(m_audio, {0.6, 3.5, 12.0, 13.0, 18.0}, &handOvers);
        QCOMPARE(handOvers, 5);
        QCOMPARE(handed, m_whole);
    }

    // A user's further live stream goes still in the middle of a slice, right as its next
    // utterance begins, while another user waits for a slot: what it sent is decoded at once,
    // the utterance goes on, and its next buffers (whole slices from where it had stood) no
    // longer end where its recogniser's slices do. It still gives the slot up at the pause
    // after that utterance.
    void aStreamThatWentStillMidSliceStillGivesItsSlotUp() {
        constexpr qsizetype kSlice = Recognizer::kSlice;
        // Still once most of a slice has come.
        constexpr qsizetype kPart = kSlice - 100;
        // The talker's first stream holds one slot; the stream under test, the second.
        struct Talker {
            std::shared_ptr<RecognizerSlots> pool = std::make_shared<RecognizerSlots>(2);
            RecognizerSlots::Lease first = pool->request(RecognizerSlots::Use::Stream, "talker");
            PooledRecognizer stream{RecognizerModel::installed(), DecoderSettings(),
                                    PoolClaim{.pool = pool, .owner = "talker"}};
            // Within an utterance (a second pass is due only there).
            bool inUtterance() const { return stream.secondPassSamples() > 0; }
        };
        // Where in its slice the recogniser notices the onset is the audio's: the audio is
        // moved by a part of a slice until the onset lies in the part that came before the stop.
        bool tried = false;
        for (const qsizetype shift : {0, 800, 1500}) {
            const QByteArray audio = QByteArray(shift * 2, '\0') + m_audio;
            const auto* samples = reinterpret_cast<const qint16*>(audio.constData());
            const qsizetype count = audio.size() / 2;
            // The slice in which the second utterance begins, fed whole.
            qsizetype onset = -1;
            {
                Talker talker;
                for (qsizetype slice = 0, utterances = 0; (slice + 1) * kSlice <= count; ++slice) {
                    const bool was = talker.inUtterance();
                    QVERIFY(talker.stream.feed(samples + slice * kSlice, kSlice));
                    if (!was && talker.inUtterance() && ++utterances == 2) {
                        onset = slice;
                        break;
                    }
                }
            }
            QVERIFY(onset > 0);
            Talker talker;
            const qsizetype still = onset * kSlice + kPart;
            for (qsizetype at = 0, n = 0; at < still; at += n) {
                n = std::min(at < onset * kSlice ? 2 * kSlice : kPart, still - at);
                QVERIFY(talker.stream.feed(samples + at, n));
            }
            QVERIFY(talker.stream.loaded() && !talker.inUtterance());
            RecognizerSlots::Lease listener =
                talker.pool->request(RecognizerSlots::Use::Stream, "listener");
            QVERIFY(!listener.granted());
            (void)talker.stream.idle();
            if (!talker.stream.loaded() || !talker.inUtterance())
                continue; // the part decoded began no utterance: the slot went at once
            tried = true;
            // The rest of that slice, then whole slices from there.
            qsizetype at = still;
            for (qsizetype n = kSlice - kPart; at < count && talker.stream.loaded(); n = kSlice) {
                n = std::min(n, count - at);
                QVERIFY(talker.stream.feed(samples + at, n));
                at += n;
            }
            QVERIFY2(!talker.stream.loaded(), "the stream kept its slot to the end of its audio");
            QVERIFY(listener.granted());
            // At the pause after that utterance, not at the end of the audio.
            QVERIFY2(at < count - 2 * Recognizer::kSampleRate, qPrintable(QString::number(at)));
            break;
        }
        QVERIFY2(tried, "the onset never lay in the part decoded at the stop");
    }

    // A recording without pauses gives its recogniser up to a stream that asks within 20 s of
    // audio, at a quiet point between two words, and reads exactly as when nobody asked. Its
    // utterances end at that bound, not at a pause: without it, the recording would hold its
    // recogniser to its end.
    void aRecordingWithoutPausesGivesItsSlotUpInTime() {
        const std::vector<qsizetype> buffers{Recognizer::kSampleRate / 5};
        DecoderSettings bounded;
        bounded.longestUtteranceMs = kLongestFileUtteranceSeconds * 1000;
        const QString uncut = decode(m_pauseless, {}, nullptr, buffers, bounded);
        const QRegularExpression span(QStringLiteral("(\\d+) \\[(\\d+)-(\\d+)\\]"));
        QList<std::pair<double, double>> spans;
        for (auto it = span.globalMatch(uncut); it.hasNext();) {
            const auto match = it.next();
            spans.append({match.captured(2).toDouble() / Recognizer::kSampleRate,
                          match.captured(3).toDouble() / Recognizer::kSampleRate});
        }
        QVERIFY2(spans.size() >= 2, qPrintable(uncut));
        QVERIFY2(spans.first().second >= kLongestFileUtteranceSeconds * 2.0 / 3, qPrintable(uncut));
        for (const auto& [from, to] : spans)
            QVERIFY2(to - from <= kLongestFileUtteranceSeconds, qPrintable(uncut));

        int handOvers = 0;
        QList<double> grantedAt;
        const QString handed = decode(m_pauseless, {1.0}, &handOvers, buffers, bounded, &grantedAt);
        QVERIFY2(handed == uncut, qPrintable(handed + QStringLiteral("\nuncut: ") + uncut));
        QCOMPARE(handOvers, 1);
        QVERIFY2(grantedAt.first() <= 1.0 + kLongestFileUtteranceSeconds,
                 qPrintable(QString::number(grantedAt.first())));
    }

    void aStreamBehindItsAudioKeepsTheFirstPass() {
        using std::chrono::milliseconds;
        const QString firstPass =
            decodeInWorker(m_audio, milliseconds(0), DecoderSettings::SecondPass::Never);
        const QString secondPass = decodeInWorker(m_audio, milliseconds(0));
        QVERIFY2(firstPass != secondPass, "the audio shows no difference between the passes");
        // Behind by all the audio but the utterance: the first pass. Within a bound no wait
        // here comes near: the second.
        QCOMPARE(decodeInWorker(m_audio, milliseconds(1000)), firstPass);
        QCOMPARE(decodeInWorker(m_audio, milliseconds(600000)), secondPass);
    }
};

QTEST_GUILESS_MAIN(TestRecognizerHandOver)
#include "test_backend_recognizer_hand_over.moc"
