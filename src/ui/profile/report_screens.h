#pragma once

#include "core/observable.h"
#include "core/task_scope.h"
#include "models/user/user.h"
#include "ui/profile/profile_context.h"

#include "report.pb.h"

#include <QByteArray>
#include <QCoroTask>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QStringList>
#include <QWidget>

#include <optional>

class QLabel;
class QLineEdit;
class QPlainTextEdit;
#include <QPushButton>
class QVBoxLayout;

namespace mavunt::l10n {
class Lt;
}

namespace mavunt::ui {

class UserSearchBar;

// The report in progress: its target and the other-reason text. The detail page owns it; the
// other-reason page it opens is handed it.
class ReportController : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    core::Observable<QString> reportText;
    core::Observable<std::optional<models::JProfile>> target;
};

// A titled list of profiles with a "Report User" button per row; the title only with rows.
class ReportUserListWidget : public QWidget {
    Q_OBJECT
public:
    ReportUserListWidget(const QString& title, const QList<models::JProfile>& profiles,
                         std::function<void(const models::JProfile&)> onReport,
                         NetworkImageCache* images, const l10n::Lt& lt, QWidget* parent = nullptr);
    const QList<models::JProfile>& profiles() const { return m_profiles; }

private:
    QList<models::JProfile> m_profiles;
};

// Whom to report: the blocked profiles and the friends, with a case-sensitive name filter.
class ReportUserSelectScreen : public QWidget {
    Q_OBJECT
public:
    explicit ReportUserSelectScreen(CommunityContext context, QWidget* parent = nullptr);

    QLineEdit* searchField() const { return m_search; }
    UserSearchBar* searchBar() const { return m_searchBar; }
    bool isSearching() const { return m_searching; }
    const QList<models::JProfile>& blockedProfiles() const { return m_blocked; }
    const QList<models::JProfile>& searchResults() const { return m_results; }
    QList<ReportUserListWidget*> lists() const;
    // Opens the detail page for the profile.
    void onPressReportButton(const models::JProfile& profile);

private:
    QCoro::Task<void> loadBlockedProfiles();
    QList<models::JProfile> friendProfiles() const;
    void onSearchChanged();
    void rebuild();

    CommunityContext m_context;
    QLineEdit* m_search = nullptr;
    UserSearchBar* m_searchBar = nullptr;
    QList<models::JProfile> m_blocked;
    QList<models::JProfile> m_results;
    bool m_searching = false;
    QVBoxLayout* m_column = nullptr;
    QWidget* m_header = nullptr;
    QWidget* m_lists = nullptr;
    core::TaskScope m_tasks;
};

// The report of one profile: a type, up to five photos, the notice and "Submit".
class ReportUserDetailScreen : public QWidget {
    Q_OBJECT
public:
    static constexpr int kMaxImages = 5;

    ReportUserDetailScreen(CommunityContext context, models::JProfile profile,
                           QWidget* parent = nullptr);

    // The four radio types in their order.
    static QList<EReportType> radioTypes();
    static QString typeText(const l10n::Lt& lt, EReportType type);

    ReportController* controller() const { return m_controller; }
    std::optional<EReportType> selectedType() const { return m_type; }
    void selectType(EReportType type);
    // The other-reason row: selects it and opens its page.
    void openEtc();
    bool isBusy() const { return m_busy; }
    const QList<QByteArray>& imageBytes() const { return m_imageBytes; }
    QWidget* submitButton() const { return m_submit; }
    QWidget* imageBlock() const { return m_imageBlock; }

    QCoro::Task<void> getImage();
    QCoro::Task<bool> addImageFile(QString path);
    void removeImage(int index);
    QCoro::Task<void> onSubmitReport();

private:
    QWidget* buildTarget(QWidget* content);
    QWidget* buildTypes(QWidget* content, const l10n::Lt& lt);
    void buildImageBlock(QWidget* content, const l10n::Lt& lt);
    QCoro::Task<QStringList> uploadImgs();
    void refresh();

    CommunityContext m_context;
    ReportController* m_controller;
    models::JProfile m_profile;
    QStringList m_images;
    QList<QByteArray> m_imageBytes;
    std::optional<EReportType> m_type;
    bool m_busy = false;
    QPushButton* m_submit = nullptr;
    QWidget* m_spinner = nullptr;
    QList<QWidget*> m_radios;
    QWidget* m_imageBlock = nullptr;
    QWidget* m_thumbnails = nullptr;
    core::TaskScope m_tasks;
};

// The other-reason report: a free description of the harm.
class ReportEtcScreen : public QWidget {
    Q_OBJECT
public:
    ReportEtcScreen(CommunityContext context, ReportController* controller,
                    QWidget* parent = nullptr);

    QPlainTextEdit* field() const { return m_field; }
    QPushButton* submitButton() const { return m_submit; }
    bool isSending() const { return m_sending; }
    QCoro::Task<void> onSendReport();

private:
    void refresh();

    CommunityContext m_context;
    QPointer<ReportController> m_controller;
    QPlainTextEdit* m_field = nullptr;
    QPushButton* m_submit = nullptr;
    bool m_sending = false;
    core::TaskScope m_tasks;
};

// The report's sent confirmation in the texts of lt, then the first page of the stack.
QCoro::Task<void> confirmReportAndReturn(QPointer<QWidget> page, const l10n::Lt& lt);

} // namespace mavunt::ui
