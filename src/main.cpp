#include <QApplication>
#include <cstdio>

int main(int argc, char* argv[]) {
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("The Vellicor"));
    QApplication::setQuitOnLastWindowClosed(false);
    return app.exec();
}
