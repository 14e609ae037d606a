#pragma once

#include <QCoroTask>
#include <QString>
#include <QWidget>

#include <optional>

class QLabel;
class QPlainTextEdit;

namespace mavunt::l10n {
class Lt;
}

namespace mavunt::ui {

class DefaultButton;
class ModalOverlay;

// The bottom sheet in which a follow greeting is written: at most 100 characters over at most
// five lines, with a counter, "Cancel" and "Send".
class AddGreetingsToFollow : public QWidget {
    Q_OBJECT
public:
    static constexpr int kMaxLength = 100;
    static constexpr int kMaxLines = 5;

    explicit AddGreetingsToFollow(const l10n::Lt& lt, QWidget* parent = nullptr);

    const QString& greeting() const { return m_greeting; }
    QPlainTextEdit* field() const { return m_field; }
    QLabel* counter() const { return m_counter; }
    DefaultButton* cancelButton() const { return m_cancel; }
    DefaultButton* sendButton() const { return m_send; }

    // The sheet over the window of context, in the texts of lt; it closes with the greeting (a
    // QString) on "Send" and without a value otherwise.
    static ModalOverlay* build(QWidget* context, const l10n::Lt& lt);
    // Shows the sheet and completes with the greeting sent, none when it was closed otherwise.
    static QCoro::Task<std::optional<QString>> showAndWait(QWidget* context, const l10n::Lt& lt);

signals:
    void sendRequested(const QString& greeting);
    void cancelRequested();

protected:
    void paintEvent(QPaintEvent*) override;

private:
    void onTextChanged();

    QString m_greeting;
    QPlainTextEdit* m_field = nullptr;
    QLabel* m_counter = nullptr;
    DefaultButton* m_cancel = nullptr;
    DefaultButton* m_send = nullptr;
};

// The question that starts a follow of somebody who does not follow back: write a greeting
// (true), follow without one (false), or dismissed (none).
ModalOverlay* buildFollowGreetingDialog(QWidget* context, const l10n::Lt& lt);
QCoro::Task<std::optional<bool>> askFollowGreeting(QWidget* context, const l10n::Lt& lt);

} // namespace mavunt::ui
