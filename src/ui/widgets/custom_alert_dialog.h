#pragma once

#include <QCoroTask>
#include <QString>

#include <functional>

class QWidget;

namespace mavunt::ui {

// One alert: a title, a body and one button (two when buttonText2 is not empty).
struct AlertDialog {
    QString buttonText;
    QString body;
    QString title;
    QString buttonText2;
    // Runs when the first button is pressed; without it the button just closes the dialog.
    std::function<void()> onPressed1;
    std::function<void()> onPressed2;
    bool dismissable = false;
    bool verticalButtons = false;
};

// Shows the app's modal alert over `context` and completes when it closes. The screens replace
// how it is shown (setAlertPresenter); the built-in way is a plain message box, and without a
// widget application nothing is shown and it completes at once.
QCoro::Task<void> customAlertDialog(QString buttonText, QWidget* context, QString body,
                                    QString title, AlertDialog extras = {});

using AlertPresenter = std::function<QCoro::Task<void>(QWidget* context, AlertDialog dialog)>;
// An empty presenter restores the built-in one.
void setAlertPresenter(AlertPresenter presenter);

} // namespace mavunt::ui
