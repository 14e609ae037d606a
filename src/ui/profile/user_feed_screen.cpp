/*
 * Shows one user's page and loads what it shows. The controller starts loading as soon as it is
 * constructed and puts its results into observables; the screen subscribes to these and redraws
 * the part each one affects. A user goes from the stored copy or the server search into the user
 * observable, from there to the card and the QR block, and later row changes take the same path.
 * Whether the page is one's own depends on the signed-in uid, so a change of that uid is followed
 * separately from the load.
 */
#include "ui/profile/user_feed_screen.h"

#include "core/awaiting.h"
#include "core/logger.h"
#include "l10n/localization.h"
#include "state/community_service.h"
#include "ui/profile/detailed_profile_card.h"
#include "ui/settings/settings_widgets.h"
#include "ui/shell/desktop_shell_context.h"
#include "ui/theme/theme.h"
#include "ui/widgets/loading_widget.h"
#include "ui/widgets/qr_link_widget.h"
#include "ui/widgets/svg_icon.h"
#include "ui/widgets/tap_area.h"

#include <QGraphicsDropShadowEffect>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QScrollArea>
#include <QVBoxLayout>

namespace mavunt::ui {

namespace {

constexpr QLatin1StringView kArea{"[UserFeed]"};

// The 44 x 44 settings button with its soft shadow.
class SettingsButton : public TapArea {
public:
    SettingsButton(std::function<void()> onTap, QWidget* parent)
        : TapArea(std::move(onTap), parent) {
        setObjectName(QStringLiteral("profileSettingsButton"));
        setFixedSize(44, 44);
        // setGraphicsEffect hands the shadow to the button, so it is deleted with it. The blur of
        // 12 and the drop of 2 soften a black of alpha 40 out of 255, about 16 %.
        auto* shadow = new QGraphicsDropShadowEffect(this);
        shadow->setBlurRadius(12);
        shadow->setOffset(0, 2);
        shadow->setColor(QColor(0, 0, 0, 40));
        setGraphicsEffect(shadow);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        const AppTokens& tokens = tokensOf(this);
        QPainterPath path;
        path.addRoundedRect(QRectF(rect()), 12, 12);
        painter.fillPath(path, tokens.background);
        // The 24-pixel icon is centred in the 44-pixel button: (44 - 24) / 2 = 10 on both axes.
        // The device pixel ratio goes to the renderer so that the icon stays sharp on scaled
        // displays.
        painter.drawPixmap(10, 10,
                           renderSvgIcon(QStringLiteral("assets/icons/ic-setting-outlined-24.svg"),
                                         QSize(24, 24), tokens.iconPrimary, devicePixelRatioF()));
    }
};

// The "Scan to join" label in its pill.
class PillLabel : public QLabel {
public:
    PillLabel(const QString& text, QWidget* parent) : QLabel(text, parent) {
        setTextFormat(Qt::PlainText);
        setAlignment(Qt::AlignCenter);
        setContentsMargins(16, 6, 16, 6);
        setTextRole(this, Typo::label2, Token::textPrimary);
    }

protected:
    // The pill is painted first and the text over it. The inner block ends this painter before
    // QLabel opens its own, as a widget takes only one active painter at a time.
    void paintEvent(QPaintEvent* event) override {
        {
            QPainter painter(this);
            painter.setRenderHint(QPainter::Antialiasing);
            QPainterPath path;
            // Qt limits a corner radius to half the side, so a label 32 high gets a radius of 16
            // and fully round ends.
            path.addRoundedRect(QRectF(rect()), 20, 20);
            painter.fillPath(path, tokensOf(this).surfaceMuted);
        }
        QLabel::paintEvent(event);
    }
};

} // namespace

// ---- UserFeedController ----

UserFeedController::UserFeedController(ProfileContext context, const QString& id, QObject* parent)
    : QObject(parent), userId(id), m_context(std::move(context)) {
    // A QCoro task runs at once up to its first suspension, so a stored user may already be set
    // when this constructor returns, before the page has subscribed.
    m_tasks.start(onRefresh());
}

// Defined here and not in the header, which only forward-declares UserRowSubscription: the
// unique_ptr needs the full type to delete it. The tasks are cancelled while all the members they
// use still exist.
UserFeedController::~UserFeedController() {
    m_tasks.cancel();
}

// The check for an empty id keeps a page without a user from counting as one's own when nobody is
// signed in and both ids are empty.
bool UserFeedController::isMe() const {
    return !userId.get().isEmpty() && userId.get() == m_context.signedInUid();
}

QObject* UserFeedController::subscription() const {
    return m_subscription.get();
}

// The blocked check starts after the load because it needs the user that fetchUser() sets.
QCoro::Task<void> UserFeedController::onRefresh() {
    co_await core::guarded(this, fetchUser());
    m_tasks.start(checkBlocked());
}

// Sets isLoading to false on both ways out and never back to true, so a later refresh keeps the
// current content on the page instead of the spinner.
QCoro::Task<void> UserFeedController::fetchUser() {
    const QString id = userId.get();
    if (id.isEmpty()) {
        isLoading.set(false);
        if (id.isEmpty())
            errorText.set(l10n::textsOf(m_context.localization).feedScreen_noUserInfo());
        co_return;
    }
    // A stored user makes the card appear and the row updates start before the server has
    // answered; the body shows the spinner until isLoading falls.
    if (std::optional<models::JUser> stored = m_context.community.storedUser(id)) {
        user.set(std::move(stored));
        addUserListener();
    }
    QCoro::Task<core::Result<QList<models::JUser>>> search = m_context.community.searchUser(id);
    const core::Result<QList<models::JUser>> found =
        co_await core::guarded(this, std::move(search));
    if (found && !found->isEmpty()) {
        user.set(found->first());
        errorText.set(QString());
        addUserListener();
    } else {
        // A failed call is logged, an empty answer is not. Both set the error text, yet neither
        // clears user, so a stored copy stays on the page.
        if (!found)
            core::logger.error(kArea + QStringLiteral(" Failed to load the user"),
                               found.error().toString());
        errorText.set(l10n::textsOf(m_context.localization).feedScreen_noUserInfo());
    }
    // Last on purpose: with the user already set, the body goes from the spinner straight to the
    // QR block and the "no user" text does not flash up.
    isLoading.set(false);
}

QCoro::Task<void> UserFeedController::checkBlocked() {
    if (!user.get() || isMe())
        co_return;
    QCoro::Task<std::optional<bool>> asked = m_context.relations.isBlockedProfile(user.get()->id());
    const std::optional<bool> blocked = co_await core::guarded(this, std::move(asked));
    // Without an answer the earlier value of isBlocked stays.
    if (blocked)
        isBlocked.set(*blocked);
}

// fetchUser() may call this twice in one load, after the stored copy and after the server's. The
// second call does nothing if the first got a subscription, and tries again if it got none.
void UserFeedController::addUserListener() {
    if (m_subscription || !user.get())
        return;
    m_subscription = m_context.community.subscribeToUser(user.get()->id());
    if (!m_subscription) {
        core::logger.warning(kArea + QStringLiteral(" No live updates for the user"));
        return;
    }
    connect(m_subscription.get(), &state::UserRowSubscription::userChanged, this,
            [this](const models::JUser& changed) { user.set(changed); });
}

// ---- UserFeedScreen ----

UserFeedScreen::UserFeedScreen(ProfileContext context, const QString& userId, QWidget* parent)
    : QWidget(parent), m_context(std::move(context)),
      m_controller(new UserFeedController(m_context, userId, this)) {
    // The controller above was built from the member m_context, as the parameter has been moved
    // from by then; this relies on m_context being declared before m_controller.
    setObjectName(QStringLiteral("userFeed"));
    setFillRole(this, Token::background);
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    m_scroll = new QScrollArea(this);
    m_scroll->setFrameShape(QFrame::NoFrame);
    m_scroll->setWidgetResizable(true);
    m_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto* content = new QWidget(m_scroll);
    setFillRole(content, Token::background);
    m_column = new QVBoxLayout(content);
    m_column->setContentsMargins(0, 0, 0, 0);
    m_column->setSpacing(0);
    // The stretch stays the last item, since card and body are inserted before it; it takes the
    // spare height and keeps them at the top.
    m_column->addStretch(1);
    m_scroll->setWidget(content);
    outer->addWidget(m_scroll);

    m_controller->user.subscribe(this, [this](const auto&) {
        rebuildCard();
        rebuildBody();
    });
    m_controller->isLoading.subscribe(this, [this](bool) { rebuildBody(); });
    m_context.uid.subscribe(this, [this](const QString&) {
        refreshSettingsButton();
        rebuildCard();
    });
    // Draws the state the controller reached before the subscriptions above were made, such as a
    // stored user set during its construction.
    rebuildCard();
    rebuildBody();
    refreshSettingsButton();
}

QString UserFeedScreen::qrLink() const {
    const std::optional<models::JUser>& shown = m_controller->user.get();
    return shown ? shortProfileLink(m_context.shortLinkBase, shown->defaultProfile().handle())
                 : QString();
}

// Creates the card with the first user, updates that same card for later ones, and deletes it when
// there is no user.
void UserFeedScreen::rebuildCard() {
    const std::optional<models::JUser>& shown = m_controller->user.get();
    if (!shown) {
        delete m_card;
        m_card = nullptr;
        return;
    }
    if (m_card) {
        m_card->setUser(*shown);
        return;
    }
    m_card = new DetailedProfileCardV2(m_context, *shown, true, m_column->parentWidget());
    m_column->insertWidget(0, m_card);
}

// Builds the body anew on each call, in one of three forms: the spinner while loading, the QR
// block with a user, otherwise the "no user" text. Loading is tested first, so a stored user does
// not bring up the QR block early.
void UserFeedScreen::rebuildBody() {
    // Takes the QR block or the label with it as child widgets, which is why both pointers are
    // cleared next.
    delete m_body;
    m_qrBlock = nullptr;
    m_notFound = nullptr;
    QWidget* parent = m_column->parentWidget();
    m_body = new QWidget(parent);
    auto* column = new QVBoxLayout(m_body);
    column->setContentsMargins(20, 8, 20, 24);
    column->setSpacing(0);
    if (m_controller->isLoading.get()) {
        column->addWidget(new LoadingWidget(32, m_body), 0, Qt::AlignCenter);
    } else if (m_controller->user.get()) {
        m_qrBlock = new QWidget(m_body);
        m_qrBlock->setObjectName(QStringLiteral("scanToJoin"));
        auto* block = new QVBoxLayout(m_qrBlock);
        block->setContentsMargins(0, 0, 0, 0);
        block->setSpacing(8);
        block->addWidget(new PillLabel(QStringLiteral("Scan to join"), m_qrBlock), 0,
                         Qt::AlignHCenter);
        auto* code = new QRLinkWidget(qrLink(), kQrSize, m_qrBlock);
        code->setFixedSize(kQrSize, kQrSize);
        block->addWidget(code, 0, Qt::AlignHCenter);
        column->addWidget(m_qrBlock, 0, Qt::AlignHCenter);
    } else {
        m_notFound = plainLabel(l10n::textsOf(m_context.localization).feedScreen_noUserInfo(),
                                Typo::body1, Token::textSecondary, m_body);
        m_notFound->setAlignment(Qt::AlignCenter);
        column->addSpacing(40);
        column->addWidget(m_notFound);
    }
    // Index 0 belongs to the card when there is one, so the body goes to 1, else to 0. A card
    // created later is inserted at 0 and pushes the body down.
    m_column->insertWidget(m_card ? 1 : 0, m_body);
}

void UserFeedScreen::refreshSettingsButton() {
    const bool show = m_controller->isMe();
    // Nothing to do when the button's presence already matches, so repeated uid changes do not
    // stack up buttons.
    if (show == bool(m_settings))
        return;
    if (!show) {
        delete m_settings;
        m_settings = nullptr;
        return;
    }
    m_settings = new SettingsButton([this] { openSettings(); }, this);
    // The button is in no layout and is placed by hand, 10 pixels from the top and right edges: at
    // a width of 500, x is 500 - 44 - 10 = 446. resizeEvent() repeats this for each new width.
    m_settings->move(width() - 44 - 10, 10);
    // A child added to a window already on screen stays hidden until shown; raise() puts it above
    // the scroll area.
    m_settings->show();
    m_settings->raise();
}

void UserFeedScreen::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    if (m_settings)
        m_settings->move(width() - 44 - 10, 10);
}

// Settings open inside the profile tab, so without one in the context the tap is only logged.
void UserFeedScreen::openSettings() {
    if (m_context.profileTab) {
        m_context.profileTab->navigateToView(ProfileViewType::settings);
        return;
    }
    core::logger.warning(kArea + QStringLiteral(" Nowhere to open the settings"));
}

} // namespace mavunt::ui
