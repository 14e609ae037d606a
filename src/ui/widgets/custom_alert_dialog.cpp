/*
 * Builds alerts as a card inside a ModalOverlay and, in the awaitable functions, shows one and
 * hands back the value it was finished with. A build function makes the overlay, wraps its body in
 * a card through dialogCard, then appends buttons to the column that call returns, so the card
 * must exist before the buttons do. Button taps pass through connectAction, which either runs the
 * caller's action or finishes the overlay without a value. The build functions never show what
 * they return; that is left to their callers.
 */
#include "ui/widgets/custom_alert_dialog.h"

#include "core/logger.h"
#include "l10n/lt.h"
#include "ui/theme/theme.h"
#include "ui/widgets/bottom_button.h"
#include "ui/widgets/default_button.h"
#include "ui/widgets/modal_overlay.h"
#include "ui/widgets/rounded_box.h"

#include <QApplication>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPointer>
#include <QVBoxLayout>

namespace mavunt::ui {

namespace {

// The dialog is as wide as the window minus its insets, capped so that it stays a dialog on a
// wide desktop window.
constexpr int kMaxDialogWidth = 600;
constexpr int kInset = 20;
constexpr int kPadding = 24;
constexpr int kButtonGap = 12;

// Plain text keeps a title or body that contains markup characters from being read as HTML. The
// role supplies the font but also names a theme colour, so the fixed colour is set after it.
QLabel* fixedLabel(const QString& text, Typo typo, const QColor& color, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    setTextRole(label, typo, Token::textPrimary);
    setFixedTextColor(label, color);
    return label;
}

// The card with title and body; the caller adds the buttons to the returned layout.
QVBoxLayout* dialogCard(ModalOverlay* overlay, const QString& title, QWidget* body) {
    auto* card = new RoundedBox(fixed::kDialogBackground, 16);
    auto* column = new QVBoxLayout(card);
    column->setContentsMargins(kPadding, kPadding, kPadding, kPadding);
    column->setSpacing(0);
    // Without a title both the label and its 16 pixel gap are left out, so the body starts right
    // at the card's padding.
    if (!title.isEmpty()) {
        column->addWidget(fixedLabel(title, Typo::headline3, fixed::kDialogTitle, card));
        column->addSpacing(16);
    }
    // The alert bodies are created without a parent; from here the card owns them.
    body->setParent(card);
    column->addWidget(body);
    column->addSpacing(24);
    overlay->setCard(card, kMaxDialogWidth, kInset);
    return column;
}

// Both kinds share the ink border, so a filled and an unfilled button have the same outline and
// differ only in fill and text colour.
DefaultButton* dialogButton(const QString& text, bool filled, QWidget* parent) {
    auto* button = new DefaultButton(text, filled ? fixed::kInk : fixed::kWhite, parent);
    button->setBorderColor(fixed::kInk);
    button->setTextStyle(typoOf().title2.withColor(filled ? fixed::kWhite : fixed::kBlack));
    return button;
}

// An action replaces the default closing: nothing finishes the overlay after it, so the action has
// to do that itself. With no action and closeByDefault false, a tap does nothing.
void connectAction(PaintedButton* button, ModalOverlay* overlay, DialogAction action,
                   bool closeByDefault) {
    // The stored callback must not keep a bare pointer, because the overlay may already be gone
    // when it runs; the QPointer is null by then.
    QPointer<ModalOverlay> guard(overlay);
    button->setOnTap([guard, action = std::move(action), closeByDefault] {
        if (!guard)
            return;
        if (action)
            action(*guard);
        else if (closeByDefault)
            guard->finish();
    });
}

void addSideBySide(QVBoxLayout* column, ModalOverlay* overlay, const QString& text1,
                   const QString& text2, DialogAction action1, DialogAction action2,
                   bool closeByDefault) {
    // Equal stretch shares the row evenly where the buttons' minimum widths allow it. On a 600
    // wide card the padding leaves 552, the gap leaves 540, and each button gets 270.
    auto* row = new QHBoxLayout;
    row->setSpacing(kButtonGap);
    auto* left = dialogButton(text1, false, column->parentWidget());
    auto* right = dialogButton(text2, true, column->parentWidget());
    left->setObjectName(QStringLiteral("dialogButton1"));
    right->setObjectName(QStringLiteral("dialogButton2"));
    connectAction(left, overlay, std::move(action1), closeByDefault);
    connectAction(right, overlay, std::move(action2), closeByDefault);
    row->addWidget(left, 1);
    row->addWidget(right, 1);
    column->addLayout(row);
}

// The button is centred at its own preferred width rather than stretched across the card. It takes
// the name dialogButton1, like the first button of a two-button dialog.
void addSingle(QVBoxLayout* column, ModalOverlay* overlay, const QString& text, DialogAction action,
               bool closeByDefault) {
    auto* button = new BottomButton(text, QStringLiteral("L"), column->parentWidget());
    // The dialog keeps its light look in the dark theme, so its button does too.
    button->setFill(fixed::kInk);
    button->setObjectName(QStringLiteral("dialogButton1"));
    connectAction(button, overlay, std::move(action), closeByDefault);
    column->addWidget(button, 0, Qt::AlignHCenter);
}

// Turns each run into one span. A run "a<b" with weight 700 becomes <span
// style="font-weight:700;">a&lt;b</span>; a run without colour, weight or underline gets an empty
// style and keeps the label's look.
QString runsToHtml(const QList<StyledRun>& runs) {
    QString html;
    for (const StyledRun& run : runs) {
        QString style;
        if (run.color)
            style += QStringLiteral("color:%1;").arg(run.color->name());
        if (run.weight > 0)
            style += QStringLiteral("font-weight:%1;").arg(run.weight);
        if (run.underline)
            style += QStringLiteral("text-decoration:underline;");
        // Escaping comes before the line breaks are put in; the other way round the <br> tags
        // would be escaped too and show up as text.
        QString text = run.text.toHtmlEscaped();
        text.replace(QLatin1Char('\n'), QStringLiteral("<br>"));
        // Both values go into one arg call, which fills the places in a single pass, so a "%1"
        // inside a run's text is not taken for a placeholder.
        html += QStringLiteral("<span style=\"%1\">%2</span>").arg(style, text);
    }
    return html;
}

} // namespace

// The form is chosen by buttonText2 first: when it is empty there is one button, and
// verticalButtons and onPressed2 are ignored.
ModalOverlay* buildAlertDialog(QWidget* context, const AlertDialog& dialog) {
    auto* overlay = new ModalOverlay(context, ModalOverlay::Placement::center);
    overlay->setObjectName(QStringLiteral("customAlertDialog"));
    // One flag governs both ways of leaving without a button, so a dialog that is not dismissable
    // can be left neither by an outside tap nor by going back.
    overlay->setDismissOnOutsideTap(dialog.dismissable);
    overlay->setBackClosable(dialog.dismissable);
    QLabel* body = fixedLabel(dialog.body, Typo::body1, fixed::kDialogBody, nullptr);
    QVBoxLayout* column = dialogCard(overlay, dialog.title, body);
    if (dialog.buttonText2.isEmpty()) {
        addSingle(column, overlay, dialog.buttonText, dialog.onPressed1, true);
    } else if (dialog.verticalButtons) {
        // Stacked, the first button is the filled one; side by side it is the second.
        auto* top = dialogButton(dialog.buttonText, true, column->parentWidget());
        auto* bottom = new DefaultButton(dialog.buttonText2, fixed::kWhite, column->parentWidget());
        bottom->setBorderColor(fixed::kInk);
        bottom->setTextColor(fixed::kBlack);
        top->setObjectName(QStringLiteral("dialogButton1"));
        bottom->setObjectName(QStringLiteral("dialogButton2"));
        // Callers of the stacked form always give both actions; a missing one closes the
        // dialog without a value rather than leaving a dead button.
        connectAction(top, overlay, dialog.onPressed1, true);
        connectAction(bottom, overlay, dialog.onPressed2, true);
        column->addWidget(top);
        column->addSpacing(kButtonGap);
        column->addWidget(bottom);
    } else {
        addSideBySide(column, overlay, dialog.buttonText, dialog.buttonText2, dialog.onPressed1,
                      dialog.onPressed2, true);
    }
    return overlay;
}

// The three texts given as arguments overwrite those in extras, so setting them there has no
// effect. Everything but the context is taken by value, which keeps it alive in the coroutine
// while the dialog is open.
QCoro::Task<QVariant> customAlertDialog(QString buttonText, QWidget* context, QString body,
                                        QString title, AlertDialog extras) {
    extras.buttonText = std::move(buttonText);
    extras.body = std::move(body);
    extras.title = std::move(title);
    // Widgets need a QApplication. Under a plain QCoreApplication, or none, the result is an
    // invalid QVariant, the same as for a dialog closed without a value.
    if (!qobject_cast<QApplication*>(QCoreApplication::instance())) {
        core::logger.warning(
            QStringLiteral("[Alert] No window to show \"%1\" in").arg(extras.title));
        co_return QVariant();
    }
    QPointer<ModalOverlay> overlay = buildAlertDialog(context, extras);
    co_return co_await ModalOverlay::showAndWait(overlay);
}

// Buttons are connected with closeByDefault false, so a button without an action stays inert.
// Neither dismiss flag is set here, which leaves outside taps and back to the overlay's defaults.
ModalOverlay* buildRichTextAlertDialog(QWidget* context, const QList<StyledRun>& runs,
                                       const QString& buttonText1, const QString& buttonText2,
                                       DialogAction onPressed1, DialogAction onPressed2,
                                       const QString& title) {
    auto* overlay = new ModalOverlay(context, ModalOverlay::Placement::center);
    overlay->setObjectName(QStringLiteral("customRichTextAlertDialog"));
    auto* body = new QLabel;
    body->setTextFormat(Qt::RichText);
    body->setWordWrap(true);
    setTextRole(body, Typo::body1, Token::textPrimary);
    setFixedTextColor(body, fixed::kDialogBody);
    body->setText(runsToHtml(runs));
    QVBoxLayout* column = dialogCard(overlay, title, body);
    if (buttonText2.isEmpty())
        addSingle(column, overlay, buttonText1, std::move(onPressed1), false);
    else
        addSideBySide(column, overlay, buttonText1, buttonText2, std::move(onPressed1),
                      std::move(onPressed2), false);
    return overlay;
}

QCoro::Task<QVariant> customRichTextAlertDialog(QList<StyledRun> runs, QString buttonText1,
                                                QString buttonText2, QWidget* context,
                                                DialogAction onPressed1, DialogAction onPressed2,
                                                QString title) {
    // Gives the same empty result as customAlertDialog without a QApplication, but logs nothing.
    if (!qobject_cast<QApplication*>(QCoreApplication::instance()))
        co_return QVariant();
    QPointer<ModalOverlay> overlay =
        buildRichTextAlertDialog(context, runs, buttonText1, buttonText2, std::move(onPressed1),
                                 std::move(onPressed2), title);
    co_return co_await ModalOverlay::showAndWait(overlay);
}

ModalOverlay* buildVerifyDialog(QWidget* context, const l10n::Lt& lt) {
    auto* overlay = new ModalOverlay(context, ModalOverlay::Placement::center);
    overlay->setObjectName(QStringLiteral("verifyDialog"));
    overlay->setDismissOnOutsideTap(true);
    overlay->setBackClosable(true);
    auto* body = new QWidget;
    auto* grid = new QGridLayout(body);
    grid->setContentsMargins(0, 0, 0, 0);
    grid->setHorizontalSpacing(0);
    grid->setVerticalSpacing(8);
    const QStringList lines = {lt.signup_dialogEmailCheck(), lt.signup_dialogSpamCheck()};
    // Number and text sit in separate columns, so a wrapped line continues under the text and not
    // under its number.
    for (int i = 0; i < lines.size(); ++i) {
        grid->addWidget(
            fixedLabel(QStringLiteral("%1. ").arg(i + 1), Typo::body1, fixed::kDialogBody, body), i,
            0, Qt::AlignTop);
        grid->addWidget(fixedLabel(lines[i], Typo::body1, fixed::kDialogBody, body), i, 1);
    }
    grid->setColumnStretch(1, 1);
    QVBoxLayout* column = dialogCard(overlay, lt.signup_notReceiveCode(), body);
    // An empty action with closeByDefault true makes the button simply close the dialog.
    addSingle(column, overlay, lt.common_confirm(), {}, true);
    return overlay;
}

void showVerifyDialog(const l10n::Lt& lt) {
    if (!ModalOverlay::hasWindow())
        return;
    ModalOverlay* overlay = buildVerifyDialog(nullptr, lt);
    overlay->show();
    overlay->raise();
    overlay->setFocus();
    // Nobody awaits this dialog, so it disposes of itself. deleteLater puts that off to the event
    // loop, after the code that emitted the signal has returned.
    QObject::connect(overlay, &ModalOverlay::finished, overlay, &QObject::deleteLater);
}

} // namespace mavunt::ui
