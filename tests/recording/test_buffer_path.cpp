// The pure steps of the capture path: alignment, gain, the chunk queue, the watchdog's rule, the
// device format conversion, and the part writer's file handling.
#include "recording/buffer_path.h"
#include "recording/pcm_converter.h"
#include "recording/pcm_part_writer.h"
#include "support/synthetic_speech.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <QtEndian>

#include <cerrno>
#include <cmath>
#include <unistd.h>

using namespace mavunt::recording;

namespace {

// Each value is narrowed to 16 bits and stored low byte first on any host, so samples({3, -4}) is
// the bytes 03 00 FC FF. A value outside the 16-bit range would wrap here, not clamp, so callers
// keep within it.
QByteArray samples(std::initializer_list<int> values) {
    QByteArray out;
    for (int value : values) {
        char bytes[2];
        qToLittleEndian(qint16(value), bytes);
        out.append(bytes, 2);
    }
    return out;
}

// The inverse of samples(). The loop needs two bytes left, so an odd last byte is dropped without
// a word; tests that care about it compare sizes too.
QList<int> decode(const QByteArray& pcm) {
    QList<int> out;
    for (qsizetype i = 0; i + 1 < pcm.size(); i += 2)
        out.append(qFromLittleEndian<qint16>(pcm.constData() + i));
    return out;
}

// The step of 7 is odd, so the pattern repeats only after 256 bytes. Within the short inputs used
// here each byte is different, and a lost, doubled or swapped one shows up in a plain comparison.
QByteArray counting(int length) {
    QByteArray out(length, Qt::Uninitialized);
    for (int i = 0; i < length; ++i)
        out[i] = char(i * 7 + 3);
    return out;
}

// A file that can't be opened and an empty one both give an empty array, so comparing with an
// empty result does not prove that the file exists.
QByteArray readAll(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

} // namespace

// The slots share no state: each builds its own gain, queue, converter or writer, so they can run
// alone or in any order. Qt Test runs a slot named with _data first and then the slot of the same
// name once for each row.
class TestBufferPath : public QObject {
    Q_OBJECT

private slots:
    void alignmentKeepsWholeSamples_data() {
        QTest::addColumn<QList<int>>("sizes");
        QTest::addColumn<QList<int>>("outSizes");
        QTest::addColumn<bool>("carryAtEnd");
        QTest::newRow("even buffers pass") << QList<int>{4, 2} << QList<int>{4, 2} << false;
        // Three bytes give one sample and hold one byte; that byte plus the next five make six,
        // which leaves nothing held.
        QTest::newRow("odd then odd") << QList<int>{3, 5} << QList<int>{2, 6} << false;
        QTest::newRow("one byte alone") << QList<int>{1} << QList<int>{0} << true;
        QTest::newRow("one byte twice") << QList<int>{1, 1} << QList<int>{0, 2} << false;
        // The held byte travels through an even buffer: 7 gives 6 and holds 1, 1 + 4 gives 4 and
        // holds 1, 1 + 3 gives 4.
        QTest::newRow("odd, even, odd") << QList<int>{7, 4, 3} << QList<int>{6, 4, 4} << false;
        // An empty buffer must neither release nor drop the held byte, which pairs up only with
        // the single byte that follows.
        QTest::newRow("empty with carry") << QList<int>{5, 0, 1} << QList<int>{4, 0, 2} << false;
    }
    void alignmentKeepsWholeSamples() {
        QFETCH(QList<int>, sizes);
        QFETCH(QList<int>, outSizes);
        QFETCH(bool, carryAtEnd);
        int total = 0;
        for (int size : sizes)
            total += size;
        const QByteArray input = counting(total);
        SampleAligner aligner;
        QByteArray joined;
        int at = 0;
        for (int i = 0; i < sizes.size(); ++i) {
            // The buffers are consecutive cuts of one run of bytes, so the joined output can be
            // checked against the input itself, not only by its sizes.
            const QByteArray out = aligner.align(input.mid(at, sizes[i]));
            at += sizes[i];
            QCOMPARE(out.size(), outSizes[i]);
            joined += out;
        }
        QCOMPARE(aligner.hasCarry(), carryAtEnd);
        // The bytes come out in order, none doubled or lost except a held last byte.
        QCOMPARE(joined, input.left(total & ~1));
        // This tells something only in the row that ends with a byte held: a reset has to drop it,
        // or it would shift every sample of the next recording by one byte.
        aligner.reset();
        QVERIFY(!aligner.hasCarry());
    }

