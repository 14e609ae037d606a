/*
 * Shows what is known about one meeting participant: a matched user's card above the details of a
 * guest profile. The constructor draws the page at once from the data it was given and then starts
 * fetchUser, which looks the user up by id or by e-mail and draws the page again. Each drawing
 * rebuilds the whole content, and section() picks the detail cards from the guest profile and the
 * match. Taps on the rows end in copyToClipboard, openEmail or openLinkedIn, where the last two
 * fall back to copying a value they cannot use as a link.
 */
#include "ui/meeting/guest_profile_detail_screen.h"

#include "core/awaiting.h"
#include "core/email_utils.h"
#include "core/logger.h"
#include "l10n/localization.h"
#include "ui/avatar/profile_image_widget.h"
#include "ui/meeting/qr/qr_payload_rules.h"
#include "ui/theme/theme.h"
#include "ui/widgets/custom_app_bar.h"
#include "ui/widgets/page_stack.h"
#include "ui/widgets/plain_toast.h"
#include "ui/widgets/svg_icon.h"
#include "ui/widgets/tap_area.h"

#include <QClipboard>
#include <QDesktopServices>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QLocale>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>
#include <QScrollArea>

namespace mavunt::ui {

namespace {

const QColor kLinkedinBlue(0x0A, 0x66, 0xC2);

// A tappable row: icon, label over value (or the icon alone).
class DetailRow : public TapArea {
public:
    // An empty label makes an icon-only row: the glyph gets the LinkedIn blue, value is not shown,
    // and the constructor returns before any text is built. The tap handler works the same in both
    // forms.
    DetailRow(const QString& icon, const QString& label, const QString& value,
              std::function<void()> onTap, QWidget* parent)
        : TapArea(std::move(onTap), parent) {
        auto* row = new QHBoxLayout(this);
        row->setContentsMargins(0, 6, 0, 6);
        row->setSpacing(12);
        auto* glyph = new SvgIcon(icon, QSize(20, 20), this);
        row->addWidget(glyph, 0, Qt::AlignTop);
        if (label.isEmpty()) {
            glyph->setTintColor(kLinkedinBlue);
            row->addStretch(1);
            return;
        }
        glyph->setTint(Token::iconSecondary);
        auto* texts = new QVBoxLayout();
        texts->setSpacing(2);
        auto* title = new QLabel(label, this);
        setTextRole(title, Typo::label1, Token::textSecondary);
        auto* text = new QLabel(value, this);
        text->setObjectName(QStringLiteral("detailValue"));
        // The value is data about a person, so it is shown as typed; a name such as "<b>A</b>"
        // keeps its angle brackets and is not read as rich text.
        text->setTextFormat(Qt::PlainText);
        text->setWordWrap(true);
        setTextRole(text, Typo::body2, Token::textPrimary);
        texts->addWidget(title);
        texts->addWidget(text);
        row->addLayout(texts, 1);
    }
};

// A bordered card with a title over its rows; not drawn without rows.
class DetailCard : public QWidget {
public:
    DetailCard(const QString& title, QWidget* parent) : QWidget(parent) {
        m_column = new QVBoxLayout(this);
        m_column->setContentsMargins(16, 14, 16, 10);
        m_column->setSpacing(4);
        auto* label = new QLabel(title, this);
        setTextRole(label, Typo::title2, Token::textPrimary);
        m_column->addWidget(label);
    }
    // Rows are created without a parent and become the card's children here, which also makes the
    // card delete them. The count is what addCard goes by, so a row put into the layout another
    // way would not keep the card alive.
    void addRow(QWidget* row) {
        row->setParent(this);
        m_column->addWidget(row);
        ++m_rows;
    }
    int rowCount() const { return m_rows; }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(QPen(tokensOf(this).border, 1));
        p.setBrush(Qt::NoBrush);
        // The half pixel inset puts the middle of the one pixel pen on pixel centres: for a card
        // 300 wide the outline runs from 0.5 to 299.5 and is neither blurred nor cut at the edge.
        p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 12, 12);
    }

private:
    QVBoxLayout* m_column;
    int m_rows = 0;
};

// Takes the finished card and deletes it when it has no rows. Being a child of the content
// already, it would otherwise stay there outside the layout. The pointer must not be used after
// this call.
void addCard(QVBoxLayout* column, DetailCard* card) {
    if (card->rowCount() == 0) {
        delete card;
        return;
    }
    column->addWidget(card);
}

