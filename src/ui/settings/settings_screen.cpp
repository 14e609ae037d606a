/*
 * Builds the settings page and the legal page from titled boxes of rows and wires the rows to
 * pages, dialogs and backend calls. The signed-in user lives in the shared observable
 * m_context.me: refreshUser() renders it, and a saved push setting is written back to it rather
 * than straight to the widgets. Pages go through openPage(), which pushes them on the enclosing
 * PageStack, so the screen has to sit in one, as makeSettingsPages() arranges. Work that waits for
 * an answer runs as coroutines started in m_tasks. The developer section is created and destroyed
 * on demand, and its typed values are kept in m_buffers.
 */
#include "ui/settings/settings_screen.h"

#include "core/awaiting.h"
#include "core/logger.h"
#include "l10n/localization.h"
#include "state/app_preferences.h"
#include "ui/settings/edit_id_screen.h"
#include "ui/settings/settings_widgets.h"
#include "ui/settings/staff_sample_screen.h"
#include "ui/settings/storage_screens.h"
#include "ui/settings/withdraw_screen.h"
#include "ui/signin/sign_in_services.h"
#include "ui/theme/theme_controller.h"
#include "ui/widgets/custom_alert_dialog.h"
#include "ui/widgets/custom_app_bar.h"
#include "ui/widgets/custom_toast.h"
#include "ui/widgets/default_button.h"
#include "ui/widgets/loading_widget.h"
#include "ui/widgets/modal_overlay.h"
#include "ui/widgets/page_stack.h"
#include "ui/widgets/svg_icon.h"
#include "ui/widgets/text_arrow_button.h"
#include "ui/widgets/toggle_switch.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>
#include <QRegularExpressionValidator>
#include <QScrollArea>
#include <QVBoxLayout>

namespace mavunt::ui {

using core::logger;

namespace {

constexpr const char* kArea = "[SettingsScreen]";

// The caller creates the value label, keeps the pointer and fills in the text later; here it only
// gets its look and becomes the row's trailing widget. Plain text format keeps a handle or address
// containing markup characters from being rendered as rich text. The 220 pixel cap is also the
// width that elided() cuts to, so the two belong together.
QWidget* valueRow(const QString& text, QLabel* value, std::function<void()> onTap, bool arrow,
                  QWidget* parent) {
    value->setTextFormat(Qt::PlainText);
    setTextRole(value, Typo::body2, Token::textTertiary);
    value->setMaximumWidth(220);
    return new TextArrowButton(text, std::move(onTap), false, arrow, value, parent);
}

// Measures against the label's maximum width, not its current one, so the result doesn't depend on
// the row having been laid out. That needs the cap set by valueRow(): with Qt's default maximum
// width practically nothing would be shortened.
QString elided(const QString& text, const QLabel* label) {
    return label->fontMetrics().elidedText(text, Qt::ElideRight, label->maximumWidth());
}

} // namespace

// The rows may be created with any parent; they are moved into the card here, so the box owns them
// from then on. They appear in list order. An empty title still adds its heading label, as on the
// legal page.
SectionBoxWidget::SectionBoxWidget(const QString& title, const QList<QWidget*>& rows,
                                   QWidget* parent)
    : QWidget(parent) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(8);
    auto* heading = plainLabel(title, Typo::label1, Token::textPrimary, this);
    setTextWeight(heading, 700);
    column->addWidget(heading);
    auto* box = new RoundedCard(Token::surface, this);
    auto* inner = new QVBoxLayout(box);
    inner->setContentsMargins(16, 4, 16, 4);
    inner->setSpacing(0);
    for (QWidget* row : rows) {
        row->setParent(box);
        inner->addWidget(row);
    }
    column->addWidget(box);
}

SettingsScreen::SettingsScreen(SettingsContext context, QWidget* parent)
    : QWidget(parent), m_context(std::move(context)) {
    // The widgets must exist before the subscription and the first refresh, because refreshUser()
    // uses the loading indicator, body, labels and push switch without null checks.
    build();
    m_context.me.subscribe(
        this, [this](const std::optional<models::JUser>&) { refreshUser(); }, false);
    // Fills the page from whatever user the observable holds now; later changes arrive through the
    // subscription.
    refreshUser();
    // The freshest user and app configuration reach the screen through the observables. Not
    // called once the screen is gone: it is the call's context.
    QMetaObject::invokeMethod(
        this, [this] { m_tasks.start(m_context.backend.forceUpdateMe()); }, Qt::QueuedConnection);
    m_tasks.start(m_context.backend.getAppConfig());
}