    void rmsOfWholeSamples_data() {
        QTest::addColumn<QByteArray>("pcm");
        QTest::addColumn<double>("rms");
        QTest::newRow("empty") << QByteArray() << 0.0;
        // One byte holds no whole sample, so the mean has nothing to divide by and the result must
        // be 0.
        QTest::newRow("one byte") << QByteArray(1, '\x7f') << 0.0;
        // The mean of the squares is (9 + 16) / 2 = 12.5.
        QTest::newRow("3 and -4") << samples({3, -4}) << std::sqrt(12.5);
        QTest::newRow("odd tail ignored")
            << samples({3, -4}) + QByteArray(1, '\x7f') << std::sqrt(12.5);
        // The square of -32768 is 2^30, so two of them already exceed a signed 32-bit sum.
        QTest::newRow("full scale") << samples({-32768, -32768}) << 32768.0;
    }
    void rmsOfWholeSamples() {
        QFETCH(QByteArray, pcm);
        QFETCH(double, rms);
        QCOMPARE(calculateRms(pcm), rms);
    }

    // A microphone's faint noise floor under two stretches of speech, handed over in the
    // capture's buffer sizes. The pauses keep the microphone's own level (lifted, the recogniser
    // of the stored transcript no longer hears where a sentence ends), and the speech still
    // reaches its level, the second stretch from its first buffer.
    void aPauseKeepsItsLevelAndSpeechReachesItsOwn_data() {
        QTest::addColumn<int>("bufferMs");
        QTest::addColumn<double>("floorRms");
        QTest::addColumn<double>("voiceRms");
        // 4915 is 15 % of full scale, the level the gain aims at. A voice of 400 needs a gain of
        // about 12 to get there, which is within the range of 1 to 20.
        QTest::addColumn<double>("voiceOutRms");
        // -52 dBFS is a rms of 82.
        QTest::newRow("-52 dBFS floor, quiet voice, 100 ms") << 100 << 82.0 << 400.0 << 4915.0;
        QTest::newRow("-52 dBFS floor, quiet voice, 50 ms") << 50 << 82.0 << 400.0 << 4915.0;
        QTest::newRow("-52 dBFS floor, 20 ms buffers") << 20 << 82.0 << 400.0 << 4915.0;
        QTest::newRow("-52 dBFS floor, soft voice") << 100 << 82.0 << 300.0 << 4915.0;
        // Already above the aim of 4915; the gain never goes below 1, so the voice keeps its 8000.
        QTest::newRow("-52 dBFS floor, loud voice") << 100 << 82.0 << 8000.0 << 8000.0;
        QTest::newRow("noisy room at -40 dBFS") << 50 << 330.0 << 2000.0 << 4915.0;
        // Here the upper limit decides: 150 times 20 is 3000, short of 4915.
        QTest::newRow("faint floor, whispered voice") << 100 << 8.0 << 150.0 << 3000.0;
        // Too near the floor to tell from it: kept as the microphone gave it (with the floor).
        QTest::newRow("voice barely above the floor") << 100 << 82.0 << 150.0 << 171.0;
    }
    void aPauseKeepsItsLevelAndSpeechReachesItsOwn() {
        QFETCH(int, bufferMs);
        QFETCH(double, floorRms);
        QFETCH(double, voiceRms);
        QFETCH(double, voiceOutRms);
        struct Stretch {
            double seconds;
            bool voice;
        };
        // Voice and pause alternate, so an even index is a pause. Index 1 lets the gain meet
        // speech once; index 3 is the stretch whose level is measured, after a pause.
        const Stretch plan[] = {{2.0, false}, {2.0, true}, {1.0, false}, {2.0, true}, {1.5, false}};
        QByteArray voiced;
        QList<qsizetype> starts;
        for (const Stretch& stretch : plan) {
            // Byte offsets, not sample counts. With the total size added below, stretch i runs
            // from starts[i] to starts[i + 1], the last one included.
            starts << voiced.size();
            const int count = int(stretch.seconds * kSampleRate);
            // A sine's peak is its rms times the square root of 2, and two seconds of 210 Hz are
            // 420 whole periods, so the stretch has the wanted rms. The loudest row peaks near
            // 11314, well within 16 bits.
            for (int i = 0; i < count; ++i) {
                // A 210 Hz tone for the voice.
                const double value =
                    stretch.voice
                        ? voiceRms * std::sqrt(2.0) * std::sin(2 * M_PI * 210.0 * i / kSampleRate)
                        : 0.0;
                voiced += samples({int(std::lround(value))});
            }
        }
        QByteArray in = mavunt::testing::withNoiseFloor(voiced, floorRms);
        // Some devices begin with a moment of digital zeros before their noise.
        in.replace(0, kBytesPerSecond / 2, QByteArray(kBytesPerSecond / 2, '\0'));
        starts << in.size();

        AutoGain gain;
        QByteArray out;
        const qsizetype buffer = qsizetype(bufferMs) * kBytesPerSecond / 1000;
        for (qsizetype at = 0; at < in.size(); at += buffer) {
            const QByteArray processed = gain.apply(in.mid(at, buffer));
            // The gain may not hold bytes back or add some: the offsets in starts are used for the
            // output as well as the input.
            QCOMPARE(processed.size(), in.mid(at, buffer).size());
            out += processed;
        }
        for (qsizetype stretch = 0; stretch + 1 < starts.size(); ++stretch) {
            const qsizetype end = starts[stretch + 1];
            if (!plan[stretch].voice) {
                // After the speech's hold, a buffer and the ramp: the microphone's own level.
                const qsizetype from =
                    stretch == 0 ? kBytesPerSecond / 2 : starts[stretch] + kBytesPerSecond * 2 / 5;
                // Both levels are taken over the same bytes, so the random course of the noise
                // cancels out of the comparison.
                const double heard = calculateRms(in.mid(from, end - from));
                const double kept = calculateRms(out.mid(from, end - from));
                // Only an upper bound, as lifting the pause is what must not happen. The half step
                // leaves room for rounding, which matters at a floor as faint as 8.
                QVERIFY2(kept <= heard * 1.001 + 0.5,
                         qPrintable(QStringLiteral("pause %1: %2 against the microphone's %3")
                                        .arg(stretch)
                                        .arg(kept)
                                        .arg(heard)));
            } else if (stretch == 3) {
                // Measured from the very first byte, with no time allowed for a ramp: a gain that
                // climbed slowly after the pause would pull this level down.
                const double kept = calculateRms(out.mid(starts[stretch], end - starts[stretch]));
                QVERIFY2(
                    std::abs(kept / voiceOutRms - 1.0) < 0.1,
                    qPrintable(QStringLiteral("speech at %1, not %2").arg(kept).arg(voiceOutRms)));
            }
        }
    }

