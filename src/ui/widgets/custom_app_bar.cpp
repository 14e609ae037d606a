/*
 * Draws a page's top bar and places its parts by hand: the leading area, the title and the
 * trailing control share one fixed-height row without a Qt layout. layoutBar computes all their
 * positions, so whatever changes a width, the alignment or the back button's visibility ends by
 * calling it, and eventFilter calls it when the row is resized. The same filter turns mouse
 * releases on the back button and title into their actions. Only the row and the optional tab bar
 * below it are stacked by a real layout.
 */
#include "ui/widgets/custom_app_bar.h"

#include "ui/widgets/page_stack.h"
#include "ui/widgets/svg_icon.h"

#include <QEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QStyle>
#include <QVBoxLayout>

namespace mavunt::ui {

namespace {
// Holds the 16 pixel margin and the 44 pixel button with 4 to spare. The title keeps clear of this
// width even while the button is hidden, so it does not shift when the button appears.
constexpr int kLeadingWidth = 64;
constexpr int kLeadingMargin = 16;
constexpr int kTrailingGap = 20;
constexpr int kBackSide = 44;
} // namespace

CustomBackButton::CustomBackButton(bool close, QWidget* parent) : QWidget(parent), m_close(close) {
    setFixedSize(kBackSide, kBackSide);
    setCursor(Qt::PointingHandCursor);
}

void CustomBackButton::setOnDarkBackdrop(bool onDark) {
    m_onDark = onDark;
    update();
}

void CustomBackButton::paintEvent(QPaintEvent*) {
    const AppTokens& t = m_onDark ? AppTokens::dark() : tokensOf(this);
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(t.borderStrong, 1));
    painter.setBrush(Qt::NoBrush);
    // A 1 pixel pen is centred on its path, so the half pixel inset keeps the whole stroke inside
    // the widget and on full pixels.
    painter.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 8, 8);
    const QString icon = m_close ? QStringLiteral("assets/icons/icon-close-24.svg")
                                 : QStringLiteral("assets/icons/icon-chevron-left-20.svg");
    painter.drawPixmap((width() - 20) / 2, (height() - 20) / 2,
                       renderSvgIcon(icon, QSize(20, 20), t.textPrimary, devicePixelRatioF()));
}

// Only the painted string is shortened; text() stays complete. The width is kept at 1 or more even
// when the bar leaves the title no room.
QString AppBarTitle::shownText() const {
    return fontMetrics().elidedText(text(), Qt::ElideRight, std::max(1, contentsRect().width()));
}

void AppBarTitle::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    style()->drawItemText(&painter, contentsRect(), int(alignment()), palette(), isEnabled(),
                          shownText(), foregroundRole());
}

CustomAppBar::CustomAppBar(const QString& title, QWidget* parent)
    : QWidget(parent), m_bar(new QWidget(this)), m_leading(new QWidget(m_bar)),
      m_back(new CustomBackButton(false, m_leading)), m_title(new AppBarTitle(title, m_bar)),
      m_trailingHost(new QWidget(m_bar)) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    m_bar->setFixedHeight(kHeight);
    column->addWidget(m_bar);
    // The fixed vertical policy ties the height to sizeHint, which is why setTabBar has to
    // announce a change.
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);

    m_leading->setFixedSize(kLeadingWidth, kHeight);
    m_back->setObjectName(QStringLiteral("appBarBackButton"));
    m_back->move(kLeadingMargin, (kHeight - kBackSide) / 2);
    m_back->installEventFilter(this);
    // The theme's default font at size 16, weight 500: body1's size with a heavier weight.
    setTextRole(m_title, Typo::body1, Token::textPrimary);
    setTextWeight(m_title, 500);
    m_title->setAlignment(Qt::AlignCenter);
    // Titles are often another user's words (a meeting's title): shown as written.
    m_title->setTextFormat(Qt::PlainText);
    m_title->installEventFilter(this);
    m_trailingHost->setFixedWidth(kTrailingGap);
    m_bar->installEventFilter(this);
    updateLeading();
}

