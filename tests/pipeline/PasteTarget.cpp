// The window a synthesized paste lands in: one focused text field whose every change is
// reported on standard output, base64-encoded so any text fits on one line.
#include <QApplication>
#include <QLineEdit>
#include <QTimer>
#include <cstdio>

int main(int argc, char** argv) {
    // X11 unless a test of the Wayland session asks for a native Wayland window.
    const QByteArray platform = qgetenv("PASTE_TARGET_PLATFORM");
    qputenv("QT_QPA_PLATFORM", platform.isEmpty() ? QByteArray("xcb") : platform);
    QApplication app(argc, argv);
    QLineEdit field;
    field.setWindowTitle(QStringLiteral("paste target"));
    field.resize(400, 40);
    QObject::connect(&field, &QLineEdit::textChanged, [](const QString& text) {
        std::printf("TEXT %s\n", text.toUtf8().toBase64().constData());
        std::fflush(stdout);
    });
    bool announced = false;
    QObject::connect(&app, &QApplication::focusChanged, [&](QWidget*, QWidget* now) {
        if (now == &field && !announced) {
            announced = true;
            std::printf("READY\n");
            std::fflush(stdout);
        }
    });
    field.show();
    // Without a window manager the window takes the focus itself.
    QTimer::singleShot(0, [&] {
        field.activateWindow();
        field.setFocus();
    });
    return app.exec();
}
