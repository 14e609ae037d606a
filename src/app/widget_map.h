#pragma once

#include <QObject>
#include <QString>
#include <QTimer>

namespace mavunt::app {

// Writes, a few times a second, where the named widgets of the program's windows are and what
// they say, as JSON into one file. It lets a test that drives the program from outside (through
// the display's keyboard and mouse) find a control by its object name instead of by its painted
// look. The program starts it only when MAVUNT_WIDGET_MAP names the file; nothing else reads it.
//
// The file: {"windows": [{"id": <native window id>, "widgets": [{"name", "kind", "x", "y", "w",
// "h", "text"?, "items"?}]}]}, coordinates in the window's own, only widgets on screen (shown,
// not scrolled or clipped away entirely; one under another may be listed). "text" is a label's, a
// button's or a text field's; "items" are the painted rows of a list that offers them (a
// `shownItems()` method).
class WidgetMap : public QObject {
    Q_OBJECT
public:
    explicit WidgetMap(QString path, QObject* parent = nullptr);

    // The file named by MAVUNT_WIDGET_MAP, or empty when the map is not wanted.
    static QString requestedPath();

    // Writes the map now.
    void write();

private:
    QString m_path;
    QTimer m_timer;
};

} // namespace mavunt::app