// Stands in when the caller has no guest profile, so that m_guest can be read without a check. It
// sets no id, and guestSectionFor goes by an empty id to tell this case from a real profile.
models::JGuestProfile placeholderProfile(const QString& userId) {
    models::JGuestProfile::Fields f;
    f.userId = userId;
    f.createdAt = core::Instant::nowUtc();
    f.updatedAt = f.createdAt;
    return models::JGuestProfile(std::move(f));
}

} // namespace

// An empty id means there are no guest details to list: the matched user's card is then enough,
// and without a match the reduced section shows the contact data. With an id, a match or a user id
// in the profile gives the full section; with neither, only the reduced one.
GuestSection guestSectionFor(const models::JGuestProfile& shown, bool userMatched) {
    if (shown.id().isEmpty())
        return userMatched ? GuestSection::none : GuestSection::reduced;
    if (userMatched || !shown.userId().isEmpty())
        return GuestSection::full;
    return GuestSection::reduced;
}

QWidget* reducedProfileCard(const models::JUser& user, NetworkImageCache* images, QWidget* parent) {
    auto* card = new ProfileImageWidget(user.defaultProfile(), 56,
                                        EUserProfileWidgetType::nameBeside, images, parent);
    card->setObjectName(QStringLiteral("reducedProfileCard"));
    return card;
}

// The link is put together from parts instead of parsed from one string, so the address stays in
// the path: a question mark in it would be encoded and not begin a query.
std::optional<QUrl> mailLinkFor(const QString& address) {
    if (!core::emailUtils::isValidEmail(address))
        return std::nullopt;
    QUrl url;
    url.setScheme(QStringLiteral("mailto"));
    url.setPath(address);
    return url;
}

// Members are initialised in the order the class declares them, so m_userId already holds its
// value when the placeholder for m_guest reads it. Moving m_guest above it in the class would
// break that.
GuestProfileDetailScreen::GuestProfileDetailScreen(GuestProfileContext context, QString userId,
                                                   std::optional<models::JGuestProfile> guest,
                                                   QString email, QString linkedinId,
                                                   QWidget* parent)
    : QWidget(parent), m_ctx(std::move(context)), m_userId(std::move(userId)),
      m_email(std::move(email)), m_linkedinId(std::move(linkedinId)),
      m_guest(guest ? *guest : placeholderProfile(m_userId)) {
    setObjectName(QStringLiteral("guestProfileDetailScreen"));
    setFillRole(this, Token::background);
    // Web links then take the same way out as the mail links in openEmail; without an opener
    // LinkUtils uses QDesktopServices.
    if (m_ctx.openUrl)
        m_links.setOpener(m_ctx.openUrl);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    auto* bar =
        new CustomAppBar(l10n::textsOf(m_ctx.localization).guestProfileDetailScreen_title(), this);
    setBottomBorderRole(bar, Token::border);
    column->addWidget(bar);
    auto* scroll = new QScrollArea(this);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    m_content = new QWidget(scroll);
    setFillRole(m_content, Token::background);
    scroll->setWidget(m_content);
    column->addWidget(scroll, 1);
    // The given id is the guest's user when the caller knew none.
    if (m_userId.isEmpty() && guest)
        m_userId = guest->userId();
    // An address given by the caller wins over the one in the guest profile. It has to be settled
    // before fetchUser starts, which matches participants by it.
    if (m_email.isEmpty() && guest)
        m_email = guest->email();
    // Needs m_content, so it comes after the scroll area is built. This first drawing has no user
    // yet; it keeps the page filled while the lookup runs.
    render();
    m_tasks.start(fetchUser());
}

// Looks up one id and folds a missing lookup function, a failure and an empty answer into the same
// empty result, so the caller can simply try its next way. Only the failure is logged, with what
// as the start of the message.
QCoro::Task<std::optional<models::JUser>> GuestProfileDetailScreen::firstUser(QString userId,
                                                                              QString what) {
    if (!m_ctx.findUsers)
        co_return std::nullopt;
    auto found = m_ctx.findUsers({userId});
    const auto users = co_await std::move(found);
    if (!users.ok()) {
        core::logger.warning(QStringLiteral("[GuestProfileDetailScreen] ") + what +
                             users.error().toString());
        co_return std::nullopt;
    }
    if (users->isEmpty())
        co_return std::nullopt;
    co_return users->first();
}

