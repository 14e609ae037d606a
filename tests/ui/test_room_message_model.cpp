// The room's message model over a scripted source that holds no database: it asks for the items
// around the row a list reads and keeps them, turns the source's change steps into row removals,
// insertions and changes whose reads already see the new items, and starts over for another user.
#include "l10n/localization.h"
#include "state/room_messages.h"
#include "ui/meeting/room/room_message_model.h"

#include "meeting.pb.h"

#include <QSignalSpy>
#include <QTest>

#include <vector>

using namespace mavunt;
using models::JMeetingMessage;
using Step = state::MessageListStep;

namespace {

JMeetingMessage message(const QString& id, int day = 1) {
    JMeetingMessage::Fields f;
    f.id = id;
    f.type = MT_TEXT;
    f.visibilityType = PMeetingMessage_EVisibilityType_EVT_SHARED;
    f.createdAt =
        core::Instant::fromMicros(qint64(day) * 86400LL * 1000000 + 12LL * 3600 * 1000000);
    return JMeetingMessage(std::move(f));
}

// A source whose items the test sets; it records what it is asked.
class ScriptedSource final : public state::MessageListSource {
public:
    explicit ScriptedSource(QList<JMeetingMessage> all) : items(std::move(all)) {}

    int count() const override { return int(items.size()); }
    QList<state::RoomMessageItem> slice(int first, int n) const override {
        asked.append({first, n});
        QList<state::RoomMessageItem> out;
        for (int i = std::max(0, first); i < std::min(count(), first + n); ++i)
            out.append({items[i]});
        return out;
    }
    int indexOf(const QString& id) const override {
        for (int i = 0; i < count(); ++i) {
            if (items[i].id() == id)
                return i;
        }
        return -1;
    }
    void setUserId(const QString& userId) override { users.append(userId); }

    // The items become `next`, reported by `steps`.
    void change(QList<JMeetingMessage> next, std::vector<Step> steps) {
        items = std::move(next);
        emit changed(steps);
    }

    QList<JMeetingMessage> items;
    mutable QList<QPair<int, int>> asked;
    QStringList users;
};

QList<JMeetingMessage> numbered(int n) {
    QList<JMeetingMessage> all;
    for (int i = 0; i < n; ++i)
        all.append(message(QStringLiteral("m%1").arg(i), 1 + i / 100));
    return all;
}

QStringList idsOf(const ui::RoomMessageModel& model) {
    QStringList ids;
    for (int row = 0; row < model.rowCount(); ++row)
        ids.append(model.messageAt(row).id());
    return ids;
}

} // namespace

class TestRoomMessageModel : public QObject {
    Q_OBJECT

private slots:
    // Nothing is asked before a row is read; a read asks once for the rows around it, and its
    // neighbours then come without asking.
    void asksAroundTheRowRead() {
        auto owned = std::make_unique<ScriptedSource>(numbered(1000));
        ScriptedSource& source = *owned;
        ui::RoomMessageModel model(false, QStringLiteral("alice"), l10n::textsOf(nullptr));
        model.setSource(std::move(owned));
        QCOMPARE(model.rowCount(), 1000);
        QCOMPARE(model.heldRowCount(), 0);
        QVERIFY(source.asked.isEmpty());

        QCOMPARE(model.messageAt(900).id(), QStringLiteral("m900"));
        QCOMPARE(source.asked.size(), 1);
        const auto [first, n] = source.asked.first();
        QVERIFY(first <= 900 && 900 < first + n);
        QCOMPARE(n, ui::RoomMessageModel::kSliceSize);
        QCOMPARE(model.heldRowCount(), ui::RoomMessageModel::kSliceSize);
        QCOMPARE(model.messageAt(901).id(), QStringLiteral("m901"));
        QCOMPARE(model.headerAt(901), QString());
        QCOMPARE(source.asked.size(), 1);
        // A day's first row has its header.
        QVERIFY(!model.headerAt(900).isEmpty());
        QCOMPARE(model.rowOf(QStringLiteral("m3")), 3);
        QCOMPARE(model.rowOf(QStringLiteral("none")), -1);
    }

