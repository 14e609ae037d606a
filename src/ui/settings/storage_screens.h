#pragma once

#include "core/task_scope.h"
#include "state/storage_files.h"
#include "ui/settings/settings_services.h"

#include <QCoroTask>
#include <QWidget>

#include <functional>

class QLabel;
class QListView;
class QVBoxLayout;

namespace mavunt::ui {

class DefaultButton;
class MeetingStorageListView;

// A row that a drag to the left deletes: past half its width, releasing asks the owner; the row
// itself always springs back (the owner's reload rebuilds the list).
class SwipeToDeleteRow : public QWidget {
    Q_OBJECT
public:
    SwipeToDeleteRow(QWidget* content, std::function<void()> onDelete, std::function<void()> onTap,
                     QWidget* parent = nullptr);
    int offset() const { return m_offset; }
    // A button drawn over the row's right end, moving with it.
    void setDeleteButton(QWidget* button);

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void paintEvent(QPaintEvent*) override;
    void resizeEvent(QResizeEvent*) override;

private:
    void place();

    QWidget* m_content;
    QWidget* m_deleteButton = nullptr;
    std::function<void()> m_onDelete;
    std::function<void()> m_onTap;
    int m_pressX = 0;
    int m_offset = 0;
    bool m_pressed = false;
};

// How much disk the user's meetings take, per meeting; deletes a meeting's safe files, runs the
// clean-up of temporary recording files, and opens one meeting's files.
class StorageManagementScreen : public QWidget {
    Q_OBJECT
public:
    StorageManagementScreen(state::StorageService& storage, StorageHousekeeping& housekeeping,
                            QWidget* parent = nullptr);

    QCoro::Task<void> calculateStorage();
    QCoro::Task<void> cleanupTempFiles();
    QCoro::Task<void> deleteMeetingFiles(QString meetingId);
    QCoro::Task<void> openMeeting(models::JMeeting meeting);

    bool isLoading() const { return m_isLoading; }
    const state::StorageScan& scan() const { return m_scan; }
    // The meetings with a row, in the order shown.
    QStringList shownMeetingIds() const;
    // The list of those rows; empty until the rows are known.
    QListView* meetingList() const;

private:
    void rebuild();
    QCoro::Task<void> loadRows(int generation);
    void showRows(const QList<models::JMeeting>& meetings);

    state::StorageService& m_storage;
    StorageHousekeeping& m_housekeeping;
    core::TaskScope m_tasks;
    state::StorageScan m_scan;
    QWidget* m_loading;
    QWidget* m_content;
    QVBoxLayout* m_column;
    QWidget* m_list = nullptr;
    MeetingStorageListView* m_view = nullptr;
    QWidget* m_rowsLoading = nullptr;
    DefaultButton* m_cleanup = nullptr;
    bool m_isLoading = true;
    bool m_isCleaningUp = false;
    int m_generation = 0;
};

// One meeting's local files with their marks; deletes one file or all safe files.
class MeetingFilesDetailScreen : public QWidget {
    Q_OBJECT
public:
    MeetingFilesDetailScreen(state::StorageService& storage, StorageHousekeeping& housekeeping,
                             models::JMeeting meeting, QWidget* parent = nullptr);

    QCoro::Task<void> loadFiles();
    QCoro::Task<void> deleteFile(state::StoredFileInfo file);
    QCoro::Task<void> deleteAllFiles();
    const state::MeetingFileList& files() const { return m_files; }
    bool isLoading() const { return m_isLoading; }

signals:
    void closed(bool allDeleted);

private:
    void rebuild();
    QWidget* buildInfoCard(QWidget* host);
    void addSection(const QString& heading, const QList<state::StoredFileInfo>& files,
                    QWidget* host);
    QWidget* fileRow(const state::StoredFileInfo& file, QWidget* host);
    void close(bool allDeleted);

    state::StorageService& m_storage;
    StorageHousekeeping& m_housekeeping;
    models::JMeeting m_meeting;
    core::TaskScope m_tasks;
    state::MeetingFileList m_files;
    QWidget* m_loading;
    QWidget* m_content;
    QVBoxLayout* m_column;
    QWidget* m_deleteAll;
    bool m_isLoading = true;
};

// "yyyy-MM-dd HH:mm" in local time.
QString storageDateText(const QDateTime& time);

} // namespace mavunt::ui
