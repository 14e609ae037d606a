#pragma once

#include "core/result.h"
#include "core/task_scope.h"

#include <QCoroTask>
#include <QList>
#include <QRect>
#include <QString>
#include <QStringList>
#include <QVariantList>
#include <QWidget>

#include <functional>

namespace mavunt::ui {

// One language the meeting screens offer; `name` and `displayName` hold the same native text.
struct MeetingLanguageOption {
    QString code;
    QString name;
    QString displayName;
};

// The six languages of the meeting defaults and the per-meeting sheet, in their order: en, ko,
// ja, zh, es, hi.
const QList<MeetingLanguageOption>& meetingLanguageOptions();

// A row of the six language chips that wraps to the width it is given. It shows the selection
// its owner sets (codes outside the table select nothing) and reports taps; an inert row ignores
// them.
class LanguageChipRow : public QWidget {
    Q_OBJECT
public:
    explicit LanguageChipRow(QWidget* parent = nullptr);

    void setSelected(const QStringList& codes);
    const QStringList& selected() const { return m_selected; }
    void setInert(bool inert);
    bool isInert() const { return m_inert; }
    // Where the chip of a code is drawn (empty for a code outside the table).
    QRect chipRect(const QString& code) const;
    // The chips as the widget map lists them: each with "code", "text", "selected" and its "x",
    // "y", "w", "h" in the row's own coordinates.
    Q_INVOKABLE QVariantList shownItems() const;

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

signals:
    void chipTapped(const QString& code);

protected:
    void paintEvent(QPaintEvent*) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    QList<QRect> layoutChips(int width) const;

    QStringList m_selected;
    bool m_inert = false;
};

// Saves one at a time: a request while a save runs asks for one more once it ends, and that one
// reads the values as they are then, so the newest choice is the one stored last. The save
// function reads the values when it starts.
class SerialSaver : public QObject {
    Q_OBJECT
public:
    using Save = std::function<QCoro::Task<core::Status>()>;
    SerialSaver(Save save, QObject* parent = nullptr);

    void request();
    bool isSaving() const { return m_running; }

signals:
    void savingChanged(bool saving);
    // After each save, with its outcome.
    void saved(const core::Status& status);
    // No save runs and none is queued.
    void idle();

private:
    QCoro::Task<void> run();

    Save m_save;
    core::TaskScope m_tasks;
    bool m_running = false;
    bool m_again = false;
};

} // namespace mavunt::ui
