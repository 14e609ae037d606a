/*
 * A screen on which the user pairs HubSpot fields with app fields, one row for each pair. The
 * mapping lives in HubSpotMappingEditor and the widgets are drawn from it. A choice in a row
 * travels as a signal to the editor, and the editor's changed signal calls refresh, which sets the
 * app bar and notes and builds the rows anew. Rows report the key they were built with and do not
 * alter the mapping themselves. The editor is started last, once its signals are connected.
 */
#include "ui/integrations/hubspot_mapping_screen.h"

#include "core/task_scope.h"
#include "ui/theme/theme.h"
#include "ui/widgets/custom_app_bar.h"
#include "ui/widgets/custom_toast.h"
#include "ui/widgets/loading_widget.h"
#include "ui/widgets/svg_icon.h"

#include <QComboBox>
#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QResizeEvent>
#include <QScrollArea>
#include <QSignalBlocker>
#include <QToolButton>
#include <QVBoxLayout>

namespace mavunt::ui {

namespace {

QToolButton* iconButton(const QString& asset, const QString& tooltip, QWidget* parent) {
    auto* button = new QToolButton(parent);
    button->setToolTip(tooltip);
    button->setAccessibleName(tooltip);
    button->setAutoRaise(true);
    button->setFixedSize(36, 36);
    button->setCursor(Qt::PointingHandCursor);
    auto* layout = new QHBoxLayout(button);
    layout->setContentsMargins(8, 8, 8, 8);
    auto* icon = new SvgIcon(asset, QSize(20, 20), button);
    icon->setTint(Token::iconPrimary);
    // The icon is a child widget lying over the button, so without this it would take the clicks
    // meant for the button. The 36-pixel button less two margins of 8 leaves exactly the icon's
    // 20.
    icon->setAttribute(Qt::WA_TransparentForMouseEvents);
    layout->addWidget(icon);
    return button;
}

// A dropdown under its small label.
QWidget* labelled(const QString& label, QComboBox* box, QWidget* parent) {
    auto* field = new QWidget(parent);
    auto* layout = new QVBoxLayout(field);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(4);
    auto* caption = new QLabel(label, field);
    setTextRole(caption, Typo::caption1, Token::textSecondary);
    layout->addWidget(caption);
    // The row creates its boxes without a parent; from here on the field owns the box and deletes
    // it with itself.
    box->setParent(field);
    box->setMinimumHeight(36);
    layout->addWidget(box);
    return field;
}

} // namespace

// ---- HubSpotMappingRow

HubSpotMappingRow::HubSpotMappingRow(const state::HubSpotMappingEditor& editor, const QString& key,
                                     QWidget* parent)
    : QWidget(parent), m_key(key), m_grid(new QGridLayout(this)), m_hubspot(new QComboBox()),
      m_appField(new QComboBox()) {
    m_grid->setContentsMargins(16, 10, 16, 10);
    m_grid->setHorizontalSpacing(12);
    m_grid->setVerticalSpacing(8);
    m_hubspotField = labelled(QStringLiteral("HubSpot field"), m_hubspot, this);
    m_appFieldField = labelled(QStringLiteral("Mavunt field"), m_appField, this);
    m_delete = iconButton(QStringLiteral("assets/icons/icon-delete-20.svg"),
                          QStringLiteral("Delete"), this);

    // The item text is for reading, the item data holds the field's own name. Look-ups and signals
    // go by the data, so the wording can change without touching the mapping.
    for (const QString& field : editor.hubspotFields())
        m_hubspot->addItem(editor.hubspotItemText(field), field);
    // findData gives -1 for a key that is not among the offered fields, and the box then shows no
    // choice.
    m_hubspot->setCurrentIndex(m_hubspot->findData(key));
    const QString appField = editor.mapping().value(key);
    for (const QString& field : state::HubSpotMappingEditor::kAppFields)
        m_appField->addItem(field, field);
    // A combo box selects its first item as soon as one is added, so a row without an app field
    // has to be set to -1, or it would look mapped to the first field.
    m_appField->setCurrentIndex(appField.isEmpty() ? -1 : m_appField->findData(appField));

    // activated comes from the user's choice and not from setCurrentIndex, so filling the boxes
    // above sends nothing back to the editor. The signal carries the old key and the new one, by
    // which the editor can find the pair to change.
    connect(m_hubspot, &QComboBox::activated, this,
            [this](int index) { emit keyChosen(m_key, m_hubspot->itemData(index).toString()); });
    connect(m_appField, &QComboBox::activated, this, [this](int index) {
        emit appFieldChosen(m_key, m_appField->itemData(index).toString());
    });
    connect(m_delete, &QToolButton::clicked, this, [this] { emit deleteRequested(m_key); });
    // A first layout is needed here, as the row may be shown before a resize crosses the limit.
    arrange(width() >= kWideFrom);
}

void HubSpotMappingRow::arrange(bool wide) {
    // Resizing calls this for each new width, but the grid is rearranged just when the width
    // crosses the limit. The m_arranged flag lets the first call through even if the wanted form
    // equals the initial m_wide.
    if (m_arranged && wide == m_wide)
        return;
    m_arranged = true;
    m_wide = wide;
    // removeWidget takes out the layout item and leaves the widget alive, to be placed again
    // below. On the first call the grid is empty and these calls do nothing.
    m_grid->removeWidget(m_hubspotField);
    m_grid->removeWidget(m_appFieldField);
    m_grid->removeWidget(m_delete);
    if (wide) {
        m_grid->addWidget(m_hubspotField, 0, 0);
        m_grid->addWidget(m_appFieldField, 0, 1);
        // Each field has a caption above its box, so bottom alignment puts the button level with
        // the boxes and not with the captions.
        m_grid->addWidget(m_delete, 0, 2, Qt::AlignBottom);
        m_grid->setColumnStretch(0, 1);
        m_grid->setColumnStretch(1, 1);
        m_grid->setColumnStretch(2, 0);
    } else {
        m_grid->addWidget(m_hubspotField, 0, 0, 1, 3);
        m_grid->addWidget(m_appFieldField, 1, 0, 1, 3);
        m_grid->addWidget(m_delete, 2, 2, Qt::AlignRight);
        // Column stretches outlast the widgets in them, so those of the wide form must be
        // overwritten. Column 0 takes the spare width here and pushes the delete button to the
        // right edge.
        m_grid->setColumnStretch(0, 1);
        m_grid->setColumnStretch(1, 0);
        m_grid->setColumnStretch(2, 0);
    }
}

void HubSpotMappingRow::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    arrange(event->size().width() >= kWideFrom);
}

