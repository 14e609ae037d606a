/*
 * A page that loads a signature, lets the user edit it and hands the outcome to its opener through
 * a shared completion. The constructor builds the widgets with the editing part hidden and then
 * starts loadInitial, which fills the editor and swaps the spinner for it. Save and Back both end
 * in close, which sets the result and then takes the page off its stack. Resetting from the
 * profile changes just the editor's content, so it reaches the store through a later save.
 */
#include "ui/email/signature_edit_screen.h"

#include "core/awaiting.h"
#include "state/signature_block.h"
#include "ui/email/html_body_editor.h"
#include "ui/theme/theme.h"
#include "ui/widgets/custom_alert_dialog.h"
#include "ui/widgets/custom_app_bar.h"
#include "ui/widgets/loading_widget.h"
#include "ui/widgets/modal_overlay.h"
#include "ui/widgets/page_stack.h"
#include "ui/widgets/plain_toast.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

namespace mavunt::ui {

namespace {

QPushButton* textButton(const QString& text, QWidget* parent) {
    auto* button = new QPushButton(text, parent);
    button->setFlat(true);
    button->setCursor(Qt::PointingHandCursor);
    setTextRole(button, Typo::label1, Token::textBrand);
    return button;
}

} // namespace

SignatureEditScreen::SignatureEditScreen(EmailScreensContext context, QString fullName,
                                         QString email, QString company, QString title,
                                         QWidget* parent)
    : QWidget(parent), m_context(std::move(context)), m_fullName(std::move(fullName)),
      m_email(std::move(email)), m_company(std::move(company)), m_title(std::move(title)) {
    setObjectName(QStringLiteral("signatureEditScreen"));
    setFillRole(this, Token::background);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    auto* bar = new CustomAppBar(QStringLiteral("Edit Signature"), this);
    setBottomBorderRole(bar, Token::border);
    m_save = textButton(QStringLiteral("Save"), bar);
    m_save->setObjectName(QStringLiteral("saveSignature"));
    // Disabled until loadInitial has filled the editor; a click before that would be about an
    // empty editor and not the user's signature.
    m_save->setEnabled(false);
    connect(m_save, &QPushButton::clicked, this, [this] { m_tasks.start(save()); });
    bar->setTrailing(m_save);
    bar->setBackAction([this] { leave(); });
    column->addWidget(bar);

    m_spinner = new LoadingWidget(48, this);
    column->addWidget(m_spinner, 1, Qt::AlignCenter);

    m_editing = new QWidget(this);
    auto* body = new QVBoxLayout(m_editing);
    body->setContentsMargins(16, 12, 16, 12);
    body->setSpacing(8);
    m_editor = new HtmlBodyEditor(m_editing);
    m_editor->setObjectName(QStringLiteral("signatureEditor"));
    m_editor->setPlaceholderText(QStringLiteral("Edit your signature…"));
    // The groups add up to 1 + 2 + 4 + 8 = 15, which leaves out the colour bit, 16, so this
    // toolbar has no text colour button.
    body->addWidget(new HtmlEditorToolbar(m_editor,
                                          HtmlEditorToolbar::style | HtmlEditorToolbar::lists |
                                              HtmlEditorToolbar::alignment |
                                              HtmlEditorToolbar::insert,
                                          m_editing));
    body->addWidget(m_editor, 1);
    auto* hint = new QLabel(
        QStringLiteral("Edit your profile to automatically fulfill your signature."), m_editing);
    hint->setWordWrap(true);
    // Room for two wrapped lines and a little slack: a line spacing of 15 pixels gives a cap of
    // 34.
    hint->setMaximumHeight(hint->fontMetrics().lineSpacing() * 2 + 4);
    setTextRole(hint, Typo::caption2, Token::textTertiary);
    body->addWidget(hint);
    QHBoxLayout* row = buildProfileActions();
    body->addLayout(row);

    buildBanner();
    body->addWidget(m_banner);
    m_editing->hide();
    column->addWidget(m_editing, 1);
    // Started last because a QCoro task runs at once up to its first suspension, and loadInitial
    // uses the spinner, the editing part and the Save button.
    m_tasks.start(loadInitial());
}

// Edit the profile, or fill the signature in from it.
QHBoxLayout* SignatureEditScreen::buildProfileActions() {
    // Made without a parent; the constructor's addLayout takes it over. The buttons belong to
    // m_editing from the start.
    auto* row = new QHBoxLayout;
    auto* profile = textButton(QStringLiteral("Edit Profile"), m_editing);
    profile->setObjectName(QStringLiteral("editProfile"));
    connect(profile, &QPushButton::clicked, this, [this] { m_tasks.start(editProfile()); });
    auto* reset = textButton(QStringLiteral("Reset from profile"), m_editing);
    reset->setObjectName(QStringLiteral("resetFromProfile"));
    connect(reset, &QPushButton::clicked, this,
            [this] { m_tasks.start(resetFromProfileWithConfirm()); });
    row->addWidget(profile);
    row->addWidget(reset);
    row->addStretch(1);
    return row;
}

// A message that stays until it is used or dismissed.
void SignatureEditScreen::buildBanner() {
    m_banner = new QWidget(m_editing);
    m_banner->setObjectName(QStringLiteral("profileUpdatedBanner"));
    setFillRole(m_banner, Token::surfaceMuted);
    auto* bannerRow = new QHBoxLayout(m_banner);
    bannerRow->setContentsMargins(12, 8, 8, 8);
    auto* bannerText =
        new QLabel(QStringLiteral("Profile updated. Reset signature from profile?"), m_banner);
    bannerText->setWordWrap(true);
    setTextRole(bannerText, Typo::label2, Token::textPrimary);
    auto* resetNow = textButton(QStringLiteral("Reset now"), m_banner);
    resetNow->setObjectName(QStringLiteral("resetNow"));
    connect(resetNow, &QPushButton::clicked, this, [this] {
        // Hidden before the question is asked, so the offer is used up even if the user then
        // cancels the reset.
        m_banner->hide();
        m_tasks.start(resetFromProfileWithConfirm());
    });
    auto* dismiss = textButton(QStringLiteral("✕"), m_banner);
    dismiss->setAccessibleName(QStringLiteral("Dismiss"));
    connect(dismiss, &QPushButton::clicked, m_banner, &QWidget::hide);
    bannerRow->addWidget(bannerText, 1);
    bannerRow->addWidget(resetNow);
    bannerRow->addWidget(dismiss);
    // A widget hidden explicitly stays hidden when its parent is shown, so the banner does not
    // appear together with m_editing; editProfile shows it.
    m_banner->hide();
}

SignatureEditScreen::~SignatureEditScreen() {
    // Covers a screen destroyed without Save or Back, so that whoever awaits the result is not
    // left waiting. After close this is a second set on the same completion.
    m_result->set(std::nullopt);
}

QCoro::Task<void> SignatureEditScreen::loadInitial() {
    const core::Result<std::optional<QString>> stored =
        co_await core::guarded(this, m_context.signature.load());
    // The signature is built from the opener's values when the load failed or found nothing
    // stored. A stored empty text still counts as stored: the editor then stays empty and shows
    // its placeholder.
    const QString html =
        stored && *stored
            ? **stored
            : state::SignatureBlock::buildSignatureHtml(m_company, m_title, m_email, m_fullName);
    // Cleared before Save is enabled, because save returns without doing anything while it is set.
    m_loading = false;
    if (!html.isEmpty())
        m_editor->setBodyHtml(html);
    m_spinner->hide();
    m_editing->show();
    m_save->setEnabled(true);
}

QCoro::Task<void> SignatureEditScreen::save() {
    if (m_loading)
        co_return;
    // Taken once, before the wait, so the store and the opener get the same text even if the
    // editor changes meanwhile. An emptied editor gives an empty string, which differs from the
    // nullopt of leave.
    const QString html = m_editor->bodyHtml();
    co_await core::guarded(this, m_context.signature.save(html));
    close(html);
}

void SignatureEditScreen::leave() {
    close(std::nullopt);
}

void SignatureEditScreen::close(Result result) {
    // The result goes in before the pop: if the screen were destroyed first, the destructor would
    // already have put none there. The page pops itself when it is on top, so a page above it is
    // not removed by mistake.
    m_result->set(std::move(result));
    if (PageStack* stack = PageStack::of(this); stack && stack->top() == this)
        stack->pop();
}

void SignatureEditScreen::resetFromProfile() {
    // Without a profile source this is nullopt, which is passed on as it is, so
    // defaultSignatureHtml has to handle a missing user.
    const std::optional<models::JUser> me = m_context.me ? m_context.me->get() : std::nullopt;
    m_editor->setBodyHtml(state::SignatureBlock::defaultSignatureHtml(me));
}

QCoro::Task<void> SignatureEditScreen::resetFromProfileWithConfirm() {
    AlertDialog extras;
    extras.buttonText2 = QStringLiteral("Reset");
    extras.onPressed1 = [](ModalOverlay& dialog) { dialog.finish(false); };
    extras.onPressed2 = [](ModalOverlay& dialog) { dialog.finish(true); };
    const QVariant answer = co_await core::guarded(
        this,
        customAlertDialog(
            QStringLiteral("Cancel"), this,
            QStringLiteral("This will replace the current signature with one generated from your "
                           "profile."),
            QStringLiteral("Reset signature?"), std::move(extras)));
    // An invalid QVariant converts to false, so a dialog that ends without an answer counts as
    // Cancel.
    if (!answer.toBool())
        co_return;
    resetFromProfile();
    showMessage(QStringLiteral("Signature initialized from profile"), 4);
}

QCoro::Task<void> SignatureEditScreen::editProfile() {
    if (!m_context.editProfile)
        co_return;
    QCoro::Task<void> editing = m_context.editProfile(this);
    co_await core::guarded(this, std::move(editing));
    // The awaited task carries no value saying whether anything was changed, so the offer appears
    // whenever the profile editor ends.
    m_banner->show();
    emit messageShown(QStringLiteral("Profile updated. Reset signature from profile?"));
}

void SignatureEditScreen::showMessage(const QString& text, int seconds) {
    emit messageShown(text);
    // The toast knows two lengths: 4 seconds gives Long, 3 or less gives Short.
    showPlainToast(this, text, seconds > 3 ? ToastLength::Long : ToastLength::Short);
}

} // namespace mavunt::ui
