#pragma once

#include "core/observable.h"
#include "core/result.h"
#include "core/task_scope.h"
#include "models/meeting/user_meeting_setting.h"

#include <QCoroTask>
#include <QPointer>
#include <QWidget>

#include <functional>

class QLabel;
class QStackedWidget;
class QVBoxLayout;

namespace mavunt::l10n {
class Localization;
}
namespace mavunt::state {
class StateServices;
}

namespace mavunt::ui {

class DefaultButton;
class LanguageChipRow;
class SerialSaver;
class ToggleSwitch;

// The screen's CRM and notes entries. The module that owns those connections fills them; an
// entry left unset shows its row with the button disabled and says it is not available. Each
// flow gets the screen (for its pages) and the screen's toast, and runs to its end; the screen
// keeps the entry's button disabled meanwhile, so a second click cannot start a second flow.
struct MeetingDefaultsIntegrations {
    using Toast = std::function<void(const QString& text)>;
    using Flow = std::function<QCoro::Task<void>(QPointer<QWidget> screen, Toast toast)>;
    Flow openHubSpotMappingEditor;
    Flow reconnectNotion;
};

// What the meeting defaults screen uses. of() takes the root's state services.
struct MeetingDefaultsServices {
    // The signed-in user; empty: nobody.
    std::function<QString()> uid;
    std::function<QCoro::Task<core::Result<models::JUserMeetingSetting>>()> load;
    std::function<QCoro::Task<core::Status>(models::JUserMeetingSetting)> save;
    // The app's language code, filled in for an empty content language.
    std::function<QString()> deviceLanguage;
    MeetingDefaultsIntegrations integrations;
    // The language of the page's texts and toasts; none: the built-in English texts.
    l10n::Localization* localization = nullptr;

    static MeetingDefaultsServices of(state::StateServices& state);
};

// The signed-in user's meeting defaults: the content language, up to three voice languages and
// the translation, saved after every change, and the CRM and notes entries. It reloads when the
// application becomes active again (after a running save). Nothing is saved until a load has
// succeeded: after a failed one the chips stay inert and "Try again" reloads. Saves run one at a
// time; a change during a save is stored by one more save with the values as they are then.
class MeetingDefaultSettings : public QWidget {
    Q_OBJECT
public:
    static constexpr int kMaxVoiceLanguages = 3;

    explicit MeetingDefaultSettings(MeetingDefaultsServices services, QWidget* parent = nullptr);

    bool isLoading() const { return m_loading; }
    bool isLoaded() const { return m_loaded; }
    bool isSaving() const;
    const QStringList& originalLanguages() const { return m_originalLanguages; }
    const QString& viewLanguage() const { return m_viewLanguage; }
    bool translationEnabled() const { return m_translationEnabled; }
    const QStringList& translationLanguages() const { return m_translationLanguages; }

    LanguageChipRow* viewLanguageChips() const { return m_viewChips; }
    LanguageChipRow* voiceChips() const { return m_voiceChips; }
    LanguageChipRow* translationChips() const { return m_translationChips; }
    ToggleSwitch* translationSwitch() const { return m_switch; }
    QWidget* translationBlock() const { return m_translationBlock; }
    DefaultButton* hubSpotButton() const { return m_hubSpotButton; }
    DefaultButton* notionButton() const { return m_notionButton; }
    DefaultButton* retryButton() const { return m_retry; }

    // Starts a load from scratch (what becoming active again does).
    void loadSettings();

    // Taps, as the chips and the switch report them.
    void tapViewLanguage(const QString& code);
    void tapVoiceLanguage(const QString& code);
    void tapTranslationLanguage(const QString& code);
    void setTranslationEnabled(bool on);

signals:
    void toastShown(const QString& text);
    // The screen asks to go (no signed-in user); a page stack it sits on pops it.
    void closeRequested();
    void loadFinished(bool ok);
    void saveFinished(bool ok);

private:
    QWidget* buildBody();
    void buildRetryRow(QWidget* content);
    void addLanguageBlocks(QVBoxLayout* column, QWidget* content);
    QWidget* buildIntegrationRow(const QString& title, const QString& note,
                                 const QString& buttonText, DefaultButton** button,
                                 const MeetingDefaultsIntegrations::Flow& flow);
    QCoro::Task<void> runLoad(quint64 generation);
    QCoro::Task<void> runFlow(DefaultButton* button, MeetingDefaultsIntegrations::Flow flow);
    QCoro::Task<core::Status> saveNow();
    void changed();
    void render();
    void toast(const QString& text);
    void close();

    MeetingDefaultsServices m_services;
    core::TaskScope m_tasks;
    SerialSaver* m_saver;
    bool m_loading = true;
    bool m_loaded = false;
    bool m_reloadAfterSave = false;
    quint64 m_loadGeneration = 0;
    Qt::ApplicationState m_appState;

    QStringList m_originalLanguages;
    QString m_viewLanguage;
    bool m_translationEnabled = false;
    QStringList m_translationLanguages;
    QStringList m_contextualKeywords;
    QString m_userId;

    QStackedWidget* m_pages = nullptr;
    QWidget* m_retryRow = nullptr;
    DefaultButton* m_retry = nullptr;
    LanguageChipRow* m_viewChips = nullptr;
    LanguageChipRow* m_voiceChips = nullptr;
    LanguageChipRow* m_translationChips = nullptr;
    ToggleSwitch* m_switch = nullptr;
    QWidget* m_translationBlock = nullptr;
    DefaultButton* m_hubSpotButton = nullptr;
    DefaultButton* m_notionButton = nullptr;
};

} // namespace mavunt::ui