    void gainTargetsFifteenPercentWithinItsRange_data() {
        QTest::addColumn<double>("rms");
        QTest::addColumn<double>("target");
        // 4915 / 100 would be a gain of 49, so the upper limit of 20 applies.
        QTest::newRow("quiet, clamped at 20") << 100.0 << 20.0;
        QTest::newRow("just below 1 is silence") << 0.99 << 20.0;
        // 983 times 5 is exactly 4915, so this row sits inside the range and tests the division,
        // not a limit.
        QTest::newRow("speech") << 983.0 << 5.0;
        QTest::newRow("loud, clamped at 1") << 20000.0 << 1.0;
    }
    void gainTargetsFifteenPercentWithinItsRange() {
        QFETCH(double, rms);
        QFETCH(double, target);
        AutoGain gain;
        gain.setCurrent(target);
        // At its target the gain does not move.
        QCOMPARE(gain.next(rms), target);
        // One step keeps 0.8 of the current gain and takes 0.2 of the target: from 1 towards 20 it
        // reaches 4.8, towards 5 it reaches 1.8.
        gain.setCurrent(1.0);
        QCOMPARE(gain.next(rms), 0.8 + target * (1.0 - 0.8));
    }

    void samplesRoundHalfAwayFromZeroAndClamp_data() {
        QTest::addColumn<int>("sample");
        QTest::addColumn<double>("gain");
        QTest::addColumn<int>("expected");
        QTest::newRow("2.5 up") << 1 << 2.5 << 3;
        QTest::newRow("-2.5 down") << -1 << 2.5 << -3;
        QTest::newRow("1.4 down") << 1 << 1.4 << 1;
        QTest::newRow("-1.6") << -1 << 1.6 << -2;
        QTest::newRow("clip high") << 2000 << 20.0 << 32767;
        QTest::newRow("clip low") << -2000 << 20.0 << -32768;
        // The most negative sample has no positive twin in 16 bits, so negating it to round or
        // clamp would go wrong.
        QTest::newRow("most negative at 1") << -32768 << 1.0 << -32768;
        // The largest double below 0.5. Adding 0.5 to it rounds to 1.0 in floating point, so
        // rounding by adding a half and truncating would give 1 here.
        QTest::newRow("just below a half") << 1 << 0.49999999999999994 << 0;
        QTest::newRow("just above minus a half") << -1 << 0.49999999999999994 << 0;
        QTest::newRow("far beyond the range") << 32767 << 20.0 << 32767;
    }
    void samplesRoundHalfAwayFromZeroAndClamp() {
        QFETCH(int, sample);
        QFETCH(double, gain);
        QFETCH(int, expected);
        QCOMPARE(int(scaleSample(qint16(sample), gain)), expected);
    }

