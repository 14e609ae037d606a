#include "ui/widgets/custom_alert_dialog.h"

#include "core/logger.h"

#include <QApplication>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>

#include <qcoro/qcorosignal.h>

namespace mavunt::ui {

namespace {

AlertPresenter& presenter() {
    static AlertPresenter current;
    return current;
}

QCoro::Task<void> showMessageBox(QWidget* context, AlertDialog dialog) {
    if (!qobject_cast<QApplication*>(QCoreApplication::instance())) {
        core::logger.warning(
            QStringLiteral("[Alert] No window to show \"%1\" in").arg(dialog.title));
        co_return;
    }
    QPointer<QMessageBox> box = new QMessageBox(context);
    box->setWindowModality(context ? Qt::WindowModal : Qt::ApplicationModal);
    box->setWindowTitle(dialog.title);
    box->setText(dialog.title);
    // Texts from the server are shown as they are, never as markup.
    box->setTextFormat(Qt::PlainText);
    box->setInformativeText(dialog.body);
    QPushButton* first = box->addButton(dialog.buttonText, QMessageBox::AcceptRole);
    QPushButton* second = nullptr;
    if (!dialog.buttonText2.isEmpty())
        second = box->addButton(dialog.buttonText2, QMessageBox::RejectRole);
    if (dialog.dismissable)
        box->setEscapeButton(second ? second : first);
    QPointer<QAbstractButton> clicked;
    QObject::connect(box, &QMessageBox::buttonClicked, box,
                     [&clicked](QAbstractButton* button) { clicked = button; });
    box->open();
    // The box is deleted only after the wait has resumed: deleting it on close could drop the
    // queued resume and leave the caller waiting for ever.
    co_await qCoro(box.data(), &QDialog::finished);
    if (box)
        box->deleteLater();
    if (clicked && clicked == first && dialog.onPressed1)
        dialog.onPressed1();
    else if (clicked && second && clicked == second && dialog.onPressed2)
        dialog.onPressed2();
}

} // namespace

QCoro::Task<void> customAlertDialog(QString buttonText, QWidget* context, QString body,
                                    QString title, AlertDialog extras) {
    extras.buttonText = std::move(buttonText);
    extras.body = std::move(body);
    extras.title = std::move(title);
    if (presenter()) {
        const AlertPresenter current = presenter();
        co_await current(context, std::move(extras));
        co_return;
    }
    co_await showMessageBox(context, std::move(extras));
}

void setAlertPresenter(AlertPresenter presenter_) {
    presenter() = std::move(presenter_);
}

} // namespace mavunt::ui
