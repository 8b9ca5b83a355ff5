// The yardstick for start-up: a bare Qt 6 window of the player's size and nothing else,
// titled with its first argument.
#include <QApplication>
#include <QWidget>

int main(int argc, char** argv) {
    QApplication application(argc, argv);
    QWidget window;
    window.setWindowTitle(argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral("bare"));
    window.setFixedSize(400, 520);
    window.show();
    return application.exec();
}