    // Speech after a pause meets a gain near 20: the buffer is scaled up to full scale, not
    // clipped flat, so its shape (what a listener and the recogniser hear) stays.
    void aBufferIsScaledUpToFullScaleNotClipped_data() {
        QTest::addColumn<QList<int>>("in");
        QTest::addColumn<QList<int>>("out");
        // The peak sets the scale: 32767 / 3000 is about 10.92, which takes -1000 to -10922 and
        // 600 to 6553.
        QTest::newRow("speech after a pause")
            << QList<int>{3000, -1000, 600, 0} << QList<int>{32767, -10922, 6553, 0};
        QTest::newRow("one loud peak in quiet")
            << QList<int>{30000, -30000, 10, 0} << QList<int>{32767, -32767, 11, 0};
        // The scale is held at 1, not below. Fitting -32768 to 32767 would turn the two peaks into
        // -32767 and 32766.
        QTest::newRow("full scale stays as it is")
            << QList<int>{-32768, 32767, 1, 0} << QList<int>{-32768, 32767, 1, 0};
        // The peak of 1000 reaches only 20000 at a gain of 20, so nothing holds the gain back.
        QTest::newRow("quiet enough for the whole gain")
            << QList<int>{1000, -500, 0, 0} << QList<int>{20000, -10000, 0, 0};
    }
    void aBufferIsScaledUpToFullScaleNotClipped() {
        QFETCH(QList<int>, in);
        QFETCH(QList<int>, out);
        AutoGain gain;
        // A faint floor first, against which the buffer is speech.
        QByteArray floor;
        for (int i = 0; i < 960; ++i)
            floor += samples({i % 2 == 0 ? 10 : -10});
        gain.apply(floor);
        // Set after the floor has gone through, since applying the floor may itself move the gain.
        gain.setCurrent(20.0);
        QByteArray pcm;
        for (int sample : in)
            pcm += samples({sample});
        // Quiet speech on average: its gain stands near 20, above what its loud samples allow.
        pcm += QByteArray(200 - pcm.size(), '\0');
        const QList<int> scaled = decode(gain.apply(pcm));
        QCOMPARE(scaled.size(), pcm.size() / 2);
        // Only the leading samples need checking; the padding is zeros, which stay zero at any
        // scale.
        QCOMPARE(scaled.mid(0, in.size()), out);
        // The gain itself follows the speech as before; only the buffer's scale is held.
        AutoGain unheld;
        // A second gain, given the same start and level but no buffer to scale, shows what the
        // level alone leads to. Storing the held scale as the current gain would make the two
        // differ.
        unheld.setCurrent(20.0);
        QCOMPARE(gain.current(), unheld.next(calculateRms(pcm)));
    }

