/*
 * Shows one check box row per participant and hands back the ids the user settled on. m_checked is
 * the source of truth: toggle() changes it and render() then rebuilds the rows from it, so nothing
 * is read back from the boxes. The buttons just emit signals, and the ids sent with confirmed()
 * are worked out by result() at the moment of the tap. showSheet() places the drawer in a bottom
 * overlay and turns both signals into its finish().
 */
#include "ui/meeting/participants/participant_selector_drawer.h"

#include "ui/meeting/participants/sheet_frame.h"
#include "ui/theme/theme.h"
#include "ui/widgets/default_button.h"
#include "ui/widgets/modal_overlay.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QScrollArea>
#include <QVBoxLayout>

namespace mavunt::ui {

ParticipantSelectorDrawer::ParticipantSelectorDrawer(QList<models::JGuestProfile> entries,
                                                     const QStringList& checkedAtStart,
                                                     QWidget* parent)
    : QWidget(parent), m_entries(std::move(entries)) {
    setObjectName(QStringLiteral("participantSelector"));
    // Repeated ids are dropped because toggle() removes one occurrence at a time: from "a, a" a
    // single untick would leave an "a" behind and the row would stay ticked.
    for (const QString& id : checkedAtStart) {
        if (!m_checked.contains(id))
            m_checked.append(id);
    }
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(16, 12, 16, 16);
    column->setSpacing(12);
    column->addWidget(sheetHandle(this), 0, Qt::AlignHCenter);
    auto* scroll = new QScrollArea(this);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    auto* list = new QWidget(scroll);
    m_list = new QVBoxLayout(list);
    m_list->setContentsMargins(0, 0, 0, 0);
    m_list->setSpacing(0);
    scroll->setWidget(list);
    column->addWidget(scroll, 1);
    auto* buttons = new QHBoxLayout;
    buttons->setSpacing(8);
    auto* cancel = new DefaultButton(QStringLiteral("Cancel"), Qt::transparent, this);
    cancel->setObjectName(QStringLiteral("selectorCancel"));
    cancel->setBorderColor(tokensOf(this).borderStrong);
    cancel->setTextColor(tokensOf(this).textPrimary);
    cancel->setOnTap([this] { emit cancelled(); });
    m_confirm = new DefaultButton(QStringLiteral("Confirm"), tokensOf(this).primary, this);
    m_confirm->setObjectName(QStringLiteral("selectorConfirm"));
    m_confirm->setTextColor(tokensOf(this).onPrimary);
    m_confirm->setOnTap([this] { emit confirmed(result()); });
    buttons->addWidget(cancel, 1);
    buttons->addWidget(m_confirm, 1);
    column->addLayout(buttons);
    // Comes last because it fills m_list and sets the state of m_confirm, so both must exist by
    // now.
    render();
}

QStringList ParticipantSelectorDrawer::result() const {
    QStringList ids;
    for (const QString& id : m_checked) {
        // Where several entries share an id, one with an address is enough, and the break keeps
        // the id from being added twice.
        for (const models::JGuestProfile& entry : m_entries) {
            if (entry.id() == id && !entry.email().isEmpty()) {
                ids.append(id);
                break;
            }
        }
    }
    return ids;
}

void ParticipantSelectorDrawer::toggle(const QString& id) {
    // A new tick goes to the end: from "a, b", unticking and reticking "a" gives "b, a", the order
    // result() keeps.
    if (!m_checked.removeOne(id))
        m_checked.append(id);
    render();
}

void ParticipantSelectorDrawer::render() {
    // Deleting a layout item leaves its widget alive, so the widget is deleted separately. The
    // closing stretch has no widget, and deleting null does nothing.
    while (QLayoutItem* item = m_list->takeAt(0)) {
        delete item->widget();
        delete item;
    }
    // Depends on entries, not ticks: with rows but nothing ticked, Confirm sends an empty list,
    // which differs from cancelling.
    m_confirm->setEnabled(!m_entries.isEmpty());
    if (m_entries.isEmpty()) {
        auto* empty =
            new QLabel(QStringLiteral("No participants to show.\nPlease add contacts first."));
        empty->setObjectName(QStringLiteral("selectorEmpty"));
        empty->setAlignment(Qt::AlignCenter);
        setTextRole(empty, Typo::body2, Token::textTertiary);
        m_list->addWidget(empty, 1);
        return;
    }
    for (qsizetype i = 0; i < m_entries.size(); ++i) {
        const models::JGuestProfile& entry = m_entries[i];
        if (i > 0) {
            auto* line = new QWidget;
            line->setFixedHeight(1);
            setFillRole(line, Token::border);
            m_list->addWidget(line);
        }
        const bool enabled = !entry.email().isEmpty();
        auto* row = new QWidget;
        auto* layout = new QHBoxLayout(row);
        layout->setContentsMargins(4, 8, 4, 8);
        layout->setSpacing(12);
        auto* box = new QCheckBox(row);
        box->setObjectName(QStringLiteral("selectorCheck"));
        box->setProperty("entryId", entry.id());
        box->setEnabled(enabled);
        // An id given at the start may belong to an entry without an address. It stays in
        // m_checked, yet the box is shown unticked and result() leaves it out.
        box->setChecked(enabled && m_checked.contains(entry.id()));
        connect(box, &QCheckBox::clicked, this, [this, id = entry.id()] { toggle(id); });
        layout->addWidget(box, 0, Qt::AlignTop);
        auto* texts = new QVBoxLayout;
        texts->setSpacing(2);
        const QString title = !entry.name().isEmpty()    ? entry.name()
                              : !entry.email().isEmpty() ? entry.email()
                                                         : QStringLiteral("(Unknown)");
        auto* titleLabel = new QLabel(title, row);
        // By default a QLabel guesses the format and would render a name that looks like markup.
        titleLabel->setTextFormat(Qt::PlainText);
        setTextRole(titleLabel, Typo::label1, enabled ? Token::textPrimary : Token::textDisabled);
        texts->addWidget(titleLabel);
        // With neither name nor address, the title is "(Unknown)" and the company name, if there
        // is one, appears below it.
        const QString subtitle = !entry.email().isEmpty() ? entry.email() : entry.companyName();
        if (!subtitle.isEmpty()) {
            auto* sub = new QLabel(subtitle, row);
            sub->setTextFormat(Qt::PlainText);
            setTextRole(sub, Typo::caption2, enabled ? Token::textTertiary : Token::textDisabled);
            texts->addWidget(sub);
        }
        layout->addLayout(texts, 1);
        m_list->addWidget(row);
    }
    m_list->addStretch(1);
}

ModalOverlay* ParticipantSelectorDrawer::showSheet(QWidget* context,
                                                   ParticipantSelectorDrawer* drawer) {
    auto* overlay = new ModalOverlay(context, ModalOverlay::Placement::bottom);
    overlay->setObjectName(QStringLiteral("participantSelectorSheet"));
    overlay->setDismissOnOutsideTap(true);
    overlay->setBackClosable(true);
    overlay->setDragToDismiss(true);
    QPointer<ModalOverlay> guard(overlay);
    // The frame derives its height hint from its parent: a parent 1000 pixels high gives 720.
    auto* frame = new SheetFrame(0.72);
    auto* column = new QVBoxLayout(frame);
    column->setContentsMargins(0, 0, 0, 0);
    drawer->setParent(frame);
    column->addWidget(drawer);
    QObject::connect(drawer, &ParticipantSelectorDrawer::confirmed, overlay,
                     [guard](const QStringList& ids) {
                         if (guard)
                             guard->finish(ids);
                     });
    QObject::connect(drawer, &ParticipantSelectorDrawer::cancelled, overlay, [guard] {
        if (guard)
            guard->finish();
    });
    overlay->setCard(frame, 560, 0);
    return overlay;
}

} // namespace mavunt::ui