// The bar takes over the control and deletes the one it had. The control sits at the left of its
// host and the gap stays to its right: a 40 wide control makes the host 60 wide.
void CustomAppBar::setTrailing(QWidget* trailing) {
    delete m_trailing;
    m_trailing = trailing;
    if (trailing) {
        trailing->setParent(m_trailingHost);
        // Changing a widget's parent hides it, so it has to be shown again.
        trailing->show();
        m_trailingHost->setFixedWidth(trailing->sizeHint().width() + kTrailingGap);
    } else {
        m_trailingHost->setFixedWidth(kTrailingGap);
    }
    layoutBar();
}

void CustomAppBar::refitTrailing() {
    if (!m_trailing)
        return;
    // Activating the layout first makes the size hint below count controls that were just shown or
    // hidden.
    if (QLayout* layout = m_trailing->layout())
        layout->activate();
    m_trailing->resize(m_trailing->sizeHint());
    m_trailingHost->setFixedWidth(m_trailing->sizeHint().width() + kTrailingGap);
    layoutBar();
}

// An empty value leaves the present fill as it is; it does not remove one set earlier.
void CustomAppBar::setBackground(std::optional<Token> fill) {
    if (fill)
        setFillRole(this, *fill);
}

void CustomAppBar::setTabBar(QWidget* tabBar) {
    delete m_tabBar;
    m_tabBar = tabBar;
    // The cast holds because the constructor installs a QVBoxLayout on this widget.
    if (tabBar)
        static_cast<QVBoxLayout*>(layout())->addWidget(tabBar);
    updateGeometry();
}

void CustomAppBar::setCenterTitle(bool centered) {
    m_centered = centered;
    layoutBar();
}

bool CustomAppBar::showsBackButton() const {
    const PageStack* stack = PageStack::of(this);
    return stack && stack->canPop();
}

// The huge width asks for all the room there is. A 48 high tab bar gives a height of 104.
QSize CustomAppBar::sizeHint() const {
    return {QWIDGETSIZE_MAX, kHeight + (m_tabBar ? m_tabBar->sizeHint().height() : 0)};
}

// The stack is looked up again at each show, as the bar may have been built before it was placed
// in one. The unique connection keeps repeated shows from adding more calls.
void CustomAppBar::showEvent(QShowEvent* event) {
    if (PageStack* stack = PageStack::of(this))
        connect(stack, &PageStack::pagesChanged, this, &CustomAppBar::updateLeading,
                Qt::UniqueConnection);
    updateLeading();
    QWidget::showEvent(event);
}

void CustomAppBar::updateLeading() {
    m_back->setVisible(showsBackButton());
    layoutBar();
}

void CustomAppBar::layoutBar() {
    const int w = m_bar->width();
    m_leading->move(0, 0);
    const int trailingWidth = m_trailingHost->width();
    m_trailingHost->setGeometry(w - trailingWidth, 0, trailingWidth, kHeight);
    if (m_trailing)
        m_trailing->move(0, (kHeight - m_trailing->sizeHint().height()) / 2);
    const int hint = m_title->sizeHint().width();
    if (m_centered) {
        // The wider side is reserved on both sides, which keeps the title in the middle of the
        // bar. At width 400 with a trailing area of 100, the title gets at most 200, from x 100;
        // not centred, it could take 236 from x 64.
        const int side = std::max(kLeadingWidth, trailingWidth);
        const int room = std::max(0, w - 2 * side);
        const int tw = std::min(hint, room);
        m_title->setGeometry((w - tw) / 2, 0, tw, kHeight);
    } else {
        const int room = std::max(0, w - kLeadingWidth - trailingWidth);
        m_title->setGeometry(kLeadingWidth, 0, std::min(hint, room), kHeight);
    }
}

// The resize is only observed and passes on, while a handled click is consumed. A back action
// replaces going back a page; a title without a tap action lets its click through.
bool CustomAppBar::eventFilter(QObject* watched, QEvent* event) {
    if (watched == m_bar && event->type() == QEvent::Resize)
        layoutBar();
    if (event->type() == QEvent::MouseButtonRelease &&
        static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton) {
        if (watched == m_back) {
            if (m_backAction)
                m_backAction();
            else if (PageStack* stack = PageStack::of(this))
                stack->pop();
            return true;
        }
        if (watched == m_title && m_titleTap) {
            m_titleTap();
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

} // namespace mavunt::ui
