#pragma once

#include <QColor>
#include <QCoroTask>
#include <QList>
#include <QString>
#include <QVariant>

#include <functional>
#include <optional>

class QWidget;

namespace mavunt::l10n {
class Lt;
}

namespace mavunt::ui {

class ModalOverlay;

// A button's action. It receives the open dialog and closes it itself (dialog.finish(value)), so
// it decides the value the dialog returns.
using DialogAction = std::function<void(ModalOverlay& dialog)>;

// One alert: a title, a body and one button, or two (buttonText2 not empty) side by side or
// stacked.
struct AlertDialog {
    QString buttonText;
    QString body;
    QString title;
    QString buttonText2;
    // Without an action, the side-by-side buttons and the single button close the dialog
    // without a value.
    DialogAction onPressed1;
    DialogAction onPressed2;
    // A click outside closes it (without a value) only when true.
    bool dismissable = false;
    bool verticalButtons = false;
};

// Shows the app's always-light modal alert over the window of `context` and completes with the
// value it is closed with (none when closed without one).
QCoro::Task<QVariant> customAlertDialog(QString buttonText, QWidget* context, QString body,
                                        QString title, AlertDialog extras = {});

// A styled run of a rich body; the text is shown as it stands, never read as markup.
struct StyledRun {
    QString text;
    std::optional<QColor> color;
    int weight = 0; // 0: the body's own
    bool underline = false;
};

// An alert whose body is a paragraph of styled runs; it closes only through its buttons (no click
// outside, no Escape), and each action closes it itself.
QCoro::Task<QVariant> customRichTextAlertDialog(QList<StyledRun> runs, QString buttonText1,
                                                QString buttonText2, QWidget* context,
                                                DialogAction onPressed1, DialogAction onPressed2,
                                                QString title);

// Explains what to do when a sign-up code does not arrive. Does nothing when the program shows no
// window yet; returns at once. Its texts are read from `lt`.
void showVerifyDialog(const l10n::Lt& lt);

// The dialog's content, for the screenshot run and tests.
ModalOverlay* buildAlertDialog(QWidget* context, const AlertDialog& dialog);
ModalOverlay* buildRichTextAlertDialog(QWidget* context, const QList<StyledRun>& runs,
                                       const QString& buttonText1, const QString& buttonText2,
                                       DialogAction onPressed1, DialogAction onPressed2,
                                       const QString& title);
ModalOverlay* buildVerifyDialog(QWidget* context, const l10n::Lt& lt);

} // namespace mavunt::ui
