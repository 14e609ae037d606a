/*
 * Asks whether a follow should carry a greeting and provides the bottom sheet in which it is
 * written. The sheet checks every edit against its limits and keeps the last accepted text in
 * m_greeting, which is what "Send" hands on. Both dialogs report through the value their overlay
 * finishes with, and the awaiting functions turn that into an optional, where none means closed
 * without an answer.
 */
#include "ui/profile/add_greetings_to_follow.h"

#include "l10n/localization.h"
#include "ui/settings/settings_widgets.h"
#include "ui/theme/theme.h"
#include "ui/widgets/custom_alert_dialog.h"
#include "ui/widgets/default_button.h"
#include "ui/widgets/modal_overlay.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPlainTextEdit>
#include <QTextBlock>
#include <QVBoxLayout>

namespace mavunt::ui {

namespace {

// The grey handle above the panel.
class HandleBar : public QWidget {
public:
    // The height of 25 has to match the offset in AddGreetingsToFollow::paintEvent, which starts
    // the panel's background right below this strip.
    explicit HandleBar(QWidget* parent) : QWidget(parent) { setFixedHeight(25); }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush(tokensOf(this).borderStrong);
        // Centred horizontally, from x 260 to 300 at a width of 560, with 10 pixels free above and
        // below.
        painter.drawRoundedRect(QRectF((width() - 40) / 2.0, 10, 40, 5), 10, 10);
    }
};

} // namespace

AddGreetingsToFollow::AddGreetingsToFollow(const l10n::Lt& lt, QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("addGreetingsToFollow"));
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);
    outer->addWidget(new HandleBar(this));

    auto* panel = new QWidget(this);
    auto* column = new QVBoxLayout(panel);
    column->setContentsMargins(20, 32, 20, 12 + 12);
    column->setSpacing(0);
    column->addWidget(
        plainLabel(lt.follow_writeGreeting(), Typo::title1, Token::textPrimary, panel));
    column->addSpacing(10);
    column->addWidget(plainLabel(lt.follow_writeGreetingLimit(kMaxLength), Typo::body2,
                                 Token::textTertiary, panel));
    column->addSpacing(15);

    auto* box = new RoundedCard(Token::background, panel);
    auto* boxLayout = new QVBoxLayout(box);
    boxLayout->setContentsMargins(12, 8, 12, 8);
    m_field = new QPlainTextEdit(box);
    m_field->setObjectName(QStringLiteral("greetingField"));
    m_field->setPlaceholderText(lt.follow_follow_writeGreetingPlaceholder());
    m_field->setFrameShape(QFrame::NoFrame);
    m_field->setStyleSheet(QStringLiteral("background: transparent;"));
    // Fixed at 5 * 22 + 12 = 122 pixels, so the sheet does not grow while the user types; text
    // that wraps beyond this scrolls inside the field.
    m_field->setFixedHeight(5 * 22 + 12);
    setTextRole(m_field, Typo::body1, Token::textPrimary);
    boxLayout->addWidget(m_field);
    column->addWidget(box);
    column->addSpacing(2);

    m_counter = plainLabel(QString(), Typo::caption2, Token::textTertiary, panel);
    m_counter->setObjectName(QStringLiteral("greetingCounter"));
    m_counter->setAlignment(Qt::AlignRight);
    column->addWidget(m_counter);
    column->addSpacing(20);

    auto* buttons = new QHBoxLayout;
    buttons->setSpacing(12);
    const AppTokens& tokens = tokensOf(this);
    m_cancel = new DefaultButton(lt.common_cancel(), tokens.background, panel);
    m_cancel->setObjectName(QStringLiteral("greetingCancel"));
    m_cancel->setBorderColor(tokens.textPrimary);
    m_cancel->setTextColor(tokens.textPrimary);
    m_send = new DefaultButton(lt.common_send(), tokens.buttonFill, panel);
    m_send->setObjectName(QStringLiteral("greetingSend"));
    buttons->addWidget(m_cancel, 1);
    buttons->addWidget(m_send, 1);
    column->addLayout(buttons);
    outer->addWidget(panel);

    connect(m_field, &QPlainTextEdit::textChanged, this, &AddGreetingsToFollow::onTextChanged);
    connect(m_cancel, &DefaultButton::clicked, this, &AddGreetingsToFollow::cancelRequested);
    // Sends the accepted text, not the field's content. It may be empty, as the button has no
    // check for that.
    connect(m_send, &DefaultButton::clicked, this, [this] { emit sendRequested(m_greeting); });
    // Called once by hand, since no edit has happened yet, to give the counter its first text, "0
    // / 100".
    onTextChanged();
}

