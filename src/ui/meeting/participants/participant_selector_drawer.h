#pragma once

#include "models/meeting/guest_profile.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <QWidget>

class QVBoxLayout;

namespace mavunt::ui {

class DefaultButton;
class ModalOverlay;

// A sheet of participants with check boxes: whom to sync. Entries without an e-mail address are
// greyed and cannot be ticked.
class ParticipantSelectorDrawer : public QWidget {
    Q_OBJECT
public:
    ParticipantSelectorDrawer(QList<models::JGuestProfile> entries,
                              const QStringList& checkedAtStart, QWidget* parent = nullptr);

    // The ids shown ticked, in the order they were ticked: an id ticked at the start whose
    // entry has no address (shown unticked) or that names no entry is not among them.
    QStringList result() const;
    bool isChecked(const QString& id) const { return m_checked.contains(id); }
    void toggle(const QString& id);
    DefaultButton* confirmButton() const { return m_confirm; }

    // In a bottom layer at 72 % of the window's height; closes with result() as a QStringList on
    // "Confirm", without a value otherwise.
    static ModalOverlay* showSheet(QWidget* context, ParticipantSelectorDrawer* drawer);

signals:
    void confirmed(const QStringList& ids);
    void cancelled();

private:
    void render();

    QList<models::JGuestProfile> m_entries;
    QStringList m_checked;
    QVBoxLayout* m_list = nullptr;
    DefaultButton* m_confirm = nullptr;
};

} // namespace mavunt::ui
