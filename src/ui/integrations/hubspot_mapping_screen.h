#pragma once

#include "state/integrations/hubspot_mapping_editor.h"

#include <QPointer>
#include <QWidget>

class QComboBox;
class QGridLayout;
class QLabel;
class QPushButton;
class QToolButton;
class QVBoxLayout;

namespace mavunt::ui {

class CustomAppBar;
class LoadingWidget;

// One mapping row: the HubSpot key's and the app field's dropdowns and the delete button; side
// by side from 560 px on, stacked (delete under them, on the right) below.
class HubSpotMappingRow : public QWidget {
    Q_OBJECT
public:
    static constexpr int kWideFrom = 560;

    HubSpotMappingRow(const state::HubSpotMappingEditor& editor, const QString& key,
                      QWidget* parent = nullptr);
    QComboBox* hubspotBox() const { return m_hubspot; }
    QComboBox* appFieldBox() const { return m_appField; }
    QToolButton* deleteButton() const { return m_delete; }
    bool isWide() const { return m_wide; }

signals:
    void keyChosen(const QString& rowKey, const QString& chosen);
    void appFieldChosen(const QString& rowKey, const QString& field);
    void deleteRequested(const QString& rowKey);

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void arrange(bool wide);

    QString m_key;
    QGridLayout* m_grid;
    QWidget* m_hubspotField;
    QWidget* m_appFieldField;
    QComboBox* m_hubspot;
    QComboBox* m_appField;
    QToolButton* m_delete;
    bool m_wide = false;
    bool m_arranged = false;
};

// The field mapping editor: HubSpot keys (the known ones and the account's custom properties)
// against app fields. It says confirmed(mapping) after the server took it; leaving it otherwise
// gives nothing back.
class HubSpotMappingScreen : public QWidget {
    Q_OBJECT
public:
    explicit HubSpotMappingScreen(state::HubSpotMappingEditor::Parts parts,
                                  QWidget* parent = nullptr);

    state::HubSpotMappingEditor& editor() { return *m_editor; }
    QList<HubSpotMappingRow*> rows() const;
    QLabel* errorNote() const { return m_errorNote; }
    QLabel* customLine() const { return m_customLine; }
    QToolButton* reloadButton() const { return m_reload; }
    QToolButton* resetButton() const { return m_reset; }
    QPushButton* confirmButton() const { return m_confirm; }
    QPushButton* addButton() const { return m_add; }

signals:
    void confirmed(const state::HubSpotMapping& mapping);
    void closeRequested();
    // What the screen told the user (snackbars).
    void noticeShown(const QString& text, bool error);

private:
    void buildAppBar();
    QWidget* buildBody();
    void connectEditor();
    void refresh();
    void rebuildRows();

    state::HubSpotMappingEditor* m_editor;
    CustomAppBar* m_appBar;
    LoadingWidget* m_spinner;
    QToolButton* m_reload;
    QToolButton* m_reset;
    QPushButton* m_confirm;
    QLabel* m_errorNote;
    QLabel* m_customLine;
    QWidget* m_rowsHost;
    QVBoxLayout* m_rows;
    QPushButton* m_add;
    QList<QString> m_shownKeys;
};

} // namespace mavunt::ui