// ---- HubSpotMappingScreen

HubSpotMappingScreen::HubSpotMappingScreen(state::HubSpotMappingEditor::Parts parts,
                                           QWidget* parent)
    : QWidget(parent), m_editor(new state::HubSpotMappingEditor(std::move(parts), this)) {
    setFillRole(this, Token::background);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    buildAppBar();
    column->addWidget(m_appBar);

    column->addWidget(buildBody(), 1);

    // The order matters: signals are connected first, refresh then draws the editor's initial
    // state, and start comes last so that the changes it brings reach refresh.
    connectEditor();
    refresh();
    m_editor->start();
}

// The title with the spinner, reload, reset and confirm actions.
void HubSpotMappingScreen::buildAppBar() {
    m_appBar = new CustomAppBar(QStringLiteral("HubSpot Field Mapping"), this);
    // The screen does not close itself; it asks its owner to do so.
    m_appBar->setBackAction([this] { emit closeRequested(); });
    auto* actions = new QWidget(m_appBar);
    auto* actionRow = new QHBoxLayout(actions);
    actionRow->setContentsMargins(0, 0, 8, 0);
    actionRow->setSpacing(2);
    m_spinner = new LoadingWidget(18, actions);
    m_reload = iconButton(QStringLiteral("assets/icons/icon-refresh-20.svg"),
                          QStringLiteral("Reload properties"), actions);
    m_reset = iconButton(QStringLiteral("assets/icons/icon-restore-20.svg"),
                         QStringLiteral("Reset to defaults"), actions);
    m_confirm = new QPushButton(QStringLiteral("Confirm"), actions);
    m_confirm->setObjectName(QStringLiteral("mappingConfirm"));
    m_confirm->setFlat(true);
    m_confirm->setCursor(Qt::PointingHandCursor);
    setTextRole(m_confirm, Typo::button, Token::textBrand);
    actionRow->addWidget(m_spinner);
    actionRow->addWidget(m_reload);
    actionRow->addWidget(m_reset);
    actionRow->addWidget(m_confirm);
    m_appBar->setTrailing(actions);
    m_appBar->setCenterTitle(false);
}