// Tries the user id first and turns to the e-mail only if that found nobody. Each step may be
// skipped, yet the second drawing and the signal follow in either case, so a listener hears of the
// end without a match too.
QCoro::Task<void> GuestProfileDetailScreen::fetchUser() {
    std::optional<models::JUser> user;
    if (!m_userId.isEmpty()) {
        auto lookup = firstUser(m_userId, QStringLiteral("Error fetching user: "));
        user = co_await core::guarded(this, std::move(lookup));
    }
    if (!user && !m_email.isEmpty() && m_ctx.currentMeeting) {
        const std::optional<models::JMeeting> meeting = m_ctx.currentMeeting();
        const QString wanted = m_email.toLower();
        QString profileId;
        if (meeting) {
            for (const models::JProfile& profile : meeting->userProfiles()) {
                if (profile.email().toLower() == wanted) {
                    // The first participant with the address wins, and the profile's id then
                    // serves as the user id for a second lookup.
                    profileId = profile.id();
                    break;
                }
            }
        }
        if (!profileId.isEmpty()) {
            auto lookup = firstUser(
                profileId, QStringLiteral("Error fetching user by email from userProfiles: "));
            user = co_await core::guarded(this, std::move(lookup));
        }
    }
    // Stored before render(), which reads it for the card and through section(). The signal comes
    // last, so its listeners find both the user and the redrawn page.
    m_user = std::move(user);
    render();
    emit userMatchFinished();
}

