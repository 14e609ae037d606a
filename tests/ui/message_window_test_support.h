#pragma once

// What the room's message tests share: a message held only in memory, and the message layer's
// fixture with the 420 px window its lists and bubbles are shown in, fresh for each case.

#include "core/clock.h"
#include "sync_test_support.h"
#include "ui_test_support.h"

#include "models/meeting/meeting_message.h"
#include "state/room_service.h"

#include <QObject>
#include <QTest>
#include <QWidget>

#include <functional>
#include <memory>

namespace mavunt::testing {

// A message of Alice's in meeting "M", sent now, held only in memory for the parts that read no
// database; change edits its fields.
inline models::JMeetingMessage
heldMessage(const QString& id, EMeetingMessageType type,
            const std::function<void(models::JMeetingMessage::Fields&)>& change = {}) {
    models::JMeetingMessage::Fields f;
    f.id = id;
    f.meetingId = QStringLiteral("M");
    f.senderId = kAlice;
    f.type = type;
    f.createdAt = core::Instant::nowUtc();
    if (change)
        change(f);
    return models::JMeetingMessage(std::move(f));
}

// The test classes derive from it and call the three steps from their initTestCase(), init() and
// cleanup().
class MessageWindowTestBase : public QObject {
protected:
    // Empty when the backend is up with Alice signed in; the reason otherwise.
    QString startMessages() {
        ui::test::setUpFrame();
        return m_fx.start();
    }

    // A fresh database and clock with Alice as the user, and a new window shown.
    bool initMessageWindow() {
        if (!m_fx.init())
            return false;
        m_fx.api().navigation().uid.set(kAlice);
        m_rooms = std::make_unique<state::RoomService>(m_fx.api().db().realmUtils, &m_fx.sync(),
                                                       m_fx.media().documentsDir());
        m_window = std::make_unique<QWidget>();
        m_window->resize(420, 900);
        m_window->show();
        return true;
    }

    // Drops the window and waits for the sending its bubbles started.
    void cleanupMessageWindow() {
        m_window.reset();
        QTRY_VERIFY_WITH_TIMEOUT(!m_fx.sync().hasRunningRoads(), 30000);
        m_fx.api().drainWriteQueue();
        m_rooms.reset();
    }

    // The bubbles' time: the computer's until a test gives it a function.
    core::FunctionClock m_clock;
    SyncFixture m_fx;
    // The rooms' stored side over the fixture's database.
    std::unique_ptr<state::RoomService> m_rooms;
    std::unique_ptr<QWidget> m_window;
};

} // namespace mavunt::testing