    // Removals, insertions and changes in one batch: the rows end as the source's items, a read
    // at a changed row sees the new item, and the row after an insertion is told its header may
    // have changed.
    void stepsBecomeRowChanges() {
        auto owned = std::make_unique<ScriptedSource>(
            QList<JMeetingMessage>{message("a"), message("b"), message("c"), message("d")});
        ScriptedSource& source = *owned;
        ui::RoomMessageModel model(false, QStringLiteral("alice"), l10n::textsOf(nullptr));
        model.setSource(std::move(owned));
        QCOMPARE(idsOf(model), (QStringList{"a", "b", "c", "d"}));
        QSignalSpy inserted(&model, &QAbstractItemModel::rowsInserted);
        QSignalSpy removed(&model, &QAbstractItemModel::rowsRemoved);
        QStringList seenAtChanges;
        QList<int> changedRows;
        connect(&model, &QAbstractItemModel::dataChanged, this,
                [&](const QModelIndex& top, const QModelIndex& bottom) {
                    for (int row = top.row(); row <= bottom.row(); ++row) {
                        changedRows.append(row);
                        seenAtChanges.append(model.messageAt(row).id() + QLatin1Char('=') +
                                             source.items[row].id());
                    }
                });

        JMeetingMessage::Fields edited;
        edited.id = QStringLiteral("c");
        edited.text = QStringLiteral("edited");
        edited.createdAt = message("c", 2).createdAt();
        const JMeetingMessage newer(edited);
        source.change({message("a"), message("x", 2), newer, message("d")},
                      {{Step::Kind::remove, 1, {}},
                       {Step::Kind::insert, 1, {message("x", 2)}},
                       {Step::Kind::change, 2, {newer}}});
        QCOMPARE(idsOf(model), (QStringList{"a", "x", "c", "d"}));
        QCOMPARE(model.messageAt(2).text(), QStringLiteral("edited"));
        QCOMPARE(removed.size(), 1);
        QCOMPARE(inserted.size(), 1);
        // Every read during the reports saw the source's new item at that row.
        for (const QString& seen : std::as_const(seenAtChanges)) {
            const QStringList sides = seen.split(QLatin1Char('='));
            QCOMPARE(sides[0], sides[1]);
        }
        // The row after the removal and insertion (its header), the changed row and the one
        // after it.
        QVERIFY(changedRows.contains(2));
        QVERIFY(changedRows.contains(3));
        QVERIFY(!model.headerAt(1).isEmpty());
    }

    // Another user: the source refilters and the model starts over, keeping nothing it held.
    void anotherUserStartsOver() {
        auto owned = std::make_unique<ScriptedSource>(numbered(10));
        ScriptedSource& source = *owned;
        ui::RoomMessageModel model(true, QStringLiteral("alice"), l10n::textsOf(nullptr));
        model.setSource(std::move(owned));
        (void)model.messageAt(0);
        QVERIFY(model.heldRowCount() > 0);
        QSignalSpy reset(&model, &QAbstractItemModel::modelReset);
        model.setUserId(QStringLiteral("alice"));
        QCOMPARE(reset.size(), 0);
        model.setUserId(QStringLiteral("bob"));
        QCOMPARE(reset.size(), 1);
        QCOMPARE(source.users, QStringList{QStringLiteral("bob")});
        QCOMPARE(model.heldRowCount(), 0);
    }

    // Fixed messages are filtered for the tab as the live ones are.
    void fixedMessagesAreFiltered() {
        JMeetingMessage::Fields mine;
        mine.id = QStringLiteral("mine");
        mine.senderId = QStringLiteral("alice");
        mine.visibilityType = PMeetingMessage_EVisibilityType_EVT_PRIVATE;
        JMeetingMessage::Fields theirs = mine;
        theirs.id = QStringLiteral("theirs");
        theirs.senderId = QStringLiteral("bob");
        const QList<JMeetingMessage> all{message("shared"), JMeetingMessage(mine),
                                         JMeetingMessage(theirs)};
        ui::RoomMessageModel pub(false, QStringLiteral("alice"), l10n::textsOf(nullptr));
        pub.setMessages(all);
        QCOMPARE(idsOf(pub), QStringList{QStringLiteral("shared")});
        ui::RoomMessageModel own(true, QStringLiteral("alice"), l10n::textsOf(nullptr));
        own.setMessages(all);
        QCOMPARE(idsOf(own), QStringList{QStringLiteral("mine")});
        own.setUserId(QStringLiteral("bob"));
        QCOMPARE(idsOf(own), QStringList{QStringLiteral("theirs")});
    }
};

QTEST_MAIN(TestRoomMessageModel)
#include "test_room_message_model.moc"