namespace {
// A row whose screen is not there yet: shown, but greyed and inert.
void setRowAvailable(TextArrowButton* row, bool available) {
    row->setEnabled(available);
    if (!available)
        row->setTextStyle(Typo::body1, Token::textDisabled, 600);
}
} // namespace

// Creates the loading indicator and the scrolling body side by side; refreshUser() then shows one
// and hides the other. m_column has to be set before the section builders run, since each of them
// appends to it, and the order of their calls is the order on the page.
void SettingsScreen::build() {
    const l10n::Lt& lt = l10n::textsOf(m_context.localization);
    const PageFrame frame =
        buildPageFrame(this, QStringLiteral("settingsScreen"), lt.common_settings());
    QVBoxLayout* outer = frame.column;
    m_appBar = frame.appBar;
    m_staffButton = new TapIcon(
        QStringLiteral("assets/icons/icon-info-outline-48.svg"), 24, Token::iconPrimary,
        [this] {
            // The page is created without a parent because openPage() takes it over, either
            // pushing it or deleting it.
            openPage(new GoogleSignInEmailAuthoritySample(m_context.backend.identityProvider()));
        },
        m_appBar);
    m_staffButton->setObjectName(QStringLiteral("staffButton"));
    m_appBar->setTrailing(m_staffButton);

    m_loading = new LoadingWidget(32, this);
    outer->addWidget(m_loading, 1, Qt::AlignCenter);

    auto* scroll = new QScrollArea(this);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    m_body = scroll;
    auto* content = new QWidget(scroll);
    setFillRole(content, Token::background);
    m_column = new QVBoxLayout(content);
    m_column->setContentsMargins(20, 16, 20, 24);
    m_column->setSpacing(20);
    scroll->setWidget(content);
    outer->addWidget(scroll, 1);

    buildThemeSection(content);
    buildAccountSections(content, lt);
    buildMoreSection(content, lt);
    buildVersionLine(content);
    // The stretch stays last so that spare height collects at the bottom. The developer section is
    // later inserted between the version line and this stretch.
    m_column->addStretch(1);
}

// Light or dark, stored and applied at once.
void SettingsScreen::buildThemeSection(QWidget* content) {
    auto* themeRow = new QWidget(content);
    auto* themeLine = new QHBoxLayout(themeRow);
    themeLine->setContentsMargins(0, 12, 0, 12);
    themeLine->addWidget(
        plainLabel(QStringLiteral("Appearance"), Typo::body1, Token::textPrimary, themeRow));
    themeLine->addStretch(1);
    m_lightLabel = plainLabel(QStringLiteral("Light"), Typo::body2, Token::textSecondary, themeRow);
    m_darkLabel = plainLabel(QStringLiteral("Dark"), Typo::body2, Token::textSecondary, themeRow);
    // One reading sets both the switch position and the bold label, so the two agree at the start;
    // setDarkTheme() keeps them in step afterwards.
    const bool dark = m_context.backend.prefersDark();
    m_themeSwitch = new ToggleSwitch(dark, themeRow);
    m_themeSwitch->setObjectName(QStringLiteral("themeSwitch"));
    themeLine->addWidget(m_lightLabel);
    themeLine->addWidget(m_themeSwitch);
    themeLine->addWidget(m_darkLabel);
    // Only the user's own toggles are connected; setDarkTheme() sets the switch itself as well, so
    // that a direct call from code moves it too.
    connect(m_themeSwitch, &ToggleSwitch::toggledByUser, this,
            [this](bool on) { setDarkTheme(on); });
    setTextWeight(dark ? m_darkLabel : m_lightLabel, 700);
    m_column->addWidget(new SectionBoxWidget(QStringLiteral("Theme"), {themeRow}, content));
}