    void batchesStayWithin256KiBAndInSequenceOrder() {
        PcmQueue queue;
        // Pushed as 2, 0, 1, 3 so that the order in the batch must come from the sequence numbers.
        // Chunks 0 to 2 add up to exactly 262144 bytes, so the limit itself is still allowed and
        // chunk 3 has to wait.
        queue.push({2, QByteArray(100000, 'c')});
        queue.push({0, QByteArray(100000, 'a')});
        queue.push({1, QByteArray(62144, 'b')});
        queue.push({3, QByteArray(10, 'd')});
        QCOMPARE(queue.bytes(), 262154);
        auto batch = queue.takeBatch();
        QCOMPARE(batch.size(), size_t(3));
        QCOMPARE(batch[0].seq, 0);
        QCOMPARE(batch[1].seq, 1);
        QCOMPARE(batch[2].seq, 2);
        QCOMPARE(joinBatch(batch).size(), 262144);
        QCOMPARE(queue.bytes(), 10);

        // A chunk larger than a batch still goes, alone.
        queue.push({4, QByteArray(300000, 'e')});
        // This batch is chunk 3 with its 10 bytes; chunk 4 does not fit beside it and follows in
        // the next one.
        QCOMPARE(queue.takeBatch().size(), size_t(1));
        QCOMPARE(queue.takeBatch().front().seq, 4);
        QVERIFY(queue.isEmpty());
        QCOMPARE(queue.bytes(), 0);
        // The highest fill ever reached, 10 + 300000 bytes, which beats the earlier 262154.
        // Emptying the queue does not lower it.
        QCOMPARE(queue.highWaterBytes(), 300010);
    }

    void aBatchPutBackComesOutFirstAndWhole() {
        PcmQueue queue;
        for (int i = 0; i < 5; ++i)
            queue.push({i, QByteArray(10, char('a' + i))});
        // Two chunks make 20 bytes and a third would make 30, so the batch stops at two; chunks
        // are never split.
        auto batch = queue.takeBatch(25);
        QCOMPARE(batch.size(), size_t(2));
        queue.push({5, QByteArray(10, 'f')});
        // Chunk 5 arrived while the batch was out, as when a write fails during capture. The
        // returned chunks 0 and 1 must still come before it, and their 20 bytes count again.
        queue.putBack(std::move(batch));
        QCOMPARE(queue.bytes(), 60);
        QByteArray all;
        // A limit of 1 is below any chunk's size, so each round takes a single chunk and the loop
        // still comes to an end.
        while (!queue.isEmpty())
            all += joinBatch(queue.takeBatch(1));
        QCOMPARE(all, QByteArray("aaaaaaaaaabbbbbbbbbbccccccccccddddddddddeeeeeeeeeeffffffffff"));
    }

