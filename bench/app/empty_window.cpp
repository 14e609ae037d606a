// The baseline of the cold-start benchmark: an empty Qt Widgets window, shown, then quit the way
// the program quits with MAVUNT_QUIT_AFTER_MS.
#include <QApplication>
#include <QTimer>
#include <QWidget>

int main(int argc, char* argv[]) {
    QApplication application(argc, argv);
    QWidget window;
    QTimer::singleShot(0, &window, [&] {
        window.resize(480, 720);
        window.setWindowTitle(QStringLiteral("Empty"));
        window.show();
    });
    if (const int ms = qEnvironmentVariableIntValue("MAVUNT_QUIT_AFTER_MS"); ms > 0)
        QTimer::singleShot(ms, &application, &QApplication::quit);
    return application.exec();
}
