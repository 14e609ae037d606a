#include "app/widget_map.h"

#include <QAbstractButton>
#include <QApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QSaveFile>
#include <QTextEdit>
#include <QWidget>

namespace mavunt::app {

namespace {

constexpr int kIntervalMs = 200;

QString shownText(const QWidget* widget) {
    if (const auto* label = qobject_cast<const QLabel*>(widget))
        return label->text();
    if (const auto* button = qobject_cast<const QAbstractButton*>(widget))
        return button->text();
    if (const auto* line = qobject_cast<const QLineEdit*>(widget))
        return line->text();
    if (const auto* edit = qobject_cast<const QPlainTextEdit*>(widget))
        return edit->toPlainText();
    if (const auto* rich = qobject_cast<const QTextEdit*>(widget))
        return rich->toPlainText();
    return {};
}

// The painted rows a list offers, in the window's coordinates.
QJsonArray shownItems(QWidget* widget, QPoint offset) {
    QJsonArray items;
    if (widget->metaObject()->indexOfMethod("shownItems()") < 0)
        return items;
    QVariantList listed;
    if (!QMetaObject::invokeMethod(widget, "shownItems", Qt::DirectConnection,
                                   Q_RETURN_ARG(QVariantList, listed)))
        return items;
    for (const QVariant& item : listed) {
        QJsonObject entry = QJsonObject::fromVariantMap(item.toMap());
        entry.insert(QStringLiteral("x"), entry.value(QStringLiteral("x")).toInt() + offset.x());
        entry.insert(QStringLiteral("y"), entry.value(QStringLiteral("y")).toInt() + offset.y());
        items.append(entry);
    }
    return items;
}

QJsonObject describe(QWidget* widget, QWidget* window) {
    const QPoint at = widget->mapTo(window, QPoint(0, 0));
    QJsonObject entry{
        {QStringLiteral("name"), widget->objectName()},
        {QStringLiteral("kind"), QString::fromLatin1(widget->metaObject()->className())},
        {QStringLiteral("x"), at.x()},
        {QStringLiteral("y"), at.y()},
        {QStringLiteral("w"), widget->width()},
        {QStringLiteral("h"), widget->height()}};
    if (const QString text = shownText(widget); !text.isEmpty())
        entry.insert(QStringLiteral("text"), text);
    if (const QJsonArray items = shownItems(widget, at); !items.isEmpty())
        entry.insert(QStringLiteral("items"), items);
    return entry;
}

// Whether some of the widget lies inside every widget around it: not scrolled or clipped away
// (QWidget::visibleRegion would also leave out a scroll area under its own opaque viewport).
bool isOnScreen(const QWidget* widget, const QWidget* window) {
    QRect shown(widget->mapTo(window, QPoint(0, 0)), widget->size());
    for (const QWidget* around = widget->parentWidget(); around && !shown.isEmpty();
         around = around == window ? nullptr : around->parentWidget())
        shown &= QRect(around->mapTo(window, QPoint(0, 0)), around->size());
    return !shown.isEmpty();
}

} // namespace

WidgetMap::WidgetMap(QString path, QObject* parent) : QObject(parent), m_path(std::move(path)) {
    m_timer.setInterval(kIntervalMs);
    connect(&m_timer, &QTimer::timeout, this, &WidgetMap::write);
    m_timer.start();
}

QString WidgetMap::requestedPath() {
    return qEnvironmentVariable("MAVUNT_WIDGET_MAP");
}

void WidgetMap::write() {
    QJsonArray windows;
    for (QWidget* window : QApplication::topLevelWidgets()) {
        if (!window->isVisible() || !window->testAttribute(Qt::WA_WState_Created))
            continue;
        QJsonArray widgets;
        for (QWidget* widget : window->findChildren<QWidget*>()) {
            // A dialog over the window is a window of its own, listed apart.
            if (widget->window() != window || widget->objectName().isEmpty() ||
                widget->objectName().startsWith(QLatin1String("qt_")) || !widget->isVisible() ||
                !isOnScreen(widget, window))
                continue;
            widgets.append(describe(widget, window));
        }
        windows.append(QJsonObject{{QStringLiteral("id"), double(window->winId())},
                                   {QStringLiteral("widgets"), widgets}});
    }
    QSaveFile file(m_path);
    if (!file.open(QIODevice::WriteOnly))
        return;
    file.write(QJsonDocument(QJsonObject{{QStringLiteral("windows"), windows}})
                   .toJson(QJsonDocument::Compact));
    (void)file.commit();
}

} // namespace mavunt::app
