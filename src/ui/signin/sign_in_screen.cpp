/*
 * Shows the signed-out start page and leads the user through a chain of overlays to a signed-in
 * account. The start button runs openTermsBottomSheet, which waits for the terms sheet and, only
 * on acceptance, opens the method sheet; its e-mail link opens the e-mail page on top. When that
 * page reports a sign-in or a return to the start, closeAll finishes the overlays that still
 * exist, and a sign-in is then passed on through signedIn. The overlays are held in QPointers,
 * which also serve as the test for what is already open.
 */
#include "ui/signin/sign_in_screen.h"

#include "core/logger.h"
#include "l10n/localization.h"
#include "ui/signin/sign_in_with_email_screen.h"
#include "ui/theme/theme.h"
#include "ui/widgets/bundled_picture.h"
#include "ui/widgets/default_button.h"
#include "ui/widgets/modal_overlay.h"
#include "ui/widgets/rounded_box.h"
#include "ui/widgets/svg_icon.h"

#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QScreen>
#include <QVBoxLayout>
#include <QtMath>

#include <algorithm>

namespace mavunt::ui {

namespace {

// Caps the page's content and both sheets, and sets the width from which the onboarding picture's
// resolution is worked out.
constexpr int kMaxWidth = 480;
constexpr int kTermsHeight = 350;

// A picture at the full width it is given, its height following its own aspect ratio.
class FullWidthPicture : public QWidget {
public:
    FullWidthPicture(QPixmap picture, QWidget* parent)
        : QWidget(parent), m_picture(std::move(picture)) {
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    }
    bool hasHeightForWidth() const override { return !m_picture.isNull(); }
    // Integer arithmetic rounds the height down: a 960 by 720 picture at width 480 gets 360. The
    // null test also prevents a division by zero, as a null pixmap has width 0.
    int heightForWidth(int width) const override {
        return m_picture.isNull() ? 0 : width * m_picture.height() / m_picture.width();
    }
    QSize sizeHint() const override { return {kMaxWidth, heightForWidth(kMaxWidth)}; }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::SmoothPixmapTransform);
        // Only the pixmap's proportions matter here. If the layout gives less height than asked
        // for, the picture shrinks and is centred sideways: 960 by 720 in a 480 by 300 widget is
        // drawn 400 by 300, starting at x = 40.
        const QSize fitted = m_picture.size().scaled(size(), Qt::KeepAspectRatio);
        painter.drawPixmap(QRect(QPoint((width() - fitted.width()) / 2, 0), fitted), m_picture);
    }

private:
    QPixmap m_picture;
};

// A row that runs an action on a click.
class TapRow : public QWidget {
public:
    // An empty onTap makes a plain row, with the normal cursor and no reaction to clicks.
    TapRow(std::function<void()> onTap, QWidget* parent)
        : QWidget(parent), m_onTap(std::move(onTap)) {
        if (m_onTap)
            setCursor(Qt::PointingHandCursor);
    }

protected:
    void mouseReleaseEvent(QMouseEvent* event) override {
        // The action runs on release and only inside the row, so dragging off the row before
        // letting go cancels the click.
        if (m_onTap && event->button() == Qt::LeftButton &&
            rect().contains(event->position().toPoint()))
            m_onTap();
    }

private:
    std::function<void()> m_onTap;
};