// The error note, the custom properties' line, the rows and the add button, scrolling.
QWidget* HubSpotMappingScreen::buildBody() {
    auto* scroll = new QScrollArea(this);
    // The body follows the width of the view, so narrowing the window resizes the rows and lets
    // them switch to their stacked form.
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    auto* body = new QWidget(scroll);
    setFillRole(body, Token::background);
    auto* bodyColumn = new QVBoxLayout(body);
    bodyColumn->setContentsMargins(0, 12, 0, 24);
    bodyColumn->setSpacing(8);

    m_errorNote = new QLabel(body);
    m_errorNote->setWordWrap(true);
    m_errorNote->setObjectName(QStringLiteral("mappingErrorNote"));
    setTextRole(m_errorNote, Typo::body2, Token::textDanger);
    // The selector uses the object name set above, which ties the border to this label.
    m_errorNote->setStyleSheet(QStringLiteral("QLabel#mappingErrorNote { border: 1px solid %1; "
                                              "border-radius: 8px; padding: 10px; }")
                                   .arg(tokenColor(tokensOf(this), Token::danger).name()));
    // The host supplies the side margins outside the label's border. It is also what refresh
    // hides, so no empty strip is left when there is no error.
    auto* noteHost = new QWidget(body);
    auto* noteRow = new QHBoxLayout(noteHost);
    noteRow->setContentsMargins(16, 0, 16, 0);
    noteRow->addWidget(m_errorNote);
    bodyColumn->addWidget(noteHost);

    m_customLine = new QLabel(body);
    m_customLine->setObjectName(QStringLiteral("mappingCustomLine"));
    m_customLine->setContentsMargins(16, 0, 16, 0);
    setTextRole(m_customLine, Typo::caption1, Token::textSecondary);
    bodyColumn->addWidget(m_customLine);

    m_rowsHost = new QWidget(body);
    m_rows = new QVBoxLayout(m_rowsHost);
    m_rows->setContentsMargins(0, 0, 0, 0);
    m_rows->setSpacing(0);
    bodyColumn->addWidget(m_rowsHost);

    m_add = new QPushButton(QStringLiteral("Add"), body);
    m_add->setCursor(Qt::PointingHandCursor);
    m_add->setIcon(QIcon(QStringLiteral(":/assets/icons/icon-add-16.svg")));
    m_add->setMinimumHeight(40);
    auto* addHost = new QWidget(body);
    auto* addRow = new QHBoxLayout(addHost);
    addRow->setContentsMargins(16, 8, 16, 0);
    addRow->addWidget(m_add);
    bodyColumn->addWidget(addHost);
    bodyColumn->addStretch(1);
    scroll->setWidget(body);
    return scroll;
}

