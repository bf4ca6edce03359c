// The window a synthesized paste lands in: one focused text field whose every change is
// reported on standard output, base64-encoded so any text fits on one line. With
// --late-paste SECONDS it handles a paste that many seconds late, and only then reads the
// clipboard, as a busy or still loading window does.
#include <QApplication>
#include <QClipboard>
#include <QKeyEvent>
#include <QLineEdit>
#include <QTimer>
#include <cstdio>
#include <memory>

namespace {
class LatePaste : public QObject {
public:
    LatePaste(QLineEdit& field, int milliseconds) : m_field(field), m_milliseconds(milliseconds) {}
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() != QEvent::KeyPress || !static_cast<QKeyEvent*>(event)->matches(QKeySequence::Paste))
            return false;
        QTimer::singleShot(m_milliseconds, &m_field, [this] { m_field.insert(QApplication::clipboard()->text()); });
        return true;
    }

private:
    QLineEdit& m_field;
    int m_milliseconds;
};
}  // namespace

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
    std::unique_ptr<LatePaste> latePaste;
    const QStringList arguments = app.arguments();
    if (const qsizetype at = arguments.indexOf(QStringLiteral("--late-paste")); at >= 0 && at + 1 < arguments.size()) {
        latePaste = std::make_unique<LatePaste>(field, int(arguments.at(at + 1).toDouble() * 1000));
        field.installEventFilter(latePaste.get());
    }
    field.show();
    // Without a window manager the window takes the focus itself.
    QTimer::singleShot(0, [&] {
        field.activateWindow();
        field.setFocus();
    });
    return app.exec();
}
