#pragma once

// Stand-ins a test gives a room for the program's parts: join requests, the toasts and the
// detail pane, and the share of a recording.

#include "ui/meeting/room/message_bubble_env.h"
#include "ui/meeting/room/room_services.h"
#include "ui/widgets/custom_toast.h"
#include "ui/widgets/plain_toast.h"

#include <functional>

namespace mavunt::testing {

// A room without join requests: its list stays empty and decisions fail.
class NoJoinRequests : public ui::JoinRequestSource {
public:
    core::Observable<QList<models::JMeetingJoinRequest>>& requests() override { return m_none; }
    core::Status startListening(QString) override { return {}; }
    void stopListening(QString) override {}
    QCoro::Task<core::Status> decide(bool, QString, QString, QString) override {
        co_return core::Status::failure(core::errc::kUninitialized,
                                        QStringLiteral("no join request decisions"));
    }
    QCoro::Task<core::Result<QList<models::JUser>>> searchUsers(QStringList) override {
        co_return QList<models::JUser>();
    }

private:
    core::Observable<QList<models::JMeetingJoinRequest>> m_none;
};

// The room's toasts and detail pane. Unset, the toasts show as the program's do and no detail
// pane is shown (a page given is deleted); `pane` takes the pages a pane would show.
class TestRoomSurface : public ui::RoomSurface {
public:
    std::function<void(QWidget* context, const QString& text)> toasts;
    std::function<void(QWidget* context, const QString& text)> plainToasts;
    std::function<bool(QWidget* page)> pane;
    std::function<void()> closePane;

    void toast(QWidget* context, const QString& text) override {
        if (toasts)
            toasts(context, text);
        else
            ui::customToast(context, text);
    }
    void plainToast(QWidget* context, const QString& text) override {
        if (plainToasts)
            plainToasts(context, text);
        else
            ui::showPlainToast(context, text);
    }
    bool hasDetailPane() const override { return bool(pane); }
    bool showDetailPage(QWidget* page) override {
        if (pane)
            return pane(page);
        delete page;
        return false;
    }
    void closeDetailPage() override {
        if (closePane)
            closePane();
    }
};

// A recording's share as a test points it. Unset, the preparation fails as one without any
// source does and the user cancels the save.
class TestRecordingShare : public ui::RecordingShare {
public:
    std::function<QCoro::Task<core::Result<QString>>(models::JMeetingMessage message)> prepare;
    std::function<QCoro::Task<QString>(QWidget* parent, QString suggestedName)> savePath;

    QCoro::Task<core::Result<QString>> prepareShare(models::JMeetingMessage message) override {
        if (!prepare)
            co_return core::Error::make(core::errc::kUnavailable,
                                        QStringLiteral("No valid audio file source available"));
        co_return co_await prepare(std::move(message));
    }
    QCoro::Task<QString> askSavePath(QWidget* parent, QString suggestedName) override {
        if (!savePath)
            co_return QString();
        co_return co_await savePath(parent, std::move(suggestedName));
    }
};

} // namespace mavunt::testing