void HubSpotMappingScreen::connectEditor() {
    // Reload and confirm are coroutines and are started through this scope, while reset and add
    // are plain calls connected straight to the editor. This method is meant to run once: a second
    // run would double the connections.
    auto* tasks = new core::TaskScope(this);
    connect(m_reload, &QToolButton::clicked, this,
            [this, tasks] { tasks->start(m_editor->loadCustomProperties()); });
    connect(m_reset, &QToolButton::clicked, m_editor,
            &state::HubSpotMappingEditor::resetToDefaults);
    connect(m_confirm, &QPushButton::clicked, this,
            [this, tasks] { tasks->start(m_editor->confirm()); });
    connect(m_add, &QPushButton::clicked, m_editor, &state::HubSpotMappingEditor::addCustomRow);
    connect(m_editor, &state::HubSpotMappingEditor::changed, this, &HubSpotMappingScreen::refresh);
    connect(m_editor, &state::HubSpotMappingEditor::confirmed, this,
            &HubSpotMappingScreen::confirmed);
    connect(m_editor, &state::HubSpotMappingEditor::notice, this,
            [this](const QString& text, bool error) {
                customToast(this, text,
                            error ? QStringLiteral("assets/icons/icon-error-20.svg") : QString(),
                            4);
                emit noticeShown(text, error);
            });
}

QList<HubSpotMappingRow*> HubSpotMappingScreen::rows() const {
    // The separators are plain frames and do not match the type. Children come in the order they
    // were created, which is the order of the mapping's entries, and rebuildRows deletes old rows
    // immediately, so none of them turns up here.
    return m_rowsHost->findChildren<HubSpotMappingRow*>(QString(), Qt::FindDirectChildrenOnly);
}

void HubSpotMappingScreen::refresh() {
    const bool loading = m_editor->isLoading();
    m_spinner->setVisible(loading);
    // Keeps the button from starting a second load while one is running.
    m_reload->setEnabled(!loading);
    const auto& error = m_editor->loadError();
    m_errorNote->parentWidget()->setVisible(error.has_value());
    m_errorNote->setText(error ? QStringLiteral("Failed to load custom properties: ") + *error
                               : QString());
    const qsizetype custom = m_editor->customProperties().size();
    // The count shows once loading is over and at least one property came: 3 gives "Custom
    // properties loaded: 3", 0 hides the line.
    m_customLine->setVisible(!loading && custom > 0);
    m_customLine->setText(QStringLiteral("Custom properties loaded: ") + QString::number(custom));
    rebuildRows();
}

void HubSpotMappingScreen::rebuildRows() {
    // Rows are rebuilt after every change: a change may move, merge or drop rows. The rows'
    // own signals arrive queued, so no row is inside its handler here.
    while (QLayoutItem* item = m_rows->takeAt(0)) {
        // A layout item does not own its widget, so both are deleted: the widget first, while the
        // item can still name it.
        delete item->widget();
        delete item;
    }
    const auto& entries = m_editor->mapping().entries();
    for (qsizetype i = 0; i < entries.size(); ++i) {
        // Separators go between rows, not before the first: three entries give three rows and two
        // rules.
        if (i > 0) {
            auto* rule = new QFrame(m_rowsHost);
            rule->setFixedHeight(1);
            setFillRole(rule, Token::border);
            m_rows->addWidget(rule);
        }
        auto* row = new HubSpotMappingRow(*m_editor, entries[i].first, m_rowsHost);
        // A queued call carries its own copies of the strings. The row's signal returns first,
        // then the event loop runs chooseKey, and if changed follows, refresh can delete this row
        // without harm. A direct connection would delete it while it is still emitting.
        connect(row, &HubSpotMappingRow::keyChosen, m_editor,
                &state::HubSpotMappingEditor::chooseKey, Qt::QueuedConnection);
        connect(row, &HubSpotMappingRow::appFieldChosen, m_editor,
                &state::HubSpotMappingEditor::chooseAppField, Qt::QueuedConnection);
        connect(row, &HubSpotMappingRow::deleteRequested, m_editor,
                &state::HubSpotMappingEditor::removeRow, Qt::QueuedConnection);
        m_rows->addWidget(row);
    }
}

} // namespace mavunt::ui