void GuestProfileDetailScreen::render() {
    // A widget keeps the layout it has and refuses a second one, so the old layout must go before
    // the new one is made below. Deleting it leaves the child widgets, which the loop removes.
    delete m_content->layout();
    // Only direct children are listed, because deleting one also deletes everything under it; a
    // recursive list would go on to pointers that are already gone.
    for (QWidget* child : m_content->findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
        delete child;
    auto* column = new QVBoxLayout(m_content);
    // The navigation's padding adds to the page's own margin: a padding of 24 gives 40 pixels at
    // the bottom.
    column->setContentsMargins(16, 16, 16, 16 + m_ctx.bottomPadding);
    column->setSpacing(12);
    if (m_user) {
        QWidget* card = m_ctx.profileCard ? m_ctx.profileCard(*m_user, m_content)
                                          : reducedProfileCard(*m_user, m_ctx.images, m_content);
        card->setParent(m_content);
        if (m_ctx.userFeed) {
            card->setCursor(Qt::PointingHandCursor);
            if (auto* avatar = qobject_cast<ProfileImageWidget*>(card)) {
                // The id is copied into the handler, so a tap does not depend on m_user still
                // holding the same user.
                avatar->setOnTap([this, id = m_user->id()] {
                    // The page is made without a parent, so one of the branches below has to take
                    // it: showPage first, else the page stack around this screen. With neither, it
                    // is deleted so that it does not leak.
                    QWidget* page = m_ctx.userFeed(id, nullptr);
                    if (m_ctx.showPage)
                        m_ctx.showPage(page);
                    else if (PageStack* stack = PageStack::of(this))
                        stack->push(page);
                    else
                        delete page;
                });
            }
        }
        column->addWidget(card);
    }
    switch (section()) {
    case GuestSection::full:
        addFullSection(column);
        break;
    case GuestSection::reduced:
        addReducedSection(column);
        break;
    case GuestSection::none:
        break;
    }
    column->addStretch(1);
}

// Lists the guest profile's own values only; the e-mail and LinkedIn id the page was opened with
// are used by the reduced section. Fields that are empty get no row, and a card left without rows
// is dropped by addCard.
void GuestProfileDetailScreen::addFullSection(QVBoxLayout* column) {
    const l10n::Lt& lt = l10n::textsOf(m_ctx.localization);
    // The stored time is turned into local time first, and both the locale and the pattern come
    // from the page's language, so month names and field order agree.
    auto* date = new QLabel(QLocale(lt.localeName())
                                .toString(m_guest.createdAt().toLocal().toDateTime(),
                                          lt.guestProfileDetailScreen_dateFormat()),
                            m_content);
    date->setObjectName(QStringLiteral("guestCreatedAt"));
    setTextRole(date, Typo::caption2, Token::textTertiary);
    column->addWidget(date);
    // Called while building, it returns the handler that runs on the tap. The value is captured by
    // copy and so outlives this method.
    auto copy = [this](QString value) { return [this, value] { copyToClipboard(value); }; };
    auto* basic = new DetailCard(lt.guestProfileDetailScreen_basicInfo(), m_content);
    if (!m_guest.name().isEmpty()) {
        basic->addRow(new DetailRow(QStringLiteral("assets/icons/icon-person-20.svg"),
                                    lt.guestProfileDetailScreen_name(), m_guest.name(),
                                    copy(m_guest.name()), nullptr));
    }
    if (!m_guest.email().isEmpty()) {
        basic->addRow(new DetailRow(
            QStringLiteral("assets/icons/icon-mail-20.svg"), lt.guestProfileDetailScreen_email(),
            m_guest.email(), [this, v = m_guest.email()] { openEmail(v); }, nullptr));
    }
    addCard(column, basic);
    auto* company = new DetailCard(lt.guestProfileDetailScreen_companyInfo(), m_content);
    if (!m_guest.companyName().isEmpty()) {
        company->addRow(new DetailRow(QStringLiteral("assets/icons/icon-business-20.svg"),
                                      lt.guestProfileDetailScreen_companyName(),
                                      m_guest.companyName(), copy(m_guest.companyName()), nullptr));
    }
    if (!m_guest.companyPosition().isEmpty()) {
        company->addRow(new DetailRow(
            QStringLiteral("assets/icons/icon-work-20.svg"), lt.guestProfileDetailScreen_position(),
            m_guest.companyPosition(), copy(m_guest.companyPosition()), nullptr));
    }
    addCard(column, company);
    auto* social = new DetailCard(lt.guestProfileDetailScreen_socialInfo(), m_content);
    if (!m_guest.linkedinId().isEmpty()) {
        social->addRow(new DetailRow(
            QStringLiteral("assets/icons/icon-linkedin-24.svg"), {}, {},
            [this, v = m_guest.linkedinId()] { openLinkedIn(v); }, nullptr));
    }
    addCard(column, social);
}

// For each contact value the guest profile comes first and the value given on opening fills the
// gap: an empty address in the profile shows m_email. With both empty there is no row.
void GuestProfileDetailScreen::addReducedSection(QVBoxLayout* column) {
    const l10n::Lt& lt = l10n::textsOf(m_ctx.localization);
    const QString email = m_guest.email().isEmpty() ? m_email : m_guest.email();
    const QString linkedin = m_guest.linkedinId().isEmpty() ? m_linkedinId : m_guest.linkedinId();
    auto* basic = new DetailCard(lt.guestProfileDetailScreen_basicInfo(), m_content);
    if (!email.isEmpty()) {
        basic->addRow(new DetailRow(
            QStringLiteral("assets/icons/icon-mail-20.svg"), lt.guestProfileDetailScreen_email(),
            email, [this, email] { openEmail(email); }, nullptr));
    }
    addCard(column, basic);
    auto* social = new DetailCard(lt.guestProfileDetailScreen_socialInfo(), m_content);
    if (!linkedin.isEmpty()) {
        social->addRow(new DetailRow(
            QStringLiteral("assets/icons/icon-linkedin-24.svg"), {}, {},
            [this, linkedin] { openLinkedIn(linkedin); }, nullptr));
    }
    addCard(column, social);
}

void GuestProfileDetailScreen::copyToClipboard(const QString& value) {
    QGuiApplication::clipboard()->setText(value);
    showPlainToast(this, l10n::textsOf(m_ctx.localization).board_copied(), ToastLength::Short);
}

void GuestProfileDetailScreen::openEmail(const QString& address) {
    const std::optional<QUrl> link = mailLinkFor(address);
    // The link is read only when there is one, so an invalid address reaches no opener. A missing
    // link and an opener that reports failure end alike, with the address on the clipboard.
    const bool opened =
        link && (m_ctx.openUrl ? m_ctx.openUrl(*link) : QDesktopServices::openUrl(*link));
    if (!opened)
        copyToClipboard(address);
}

void GuestProfileDetailScreen::openLinkedIn(const QString& id) {
    // Only an id that passes this check is built into a profile address; any other text is copied
    // as it stands, so the user still gets the value.
    if (!isValidLinkedinId(id)) {
        copyToClipboard(id);
        return;
    }
    m_links.openLink(linkedinProfileUrl(id).toString());
}

} // namespace mavunt::ui
