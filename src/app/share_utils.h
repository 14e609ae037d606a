#pragma once

#include "core/result.h"
#include "models/meeting/meeting.h"

#include <QCoroTask>
#include <QList>
#include <QObject>
#include <QString>

#include <functional>
#include <optional>

class QWidget;

namespace mavunt::ui {
class ModalOverlay;
}

namespace mavunt::app {

// Audio files another program shares with this one, taken into meetings. The shared container is
// the folder the platform gives the program and its share extension; the desktop gives none (an
// empty path), and then nothing is read, moved or shown.
class ShareUtils : public QObject {
    Q_OBJECT
public:
    static constexpr const char* kArea = "[SHARE]";
    // The sheet's answer for "make a new meeting".
    static constexpr const char* kNewMeeting = "__NEW__";
    static constexpr int kSheetMeetings = 20;

    using MeetingMaker = std::function<QCoro::Task<std::optional<QString>>()>;
    using FileUploader = std::function<QCoro::Task<void>(QString filePath, QString meetingId)>;

    explicit ShareUtils(QObject* parent = nullptr);

    // Empty on the desktop; set by hosts that have a container (and by tests).
    QString appGroupPath() const { return m_containerPath; }
    void setAppGroupPath(QString path) { m_containerPath = std::move(path); }
    // The meetings the sheet offers.
    void setMeetingsSource(std::function<QList<models::JMeeting>()> source) {
        m_meetings = std::move(source);
    }

    // Uploads the files of every task file in "Tasks" into its meeting; gives the meeting that
    // received the last file. A task that cannot be read ends the processing with its failure,
    // and it and the later tasks stay for the next import.
    QCoro::Task<core::Result<std::optional<QString>>> processShareTasks(MeetingMaker makeMeeting,
                                                                        FileUploader upload);
    // Moves the opened file into the container's "Inbox"; gives its new path.
    core::Result<std::optional<QString>> ingestFileDeepLink(const QString& link);
    // Asks which meeting receives a file: a meeting id, kNewMeeting, or none when dismissed.
    QCoro::Task<std::optional<QString>> showPickOrCreateMeetingSheet(QWidget* context);

    // The sheet over the window of context, for the screenshot run and tests.
    ui::ModalOverlay* buildPickOrCreateMeetingSheet(QWidget* context) const;
    // The meetings the sheet lists: newest update first, at most kSheetMeetings.
    static QList<models::JMeeting> sheetMeetings(QList<models::JMeeting> meetings);

private:
    // The container path joined with a relative entry; none when it leaves the container.
    std::optional<QString> insideContainer(const QString& relative) const;

    QString m_containerPath;
    std::function<QList<models::JMeeting>()> m_meetings;
};

} // namespace mavunt::app
