/*
 * Turns a failed database opening into words a user can act on, and draws the start-up page as
 * either a spinner or a failure report. describeDatabaseFailure maps the error code to a
 * StartupFailure, and showFailure lays out its three strings without looking at codes itself. Both
 * show methods first swap in a fresh content widget through clear, so they can follow each other
 * in any order and any number of times. The user's answer leaves through the chosen signal alone:
 * the page does not change on a press, so its listener has to call showWaiting to bring the
 * spinner back.
 */
#include "ui/startup/startup_screen.h"

#include "core/error_code.h"
#include "l10n/localization.h"
#include "ui/theme/fonts.h"
#include "ui/theme/theme.h"
#include "ui/widgets/loading_widget.h"

#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace mavunt::ui {

namespace {

// The page shows before the theme's style sheet is installed (the start may stop before it), so
// it sets its fonts itself, in the one family of the text styles.
QFont pageFont(int pixelSize, QFont::Weight weight) {
    ensureAppFont();
    QFont font(appFontFamily());
    // The size is in pixels, not points, so the text keeps its proportion to the margins and
    // button sizes, which are pixels too.
    font.setPixelSize(pixelSize);
    font.setWeight(weight);
    return font;
}

QLabel* text(const QString& value, const QFont& font, const QColor& color, QWidget* parent) {
    auto* label = new QLabel(value, parent);
    // A failure reason can contain an error message or a folder path; with Qt's automatic
    // detection, a tag-like piece of it would be read as markup and vanish from the page.
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    label->setFont(font);
    // The page is painted white in every theme, so the text colour must not follow the theme.
    setFixedTextColor(label, color);
    return label;
}

QPushButton* button(const QString& label, bool filled, QWidget* parent) {
    auto* pushButton = new QPushButton(label, parent);
    pushButton->setFont(pageFont(15, QFont::DemiBold));
    pushButton->setCursor(Qt::PointingHandCursor);
    pushButton->setMinimumSize(140, 44);
    // In the outlined form, the one arg call fills both %1 places, so text and border share the
    // accent colour.
    pushButton->setStyleSheet(
        filled ? QStringLiteral("QPushButton { background: %1; color: white; border: none;"
                                " border-radius: 8px; font-weight: 600; padding: 0 20px; }")
                     .arg(fixed::kStartupAccent.name())
               : QStringLiteral("QPushButton { background: white; color: %1; border: 1px solid %1;"
                                " border-radius: 8px; font-weight: 600; padding: 0 20px; }")
                     .arg(fixed::kStartupAccent.name()));
    return pushButton;
}

} // namespace

// A code without a branch of its own ends in the last one, which blames the file; only that branch
// uses dataDir. The title is the same for all, and each advice ends with the hint to press Try
// again.
StartupFailure describeDatabaseFailure(const core::Error& error, const QString& dataDir) {
    StartupFailure failure;
    failure.title = QStringLiteral("Mavunt cannot open its database");
    const QString again = QStringLiteral(" Then press Try again.");
    if (error.code == core::errc::kDeadlineExceeded) {
        // The 20 seconds are plain text, not read from the error: a different time limit needs a
        // different sentence here.
        failure.reason = QStringLiteral(
            "The keyring (the system's secret service), which keeps the key of the database, did "
            "not answer within 20 seconds. It may be locked and asking for its password where "
            "nobody can see it.");
        failure.advice =
            QStringLiteral("Unlock the keyring (signing in to the desktop usually does), or "
                           "start Mavunt with scripts/run, which starts a keyring of its own "
                           "when the session has none.") +
            again;
    } else if (error.code == core::errc::kSecureStorage) {
        failure.reason = QStringLiteral("The keyring (the system's secret service), which keeps "
                                        "the key of the database, could not be reached: ") +
                         error.message;
        failure.advice =
            QStringLiteral("Start Mavunt in a desktop session that has a keyring (GNOME "
                           "Keyring, KWallet), or with scripts/run, which starts one when the "
                           "session has none.") +
            again;
    } else if (error.code == core::errc::kDeviceKey) {
        failure.reason =
            QStringLiteral("The key of the database in the keyring is damaged: ") + error.message;
        failure.advice =
            QStringLiteral("Delete the entry \"@db-encryption-key\" of \"Mavunt\" in the "
                           "keyring (Passwords and Keys); Mavunt then keeps the old file aside "
                           "and starts with an empty database.") +
            again;
    } else {
        // Both values go in with a single arg call, so a folder named "a%2b" keeps its %2 instead
        // of having the message put there. An empty message is replaced by the name of the code.
        failure.reason = QStringLiteral("The database file in %1 could not be opened: %2")
                             .arg(dataDir, error.message.isEmpty() ? core::errcToString(error.code)
                                                                   : error.message);
        failure.advice =
            QStringLiteral("Check that this folder exists, belongs to you and has free space.") +
            again;
    }
    return failure;
}