// The account's ID and address, the blocked list, notifications and storage.
void SettingsScreen::buildAccountSections(QWidget* content, const l10n::Lt& lt) {
    // Both value labels start empty and are filled by refreshUser(). The ID row opens the edit
    // page, while the email row has an empty callback and no arrow because it only displays.
    m_idValue = new QLabel(content);
    m_idValue->setObjectName(QStringLiteral("idValue"));
    m_emailValue = new QLabel(content);
    m_emailValue->setObjectName(QStringLiteral("emailValue"));
    m_column->addWidget(
        new SectionBoxWidget(lt.settings_accountInfo(),
                             {valueRow(
                                  lt.settings_Id(), m_idValue,
                                  [this] {
                                      openPage(new EditIdScreen(m_context.me, m_context.backend,
                                                                m_context.localization));
                                  },
                                  true, content),
                              valueRow(lt.common_email(), m_emailValue, {}, false, content)},
                             content));

    auto* blocked = new TextArrowButton(
        lt.settings_blockedList(),
        [this] {
            // The community screens are optional. The row is already disabled without them, and
            // this check keeps the callback from dereferencing null if it is run anyway.
            if (m_context.community)
                openPage(m_context.community->blockedList(nullptr));
        },
        false, true, nullptr, content);
    blocked->setObjectName(QStringLiteral("blockedListRow"));
    setRowAvailable(blocked, m_context.community != nullptr);
    m_column->addWidget(new SectionBoxWidget(lt.settings_Friends(), {blocked}, content));

    // Without a user, jConfig() gives the default, so the switch may start on and be corrected by
    // refreshUser() once a user arrives. The callback starts a coroutine, so the tap returns
    // before the backend has answered.
    m_push = new TextSwtichButton(
        lt.settings_systemNoti(), jConfig().systemNoti(),
        [this](bool value) { m_tasks.start(onUpdateConfigs(value)); }, content);
    m_column->addWidget(new SectionBoxWidget(lt.settings_pushNotification(), {m_push}, content));

    auto* storage = new TextArrowButton(
        QStringLiteral("Storage Management"),
        [this] { openPage(new StorageManagementScreen(m_context.storage, m_context.backend)); },
        false, true, nullptr, content);
    storage->setObjectName(QStringLiteral("storageRow"));
    m_column->addWidget(new SectionBoxWidget(QStringLiteral("Storage"), {storage}, content));
}

// Inquiry, report, terms, withdrawal and log-out.
void SettingsScreen::buildMoreSection(QWidget* content, const l10n::Lt& lt) {
    auto* inquiry = new TextArrowButton(
        lt.settings_inquiry(),
        [this] {
            if (m_context.community)
                openPage(m_context.community->inquiry(nullptr));
        },
        false, true, nullptr, content);
    inquiry->setObjectName(QStringLiteral("inquiryRow"));
    setRowAvailable(inquiry, m_context.community != nullptr);
    auto* report = new TextArrowButton(
        lt.report_User(),
        [this] {
            if (m_context.community)
                openPage(m_context.community->reportUser(nullptr));
        },
        false, true, nullptr, content);
    report->setObjectName(QStringLiteral("reportUserRow"));
    setRowAvailable(report, m_context.community != nullptr);
    auto* terms = new TextArrowButton(
        lt.signup_termNotice(),
        [this] {
            openPage(new AgreementPolicyScreen(m_context.backend, m_context.community,
                                               m_context.identity.webHost, m_context.localization));
        },
        false, true, nullptr, content);
    terms->setObjectName(QStringLiteral("termsRow"));
    auto* withdraw = new TextArrowButton(
        lt.settings_deleteAccount(),
        [this] { openPage(new WithdrawScreen(m_context.backend, m_context.localization)); }, false,
        true, nullptr, content);
    withdraw->setObjectName(QStringLiteral("deleteAccountRow"));
    // Has no arrow because it opens a dialog instead of a page; signing out happens only after the
    // dialog is confirmed.
    auto* logOut = new TextArrowButton(
        lt.common_logout(), [this] { m_tasks.start(showLogOutDialog()); }, false, false, nullptr,
        content);
    logOut->setObjectName(QStringLiteral("logOutRow"));
    m_column->addWidget(new SectionBoxWidget(lt.settings_moreInfo(),
                                             {inquiry, report, terms, withdraw, logOut}, content));
}

