#pragma once

#include "core/task_scope.h"
#include "ui/settings/settings_services.h"

#include <QCoroTask>
#include <QWidget>

#include <array>

class QLabel;
class QLineEdit;
class QVBoxLayout;

namespace mavunt::l10n {
class Localization;
class Lt;
} // namespace mavunt::l10n

namespace mavunt::ui {

class CustomAppBar;
class TextSwtichButton;
class ToggleSwitch;
class TextArrowButton;

// A titled, bordered box of rows.
class SectionBoxWidget : public QWidget {
    Q_OBJECT
public:
    SectionBoxWidget(const QString& title, const QList<QWidget*>& rows, QWidget* parent = nullptr);
};

// The fixed texts of the developer section and the storage screens.
namespace settings_texts {
inline const QString kDigitsOnly = QStringLiteral("숫자만 입력해 주세요");
inline const QString kSavedRestart = QStringLiteral("저장되었습니다\n앱을 다시 켜주세요");
inline const QString kTryAgain = QStringLiteral("다시 시도해 주세요");
inline const QString kBadHost = QStringLiteral("호스트 이름이나 IP 주소만 입력해 주세요");
inline const QString kBadPort = QStringLiteral("1에서 65535 사이의 포트를 입력해 주세요");
inline const QString kSave = QStringLiteral("저장");
} // namespace settings_texts

// The account's hub: theme, account data, push switch, storage, support and legal pages,
// withdrawal, log-out, and the developer section behind a double click on the version line.
// Pages it opens are pushed on the PageStack it sits in.
class SettingsScreen : public QWidget {
    Q_OBJECT
public:
    enum DeveloperField { GrpcHost, GrpcPort, SttHost, SttPort };

    explicit SettingsScreen(SettingsContext context, QWidget* parent = nullptr);

    // The user's config, or the default (push on) without one.
    models::JConfig jConfig() const;
    QCoro::Task<void> onUpdateConfigs(bool value);
    void setDarkTheme(bool dark);
    void toggleDeveloperSection();
    bool developerSectionShown() const { return m_developerShown; }
    // The field and its buffer (what "저장" stores); null/empty while the section is hidden.
    QLineEdit* developerField(DeveloperField field) const { return m_fields[field]; }
    const QString& developerBuffer(DeveloperField field) const { return m_buffers[field]; }
    // Stores the buffer; false when nothing was stored.
    bool saveDeveloperField(DeveloperField field);
    QCoro::Task<void> showLogOutDialog();

    QString idText() const;
    bool staffButtonShown() const;
    ToggleSwitch* pushSwitch() const;
    ToggleSwitch* themeSwitch() const { return m_themeSwitch; }
    QLabel* versionLabel() const { return m_version; }
    // The row of a text (its label), for tests and the screenshot run.
    TextArrowButton* row(const QString& text) const;
    void openPage(QWidget* page);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void build();
    void buildThemeSection(QWidget* content);
    void buildAccountSections(QWidget* content, const l10n::Lt& lt);
    void buildMoreSection(QWidget* content, const l10n::Lt& lt);
    void buildVersionLine(QWidget* content);
    void refreshUser();
    void buildDeveloperSection();
    void clearDeveloperSection();
    QString hintFor(DeveloperField field) const;
    void toast(const QString& text);

    SettingsContext m_context;
    core::TaskScope m_tasks;
    QWidget* m_loading = nullptr;
    QWidget* m_body = nullptr;
    QVBoxLayout* m_column = nullptr;
    CustomAppBar* m_appBar = nullptr;
    QWidget* m_staffButton = nullptr;
    QLabel* m_idValue = nullptr;
    QLabel* m_emailValue = nullptr;
    TextSwtichButton* m_push = nullptr;
    ToggleSwitch* m_themeSwitch = nullptr;
    QLabel* m_lightLabel = nullptr;
    QLabel* m_darkLabel = nullptr;
    QLabel* m_version = nullptr;
    QWidget* m_developer = nullptr;
    bool m_developerShown = false;
    bool m_updatingConfig = false;
    std::array<QLineEdit*, 4> m_fields{};
    std::array<QString, 4> m_buffers;
};

// The terms, policies and notices page.
class AgreementPolicyScreen : public QWidget {
    Q_OBJECT
public:
    // Without the community's screens, the support contact is shown but off.
    AgreementPolicyScreen(SettingsPlatform& platform, CommunityScreens* community, QString webHost,
                          l10n::Localization* localization, QWidget* parent = nullptr);
    void openLegalPage(const QString& path);

private:
    SettingsPlatform& m_platform;
    CommunityScreens* m_community;
    QString m_webHost;
    l10n::Localization* m_localization;
};

// The settings on a page stack of their own, as the shell's panels show them.
QWidget* makeSettingsPages(SettingsContext context, QWidget* parent = nullptr);

} // namespace mavunt::ui