// The marketing row's box: filled purple with a tick when on, a grey outline when off.
class CheckBox : public QWidget {
public:
    // The box keeps no state of its own: it reads the caller's flag at each paint. The flag must
    // therefore stay valid as long as the box can paint, and whoever changes it must call
    // update().
    CheckBox(const bool* value, QWidget* parent) : QWidget(parent), m_value(value) {
        setFixedSize(22, 22);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        // The inset of one pixel leaves a 20 by 20 box inside the 22 by 22 widget, so the
        // 1.5-pixel outline, which reaches 0.75 outwards, is not clipped.
        const QRectF box = QRectF(rect()).adjusted(1, 1, -1, -1);
        if (*m_value) {
            painter.setPen(Qt::NoPen);
            painter.setBrush(tokensOf().primary);
            painter.drawRoundedRect(box, 5, 5);
            painter.setPen(QPen(Qt::white, 2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
            // The tick's points are absolute and fit the fixed size of 22 pixels; changing that
            // size means changing them too.
            painter.drawPolyline(QPolygonF({{6, 11.5}, {9.5, 15}, {16, 7.5}}));
        } else {
            painter.setPen(QPen(fixed::kInactiveFill, 1.5));
            painter.setBrush(Qt::NoBrush);
            painter.drawRoundedRect(box, 5, 5);
        }
    }

private:
    const bool* m_value;
};

// Plain text keeps markup characters in a translation from being interpreted. The ink is fixed
// because the sheets' own fills are fixed colours and not theme tokens.
QLabel* sheetText(const QString& text, Typo typo, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    setTextRole(label, typo, Token::textPrimary);
    setFixedTextColor(label, fixed::kInk);
    return label;
}

} // namespace

TermsSheet::TermsSheet(SignInServices services, bool korean, QWidget* parent)
    : QWidget(parent), m_services(std::move(services)), m_korean(korean) {
    setObjectName(QStringLiteral("termsSheet"));
    const l10n::Lt& lt = l10n::textsOf(m_services.localization);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(24, 28, 24, 24);
    column->setSpacing(4);
    column->addWidget(sheetText(lt.signup_agreeTerms(), Typo::headline3, this));
    column->addSpacing(12);

    // Adds one term to the column and returns its row, so that the caller can name it. The lambda
    // captures locals by reference and may only be used inside this constructor.
    const auto addRow = [&](const QString& text, std::function<void()> onTap, bool chevron) {
        auto* row = new TapRow(std::move(onTap), this);
        auto* layout = new QHBoxLayout(row);
        layout->setContentsMargins(0, 8, 0, 8);
        layout->addWidget(sheetText(text, Typo::body2, row), 1);
        if (chevron) {
            auto* icon = new SvgIcon(QStringLiteral("assets/icons/icon-chevron-right-20.svg"),
                                     QSize(20, 20), row);
            icon->setTintColor(fixed::kSheetTitle);
            layout->addWidget(icon);
        }
        column->addWidget(row);
        return row;
    };
    // This term has no page to open, so it gets neither an action nor a chevron.
    addRow(lt.signup_over18(), {}, false);
    addRow(
        lt.signup_agreeTerm(), [this] { openLegalPage(QStringLiteral("terms_of_use")); }, true)
        ->setObjectName(QStringLiteral("termsOfUseRow"));
    addRow(
        lt.signup_agreeCollection(), [this] { openLegalPage(QStringLiteral("privacy_policy")); },
        true)
        ->setObjectName(QStringLiteral("privacyPolicyRow"));

    auto* marketing = new TapRow([this] { toggleMarketing(); }, this);
    marketing->setObjectName(QStringLiteral("marketingRow"));
    auto* marketingLayout = new QHBoxLayout(marketing);
    marketingLayout->setContentsMargins(0, 8, 0, 8);
    marketingLayout->setSpacing(10);
    // The box handles no mouse events itself, so Qt passes a click on it up to the row, which
    // toggles the consent once.
    m_checkbox = new CheckBox(&m_marketing, marketing);
    marketingLayout->addWidget(m_checkbox);
    marketingLayout->addWidget(sheetText(lt.signup_agreeMarketing(), Typo::body2, marketing), 1);
    column->addWidget(marketing);
    m_marketingRow = marketing;
    // Takes up the spare height, which keeps the button at the bottom when the sheet is taller
    // than its minimum.
    column->addStretch(1);

    auto* button = new DefaultButton(lt.signup_agreeContinue(), fixed::kInk, this);
    button->setObjectName(QStringLiteral("agreeContinue"));
    button->setTextColor(fixed::kWhite);
    button->setOnTap([this] { accept(); });
    column->addWidget(button);
    m_continue = button;
    setMinimumHeight(kTermsHeight);
}

// Changes only the sheet's own flag; the controller learns of it in accept(), so closing the sheet
// without accepting leaves the controller's value as it was.
void TermsSheet::toggleMarketing() {
    m_marketing = !m_marketing;
    m_checkbox->update();
}

void TermsSheet::openLegalPage(const QString& path) {
    const QUrl url = legalPageUrl(m_services.webHost, path, m_korean);
    // An empty openUrl counts as a failure and is never called. Either failure is only logged, and
    // the sheet stays open.
    if (!m_services.openUrl || !m_services.openUrl(url))
        core::logger.debug(QStringLiteral("[TermsAgreement] Could not open the page ") + path);
}

void TermsSheet::accept() {
    // The consent is stored before the signal, because the signal finishes the overlay and lets
    // the sign-in flow go on. An unticked box is stored too, as false.
    m_services.registerUp->isMarketingAgreed.set(m_marketing);
    emit accepted();
}

ModalOverlay* buildTermsSheet(QWidget* context, SignInServices services, bool korean) {
    auto* overlay = new ModalOverlay(context, ModalOverlay::Placement::bottom);
    overlay->setObjectName(QStringLiteral("termsOverlay"));
    overlay->setDismissOnOutsideTap(true);
    overlay->setBackClosable(true);
    overlay->setDragToDismiss(true);
    auto* card = new RoundedBox(fixed::kSheetFill, 16, overlay);
    auto* column = new QVBoxLayout(card);
    column->setContentsMargins(0, 0, 0, 12);
    auto* sheet = new TermsSheet(std::move(services), korean, card);
    column->addWidget(sheet);
    QPointer<ModalOverlay> guard(overlay);
    // The value true is the answer that openTermsBottomSheet waits for and takes as acceptance.
    QObject::connect(sheet, &TermsSheet::accepted, overlay, [guard] {
        if (guard)
            guard->finish(true);
    });
    overlay->setCard(card, kMaxWidth, 0);
    return overlay;
}

// onEmail is called without a check, so it must not be empty. A click does not finish the overlay,
// so the method sheet stays open beneath whatever onEmail shows.
ModalOverlay* buildSignInMethodSheet(QWidget* context, const l10n::Lt& lt,
                                     std::function<void()> onEmail) {
    auto* overlay = new ModalOverlay(context, ModalOverlay::Placement::bottom);
    overlay->setObjectName(QStringLiteral("signInMethodOverlay"));
    overlay->setDismissOnOutsideTap(true);
    overlay->setBackClosable(true);
    overlay->setDragToDismiss(true);
    auto* card = new RoundedBox(fixed::kWhite, 16, overlay);
    auto* column = new QVBoxLayout(card);
    column->setContentsMargins(20, 28, 20, 24);
    column->setSpacing(16);
    auto* title = sheetText(lt.signup_start(), Typo::headline3, card);
    title->setAlignment(Qt::AlignCenter);
    column->addWidget(title);
    // The desktop offers no identity-provider sign-in: the e-mail code is the one method.
    auto* email =
        new QLabel(QStringLiteral("<a href=\"#\" style=\"color: %1;\">%2</a>")
                       .arg(fixed::kInk.name(), lt.signup_startWithEmail().toHtmlEscaped()),
                   card);
    email->setObjectName(QStringLiteral("startWithEmail"));
    // Rich text makes the label a link. The translation is escaped before it goes into the markup,
    // so an ampersand or angle bracket in it shows as written.
    email->setTextFormat(Qt::RichText);
    email->setAlignment(Qt::AlignCenter);
    setTextRole(email, Typo::body1, Token::textPrimary);
    QObject::connect(email, &QLabel::linkActivated, card, [onEmail] { onEmail(); });
    column->addWidget(email);
    column->addSpacing(12);
    overlay->setCard(card, kMaxWidth, 0);
    return overlay;
}

SignInScreen::SignInScreen(SignInServices services, QWidget* parent)
    : QWidget(parent), m_services(std::move(services)) {
    setObjectName(QStringLiteral("signInScreen"));
    // A plain QWidget subclass paints a style sheet background only with this attribute. The
    // selector by object name keeps the dark fill off the child widgets.
    setAttribute(Qt::WA_StyledBackground);
    setStyleSheet(QStringLiteral("#signInScreen { background: %1; }").arg(fixed::kInk.name()));
    const l10n::Lt& lt = l10n::textsOf(m_services.localization);

    auto* content = new QWidget(this);
    content->setMaximumWidth(kMaxWidth);
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(24, 24, 24, 24);
    column->setSpacing(8);
    // Spare height is split 2 to 3 with the stretch below the picture: of 100 spare pixels, 40 go
    // above the texts and 60 below the picture.
    column->addStretch(2);
    const auto text = [&](const QString& value, int pixelSize, int weight, const QColor& colour) {
        auto* label = new QLabel(value, content);
        label->setTextFormat(Qt::PlainText);
        label->setWordWrap(true);
        QFont font = label->font();
        font.setPixelSize(pixelSize);
        font.setWeight(QFont::Weight(weight));
        label->setFont(font);
        label->setStyleSheet(QStringLiteral("color: %1; font-size: %2px; font-weight: %3;")
                                 .arg(colour.name())
                                 .arg(pixelSize)
                                 .arg(weight));
        column->addWidget(label);
        return label;
    };
    text(QStringLiteral("Mavunt"), 32, 700, fixed::kWhite);
    text(QStringLiteral("Your In-Person Meeting Agent"), 22, 600, fixed::kWhite);
    column->addSpacing(4);
    text(QStringLiteral("Every Conversation Becomes\na Personalized Email"), 14, 400,
         fixed::kInactiveFill);
    column->addSpacing(16);
    // Never shown wider than the page: held at that width on the sharpest screen, not at its
    // file's.
    qreal sharpest = 1.0;
    // Every screen counts, as the window can be moved to a sharper one: with ratios 1.0 and 1.5
    // the picture is requested 480 * 1.5 = 720 pixels wide.
    for (const QScreen* screen : QGuiApplication::screens())
        sharpest = std::max(sharpest, screen->devicePixelRatio());
    auto* picture =
        new FullWidthPicture(bundledPicture(QString::fromLatin1(SignInScreen::kOnboardingPicture),
                                            qCeil(kMaxWidth * sharpest)),
                             content);
    picture->setObjectName(QStringLiteral("onboardingPicture"));
    column->addWidget(picture);
    column->addStretch(3);
    auto* start = new DefaultButton(lt.signup_start(), fixed::kWhite, content);
    start->setObjectName(QStringLiteral("gettingStarted"));
    start->setTextColor(fixed::kInk);
    start->setOnTap([this] { m_tasks.start(openTermsBottomSheet()); });
    column->addWidget(start);
    column->addSpacing(12);
    m_start = start;

    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->addStretch(1);
    // The content takes most of the width until its maximum stops it, and the side stretches share
    // the rest: in a window 1200 wide it gets 480, with 360 on each side.
    row->addWidget(content, 10);
    row->addStretch(1);
}

// The screen can be destroyed while the coroutine waits for the sheet, so `self` is taken first
// and tested after the wait, before a member is used again.
QCoro::Task<bool> SignInScreen::openTermsBottomSheet() {
    QPointer<SignInScreen> self(this);
    // A further tap on the start button ends here while a sheet still exists, so sheets do not
    // pile up.
    if (m_termsOverlay || m_methodOverlay)
        co_return false;
    // Without a language callback the English pages are used. The choice is fixed for this sheet
    // once it is built.
    const bool korean = m_services.isLanguageKorean && m_services.isLanguageKorean();
    m_termsOverlay = buildTermsSheet(this, m_services, korean);
    const QVariant answer = co_await ModalOverlay::showAndWait(m_termsOverlay);
    if (!self || !answer.toBool())
        co_return false;
    co_await openSignInMethodSheet();
    co_return true;
}

QCoro::Task<void> SignInScreen::openSignInMethodSheet() {
    QPointer<SignInScreen> self(this);
    // The link can be clicked as long as the sheet is open, so the callback checks that the screen
    // still exists. After the wait below, no member is touched.
    m_methodOverlay = buildSignInMethodSheet(this, l10n::textsOf(m_services.localization), [self] {
        if (self)
            self->openEmailScreen();
    });
    co_await ModalOverlay::showAndWait(m_methodOverlay);
    (void)self;
}

void SignInScreen::openEmailScreen() {
    // The method sheet stays open under the page, so its link could ask for a second one; an
    // existing page is kept instead.
    if (m_emailOverlay)
        return;
    auto* overlay = new ModalOverlay(this, ModalOverlay::Placement::center);
    overlay->setObjectName(QStringLiteral("signInWithEmailOverlay"));
    auto* screen = new SignInWithEmailScreen(m_services, overlay);
    screen->setMinimumHeight(0);
    // The page covers the whole window.
    screen->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    screen->setMinimumSize(0, 0);
    // Unlike the sheets, the page is not held to kMaxWidth: the maximum widget size lifts the
    // limit.
    overlay->setCard(screen, QWIDGETSIZE_MAX, 0);
    m_emailOverlay = overlay;
    m_emailScreen = screen;
    QPointer<SignInScreen> self(this);
    connect(screen, &SignInWithEmailScreen::leftToFirst, this, [self] {
        if (self)
            self->closeAll();
    });
    connect(screen, &SignInWithEmailScreen::signedIn, this, [self](const QString& uid) {
        if (!self)
            return;
        // The overlays are finished before the signal goes out, so a receiver that moves on to
        // another screen does not find the sign-in pages still waiting.
        self->closeAll();
        emit self->signedIn(uid);
    });
    m_tasks.start(ModalOverlay::showAndWait(m_emailOverlay));
    screen->setFocus();
}

// Goes from the top overlay down and skips those already gone. Finishing the method sheet also
// ends the wait in openSignInMethodSheet, after which openTermsBottomSheet returns true.
void SignInScreen::closeAll() {
    for (ModalOverlay* overlay :
         {m_emailOverlay.data(), m_methodOverlay.data(), m_termsOverlay.data()}) {
        if (overlay)
            overlay->finish();
    }
}

} // namespace mavunt::ui