// The version line; a double click on it shows the developer section.
void SettingsScreen::buildVersionLine(QWidget* content) {
    // Version 2.1.0 with build number 57 reads "Version 2.1.0 (57)". The label is kept as a member
    // because it is both the double-click target and the anchor below which the developer section
    // is inserted.
    m_version =
        plainLabel(QStringLiteral("Version ") + m_context.identity.appVersion +
                       QStringLiteral(" (") + m_context.identity.buildNumber + QLatin1Char(')'),
                   Typo::caption2, Token::textDisabled, content);
    m_version->setObjectName(QStringLiteral("versionLine"));
    // A plain label has no double-click signal, so the screen watches its events in eventFilter().
    m_version->installEventFilter(this);
    m_column->addWidget(m_version, 0, Qt::AlignHCenter);
}

// Returning true consumes the double click; anything else goes to the base class, so the label's
// other events are handled as usual.
bool SettingsScreen::eventFilter(QObject* watched, QEvent* event) {
    if (watched == m_version && event->type() == QEvent::MouseButtonDblClick) {
        toggleDeveloperSection();
        return true;
    }
    return QWidget::eventFilter(watched, event);
}

// Runs at construction, when the observable reports a change, and after a push update, so it must
// be harmless to repeat. Without a user it shows the loading indicator, hides the body and staff
// button, and returns before touching the texts; the old values stay in the hidden labels until
// the next user overwrites them.
void SettingsScreen::refreshUser() {
    const std::optional<models::JUser> me = m_context.me.get();
    m_loading->setVisible(!me);
    m_body->setVisible(bool(me));
    // The user is tested first because the email can only be read from an existing one.
    m_staffButton->setVisible(me &&
                              isStaffEmail(me->email(), m_context.identity.staffEmailDomains));
    if (!me)
        return;
    m_idValue->setText(elided(idText(), m_idValue));
    const QString email = me->email();
    m_emailValue->setText(
        elided(email.isEmpty() ? l10n::textsOf(m_context.localization).common_enter() : email,
               m_emailValue));
    // While an update is waiting for its answer, the observable still holds the old config.
    // Copying it to the switch then, for example when an unrelated user change arrives, would flip
    // the switch back under the user's finger.
    if (!m_updatingConfig)
        m_push->setValue(jConfig().systemNoti());
}

// Returns the whole text, uncut: the handle "mina" gives "@mina", while a missing user or an empty
// handle gives the localized prompt without an "@". Shortening is left to refreshUser().
QString SettingsScreen::idText() const {
    const std::optional<models::JUser> me = m_context.me.get();
    const QString handle = me ? me->defaultProfile().handle() : QString();
    return handle.isEmpty() ? l10n::textsOf(m_context.localization).common_enter()
                            : QLatin1Char('@') + handle;
}

bool SettingsScreen::staffButtonShown() const {
    // isVisible() would be false as long as the window or a parent is not shown, whereas
    // isHidden() reflects what refreshUser() last set on the button itself.
    return !m_staffButton->isHidden();
}

ToggleSwitch* SettingsScreen::pushSwitch() const {
    return m_push->toggle();
}

// Searches the whole widget tree below this screen, including disabled rows and rows in a hidden
// body. The text must equal the label exactly, in the current language; the first match wins, and
// null means there is none.
TextArrowButton* SettingsScreen::row(const QString& text) const {
    for (TextArrowButton* button : findChildren<TextArrowButton*>()) {
        if (button->label()->text() == text)
            return button;
    }
    return nullptr;
}

models::JConfig SettingsScreen::jConfig() const {
    const std::optional<models::JUser> me = m_context.me.get();
    if (!me)
        return models::JConfig(true, ::EChatAllowStatus{});
    return me->config();
}

