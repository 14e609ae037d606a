/*
 * Builds the card that heads a profile page and runs its edit or follow action. The whole content
 * is derived from m_user: the constructor and setUser() both end in rebuild(), which throws the
 * old widgets away and creates new ones. The body lies in the card's layout, while the avatar is a
 * direct child placed by hand over it, so it has to be created last and raised. A follow request
 * can outlast a rebuild, which is why its busy state is kept in m_busy and not only in the button.
 */
#include "ui/profile/detailed_profile_card.h"

#include "core/awaiting.h"
#include "core/logger.h"
#include "l10n/localization.h"
#include "models/user/phone_number_utils.h"
#include "state/navigation_service.h"
#include "ui/avatar/profile_image_widget.h"
#include "ui/settings/settings_widgets.h"
#include "ui/shell/desktop_shell_context.h"
#include "ui/theme/responsive.h"
#include "ui/theme/theme.h"
#include "ui/widgets/bundled_picture.h"
#include "ui/widgets/cover_image_widget.h"
#include "ui/widgets/default_button.h"
#include "ui/widgets/svg_icon.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QVBoxLayout>

namespace mavunt::ui {

namespace {

constexpr QLatin1StringView kArea{"[ProfileCard]"};
constexpr int kAvatarLeft = 16;
constexpr int kAvatarTop = 100;

// The card is drawn for the profile panel's width.
Responsive cardScale() {
    return Responsive(400.0);
}

// Joins the two with a slash only when both are there: "North" and "Editor" give "North / Editor",
// while either one alone is returned as it is.
QString companyText(const models::JProfile& profile) {
    QString text = profile.companyName();
    if (!text.isEmpty() && !profile.companyPosition().isEmpty())
        text += QStringLiteral(" / ");
    return text + profile.companyPosition();
}

} // namespace

DetailedProfileCardV2::DetailedProfileCardV2(ProfileContext context, models::JUser jUser,
                                             bool showActions, QWidget* parent)
    : QWidget(parent), m_context(std::move(context)), m_user(std::move(jUser)),
      m_showActions(showActions) {
    setObjectName(QStringLiteral("detailedProfileCard"));
    m_links.setOpener(
        [desktop = &m_context.desktop](const QUrl& url) { return desktop->openUrl(url); });
    // Needed before rebuild(), which casts layout() to a QVBoxLayout and adds the body to it.
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    rebuild();
}

// An empty id never counts as one's own, even if the signed-in id is empty as well.
bool DetailedProfileCardV2::isOwnCard() const {
    return !m_user.id().isEmpty() && m_context.signedInUid() == m_user.id();
}

// The user is replaced first, as rebuild() reads everything from m_user. Pointers taken earlier
// from the label and button getters are no longer valid after this call.
void DetailedProfileCardV2::setUser(models::JUser user) {
    m_user = std::move(user);
    rebuild();
}

QLabel* DetailedProfileCardV2::linkLabel(const QString& text, QWidget* parent) {
    auto* label = new QLabel(parent);
    label->setTextFormat(Qt::RichText);
    label->setText(LinkUtils::linkify(text).html);
    // With external links off, QLabel emits linkActivated instead of opening the address itself,
    // so taps go through openLink() and m_links.
    label->setOpenExternalLinks(false);
    label->setTextInteractionFlags(Qt::LinksAccessibleByMouse);
    setTextRole(label, Typo::body2, Token::textSecondary);
    connect(label, &QLabel::linkActivated, this, [this](const QString& href) { openLink(href); });
    return label;
}

bool DetailedProfileCardV2::openLink(const QString& href) const {
    const bool opened = m_links.openLink(href);
    if (!opened)
        core::logger.warning(kArea + QStringLiteral(" A link was not opened"));
    return opened;
}

void DetailedProfileCardV2::rebuild() {
    delete m_body;
    // The avatar is a child of the card and not of the body, so it has to be deleted separately.
    delete m_avatar;
    // These widgets are created only under some conditions, so their pointers must not outlive the
    // old body. The name and the cover are made on every rebuild and are simply assigned again.
    m_noInformation = m_company = m_email = m_phone = m_description = nullptr;
    m_edit = m_follow = nullptr;
    const l10n::Lt& lt = l10n::textsOf(m_context.localization);
    const models::JProfile& profile = m_user.defaultProfile();

    m_body = new QWidget(this);
    auto* column = new QVBoxLayout(m_body);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    m_cover =
        new CoverImageWidget(profile.coverImgUrl(), m_context.images, std::nullopt, {}, m_body);
    column->addWidget(m_cover);
    // The avatar takes no room in the layout; this is the only gap between the cover and the name.
    column->addSpacing(int(cardScale().number(54)));

    QVBoxLayout* texts = buildTexts(profile, lt);
    column->addLayout(texts);

    if (m_showActions)
        buildActions(column, lt);
    static_cast<QVBoxLayout*>(layout())->addWidget(m_body);

    buildAvatar(profile);
    placeAvatar();
    // A child added to a parent that is already visible stays hidden until shown, which is the
    // case after setUser().
    m_avatar->show();
    m_avatar->raise();
}

// The name, company, contacts and description under the cover.
QVBoxLayout* DetailedProfileCardV2::buildTexts(const models::JProfile& profile,
                                               const l10n::Lt& lt) {
    // Has no parent yet: rebuild() adds it to the body's column, which then owns it. The labels
    // get m_body as their parent directly.
    auto* texts = new QVBoxLayout;
    texts->setContentsMargins(20, 0, 20, 0);
    texts->setSpacing(0);
    const QString secondary = tokensOf(this).textSecondary.name();
    m_name = new QLabel(m_body);
    m_name->setObjectName(QStringLiteral("profileCardName"));
    m_name->setTextFormat(Qt::RichText);
    m_name->setWordWrap(true);
    // The label is rich text, so name and handle are escaped: "A<B" is written as "A&lt;B" and
    // can't act as markup. All three values go into one arg() call, so a "%2" inside a name is not
    // taken for a placeholder.
    m_name->setText(
        QStringLiteral("<b>%1</b> <span style=\"font-weight:400; color:%2\">@%3</span>")
            .arg(profile.name().toHtmlEscaped(), secondary, profile.handle().toHtmlEscaped()));
    setTextRole(m_name, Typo::title1, Token::textPrimary);
    texts->addWidget(m_name);
    texts->addSpacing(1);
    // E-mail and phone number don't count here, so this line can appear together with either of
    // them.
    if (profile.companyName().isEmpty() && profile.companyPosition().isEmpty() &&
        profile.description().isEmpty()) {
        m_noInformation =
            plainLabel(lt.bleRadarTab_noInformation(), Typo::body2, Token::textTertiary, m_body);
        texts->addWidget(m_noInformation);
        texts->addSpacing(6);
    }
    if (!profile.companyName().isEmpty() || !profile.companyPosition().isEmpty()) {
        m_company = plainLabel(companyText(profile), Typo::body2, Token::textSecondary, m_body);
        m_company->setWordWrap(true);
        // Room for two wrapped lines and 2 pixels more: a line spacing of 20 gives 42. Longer text
        // is cut off.
        m_company->setMaximumHeight(m_company->fontMetrics().lineSpacing() * 2 + 2);
        texts->addWidget(m_company);
        texts->addSpacing(6);
    }
    // Puts an icon and a label on one line and appends it to the texts. It captures by reference,
    // so it must not be kept beyond this method.
    const auto iconRow = [&](const QString& icon, int side, QLabel* label) {
        auto* row = new QHBoxLayout;
        row->setSpacing(4);
        auto* glyph = new SvgIcon(icon, QSize(side, side), m_body);
        glyph->setTint(Token::iconSecondary);
        row->addWidget(glyph);
        row->addWidget(label, 1);
        texts->addLayout(row);
        texts->addSpacing(4);
    };
    if (!m_user.email().isEmpty()) {
        m_email = linkLabel(m_user.email(), m_body);
        m_email->setObjectName(QStringLiteral("profileCardEmail"));
        iconRow(QStringLiteral("assets/icons/icon-mail-20.svg"), 20, m_email);
    }
    if (!profile.publicPhoneNumber().isEmpty()) {
        m_phone = linkLabel(models::PhoneNumberUtils::toHumanReadable(profile.publicPhoneNumber()),
                            m_body);
        m_phone->setObjectName(QStringLiteral("profileCardPhone"));
        iconRow(QStringLiteral("assets/icons/ic-phone-16.svg"), 16, m_phone);
    }
    if (!profile.description().isEmpty()) {
        m_description =
            plainLabel(profile.description(), Typo::body2, Token::textSecondary, m_body);
        m_description->setWordWrap(true);
        // The same limit as for the company, but with ten lines: a line spacing of 20 gives 202.
        m_description->setMaximumHeight(m_description->fontMetrics().lineSpacing() * 10 + 2);
        texts->addWidget(m_description);
        texts->addSpacing(2);
    }
    texts->addSpacing(12);
    return texts;
}

// Edit on one's own card, follow on another's.
void DetailedProfileCardV2::buildActions(QVBoxLayout* column, const l10n::Lt& lt) {
    column->addSpacing(8);
    auto* action = new QHBoxLayout;
    action->setContentsMargins(20, 0, 20, 0);
    const AppTokens& tokens = tokensOf(this);
    if (isOwnCard()) {
        m_edit = new DefaultButton(lt.profile_editProfile(), tokens.buttonFill, m_body);
        m_edit->setObjectName(QStringLiteral("editProfileButton"));
        m_edit->setInsets(12, 16);
        connect(m_edit, &DefaultButton::clicked, this, &DetailedProfileCardV2::openEditProfile);
        action->addWidget(m_edit);
    } else {
        // The caption is worked out from m_user once, at build time; a changed follow state shows
        // only after setUser().
        m_follow = new DefaultButton(state::NavigationService::followReqButtonStr(m_user, lt),
                                     QColor(Qt::white), m_body);
        m_follow->setObjectName(QStringLiteral("followButton"));
        m_follow->setBorderColor(QColor(0x1B, 0x1B, 0x1D));
        m_follow->setTextColor(QColor(0x1B, 0x1B, 0x1D));
        m_follow->setInsets(11, 16);
        // A rebuild during a running request creates a new button, which has to take over the busy
        // state.
        m_follow->setBusy(m_busy);
        connect(m_follow, &DefaultButton::clicked, this,
                [this] { m_tasks.start(onFollowPressed()); });
        action->addWidget(m_follow);
    }
    column->addLayout(action);
    column->addSpacing(20);
}

void DetailedProfileCardV2::buildAvatar(const models::JProfile& profile) {
    const int side = int(cardScale().number(100));
    m_avatar = new ProfileImageWidget(profile, side, m_context.images, this);
    m_avatar->setBorder(3, Qt::white);
    m_avatar->setOnTap([this] {
        // Looked up at the tap, so the viewer gets the picture shown by then. If there is none,
        // the bundled default picture is opened instead.
        QPixmap picture = m_avatar->currentPicture();
        if (picture.isNull())
            picture = bundledPicture(QString::fromLatin1(ProfileImageWidget::kDefaultPicture));
        openImageViewer(picture, this);
    });
}

// The point is fixed and does not depend on the card's size.
void DetailedProfileCardV2::placeAvatar() {
    if (m_avatar)
        m_avatar->move(kAvatarLeft, kAvatarTop);
}

void DetailedProfileCardV2::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    placeAvatar();
}

void DetailedProfileCardV2::openEditProfile() {
    // The profile tab can be null; the tap then only leaves a warning in the log.
    if (m_context.profileTab) {
        m_context.profileTab->navigateToView(ProfileViewType::profileEdit);
        return;
    }
    core::logger.warning(kArea + QStringLiteral(" Nowhere to open the profile editor"));
}

// Ignores calls while a request is running. The result is dropped, so neither m_user nor the
// caption changes here.
QCoro::Task<void> DetailedProfileCardV2::onFollowPressed() {
    if (m_busy)
        co_return;
    m_busy = true;
    // The method is public and can run on a card without a follow button.
    if (m_follow)
        m_follow->setBusy(true);
    QCoro::Task<std::optional<models::JUser>> pressed =
        m_context.relations.followReqButtonPressed(m_user);
    (void)co_await core::guarded(this, std::move(pressed));
    m_busy = false;
    // m_follow is read again after the wait: setUser() may have put another button, or none, in
    // place of the one that was pressed.
    if (m_follow)
        m_follow->setBusy(false);
}

} // namespace mavunt::ui
