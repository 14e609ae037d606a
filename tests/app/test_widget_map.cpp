// The widget map a test that drives the program from outside reads: the named widgets on screen,
// at their places in the window, with their texts and a painted list's rows; hidden, unnamed and
// scrolled-away ones left out.
#include "app/widget_map.h"
#include "ui/transcription/positioned_list.h"

#include <QFile>
#include <QFileDialog>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QTemporaryDir>
#include <QTest>
#include <QTextBrowser>
#include <QTimer>

using namespace mavunt;

namespace {

// Three rows of 40 pixels that say which they are.
class Rows : public ui::PositionedListDelegate {
public:
    int itemCount() const override { return 3; }
    int estimateHeight(int, int) const override { return 40; }
    int layoutHeight(int, int) override { return 40; }
    void paintItem(QPainter&, int, const QRect&) override {}
    QVariantMap describeItem(int index) const override {
        return {{QStringLiteral("text"), QStringLiteral("row %1").arg(index)}};
    }
};

QRect rectOf(const QJsonObject& entry) {
    return QRect(entry.value(QStringLiteral("x")).toInt(), entry.value(QStringLiteral("y")).toInt(),
                 entry.value(QStringLiteral("w")).toInt(),
                 entry.value(QStringLiteral("h")).toInt());
}

} // namespace

class TestWidgetMap : public QObject {
    Q_OBJECT

private slots:
    void listsTheNamedWidgetsOnScreen() {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        QWidget window;
        window.resize(400, 300);
        auto* label = new QLabel(QStringLiteral("Hello"), &window);
        label->setObjectName(QStringLiteral("greeting"));
        label->setGeometry(20, 30, 80, 20);
        auto* hidden = new QLabel(QStringLiteral("Gone"), &window);
        hidden->setObjectName(QStringLiteral("hidden"));
        hidden->hide();
        (void)new QLabel(QStringLiteral("no name"), &window);
        auto* holder = new QWidget(&window);
        holder->setGeometry(100, 100, 200, 40);
        auto* button = new QPushButton(QStringLiteral("Go"), holder);
        button->setObjectName(QStringLiteral("go"));
        button->setGeometry(10, 5, 60, 30);
        // A scroll area showing the top of a tall page: its foot is scrolled away.
        auto* scroll = new QScrollArea(&window);
        scroll->setGeometry(300, 0, 100, 100);
        auto* page = new QWidget;
        page->resize(80, 400);
        auto* foot = new QLabel(QStringLiteral("Foot"), page);
        foot->setObjectName(QStringLiteral("foot"));
        foot->setGeometry(0, 350, 80, 20);
        scroll->setWidget(page);
        Rows rows;
        auto* list = new ui::PositionedList(rows, &window);
        list->setObjectName(QStringLiteral("rows"));
        list->setFrameShape(QFrame::NoFrame);
        list->setGeometry(0, 150, 200, 100);
        list->resetItems();
        // A scroll area is listed also under its own opaque viewport.
        list->viewport()->setAutoFillBackground(true);
        // A rich text view gives its plain text.
        auto* rich = new QTextBrowser(&window);
        rich->setObjectName(QStringLiteral("rich"));
        rich->setGeometry(200, 150, 100, 60);
        rich->setHtml(QStringLiteral("<p>An <b>answer</b></p>"));
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));

        app::WidgetMap map(dir.filePath(QStringLiteral("map.json")));
        map.write();
        QFile file(dir.filePath(QStringLiteral("map.json")));
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QJsonArray windows = QJsonDocument::fromJson(file.readAll())
                                       .object()
                                       .value(QStringLiteral("windows"))
                                       .toArray();
        QCOMPARE(windows.size(), 1);
        QCOMPARE(quint64(windows.first()[QStringLiteral("id")].toDouble()),
                 quint64(window.winId()));
        QHash<QString, QJsonObject> shown;
        for (const QJsonValue& widget : windows.first()[QStringLiteral("widgets")].toArray())
            shown.insert(widget[QStringLiteral("name")].toString(), widget.toObject());
        QCOMPARE(QSet<QString>(shown.keyBegin(), shown.keyEnd()),
                 (QSet<QString>{QStringLiteral("greeting"), QStringLiteral("go"),
                                QStringLiteral("rows"), QStringLiteral("rich")}));
        QCOMPARE(shown[QStringLiteral("greeting")][QStringLiteral("text")].toString(),
                 QStringLiteral("Hello"));
        QCOMPARE(shown[QStringLiteral("rich")][QStringLiteral("text")].toString(),
                 QStringLiteral("An answer"));
        // In the window's coordinates, through the parent.
        QCOMPARE(rectOf(shown[QStringLiteral("go")]), QRect(110, 105, 60, 30));
        QCOMPARE(shown[QStringLiteral("go")][QStringLiteral("kind")].toString(),
                 QStringLiteral("QPushButton"));
        // The rows in view (100 px of 40-px rows), in the window's coordinates.
        const QJsonArray items = shown[QStringLiteral("rows")][QStringLiteral("items")].toArray();
        QCOMPARE(items.size(), 3);
        QCOMPARE(items[1][QStringLiteral("text")].toString(), QStringLiteral("row 1"));
        QCOMPARE(rectOf(items[1].toObject()).topLeft(),
                 list->viewport()->mapTo(&window, QPoint(0, 40)));
    }

    // A modal file dialog over the window, as the profile's photo opens one: the map keeps being
    // written while the dialog runs its own loop, and only the window's own widgets are listed.
    void keepsWritingWhileAFileDialogRuns() {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        QWidget window;
        window.resize(800, 600);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        app::WidgetMap map(dir.filePath(QStringLiteral("map.json")));
        QString dialogWindow;
        QTimer::singleShot(1500, &window, [&] {
            for (QWidget* top : QApplication::topLevelWidgets()) {
                if (auto* dialog = qobject_cast<QFileDialog*>(top); dialog && dialog->isVisible()) {
                    map.write();
                    dialogWindow = QString::number(quint64(dialog->winId()));
                    dialog->reject();
                }
            }
        });
        (void)QFileDialog::getOpenFileName(&window, QStringLiteral("Pick"), dir.path(),
                                           QStringLiteral("Images (*.png)"), nullptr,
                                           QFileDialog::DontUseNativeDialog);
        QVERIFY(!dialogWindow.isEmpty());
        // Written with the dialog open: it is a window of its own there.
        QFile file(dir.filePath(QStringLiteral("map.json")));
        QVERIFY(file.open(QIODevice::ReadOnly));
        QStringList ids;
        for (const QJsonValue& shown :
             QJsonDocument::fromJson(file.readAll())[QStringLiteral("windows")].toArray())
            ids.append(QString::number(quint64(shown[QStringLiteral("id")].toDouble())));
        QVERIFY2(ids.contains(dialogWindow), qPrintable(ids.join(QLatin1Char(' '))));
    }
};

QTEST_MAIN(TestWidgetMap)
#include "test_widget_map.moc"
