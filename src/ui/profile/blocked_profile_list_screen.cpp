/*
 * Shows the profiles a user has blocked, with a button on each row to unblock the profile or block
 * it again. The screen first draws a loading page and starts the request; once that has ended and
 * a short timer has run out, it draws the result. Both passes go through rebuild(), which picks
 * the page from m_loading and m_profiles. Each row keeps its own blocked and busy flags, so a
 * toggle touches that row alone: the list is not loaded again, and an unblocked row stays in its
 * place.
 */
#include "ui/profile/blocked_profile_list_screen.h"

#include "core/awaiting.h"
#include "core/logger.h"
#include "l10n/localization.h"
#include "state/community_service.h"
#include "ui/avatar/profile_image_widget.h"
#include "ui/settings/settings_widgets.h"
#include "ui/theme/theme.h"
#include "ui/widgets/default_button.h"
#include "ui/widgets/loading_widget.h"
#include "ui/widgets/svg_icon.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QScrollArea>
#include <QVBoxLayout>

namespace mavunt::ui {

namespace {

constexpr QLatin1StringView kArea{"[BlockedProfiles]"};

} // namespace

// ---- BlockedProfileItem ----

BlockedProfileItem::BlockedProfileItem(CommunityContext context, models::JProfile profile,
                                       QWidget* parent)
    : QWidget(parent), m_context(std::move(context)), m_profile(std::move(profile)) {
    setObjectName(QStringLiteral("blockedProfileItem"));
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 8, 0, 8);
    row->setSpacing(12);
    // Read from the members, since the constructor's parameters were moved from in the initialiser
    // list.
    row->addWidget(new ProfileImageWidget(m_profile, 48, m_context.images, this));
    row->addWidget(plainLabel(m_profile.name(), Typo::body1, Token::textPrimary, this), 1);
    m_button = new DefaultButton(QString(), QColor(), this);
    m_button->setObjectName(QStringLiteral("blockToggle"));
    m_button->setInsets(8, 12);
    m_button->setMinimumButtonWidth(73);
    // The direction is chosen at the click, from m_blocked as it stands then, so one connection
    // serves both.
    connect(m_button, &DefaultButton::clicked, this,
            [this] { m_tasks.start(m_blocked ? onUnblockProfile() : onBlockProfile()); });
    row->addWidget(m_button);
    refreshButton();
}

// Derives the whole look of the button from m_blocked and m_busy, so a change to either shows only
// after a call here. A blocked row has the background fill with primary text, an unblocked one the
// solid button fill with inverse text.
void BlockedProfileItem::refreshButton() {
    const l10n::Lt& lt = l10n::textsOf(m_context.localization);
    const AppTokens& tokens = tokensOf(this);
    m_button->setText(m_blocked ? lt.settings_unblock() : lt.settings_block());
    m_button->setFill(m_blocked ? tokens.background : tokens.buttonFill);
    m_button->setBorderColor(tokens.buttonFill);
    m_button->setTextColor(m_blocked ? tokens.textPrimary : tokens.textInverse);
    m_button->setBusy(m_busy);
}

QCoro::Task<void> BlockedProfileItem::onUnblockProfile() {
    return toggle(false);
}

QCoro::Task<void> BlockedProfileItem::onBlockProfile() {
    return toggle(true);
}

QCoro::Task<void> BlockedProfileItem::toggle(bool block) {
    // A call made while another is waiting ends here. The flag is set before the first co_await,
    // so no second call can slip in between the check and the set.
    if (m_busy)
        co_return;
    m_busy = true;
    refreshButton();
    const QStringList ids{m_profile.id()};
    QCoro::Task<core::Status> call =
        block ? m_context.community.blockProfiles(ids) : m_context.community.unBlockProfiles(ids);
    const core::Status done = co_await core::guarded(this, std::move(call));
    if (done)
        m_blocked = block;
    else
        core::logger.warning(kArea + QStringLiteral(" The change was not taken"),
                             done.error().toString());
    // Success and failure both end here: after a failure the button shows its old label and can be
    // pressed again.
    m_busy = false;
    refreshButton();
}

// ---- BlockedProfileListScreen ----