// Shows the new value at once, then lets the server decide. With push stored as on, a tap to off
// shows off and disables the switch. If the save succeeds, the returned config goes into the user;
// if it fails, the user is untouched, so the closing refreshUser() reads on again and the switch
// returns to it.
QCoro::Task<void> SettingsScreen::onUpdateConfigs(bool value) {
    // One update at a time: the switch waits for the server's answer.
    if (m_updatingConfig)
        co_return;
    // Taken before the wait so that the request changes only the push value and sends the existing
    // chat setting along unchanged.
    const models::JConfig before = jConfig();
    m_updatingConfig = true;
    m_push->toggle()->setEnabled(false);
    m_push->setValue(value);
    const core::Result<models::JConfig> saved = co_await core::guarded(
        this, m_context.backend.upsertConfig(before.copyWith(value, before.chatAllowStatus())));
    // Cleared before the observable is set and before the last refresh; while it is true,
    // refreshUser() leaves the switch alone and the result would not be shown.
    m_updatingConfig = false;
    m_push->toggle()->setEnabled(true);
    // The user can disappear during the wait, in which case there is nothing to write the config
    // into. The copy starts from the user held now, not from the one before the wait, so other
    // changes that arrived meanwhile are kept.
    if (saved && m_context.me.get()) {
        const models::JConfig config = *saved;
        m_context.me.set(m_context.me.get()->copyWith(
            [config](models::JUser::Fields& f) { f.config = config; }));
    } else if (!saved) {
        logger.warning(QLatin1String(kArea) + QStringLiteral(" Failed to update the push setting"),
                       saved.error().toString());
    }
    // Needed on failure, where the observable is not set and so nothing else would restore the
    // switch.
    refreshUser();
}

// Both weights are set on each call, because the label that loses the choice has to return to 400
// as the other goes to 700.
void SettingsScreen::setDarkTheme(bool dark) {
    m_context.backend.setDark(dark);
    m_themeSwitch->setValue(dark);
    setTextWeight(m_darkLabel, dark ? 700 : 400);
    setTextWeight(m_lightLabel, dark ? 400 : 700);
}

// The flag flips first and then selects the branch, so each call alternates between building the
// section anew and deleting it.
void SettingsScreen::toggleDeveloperSection() {
    m_developerShown = !m_developerShown;
    if (m_developerShown)
        buildDeveloperSection();
    else
        clearDeveloperSection();
}

// The main fields show the endpoint reported by the backend. The speech fields prefer a stored
// override, then the environment variable, then the word "null": with no stored port and
// STT_GRPC_PORT set to 6000, the hint ends in 6000. Hints are computed when the section is built,
// so a save shows up in them only after it is closed and reopened.
QString SettingsScreen::hintFor(DeveloperField field) const {
    const DeveloperEndpoints& endpoints = m_context.backend;
    const HostAndPort main = endpoints.mainEndpoint();
    const state::AppPreferences::EndpointOverrides stored = endpoints.storedOverrides();
    const auto env = [&endpoints](const char* key) {
        return endpoints.env(QString::fromLatin1(key));
    };
    QString value;
    switch (field) {
    case GrpcHost:
        value = main.host;
        break;
    case GrpcPort:
        value = QString::number(main.port);
        break;
    case SttHost:
        if (stored.sttGrpcHost)
            value = *stored.sttGrpcHost;
        else
            value = env("STT_GRPC_HOST").value_or(QStringLiteral("null"));
        break;
    case SttPort:
        if (stored.sttGrpcPort)
            value = QString::number(*stored.sttGrpcPort);
        else
            value = env("STT_GRPC_PORT").value_or(QStringLiteral("null"));
        break;
    }
    return QStringLiteral("현재: ") + value;
}