// Accepts or rejects an edit as a whole: with 98 characters held, pasting 5 gives 103 and brings
// back the 98, with nothing of the paste kept. Exactly 100 characters and exactly five lines are
// allowed.
void AddGreetingsToFollow::onTextChanged() {
    const QString text = m_field->toPlainText();
    // QString counts UTF-16 units, so a line break counts as one and an emoji usually as two or
    // more.
    const bool tooLong = text.size() > kMaxLength;
    // A block is a paragraph, so only line breaks count, not wrapped rows; four breaks make the
    // five permitted lines.
    const bool tooManyLines = m_field->document()->blockCount() > kMaxLines;
    if (tooLong || tooManyLines) {
        // Typing past a limit, or a paste over it, leaves the text as it was.
        const QSignalBlocker block(m_field);
        // The blocker keeps this call from emitting textChanged and entering this method again.
        // Setting the text puts the cursor at the start, so it is moved back to the end.
        m_field->setPlainText(m_greeting);
        m_field->moveCursor(QTextCursor::End);
    } else {
        m_greeting = text;
    }
    m_counter->setText(QStringLiteral("%1 / %2").arg(m_greeting.size()).arg(kMaxLength));
}

// The top 25 pixels stay unpainted for the handle. The shape extends 20 pixels past the bottom and
// the clip cuts that off, so only the top corners are rounded: at a height of 400 it spans 25 to
// 420 and is cut at 400.
void AddGreetingsToFollow::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath path;
    const QRectF panel = QRectF(rect()).adjusted(0, 25, 0, 0);
    path.addRoundedRect(panel.adjusted(0, 0, 0, 20), 20, 20);
    painter.setClipRect(panel);
    painter.fillPath(path, tokensOf(this).background);
}

// Returns the overlay unshown. Cancelling finishes it without a value and sending with the
// greeting, which is how showAndWait() tells them apart.
ModalOverlay* AddGreetingsToFollow::build(QWidget* context, const l10n::Lt& lt) {
    auto* overlay = new ModalOverlay(context, ModalOverlay::Placement::bottom);
    auto* sheet = new AddGreetingsToFollow(lt);
    overlay->setCard(sheet, 560, 0);
    overlay->setDismissOnOutsideTap(true);
    overlay->setBackClosable(true);
    connect(sheet, &AddGreetingsToFollow::cancelRequested, overlay,
            [overlay] { overlay->finish(); });
    connect(sheet, &AddGreetingsToFollow::sendRequested, overlay,
            [overlay](const QString& greeting) { overlay->finish(greeting); });
    return overlay;
}

QCoro::Task<std::optional<QString>> AddGreetingsToFollow::showAndWait(QWidget* context,
                                                                      const l10n::Lt& lt) {
    const QVariant result = co_await ModalOverlay::showAndWait(build(context, lt));
    // The check is on validity, not on emptiness: an empty greeting that was sent is a valid value
    // and comes back as an empty string, while an invalid one would also convert to an empty
    // string and look the same.
    if (!result.isValid())
        co_return std::nullopt;
    co_return result.toString();
}

ModalOverlay* buildFollowGreetingDialog(QWidget* context, const l10n::Lt& lt) {
    AlertDialog dialog;
    dialog.title = lt.follow_selectFollowMessageDialogTitle();
    dialog.body = lt.follow_selectFollowMessageDialogBody();
    dialog.buttonText = lt.follow_writeGreeting();
    dialog.buttonText2 = lt.follow_selectFollowMessageDialogWithoutMessage();
    // The first button asks for a greeting and the second follows without one; dismissing the
    // dialog picks neither.
    dialog.onPressed1 = [](ModalOverlay& open) { open.finish(true); };
    dialog.onPressed2 = [](ModalOverlay& open) { open.finish(false); };
    dialog.dismissable = true;
    dialog.verticalButtons = true;
    return buildAlertDialog(context, dialog);
}

QCoro::Task<std::optional<bool>> askFollowGreeting(QWidget* context, const l10n::Lt& lt) {
    const QVariant result =
        co_await ModalOverlay::showAndWait(buildFollowGreetingDialog(context, lt));
    // An invalid QVariant converts to false, so without this check a dismissed dialog would read
    // as "follow without a greeting".
    if (!result.isValid())
        co_return std::nullopt;
    co_return result.toBool();
}

} // namespace mavunt::ui