    void backpressureTightensAfterFiveMinutes_data() {
        QTest::addColumn<int>("elapsed");
        QTest::addColumn<int>("queuedChunks");
        QTest::addColumn<int>("chunkBytes");
        QTest::addColumn<int>("incoming");
        QTest::addColumn<bool>("pressure");
        QTest::newRow("early, room left") << 299 << 10 << 100 << 1000 << false;
        QTest::newRow("early, bytes over") << 299 << 10 << 3000 << 3000 << true;
        // Reaching the chunk limit is pressure already, however few bytes are queued. The byte
        // limit differs: it has to be exceeded, as the two late rows of 2001 and 2000 show.
        QTest::newRow("early, at the chunk limit") << 0 << 128 << 1 << 1 << true;
        QTest::newRow("late, bytes over") << 300 << 1 << 2000 << 2001 << true;
        QTest::newRow("late, exactly at the limit") << 300 << 1 << 2000 << 2000 << false;
        // From second 300 on, 16 chunks are enough where 128 were needed before.
        QTest::newRow("late, at the chunk limit") << 300 << 16 << 1 << 1 << true;
    }
    void backpressureTightensAfterFiveMinutes() {
        QFETCH(int, elapsed);
        QFETCH(int, queuedChunks);
        QFETCH(int, chunkBytes);
        QFETCH(int, incoming);
        QFETCH(bool, pressure);
        PcmQueue queue;
        for (int i = 0; i < queuedChunks; ++i)
            queue.push({i, QByteArray(chunkBytes, 'x')});
        // The incoming bytes are not in the queue yet; the question is asked before the push.
        QCOMPARE(queue.underPressure(incoming, BackpressureLimits::forElapsed(elapsed)), pressure);
    }

    void micWatchdogRule_data() {
        QTest::addColumn<qint64>("lastAt");
        QTest::addColumn<qint64>("now");
        QTest::addColumn<bool>("idle");
        QTest::newRow("nothing ever") << qint64(-1) << qint64(5000) << true;
        // The limit is exclusive: 5000 - 2000 is exactly 3000 ms and passes, one more is idle.
        QTest::newRow("3000 ms is still fine") << qint64(2000) << qint64(5000) << false;
        QTest::newRow("3001 ms is idle") << qint64(1999) << qint64(5000) << true;
    }
    void micWatchdogRule() {
        QFETCH(qint64, lastAt);
        QFETCH(qint64, now);
        QFETCH(bool, idle);
        // The rows write -1 for a microphone that has given nothing yet, which the rule itself
        // takes as an empty optional.
        QCOMPARE(micIdle(lastAt < 0 ? std::nullopt : std::optional<qint64>(lastAt), now), idle);
    }

    void deviceFormatsBecomeMono16BitAt48kHz() {
        // Stereo 16-bit at 48 kHz: channels averaged; a frame split across buffers is kept.
        PcmConverter stereo(48000, 2, PcmConverter::SampleKind::Int16);
        const QByteArray frames = samples({100, 300, -50, -150, 7, 9});
        // A stereo frame is 4 bytes, so 5 bytes end one byte into the second frame. The converter
        // has to keep that byte for the next call, or left and right would be mixed up from there
        // on.
        QByteArray out = stereo.convert(frames.left(5));
        out += stereo.convert(frames.mid(5));
        QCOMPARE(decode(out), (QList<int>{200, -100, 8}));

        // Float mono: scaled to 16 bits and clamped.
        PcmConverter floats(48000, 1, PcmConverter::SampleKind::Float);
        QByteArray f;
        for (float value : {0.5f, -1.0f, 2.0f}) {
            f.append(reinterpret_cast<const char*>(&value), sizeof value);
        }
        // The factor is 32768: -1.0 lands on the lowest sample exactly, while 2.0 goes past the
        // top and is clamped.
        QCOMPARE(decode(floats.convert(f)), (QList<int>{16384, -32768, 32767}));

        // 44.1 kHz: a second of input gives a second of output, give or take a sample, in any
        // buffer sizes.
        PcmConverter resample(44100, 1, PcmConverter::SampleKind::Int16);
        QByteArray input;
        for (int i = 0; i < 44100; ++i)
            input += samples({int(8000 * std::sin(2 * M_PI * 440 * i / 44100.0))});
        QByteArray resampled;
        // 883 is odd, so most cuts fall inside a sample, and the position between input samples
        // has to carry over from call to call.
        for (qsizetype at = 0; at < input.size(); at += 883)
            resampled += resample.convert(input.mid(at, 883));
        QVERIFY2(std::abs(resampled.size() / 2 - 48000) <= 1,
                 qPrintable(QString::number(resampled.size() / 2)));
        // The count alone would pass for silence or garbage; the level, about 5657 for this sine,
        // must survive too, to within one percent.
        QVERIFY(std::abs(calculateRms(resampled) - calculateRms(input)) < 50);
        QVERIFY(PcmConverter(48000, 1, PcmConverter::SampleKind::Int16).isIdentity());
    }