void SettingsScreen::buildDeveloperSection() {
    // Shares the version line's parent, the scrolled content, so that it can go into the same
    // column.
    m_developer = new QWidget(m_version->parentWidget());
    m_developer->setObjectName(QStringLiteral("developerSection"));
    auto* column = new QVBoxLayout(m_developer);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(12);
    // The order must match DeveloperField: the loop index is cast to the enum and also selects the
    // label, the field pointer and the buffer. A new field needs the enum, this list, the loop
    // bound and both member arrays extended together.
    static const std::array<QString, 4> kLabels{
        QStringLiteral("gRPC URL"), QStringLiteral("gRPC Port"), QStringLiteral("STT gRPC URL"),
        QStringLiteral("STT gRPC Port")};
    for (int i = 0; i < 4; ++i) {
        const auto field = DeveloperField(i);
        const bool isPort = field == GrpcPort || field == SttPort;
        column->addWidget(plainLabel(kLabels[i], Typo::label1, Token::textPrimary, m_developer));
        auto* line = new QHBoxLayout;
        auto* edit = new QLineEdit(m_developer);
        edit->setPlaceholderText(hintFor(field));
        edit->setObjectName(kLabels[i]);
        // The validator only filters characters and length, and accepts an empty field so that it
        // can be cleared. The range is checked on saving: 70000 can be typed, but parsePort()
        // refuses it.
        if (isPort) {
            // A refused keystroke never reaches the field, so what is shown is what is stored.
            edit->setValidator(new QRegularExpressionValidator(
                QRegularExpression(QStringLiteral("[0-9]{0,10}")), edit));
            connect(edit, &QLineEdit::inputRejected, this,
                    [this] { toast(settings_texts::kDigitsOnly); });
        }
        // The index is captured by value, as the loop variable is gone when the signal fires. The
        // hint is placeholder text and not content, so a buffer stays empty until something is
        // typed.
        connect(edit, &QLineEdit::textChanged, this,
                [this, i](const QString& text) { m_buffers[i] = text; });
        m_fields[i] = edit;
        auto* save =
            new DefaultButton(settings_texts::kSave, tokensOf(this).buttonFill, m_developer);
        save->setOnTap([this, field] { saveDeveloperField(field); });
        line->addWidget(edit, 1);
        line->addWidget(save);
        column->addLayout(line);
    }
    // Places the section directly below the version line and above the trailing stretch.
    m_column->insertWidget(m_column->indexOf(m_version) + 1, m_developer);
}

void SettingsScreen::clearDeveloperSection() {
    // Hidden fields keep nothing, so a later "저장" stores only what is shown.
    for (QString& buffer : m_buffers)
        buffer.clear();
    // The section owns the line edits, so these pointers would dangle after the delete;
    // developerField() returns null instead. The double click that leads here is delivered to the
    // version label, which lies outside the deleted widget.
    m_fields.fill(nullptr);
    delete m_developer;
    m_developer = nullptr;
}

// Saves the one field whose button was pressed; text typed in the others stays in their buffers.
// An empty or blank buffer returns false without a message, while a bad value or a failed store
// also shows a toast. The endpoint in use is not switched here, and the success text asks for a
// restart.
bool SettingsScreen::saveDeveloperField(DeveloperField field) {
    // Outer spaces are dropped before the checks, so a host pasted as " example.com " is stored as
    // "example.com".
    const QString text = m_buffers[field].trimmed();
    if (text.isEmpty())
        return false;
    // Only the member for this field gets a value below; the others are left as constructed.
    state::AppPreferences::EndpointOverrides changes;
    switch (field) {
    case GrpcHost:
    case SttHost:
        if (!isBareHost(text)) {
            toast(settings_texts::kBadHost);
            return false;
        }
        (field == GrpcHost ? changes.grpcHost : changes.sttGrpcHost) = text;
        break;
    case GrpcPort:
    case SttPort: {
        // The field accepts up to ten digits, so this is where 0 or 65536 is turned away.
        const std::optional<int> port = parsePort(text);
        if (!port) {
            toast(settings_texts::kBadPort);
            return false;
        }
        (field == GrpcPort ? changes.grpcPort : changes.sttGrpcPort) = *port;
        break;
    }
    }
    if (!m_context.backend.storeOverrides(changes)) {
        logger.debug(QLatin1String(kArea) + QStringLiteral(" Saving a developer override failed"));
        toast(settings_texts::kTryAgain);
        return false;
    }
    toast(settings_texts::kSavedRestart);
    return true;
}

// Either button ends the dialog with its own bool, which becomes the awaited answer. Only true
// signs out: an empty QVariant converts to false, so a dialog that ends without an answer leaves
// the user signed in.
QCoro::Task<void> SettingsScreen::showLogOutDialog() {
    const l10n::Lt& lt = l10n::textsOf(m_context.localization);
    AlertDialog extras;
    extras.buttonText2 = lt.common_logout();
    extras.onPressed1 = [](ModalOverlay& dialog) { dialog.finish(false); };
    extras.onPressed2 = [](ModalOverlay& dialog) { dialog.finish(true); };
    const QVariant answer = co_await core::guarded(
        this, customAlertDialog(lt.common_cancel(), this, lt.system_logoutMsg(), lt.system_logout(),
                                extras));
    if (!answer.toBool())
        co_return;
    m_context.backend.signOut();
}

