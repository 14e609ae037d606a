// The message states and their stored names: each value and its name in both directions, texts
// that name no state, and the message model carrying any stored text through unchanged.
#include "db/schema/meeting_objects.h"
#include "models/meeting/meeting_message.h"
#include "models/meeting/message_state.h"

#include "meeting.pb.h"

#include <QTest>

using namespace mavunt;
using models::EMessageState;

Q_DECLARE_METATYPE(EMessageState)

class TestMessageState : public QObject {
    Q_OBJECT

private slots:
    // The names rows hold today: a stored row and the model's JSON form must keep reading them.
    void namesBothWays_data() {
        QTest::addColumn<EMessageState>("state");
        QTest::addColumn<QString>("name");
        QTest::newRow("processing") << EMessageState::processing << "processing";
        QTest::newRow("sending") << EMessageState::sending << "sending";
        QTest::newRow("uploading") << EMessageState::uploading << "uploading";
        QTest::newRow("sent") << EMessageState::sent << "sent";
        QTest::newRow("failed") << EMessageState::failed << "failed";
        QTest::newRow("unknown") << EMessageState::unknown << "unknown";
        QTest::newRow("unauthorized") << EMessageState::unauthorized << "unauthorized";
    }

    void namesBothWays() {
        QFETCH(EMessageState, state);
        QFETCH(QString, name);
        QCOMPARE(models::messageStateName(state), name);
        QCOMPARE(models::messageStateFromName(name), std::optional(state));
        QCOMPARE(models::messageStateOf(name), state);
    }

    // A text that names no state: none by name, and unknown when read.
    void textsNamingNoState_data() {
        QTest::addColumn<QString>("text");
        QTest::newRow("rescued recording") << QString(models::kPendingState);
        QTest::newRow("empty") << "";
        QTest::newRow("other case") << "Sent";
        QTest::newRow("padded") << " sent";
    }

    void textsNamingNoState() {
        QFETCH(QString, text);
        QCOMPARE(models::messageStateFromName(text), std::nullopt);
        QCOMPARE(models::messageStateOf(text), EMessageState::unknown);
    }

    // The model carries the stored text as it is, "pending" and unknown texts included, so a row
    // written back from the model keeps its state; a new message starts out "sent".
    void modelKeepsStoredText_data() {
        QTest::addColumn<QString>("stored");
        QTest::newRow("failed") << "failed";
        QTest::newRow("pending") << "pending";
        QTest::newRow("not a state") << "later";
    }

    void modelKeepsStoredText() {
        QFETCH(QString, stored);
        db::RMeetingMessage row(QStringLiteral("m"), core::Instant::fromMicros(1, true));
        row.state = stored;
        const auto message = models::JMeetingMessage::fromRealm(row);
        QCOMPARE(message.status(), stored);
        QCOMPARE(message.toRealm().state, stored);
    }

    void newMessageIsSent() {
        QCOMPARE(models::JMeetingMessage().status(), QStringLiteral("sent"));
        QCOMPARE(models::messageStateOf(models::JMeetingMessage().status()), EMessageState::sent);
        QCOMPARE(db::RMeetingMessage().state, QStringLiteral("sent"));
    }
};

QTEST_GUILESS_MAIN(TestMessageState)
#include "test_message_state.moc"