    void writerCutsSegmentsFromThePart() {
        QTemporaryDir dir;
        const QString part = dir.filePath(QStringLiteral("m1.pcm.part"));
        QCOMPARE(PcmPartWriter::segmentPath(part, 12),
                 dir.filePath(QStringLiteral("m1_seg12.pcm")));
        PcmPartWriter writer;
        QVERIFY(writer.open(part).ok());
        QVERIFY(writer.append("abcd").ok());
        // Written through to the kernel: another reader sees it before any sync or close.
        QCOMPARE(readAll(part), QByteArray("abcd"));
        QVERIFY(writer.isDirty());
        // Cutting closes the part and moves it to the segment's path, so nothing can be appended
        // until reopen() has made a new part at the old path.
        const auto seg0 = writer.cutSegment(0);
        QVERIFY(seg0.ok());
        QVERIFY(!writer.isOpen());
        QVERIFY(!QFile::exists(part));
        QVERIFY(writer.reopen().ok());
        // The count belongs to the current part only and starts again at 0 after a cut.
        QCOMPARE(writer.partBytes(), 0);
        QVERIFY(writer.append("ef").ok());
        QCOMPARE(readAll(seg0.value()), QByteArray("abcd"));
        QCOMPARE(readAll(part), QByteArray("ef"));
        QVERIFY(writer.close().ok());

        // Opening a part that exists starts it empty.
        QVERIFY(writer.open(part).ok());
        QCOMPARE(readAll(part), QByteArray());
    }

    void aFailedAppendLeavesThePartAsItWas() {
        QTemporaryDir dir;
        const QString part = dir.filePath(QStringLiteral("m2.pcm.part"));
        PcmPartWriter writer;
        QVERIFY(writer.open(part).ok());
        QVERIFY(writer.append("1234").ok());
        // The disk takes half of the next write, then fails.
        int calls = 0;
        // A short write is not an error, so the writer calls again for the rest. The first call
        // really puts "56" in the file, the second fails, and the part is left with two bytes that
        // must be taken back.
        writer.setWriteFn([&calls](int fd, const char* data, qint64 length) -> qint64 {
            if (++calls == 1)
                return qint64(::write(fd, data, size_t(length / 2)));
            errno = EIO;
            return -1;
        });
        QVERIFY(!writer.append("5678").ok());
        QCOMPARE(readAll(part), QByteArray("1234"));
        QCOMPARE(writer.partBytes(), 4);
        // An empty function brings back the ordinary write.
        writer.setWriteFn({});
        QVERIFY(writer.append("5678").ok());
        // The retry lands right after "1234": neither the leftover "56" nor a gap remains, so a
        // caller may simply append the same chunk again.
        QCOMPARE(readAll(part), QByteArray("12345678"));
    }
};

QTEST_GUILESS_MAIN(TestBufferPath)
#include "test_buffer_path.moc"
