/*
 * Builds the page on which the signed-in user edits meeting language defaults, and keeps its
 * fields, its widgets and the stored record in step. A load fills the fields and render() copies
 * them to the widgets; a tap changes a field and goes through changed(), which renders again and
 * asks the saver for a save. saveNow() then reads the fields, so they are the single source for
 * both screen and storage. Loads and saves hold each other off: m_loaded blocks taps while a load
 * runs, and a load that arrives during a save is put off until the saver is idle.
 */
#include "ui/meeting/settings/meeting_default_settings.h"

#include "core/awaiting.h"
#include "core/error_code.h"
#include "core/logger.h"
#include "l10n/localization.h"
#include "state/meeting_settings_grpc_interface.h"
#include "state/state_services.h"
#include "ui/meeting/settings/meeting_language_options.h"
#include "ui/settings/settings_widgets.h"
#include "ui/theme/theme.h"
#include "ui/widgets/custom_app_bar.h"
#include "ui/widgets/custom_toast.h"
#include "ui/widgets/default_button.h"
#include "ui/widgets/loading_widget.h"
#include "ui/widgets/page_stack.h"
#include "ui/widgets/toggle_switch.h"

#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QScrollArea>
#include <QStackedWidget>
#include <QVBoxLayout>

namespace mavunt::ui {

namespace {

constexpr QLatin1StringView kTag{"[MeetingDefaultSettings] "};

QFrame* divider(QWidget* parent) {
    auto* line = new QFrame(parent);
    line->setFixedHeight(1);
    setFillRole(line, Token::border);
    return line;
}

// A block's title and, when given, its note above its control.
QVBoxLayout* block(QWidget* host, const QString& title, const QString& note) {
    // Constructing the layout with the host installs it there, so each host may pass through here
    // once. The caller adds its control to the returned column, below the title and note.
    auto* column = new QVBoxLayout(host);
    column->setContentsMargins(20, 16, 20, 16);
    column->setSpacing(6);
    column->addWidget(plainLabel(title, Typo::title2, Token::textPrimary, host));
    if (!note.isEmpty()) {
        QLabel* text = plainLabel(note, Typo::caption2, Token::textTertiary, host);
        text->setWordWrap(true);
        column->addWidget(text);
    }
    return column;
}

} // namespace

MeetingDefaultsServices MeetingDefaultsServices::of(state::StateServices& state) {
    MeetingDefaultsServices services;
    state::NavigationService* navigation = state.navigation.get();
    state::MeetingSettingsGrpcInterface* settings = &state.meetingSettings;
    // The functions keep plain pointers into the state, not the state itself, so the state
    // services must outlive the returned object and every screen that holds a copy. The user is
    // read at call time, so a sign-out after this point is seen.
    services.uid = [navigation] { return navigation->uid.get(); };
    services.load = [settings] { return settings->getUserMeetingSettings(); };
    services.save = [settings](models::JUserMeetingSetting setting) {
        return settings->saveUserMeetingSettings(std::move(setting));
    };
    services.deviceLanguage = [navigation] {
        // The locale can be unset, in which case defaultLanguage() gets nullopt and picks the code
        // itself. Otherwise only the language part is passed on: a Korean locale gives "ko",
        // without its territory.
        const auto& locale = navigation->currentLocale.get();
        return models::JUserMeetingSetting::defaultLanguage(
            locale ? std::optional<QString>(QLocale::languageToCode(locale->language()))
                   : std::nullopt);
    };
    return services;
}

// The saver gets a function that calls saveNow(), so the values are collected when a save starts,
// not when it is requested. m_appState starts from the real application state, so that the first
// change is compared with something true.
MeetingDefaultSettings::MeetingDefaultSettings(MeetingDefaultsServices services, QWidget* parent)
    : QWidget(parent), m_services(std::move(services)),
      m_saver(new SerialSaver([this] { return saveNow(); }, this)),
      m_appState(QGuiApplication::applicationState()) {
    const PageFrame frame = buildPageFrame(this, QStringLiteral("meetingDefaultSettings"),
                                           QStringLiteral("Meeting Settings"));
    frame.appBar->setBackAction([this] { close(); });
    // The order of the two pages matters: render() selects the spinner as index 0 and the body as
    // index 1.
    m_pages = new QStackedWidget(this);
    auto* spinnerPage = new QWidget(m_pages);
    auto* spinnerColumn = new QVBoxLayout(spinnerPage);
    spinnerColumn->addWidget(new LoadingWidget(48, spinnerPage), 0, Qt::AlignCenter);
    m_pages->addWidget(spinnerPage);
    m_pages->addWidget(buildBody());
    frame.column->addWidget(m_pages, 1);

    connect(m_saver, &SerialSaver::saved, this, [this](const core::Status& status) {
        if (!status) {
            core::logger.error(kTag + QStringLiteral("Error saving meeting settings: ") +
                               status.error().message);
            // A failure is shown but the fields are left as the user set them, and no retry is
            // queued here; the next change sends the whole record again. The signed-out code is
            // the one saveNow() returns when there is no user, and it gets its own text.
            const l10n::Lt& lt = l10n::textsOf(m_services.localization);
            toast(status.error().code == core::errc::kSignedOut ? lt.feedScreen_noUserInfo()
                                                                : lt.common_tryAgain());
        }
        emit saveFinished(bool(status));
    });
    connect(m_saver, &SerialSaver::idle, this, [this] {
        // The flag is cleared before the load so that one postponed request leads to one load. By
        // the time idle arrives the saver no longer counts as saving, so loadSettings() passes its
        // own check instead of postponing itself again.
        if (m_reloadAfterSave) {
            m_reloadAfterSave = false;
            loadSettings();
        }
    });
    // Settings changed elsewhere and connections finished in the browser show once the user
    // comes back.
    connect(qGuiApp, &QGuiApplication::applicationStateChanged, this,
            [this](Qt::ApplicationState state) {
                // Only the step into the active state counts. Inactive to active reloads, while
                // active to inactive just updates m_appState, which has to be written after the
                // comparison because the comparison needs the previous state.
                const bool resumed =
                    state == Qt::ApplicationActive && m_appState != Qt::ApplicationActive;
                m_appState = state;
                if (resumed)
                    loadSettings();
            });
    // On the next turn: by then the page sits on its stack, which a missing user pops.
    QMetaObject::invokeMethod(this, &MeetingDefaultSettings::loadSettings, Qt::QueuedConnection);
}

bool MeetingDefaultSettings::isSaving() const {
    return m_saver->isSaving();
}

QWidget* MeetingDefaultSettings::buildBody() {
    auto* scroll = new QScrollArea(m_pages);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // Created without a parent because setWidget() below hands it to the scroll area, which then
    // owns it. The layout is filled first, since the scroll area expects a widget that already has
    // its layout.
    auto* content = new QWidget;
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(0, 0, 0, 24);
    column->setSpacing(0);

    // The row sits at the top of the body at all times; render() decides whether it is visible.
    buildRetryRow(content);
    column->addWidget(m_retryRow);

    addLanguageBlocks(column, content);
    column->addWidget(buildIntegrationRow(
        QStringLiteral("HubSpot"),
        QStringLiteral("CRM field mapping (applies when syncing contacts to HubSpot)."),
        QStringLiteral("Edit Mapping"), &m_hubSpotButton,
        m_services.integrations.openHubSpotMappingEditor));
    // buildIntegrationRow() stores the button through its pointer argument before it returns,
    // whether or not there is a flow, so the member can be used right away.
    m_hubSpotButton->setObjectName(QStringLiteral("hubSpotMappingButton"));
    column->addWidget(divider(content));
    column->addWidget(buildIntegrationRow(
        QStringLiteral("Notion"),
        QStringLiteral("Reconnect to a different Notion workspace or refresh connection."),
        QStringLiteral("Connect Workspace"), &m_notionButton,
        m_services.integrations.reconnectNotion));
    m_notionButton->setObjectName(QStringLiteral("notionConnectButton"));
    column->addStretch(1);
    scroll->setWidget(content);
    return scroll;
}

// The retry after a failed load.
void MeetingDefaultSettings::buildRetryRow(QWidget* content) {
    m_retryRow = new QWidget(content);
    auto* retryLine = new QHBoxLayout(m_retryRow);
    retryLine->setContentsMargins(20, 12, 20, 0);
    m_retry = new DefaultButton(l10n::textsOf(m_services.localization).common_tryAgain(),
                                tokensOf().primary, m_retryRow);
    m_retry->setBorderColor(tokensOf().primary);
    m_retry->setInsets(8, 16);
    m_retry->setTextStyle(typoOf(this).label1.withColor(fixed::kWhite));
    // A retry is a complete load: it clears the fields, shows the spinner and asks for the user
    // again.
    m_retry->setOnTap([this] { loadSettings(); });
    retryLine->addWidget(m_retry, 0, Qt::AlignLeft);
}

// The generated content's and voice's languages, the translation switch and its language.
void MeetingDefaultSettings::addLanguageBlocks(QVBoxLayout* column, QWidget* content) {
    auto* view = new QWidget(content);
    QVBoxLayout* viewColumn =
        block(view, QStringLiteral("Generated Content"),
              QStringLiteral("Language for AI-generated content (summary, follow-up emails)"));
    // The chip row does not change its own selection on a tap. It reports the code, the tap method
    // changes the field, and render() sends the new selection back. The voice and translation rows
    // below work the same way.
    m_viewChips = new LanguageChipRow(view);
    m_viewChips->setObjectName(QStringLiteral("viewLanguageChips"));
    viewColumn->addWidget(m_viewChips);
    connect(m_viewChips, &LanguageChipRow::chipTapped, this,
            &MeetingDefaultSettings::tapViewLanguage);
    column->addWidget(view);
    column->addWidget(divider(content));

    auto* voice = new QWidget(content);
    QVBoxLayout* voiceColumn = block(voice, QStringLiteral("Voice Inputs"), {});
    m_voiceChips = new LanguageChipRow(voice);
    m_voiceChips->setObjectName(QStringLiteral("voiceLanguageChips"));
    voiceColumn->addWidget(m_voiceChips);
    connect(m_voiceChips, &LanguageChipRow::chipTapped, this,
            &MeetingDefaultSettings::tapVoiceLanguage);
    column->addWidget(voice);
    column->addWidget(divider(content));

    auto* toggleRow = new QWidget(content);
    auto* toggleLine = new QHBoxLayout(toggleRow);
    toggleLine->setContentsMargins(0, 0, 20, 0);
    auto* toggleTexts = new QWidget(toggleRow);
    // The returned column is not needed here, because the switch stands beside the texts in
    // toggleLine and not under them.
    block(toggleTexts, QStringLiteral("Enable Translation"),
          QStringLiteral("Translate meeting content to selected language"));
    toggleLine->addWidget(toggleTexts, 1);
    m_switch = new ToggleSwitch(false, toggleRow);
    connect(m_switch, &ToggleSwitch::toggledByUser, this,
            &MeetingDefaultSettings::setTranslationEnabled);
    toggleLine->addWidget(m_switch, 0, Qt::AlignVCenter);
    column->addWidget(toggleRow);

    // Kept as a member because render() hides the whole block, title included, while translation
    // is off. The divider after it belongs to the content and stays visible.
    m_translationBlock = new QWidget(content);
    QVBoxLayout* translationColumn = block(m_translationBlock, QStringLiteral("Translation"), {});
    m_translationChips = new LanguageChipRow(m_translationBlock);
    m_translationChips->setObjectName(QStringLiteral("translationLanguageChips"));
    translationColumn->addWidget(m_translationChips);
    connect(m_translationChips, &LanguageChipRow::chipTapped, this,
            &MeetingDefaultSettings::tapTranslationLanguage);
    column->addWidget(m_translationBlock);
    column->addWidget(divider(content));
}

QWidget*
MeetingDefaultSettings::buildIntegrationRow(const QString& title, const QString& note,
                                            const QString& buttonText, DefaultButton** button,
                                            const MeetingDefaultsIntegrations::Flow& flow) {
    // Made without a parent; adding it to the body's column gives it one. The button is returned
    // through the pointer argument since the return value is the row.
    auto* row = new QWidget;
    QVBoxLayout* column = block(row, title, note);
    auto* made = new DefaultButton(buttonText, Qt::transparent, row);
    made->setBorderColor(tokensOf().border);
    made->setTextColor(tokensOf().textPrimary);
    made->setInsets(8, 16);
    made->setTextStyle(typoOf(this).label1);
    made->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    column->addSpacing(4);
    column->addWidget(made, 0, Qt::AlignLeft);
    if (flow) {
        // The flow is captured by value, so the tap does not depend on the reference passed in
        // here. The task is started in the screen's own task scope.
        made->setOnTap([this, made, flow] { m_tasks.start(runFlow(made, flow)); });
    } else {
        made->setEnabled(false);
        column->addWidget(plainLabel(QStringLiteral("Not available yet."), Typo::caption2,
                                     Token::textDisabled, row));
    }
    *button = made;
    return row;
}

// The flow is a by-value parameter, so the coroutine keeps its own copy across the suspension. A
// disabled button means a flow is already running, and the call ends without starting another.
QCoro::Task<void> MeetingDefaultSettings::runFlow(DefaultButton* button,
                                                  MeetingDefaultsIntegrations::Flow flow) {
    if (!button->isEnabled())
        co_return;
    // The screen and the button may be destroyed while the flow is suspended. Both are therefore
    // held through QPointer, which turns null, and are tested before use afterwards.
    QPointer<MeetingDefaultSettings> self(this);
    QPointer<DefaultButton> guard(button);
    // This has to come before the flow is called: a QCoro task runs up to its first suspension as
    // part of the call, so the button would otherwise still be enabled during that part.
    button->setEnabled(false);
    // The flow may keep this toast function and call it late, so the function checks that the
    // screen still exists and does nothing if it is gone.
    QCoro::Task<void> running = flow(QPointer<QWidget>(this), [self](const QString& text) {
        if (self)
            self->toast(text);
    });
    co_await core::guarded(this, std::move(running));
    if (guard)
        guard->setEnabled(true);
}

void MeetingDefaultSettings::loadSettings() {
    // A save in flight would land after the values read now; load once it is done.
    if (m_saver->isSaving()) {
        m_reloadAfterSave = true;
        return;
    }
    // Clearing m_loaded together with the fields is what protects the stored record: the tap
    // methods return early until a load succeeds, so the emptied values cannot be saved over the
    // real ones.
    m_loading = true;
    m_loaded = false;
    m_originalLanguages.clear();
    m_viewLanguage.clear();
    m_translationEnabled = false;
    m_translationLanguages.clear();
    m_contextualKeywords.clear();
    render();
    m_userId = m_services.uid ? m_services.uid() : QString();
    if (m_userId.isEmpty()) {
        // Without a user the spinner is taken down and listeners hear of the failed load before
        // close() asks to leave, since leaving may remove the page from its stack.
        toast(l10n::textsOf(m_services.localization).feedScreen_noUserInfo());
        m_loading = false;
        render();
        emit loadFinished(false);
        close();
        return;
    }
    // Each load gets a new number, and runLoad() compares its own with the latest. If loads 4 and
    // 5 overlap, the result of 4 is dropped even when it arrives last.
    m_tasks.start(runLoad(++m_loadGeneration));
}

QCoro::Task<void> MeetingDefaultSettings::runLoad(quint64 generation) {
    QCoro::Task<core::Result<models::JUserMeetingSetting>> loading = m_services.load();
    const core::Result<models::JUserMeetingSetting> loaded =
        co_await core::guarded(this, std::move(loading));
    // An outdated load leaves everything alone, m_loading included, because the newer load now
    // owns that state and still needs the spinner.
    if (generation != m_loadGeneration)
        co_return;
    m_loading = false;
    // The fields stay cleared and m_loaded stays false, so render() shows the retry row above
    // inert controls.
    if (!loaded) {
        core::logger.error(kTag + QStringLiteral("Error loading meeting settings: ") +
                           loaded.error().message);
        toast(l10n::textsOf(m_services.localization).common_tryAgain());
        render();
        emit loadFinished(false);
        co_return;
    }
    m_loaded = true;
    m_originalLanguages = loaded->originalLanguages();
    m_viewLanguage = loaded->viewLanguage();
    m_translationEnabled = loaded->translationEnabled();
    m_translationLanguages = loaded->translationLanguages();
    m_contextualKeywords = loaded->contextualKeywords();
    // Remembered before the field is filled, because afterwards an empty stored language can no
    // longer be told from a chosen one. With nothing stored and a device language of "ko", the
    // page shows "ko" and saves it once; the next load finds "ko" and saves nothing. If the device
    // language is empty too, "en" is used.
    const bool fillLanguage = m_viewLanguage.isEmpty();
    if (fillLanguage)
        m_viewLanguage = m_services.deviceLanguage ? m_services.deviceLanguage() : QString();
    if (m_viewLanguage.isEmpty())
        m_viewLanguage = QStringLiteral("en");
    render();
    emit loadFinished(true);
    // Requested last, when every field holds its loaded value, since the save sends them all.
    if (fillLanguage)
        m_saver->request();
}

void MeetingDefaultSettings::tapViewLanguage(const QString& code) {
    if (!m_loaded)
        return;
    // Tapping the selected chip clears the choice: "en" tapped while "en" is set gives an empty
    // string, and that is what gets saved. The next load treats it as unset and fills it in from
    // the device language.
    m_viewLanguage = m_viewLanguage == code ? QString() : code;
    changed();
}

void MeetingDefaultSettings::tapVoiceLanguage(const QString& code) {
    if (!m_loaded)
        return;
    // Removal is tested before the limit so that a full list can still shrink. With en, ko and ja
    // chosen, tapping ko leaves en and ja, whereas tapping zh only shows the toast. New codes go
    // to the end, so the list keeps the order of the taps.
    if (m_originalLanguages.contains(code))
        m_originalLanguages.removeAll(code);
    else if (m_originalLanguages.size() >= kMaxVoiceLanguages)
        toast(QStringLiteral("You can select up to 3 languages only"));
    else
        m_originalLanguages.append(code);
    changed();
}

void MeetingDefaultSettings::tapTranslationLanguage(const QString& code) {
    if (!m_loaded)
        return;
    // The field is a list, but a tap leaves at most one code in it. With only "ko" set, tapping ko
    // clears it; if a loaded record holds ko and ja, tapping ko reduces the list to ko.
    if (m_translationLanguages.size() == 1 && m_translationLanguages.first() == code)
        m_translationLanguages.clear();
    else
        m_translationLanguages = QStringList{code};
    changed();
}

void MeetingDefaultSettings::setTranslationEnabled(bool on) {
    if (!m_loaded)
        return;
    // The translation languages are not touched, so turning the switch off and on again brings
    // back the same chips.
    m_translationEnabled = on;
    changed();
}

void MeetingDefaultSettings::changed() {
    // The screen follows the tap at once and does not wait for the outcome of the save.
    render();
    m_saver->request();
}

QCoro::Task<core::Status> MeetingDefaultSettings::saveNow() {
    // The values as they are when this save starts: a later change queues a save of its own.
    const QString uid = m_services.uid ? m_services.uid() : QString();
    // A missing user is reported as a failed task rather than thrown or skipped, so it takes the
    // same path through the saver to the saved handler. The lambda captures nothing, so its
    // coroutine needs nothing from the temporary lambda object.
    if (uid.isEmpty())
        return []() -> QCoro::Task<core::Status> {
            co_return core::Status::failure(core::errc::kSignedOut,
                                            QStringLiteral("nobody is signed in"));
        }();
    // The whole record is sent each time. The contextual keywords cannot be edited on this page,
    // but they are carried over from the load because a record built without them would lose them.
    return m_services.save(models::JUserMeetingSetting(uid, m_originalLanguages, m_viewLanguage,
                                                       m_translationEnabled, m_translationLanguages,
                                                       m_contextualKeywords));
}

void MeetingDefaultSettings::render() {
    // Everything visible is derived from the fields here, so a method that changes a field must
    // call this afterwards. The retry row needs both flags: not loading and not loaded means that
    // the last load failed.
    m_pages->setCurrentIndex(m_loading ? 0 : 1);
    m_retryRow->setVisible(!m_loading && !m_loaded);
    for (LanguageChipRow* chips : {m_viewChips, m_voiceChips, m_translationChips})
        chips->setInert(!m_loaded);
    m_switch->setEnabled(m_loaded);
    // No language must become an empty list, not a list holding one empty string.
    m_viewChips->setSelected(m_viewLanguage.isEmpty() ? QStringList()
                                                      : QStringList{m_viewLanguage});
    m_voiceChips->setSelected(m_originalLanguages);
    m_switch->setValue(m_translationEnabled);
    m_translationBlock->setVisible(m_translationEnabled);
    m_translationChips->setSelected(m_translationLanguages);
}

void MeetingDefaultSettings::toast(const QString& text) {
    emit toastShown(text);
    customToast(this, text);
}

void MeetingDefaultSettings::close() {
    // Inside this class the name hides QWidget::close(). Listeners are told first; the pop then
    // happens only if the page sits on a stack and is its top page, so a page opened above it is
    // not popped by mistake.
    emit closeRequested();
    if (PageStack* stack = PageStack::of(this); stack && stack->top() == this)
        stack->pop();
}

} // namespace mavunt::ui