BlockedProfileListScreen::BlockedProfileListScreen(CommunityContext context, QWidget* parent)
    : QWidget(parent), m_context(std::move(context)) {
    const PageFrame frame =
        buildPageFrame(this, QStringLiteral("blockedProfileListScreen"),
                       l10n::textsOf(m_context.localization).settings_blockedList());
    m_column = frame.column;
    // Draws the loading page, as m_loading starts out true. m_column must be set by now, because
    // rebuild() adds the body to it.
    rebuild();
    m_tasks.start(getBlockedProfiles());
}

// Searches at every depth, since the rows sit inside the scroll area and not directly under
// m_body. The list is empty while loading and when no profile is shown.
QList<BlockedProfileItem*> BlockedProfileListScreen::items() const {
    return m_body ? m_body->findChildren<BlockedProfileItem*>() : QList<BlockedProfileItem*>();
}

// A failed load leaves m_profiles unset, which rebuild() treats like an empty list. In both cases
// the loading page stays for another kSettleMs (300 ms) after the reply.
QCoro::Task<void> BlockedProfileListScreen::getBlockedProfiles() {
    QCoro::Task<core::Result<QList<models::JProfile>>> load =
        m_context.community.getBlockedProfiles();
    core::Result<QList<models::JProfile>> loaded = co_await core::guarded(this, std::move(load));
    if (loaded)
        m_profiles = std::move(*loaded);
    else
        core::logger.error(kArea + QStringLiteral(" Failed to load the blocked profiles"),
                           loaded.error().toString());
    // The handle goes with the page, so a page closed meanwhile is never rebuilt.
    m_settle = m_context.timers.after(std::chrono::milliseconds(kSettleMs), [this] {
        // Cleared first, because rebuild() reads it to choose between the loading page and the
        // result.
        m_loading = false;
        rebuild();
    });
}

void BlockedProfileListScreen::rebuild() {
    // Takes the body's child widgets along, so the pointers to the title and the picture are reset
    // with it. On the first call m_body is null and the delete does nothing.
    delete m_body;
    m_title = nullptr;
    m_picture = nullptr;
    m_body = new QWidget(this);
    auto* column = new QVBoxLayout(m_body);
    column->setContentsMargins(20, 0, 20, 0);
    column->setSpacing(0);
    m_column->addWidget(m_body, 1);
    if (m_loading) {
        column->addWidget(new LoadingWidget(32, m_body), 1, Qt::AlignCenter);
        return;
    }
    const l10n::Lt& lt = l10n::textsOf(m_context.localization);
    const bool any = m_profiles && !m_profiles->isEmpty();
    column->addSpacing(32);
    m_title = plainLabel(any ? lt.settings_blockedTitle() : lt.settings_blockedNoneTitle(),
                         Typo::headline3, Token::textPrimary, m_body);
    m_title->setObjectName(QStringLiteral("blockedTitle"));
    m_title->setWordWrap(true);
    column->addWidget(m_title);
    column->addSpacing(8);
    QLabel* body =
        plainLabel(lt.settings_blockedBody(), Typo::bodyLarge, Token::textSecondary, m_body);
    body->setWordWrap(true);
    column->addWidget(body);
    column->addSpacing(36);
    if (!any) {
        auto* picture = new QLabel(m_body);
        picture->setObjectName(QStringLiteral("noPersonResults"));
        // Fits the picture into 242 x 237 without distortion: one of 484 x 400 would become 242 x
        // 200.
        picture->setPixmap(QPixmap(assetResource(QString::fromLatin1(kNoResultsPicture)))
                               .scaled(242, 237, Qt::KeepAspectRatio, Qt::SmoothTransformation));
        picture->setAlignment(Qt::AlignCenter);
        m_picture = picture;
        column->addWidget(picture, 1, Qt::AlignCenter);
        return;
    }
    column->addWidget(plainLabel(lt.settings_blocked(), Typo::label1, Token::textTertiary, m_body));
    column->addSpacing(8);
    auto* scroll = new QScrollArea(m_body);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    auto* list = new QWidget(scroll);
    setFillRole(list, Token::background);
    auto* rows = new QVBoxLayout(list);
    rows->setContentsMargins(0, 0, 0, 0);
    rows->setSpacing(0);
    for (const models::JProfile& profile : *m_profiles)
        rows->addWidget(new BlockedProfileItem(m_context, profile, list));
    // Takes up the spare height, so that a few rows stay together at the top.
    rows->addStretch(1);
    scroll->setWidget(list);
    column->addWidget(scroll, 1);
}

} // namespace mavunt::ui