// Takes ownership of the page in every case. Null is ignored, a found stack receives the page, and
// without a stack it is deleted, since it has no parent that would free it. The stack is looked up
// on each call, because the screen is constructed before it is pushed on one.
void SettingsScreen::openPage(QWidget* page) {
    if (!page)
        return;
    PageStack* stack = PageStack::of(this);
    if (!stack) {
        logger.warning(QLatin1String(kArea) + QStringLiteral(" No page stack to open a page on"));
        delete page;
        return;
    }
    stack->push(page);
}

void SettingsScreen::toast(const QString& text) {
    customToast(this, text);
}

AgreementPolicyScreen::AgreementPolicyScreen(SettingsPlatform& platform,
                                             CommunityScreens* community, QString webHost,
                                             l10n::Localization* localization, QWidget* parent)
    : QWidget(parent), m_platform(platform), m_community(community), m_webHost(std::move(webHost)),
      m_localization(localization) {
    const l10n::Lt& lt = l10n::textsOf(m_localization);
    QVBoxLayout* column =
        buildPageFrame(this, QStringLiteral("agreementPolicyScreen"), lt.signup_termNotice(), 24)
            .column;
    auto* body = new QWidget(this);
    auto* inner = new QVBoxLayout(body);
    inner->setContentsMargins(20, 16, 20, 0);
    inner->setSpacing(12);
    auto* heading = plainLabel(lt.signup_termBody(), Typo::title2, Token::textPrimary, body);
    heading->setWordWrap(true);
    auto* text = plainLabel(lt.signup_termBody1(), Typo::body2, Token::textTertiary, body);
    text->setWordWrap(true);
    inner->addWidget(heading);
    inner->addWidget(text);
    inner->addSpacing(12);
    // Pairs each localized title with the path name used to build its address. The path is copied
    // into the callback, which runs long after the loop has ended.
    for (const auto& [title, path] :
         {std::pair{lt.signup_termTitle(), QStringLiteral("terms_of_use")},
          std::pair{lt.signup_privacyPolicyTitle(), QStringLiteral("privacy_policy")}}) {
        auto* box = new TextArrowButton(
            title, [this, page = path] { openLegalPage(page); }, false, true, nullptr, body);
        inner->addWidget(new SectionBoxWidget(QString(), {box}, body));
    }
    inner->addStretch(1);
    auto* question = plainLabel(lt.signup_anyQuestion(), Typo::body2, Token::textTertiary, body);
    inner->addWidget(question, 0, Qt::AlignHCenter);
    auto* contact = new TextArrowButton(
        lt.signup_contactSupport(),
        [this] {
            if (m_community) {
                // The stack is found before the inquiry page is created, so without one no
                // ownerless page is left behind.
                if (PageStack* stack = PageStack::of(this))
                    stack->push(m_community->inquiry(nullptr));
            }
        },
        true, false, nullptr, body);
    contact->label()->setStyleSheet(QStringLiteral("text-decoration: underline;"));
    contact->setEnabled(m_community != nullptr);
    inner->addWidget(contact, 0, Qt::AlignHCenter);
    column->addWidget(body, 1);
}

// The address is built on each tap, so it follows the language setting at that moment. A failure
// to open it is only logged, and the page stays as it was.
void AgreementPolicyScreen::openLegalPage(const QString& path) {
    const QUrl url = legalPageUrl(m_webHost, path, m_platform.isLanguageKorean());
    if (!m_platform.openUrl(url))
        logger.warning(QLatin1String(kArea) + QStringLiteral(" Could not open ") + path);
}

// The stack is created first and the screen pushed as its bottom page, which is what lets
// openPage() find a stack later. The caller gets the stack, not the screen.
QWidget* makeSettingsPages(SettingsContext context, QWidget* parent) {
    auto* stack = new PageStack(parent);
    stack->setObjectName(QStringLiteral("settingsPages"));
    stack->push(new SettingsScreen(std::move(context)));
    return stack;
}

} // namespace mavunt::ui
