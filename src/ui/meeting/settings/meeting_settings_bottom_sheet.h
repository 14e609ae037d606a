#pragma once

#include "core/awaiting.h"
#include "core/result.h"
#include "core/task_scope.h"
#include "models/meeting/meeting.h"
#include "state/meeting_actions.h"

#include "ui/widgets/modal_overlay.h"

#include <QCoroTask>
#include <QPointer>
#include <QWidget>

#include <functional>
#include <memory>

namespace mavunt::l10n {
class Localization;
}
namespace mavunt::state {
class StateServices;
}

namespace mavunt::ui {

class LanguageChipRow;
class LoadingWidget;
class SerialSaver;
class TapIcon;
class ToggleSwitch;

// What the per-meeting language sheet uses. of() takes the root's state services. Without
// `save` no placement offers the sheet.
struct MeetingLanguageSheetServices {
    std::function<QCoro::Task<core::Status>(QString meetingId,
                                            state::MeetingActions::MeetingLanguages values)>
        save;
    // The app's language code: a meeting without languages starts from it.
    std::function<QString()> deviceLanguage;
    // The language of the sheet's texts; none: the built-in English texts.
    l10n::Localization* localization = nullptr;

    static MeetingLanguageSheetServices of(state::StateServices& state);
};

// One meeting's languages: its AI content language, up to three spoken languages and its live
// translation, each change saved at once into the meeting's document. It starts from the
// meeting's values as given (filling an empty list or language with the device language without
// writing it). Saves run one at a time; a change during a save is stored by one more save once
// it ends, also when the sheet has been closed meanwhile.
class MeetingSettingsBottomSheet : public QWidget {
    Q_OBJECT
public:
    static constexpr int kMaxVoiceLanguages = 3;

    MeetingSettingsBottomSheet(MeetingLanguageSheetServices services, models::JMeeting meeting,
                               std::function<void()> onSaved, QWidget* parent = nullptr);
    ~MeetingSettingsBottomSheet() override;

    // Shows the sheet over the window of `context` and completes when it closes; `owner` going
    // first closes it.
    static QCoro::Task<void> show(QWidget* context, MeetingLanguageSheetServices services,
                                  models::JMeeting meeting, std::function<void()> onSaved,
                                  core::Owner owner = {});
    // Shows the sheet over the window of `context` without waiting; the layer goes when closed.
    static void open(QWidget* context, MeetingLanguageSheetServices services,
                     models::JMeeting meeting, std::function<void()> onSaved);
    // The sheet in its layer over the window of `context`, not shown yet.
    static QPointer<ModalOverlay> build(QWidget* context, MeetingLanguageSheetServices services,
                                        models::JMeeting meeting, std::function<void()> onSaved);

    const QStringList& originalLanguages() const { return m_values->languages; }
    const QString& viewLanguage() const { return m_values->language; }
    bool translationEnabled() const { return m_values->translationEnabled; }
    const QStringList& translationLanguages() const { return m_values->translationLanguages; }
    bool isSaving() const;

    LanguageChipRow* viewLanguageChips() const { return m_viewChips; }
    LanguageChipRow* voiceChips() const { return m_voiceChips; }
    LanguageChipRow* translationChips() const { return m_translationChips; }
    ToggleSwitch* translationSwitch() const { return m_switch; }
    QWidget* translationBlock() const { return m_translationBlock; }
    QWidget* closeButton() const;

    void tapViewLanguage(const QString& code);
    void tapVoiceLanguage(const QString& code);
    void tapTranslationLanguage(const QString& code);
    void setTranslationEnabled(bool on);

signals:
    void toastShown(const QString& text);
    void closeRequested();
    void saveFinished(bool ok);

private:
    QWidget* buildHeader();
    QWidget* buildBody();
    void changed();
    void render();
    void toast(const QString& text);

    std::shared_ptr<state::MeetingActions::MeetingLanguages> m_values;
    SerialSaver* m_saver;
    LanguageChipRow* m_viewChips = nullptr;
    LanguageChipRow* m_voiceChips = nullptr;
    LanguageChipRow* m_translationChips = nullptr;
    ToggleSwitch* m_switch = nullptr;
    QWidget* m_translationBlock = nullptr;
    TapIcon* m_close = nullptr;
    LoadingWidget* m_spinner = nullptr;
};

// The language icon that opens the sheet for the meeting it reads when pressed: in the accent
// colour while enabled, in the secondary text colour and inert while not.
class MeetingLanguageButton : public QWidget {
    Q_OBJECT
public:
    MeetingLanguageButton(MeetingLanguageSheetServices services,
                          std::function<models::JMeeting()> meeting, bool enabled,
                          std::function<void()> onSaved, QWidget* parent = nullptr);

    void setActive(bool enabled);
    bool isActive() const { return m_enabled; }
    // The sheet while it is open.
    ModalOverlay* openSheet() const { return m_sheet; }

    QSize sizeHint() const override { return {36, 36}; }

protected:
    void paintEvent(QPaintEvent*) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    MeetingLanguageSheetServices m_services;
    std::function<models::JMeeting()> m_meeting;
    std::function<void()> m_onSaved;
    bool m_enabled;
    core::TaskScope m_tasks;
    QPointer<ModalOverlay> m_sheet;
};

} // namespace mavunt::ui
