// The baseline of the start-up benchmark: an empty Qt Widgets window. It says "drawn" on its first
// paint, as the program says when its first screen is drawn, and quits then with
// MAVUNT_QUIT_AFTER_FIRST_SCREEN=1 (or after MAVUNT_QUIT_AFTER_MS).
#include <QApplication>
#include <QTimer>
#include <QWidget>

#include <cstdio>

namespace {

class EmptyWindow : public QWidget {
protected:
    void paintEvent(QPaintEvent*) override {
        if (m_drawn)
            return;
        m_drawn = true;
        QTimer::singleShot(0, this, [] {
            std::fputs("drawn\n", stdout);
            std::fflush(stdout);
            if (qEnvironmentVariableIntValue("MAVUNT_QUIT_AFTER_FIRST_SCREEN") == 1)
                QCoreApplication::quit();
        });
    }

private:
    bool m_drawn = false;
};

} // namespace

int main(int argc, char* argv[]) {
    QApplication application(argc, argv);
    EmptyWindow window;
    QTimer::singleShot(0, &window, [&] {
        window.resize(480, 720);
        window.setWindowTitle(QStringLiteral("Empty"));
        window.show();
    });
    if (const int ms = qEnvironmentVariableIntValue("MAVUNT_QUIT_AFTER_MS"); ms > 0)
        QTimer::singleShot(ms, &application, &QApplication::quit);
    return application.exec();
}