// The texts are kept by reference, so lt must outlive the screen.
StartupScreen::StartupScreen(const l10n::Lt& lt, QWidget* parent)
    : QWidget(parent), m_lt(lt), m_layout(new QVBoxLayout(this)) {
    setObjectName(QStringLiteral("startupScreen"));
    // A subclass of QWidget paints a style sheet background only with this attribute. The id
    // selector below keeps the white from spreading to the child widgets.
    setAttribute(Qt::WA_StyledBackground);
    setStyleSheet(QStringLiteral("#startupScreen { background: white; }"));
    m_layout->setContentsMargins(28, 40, 28, 28);
    showWaiting(QString());
}

// A press on Try again may lead here while the pressed button is still sending its signal. The old
// content is therefore taken out of the layout now but deleted later, from the event loop.
void StartupScreen::clear() {
    if (m_content) {
        m_layout->removeWidget(m_content);
        m_content->deleteLater();
    }
    m_content = new QWidget(this);
    m_layout->addWidget(m_content);
}

void StartupScreen::showWaiting(const QString& step) {
    clear();
    m_failed = false;
    auto* column = new QVBoxLayout(m_content);
    column->setContentsMargins(0, 0, 0, 0);
    column->addStretch(1);
    auto* spinner = new LoadingWidget(36, m_content);
    spinner->setColor(fixed::kStartupProgress);
    column->addWidget(spinner, 0, Qt::AlignHCenter);
    // Without a step the spinner stands alone, as it does right after construction.
    if (!step.isEmpty()) {
        column->addSpacing(16);
        QLabel* label = text(step, pageFont(15, QFont::Normal), fixed::kStartupMuted, m_content);
        label->setAlignment(Qt::AlignHCenter);
        column->addWidget(label);
    }
    column->addStretch(1);
}

void StartupScreen::showFailure(const StartupFailure& failure) {
    clear();
    m_failed = true;
    auto* column = new QVBoxLayout(m_content);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    column->addStretch(1);
    column->addWidget(text(failure.title, pageFont(19, QFont::DemiBold), fixed::kInk, m_content));
    column->addSpacing(16);
    column->addWidget(text(failure.reason, pageFont(15, QFont::Normal), fixed::kInk, m_content));
    column->addSpacing(16);

    auto* box = new QWidget(m_content);
    box->setObjectName(QStringLiteral("adviceBox"));
    box->setAttribute(Qt::WA_StyledBackground);
    box->setStyleSheet(QStringLiteral("#adviceBox { background: %1; border-radius: 8px; }")
                           .arg(fixed::kStartupBox.name()));
    auto* boxColumn = new QVBoxLayout(box);
    boxColumn->setContentsMargins(16, 14, 16, 14);
    boxColumn->setSpacing(6);
    boxColumn->addWidget(text(QStringLiteral("What to do"), pageFont(14, QFont::DemiBold),
                              fixed::kStartupAccent, box));
    boxColumn->addWidget(text(failure.advice, pageFont(15, QFont::Normal), fixed::kInk, box));
    column->addWidget(box);
    column->addSpacing(28);

    auto* buttons = new QHBoxLayout;
    buttons->setSpacing(12);
    buttons->addStretch(1);
    QPushButton* quit = button(QStringLiteral("Quit"), false, m_content);
    quit->setObjectName(QStringLiteral("quitButton"));
    connect(quit, &QPushButton::clicked, this, [this] { emit chosen(false); });
    buttons->addWidget(quit);
    QPushButton* retry = button(m_lt.common_tryAgain(), true, m_content);
    retry->setObjectName(QStringLiteral("retryButton"));
    retry->setDefault(true);
    connect(retry, &QPushButton::clicked, this, [this] { emit chosen(true); });
    buttons->addWidget(retry);
    column->addLayout(buttons);
    // With 1 part of the spare height above and 2 below, the text sits over the middle: 300 spare
    // pixels split into 100 and 200.
    column->addStretch(2);
    // Focus on the retry button lets the keyboard press it at once.
    retry->setFocus();
}

} // namespace mavunt::ui
