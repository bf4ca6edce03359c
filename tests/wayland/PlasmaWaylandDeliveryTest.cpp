// The paste on KDE Plasma's own Wayland session, as Debian 12 ships it: kwin_wayland with its
// virtual output, the keystroke through Plasma's RemoteDesktop portal (xdg-desktop-portal-kde
// drawing on that kwin, which grants the keyboard without a dialog), and the clipboard through
// kwin's data control, which names no reader. Beside Klipper, which reads every new clipboard,
// or with nothing else reading.
#include "KdePortal.h"
#include "WaylandSession.h"

#include "delivery/ClipboardManager.h"
#include "platform/FocusedWindow.h"
#include "platform/KeySynthesizer.h"
#include "platform/PasteboardFetchLedger.h"
#include "platform/linux/DataControlPasteboard.h"
#include "platform/linux/SessionBackends.h"
#include "platform/linux/WaylandConnection.h"
#include "support/PrivateKwin.h"
#include "support/ScopedDefaults.h"
#include "support/TestEnvironment.h"
#include "transcription/DeliveryDecision.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <memory>
#include <optional>

using namespace std::chrono_literals;
using Selection = DataControlPasteboard::Selection;

namespace {
// Debian's Qt 5 Wayland platform, without which Plasma's portal backend and Klipper cannot draw on kwin.
const QString kQt5Wayland = QStringLiteral("/usr/lib/x86_64-linux-gnu/qt5/plugins/platforms/libqwayland-generic.so");

// The last lines of a log, for a failure's message.
std::string logEnd(const QString& path) {
    QFile log(path);
    if (!log.open(QIODevice::ReadOnly)) return "(no log)";
    constexpr qint64 kEnd = 4000;
    log.seek(std::max<qint64>(0, log.size() - kEnd));
    return log.read(kEnd).toStdString();
}

// Plasma's session names no focused window to an application (kwin offers no foreign-toplevel
// protocol): every paste is Ctrl+V.
class NoFocusedWindow final : public FocusedWindow {
public:
    std::optional<WindowClass> windowClass() override { return std::nullopt; }
};

// A process of kwin's session: its Wayland display and its Xwayland, the harness's bus.
QProcessEnvironment kwinClientEnvironment(const PrivateKwin& kwin) {
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("WAYLAND_DISPLAY"), QString::fromLocal8Bit(kwin.waylandDisplay()));
    environment.insert(QStringLiteral("DISPLAY"), QString::fromLocal8Bit(kwin.display()));
    environment.insert(QStringLiteral("XDG_SESSION_TYPE"), QStringLiteral("wayland"));
    environment.insert(QStringLiteral("XDG_CURRENT_DESKTOP"), QStringLiteral("KDE"));
    environment.remove(QStringLiteral("SWAYSOCK"));
    return environment;
}

// A native Wayland GTK text field on kwin (tests/wayland/gtk3_field.py or gtk4_field.py), which
// handles a paste `lateSeconds` late and only then reads the clipboard.
class GtkField {
public:
    ~GtkField() { TestEnvironment::stopProcess(m_process); }
    // Waits until its window has the keyboard focus.
    bool start(const PrivateKwin& kwin, const char* script, const char* lateSeconds) {
        QProcessEnvironment environment = kwinClientEnvironment(kwin);
        environment.insert(QStringLiteral("GDK_BACKEND"), QStringLiteral("wayland"));
        // GTK 4 draws with GL by default, which is software here and slow on a busy machine.
        environment.insert(QStringLiteral("GSK_RENDERER"), QStringLiteral("cairo"));
        m_process.setProcessEnvironment(environment);
        m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        // Debian's own Python, which python3-gi extends (not one a user put first on PATH).
        m_process.start(QStringLiteral("/usr/bin/python3"),
                        {QStringLiteral(VELLICOR_SOURCE_DIR "/tests/wayland/") + QLatin1String(script),
                         QStringLiteral("--late-paste"), QString::fromLatin1(lateSeconds)});
        // Python and GTK starting beside a busy machine's load take their time.
        return TestEnvironment::waitUntil(
                   [&] {
                       read();
                       return m_ready || m_process.state() == QProcess::NotRunning;
                   },
                   3 * TestEnvironment::kPatience) &&
               m_ready;
    }
    QString received() {
        read();
        return m_text;
    }

private:
    void read() {
        m_output += m_process.readAllStandardOutput();
        for (const QByteArray& line : m_output.split('\n')) {
            if (line == "READY") m_ready = true;
            if (line.startsWith("TEXT ")) m_text = QString::fromUtf8(QByteArray::fromBase64(line.mid(5)));
        }
    }
    QProcess m_process;
    QByteArray m_output;
    bool m_ready = false;
    QString m_text;
};

constexpr int kKlipperReadsPerChange = 2;

// Klipper, Plasma's clipboard history, on kwin's session: it reads every new clipboard through
// kwin's data control, as in a Plasma session.
class Klipper {
public:
    ~Klipper() { TestEnvironment::stopProcess(m_process); }
    bool start(const PrivateKwin& kwin) {
        QProcessEnvironment environment = kwinClientEnvironment(kwin);
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("wayland"));
        environment.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), QString::fromLocal8Bit(kwin.busAddress()));
        // A history of its own, empty at the start.
        environment.insert(QStringLiteral("XDG_CONFIG_HOME"), m_home.filePath(QStringLiteral("config")));
        environment.insert(QStringLiteral("XDG_DATA_HOME"), m_home.filePath(QStringLiteral("data")));
        // Where it crashes (see Dictation below), it ends there, as seen from here: KDE's crash
        // handler would otherwise hold the crashed process, its connection to kwin still open.
        environment.insert(QStringLiteral("KDE_DEBUG"), QStringLiteral("1"));
        m_process.setProcessEnvironment(environment);
        m_process.setProcessChannelMode(QProcess::MergedChannels);
        m_process.setStandardOutputFile(m_home.filePath(QStringLiteral("klipper.log")));
        m_process.start(QStringLiteral("klipper"), QStringList());
        return m_process.waitForStarted();
    }
    bool running() const { return m_process.state() == QProcess::Running; }
    // How it ended, and what it wrote, for a failure's message.
    std::string ending() const {
        return QStringLiteral("exit status %1, code %2: ").arg(m_process.exitStatus()).arg(m_process.exitCode()).toStdString() +
               logEnd(m_home.filePath(QStringLiteral("klipper.log")));
    }

private:
    QTemporaryDir m_home;
    QProcess m_process;
};

class PlasmaWaylandDelivery : public ::testing::Test {
protected:
    void SetUp() override {
        if (!TestEnvironment::hasService("DBUS_SESSION_BUS_ADDRESS")) GTEST_SKIP() << "needs the session bus";
        if (!PrivateKwin::installed()) GTEST_SKIP() << "kwin_wayland is not installed (package kwin-wayland)";
        if (const std::optional<QString> why = KdePortal::missing()) GTEST_SKIP() << why->toStdString();
        if (!QFile::exists(kQt5Wayland)) GTEST_SKIP() << "Qt 5's Wayland platform is not installed (package qtwayland5)";
        // VELLICOR_TEST_KWIN_PROTOCOL_LOG keeps kwin's log of every request and event it handled.
        kwin = std::make_unique<PrivateKwin>(qEnvironmentVariableIsSet("VELLICOR_TEST_KWIN_PROTOCOL_LOG"));
        ASSERT_TRUE(kwin->isRunning()) << "kwin did not start: " << logEnd(kwin->logPath());
        portal = std::make_unique<KdePortal>(m_config.filePath(QStringLiteral("config")), kwin->waylandDisplay());
        ASSERT_TRUE(portal->start()) << portal->logs().toStdString() << "kwin at " << kwin->waylandDisplay().toStdString() << " (" << QDir(kwin->folder()).entryList().join(u' ').toStdString() << "): " << logEnd(kwin->logPath());
        connection = WaylandConnection::open(kwin->waylandDisplay());
        ASSERT_TRUE(connection) << "kwin does not answer";
        ASSERT_TRUE(DataControlPasteboard::isOffered(*connection, Selection::clipboard));
    }
    void TearDown() override {
        dropBackends();
        connection.reset();
        portal.reset();
        kwin.reset();
    }
    void dropBackends() {
        delivery.reset();
        keys.reset();
        primary.reset();
        clipboard.reset();
    }

    // The application's backends on kwin, as SessionBackends chooses them on Plasma's Wayland
    // session, once the portal granted the keyboard.
    ::testing::AssertionResult startDelivery() {
        clipboard = std::make_unique<DataControlPasteboard>(*connection, Selection::clipboard);
        primary = std::make_unique<DataControlPasteboard>(*connection, Selection::primary);
        keys.reset(createPortalKeySynthesizer());
        delivery = std::make_unique<ClipboardManager>(clipboard.get(), keys.get(), primary.get(), &focus);
        keys->prepare();
        if (!TestEnvironment::waitUntil([&] { return keys->route() != PasteKeyRoute::portalAsking; }) ||
            keys->route() != PasteKeyRoute::portalGranted)
            return ::testing::AssertionFailure() << "Plasma's portal did not grant the keyboard";
        return ::testing::AssertionSuccess();
    }

    // One dictation's paste of `text` into `field`, which then holds `expected`. Its start offers
    // the clipboard anew where the application has not yet seen what one change gets read
    // (which `klipper`, when it runs, reads); then the paste goes out. What became of it, the
    // reads the transcript got, each with the time it was first seen, when it was judged, and
    // whether Klipper still ran then (Debian's Klipper 5.27.5 itself sometimes ends on a fatal
    // error of its Wayland connection, "Bad file descriptor", as the clipboard changes).
    struct Dictation {
        std::optional<PasteOutcome> outcome;
        std::string reads;
        bool klipperRan = false;
    };
    Dictation dictate(GtkField& field, const QString& text, const QString& expected, const Klipper* klipper) {
        delivery->preparePaste();
        if (klipper) {
            // Klipper reads each new clipboard twice, within milliseconds (measured with kwin's
            // own log), long before a recording ends.
            EXPECT_TRUE(TestEnvironment::waitUntil(
                [&] { return clipboard->fetchCount() >= kKlipperReadsPerChange || !klipper->running(); }))
                << "Klipper did not read the clipboard";
        }
        // The recording lasts a moment: past the time readers of every clipboard answer a change in.
        QElapsedTimer recording;
        recording.start();
        const auto recorded = 2 * PasteboardFetchClock::kAnswerWindow;
        TestEnvironment::waitUntil([&] { return recording.elapsed() >= recorded.count(); }, recorded + 1s);
        QElapsedTimer clock;
        clock.start();
        QStringList seen;
        int counted = 0;
        Dictation dictation;
        delivery->pasteText(text, /*restorePreviousClipboard=*/true, [&](PasteOutcome answered) {
            dictation.outcome = answered;
            dictation.klipperRan = klipper && klipper->running();
            seen << QStringLiteral("judged at +%1 ms").arg(clock.elapsed());
        });
        EXPECT_TRUE(TestEnvironment::waitUntil([&] {
            for (; counted < clipboard->fetchCount(); ++counted)
                seen << QStringLiteral("read %1 at +%2 ms").arg(counted + 1).arg(clock.elapsed());
            return dictation.outcome.has_value();
        }, 40s));
        EXPECT_TRUE(TestEnvironment::waitUntil([&] { return field.received() == expected; }, 40s))
            << field.received().toStdString();
        EXPECT_TRUE(TestEnvironment::waitUntil([&] { return !delivery->hasPendingRestore(); }));
        dictation.reads = seen.join(QStringLiteral("; ")).toStdString();
        return dictation;
    }

    // The paste is sent, its field having read it. Where Klipper crashed meanwhile (see above), it
    // is a reader of every clipboard that stopped unannounced, whose reads still owed may be the
    // field's: the paste may also be left "could not tell", never judged as taken by no window;
    // the text then stays on the clipboard (checked by the caller). Whether it was sent.
    static bool expectSent(const Dictation& dictation, const Klipper* klipper) {
        if (klipper == nullptr || dictation.klipperRan) {
            EXPECT_EQ(*dictation.outcome, PasteOutcome::taken) << dictation.reads;
            return *dictation.outcome == PasteOutcome::taken;
        }
        EXPECT_TRUE(*dictation.outcome == PasteOutcome::taken || *dictation.outcome == PasteOutcome::unattributed)
            << "outcome " << int(*dictation.outcome) << "; " << dictation.reads << "; Klipper crashed: " << klipper->ending();
        return *dictation.outcome == PasteOutcome::taken;
    }

    void fieldsLateAndAtOnce(bool besideKlipper) {
        struct Row {
            const char* name;
            const char* field;
            const char* lateSeconds;
        };
        const Row rows[] = {
            {"a GTK 3 field 8 s late", "gtk3_field.py", "8"},
            {"a GTK 4 field 8 s late", "gtk4_field.py", "8"},
            {"a GTK 3 field at once", "gtk3_field.py", "0"},
        };
        const QString text = QStringLiteral("Dictated on Plasma.");
        const QString copied = QStringLiteral("copied before the dictation");
        const DeliveryDecision decision = DeliveryDecision::decide(true, true, LiveResultMode::finished, false);
        for (const Row& row : rows) {
            SCOPED_TRACE(row.name);
            GtkField field;
            ASSERT_TRUE(field.start(*kwin, row.field, row.lateSeconds));
            Klipper klipper;
            if (besideKlipper) {
                ASSERT_TRUE(klipper.start(*kwin));
            }
            ForeignClipboard user;
            ASSERT_TRUE(user.start(copied, kwin->waylandDisplay()));
            ASSERT_TRUE(TestEnvironment::waitUntil([&] { return pasteOnKwin() == copied; }));
            ASSERT_TRUE(startDelivery());
            const Dictation dictation = dictate(field, text, text, besideKlipper ? &klipper : nullptr);
            ASSERT_TRUE(dictation.outcome.has_value()) << dictation.reads;
            const bool sent = expectSent(dictation, besideKlipper ? &klipper : nullptr);
            if (sent) {
                EXPECT_TRUE(decision.messageAfter(*dictation.outcome).startsWith(QLatin1String("Text was sent to the current field")))
                    << decision.messageAfter(*dictation.outcome).toStdString();
            }
            EXPECT_EQ(pasteOnKwin(), sent ? copied : text) << dictation.reads;
            dropBackends();
        }
    }

    void twoLateDictations(bool userPastesBetween) {
        GtkField field;
        ASSERT_TRUE(field.start(*kwin, "gtk3_field.py", "8"));
        Klipper klipper;
        ASSERT_TRUE(klipper.start(*kwin));
        const QString copied = QStringLiteral("copied before the dictations");
        ForeignClipboard user;
        ASSERT_TRUE(user.start(copied, kwin->waylandDisplay()));
        ASSERT_TRUE(TestEnvironment::waitUntil([&] { return pasteOnKwin() == copied; }));
        ASSERT_TRUE(startDelivery());
        QString expected;
        QString before = copied;
        for (const QString& text : {QStringLiteral("First words. "), QStringLiteral("Second words.")}) {
            SCOPED_TRACE(text.toStdString());
            expected += text;
            const Dictation dictation = dictate(field, text, expected, &klipper);
            ASSERT_TRUE(dictation.outcome.has_value()) << dictation.reads;
            const bool sent = expectSent(dictation, &klipper);
            // Ours again, holding the clipboard from before (or, where it could not tell, the text,
            // which is then the clipboard from before the next dictation).
            if (!sent) before = text;
            EXPECT_EQ(clipboard->data(QStringLiteral("text/plain")), before.toUtf8());
            if (userPastesBetween) {
                EXPECT_EQ(pasteOnKwin(), before);
            }
        }
    }

    std::optional<QString> pasteOnKwin() { return WaylandSession::pasteElsewhere(kwin->waylandDisplay()); }

    std::unique_ptr<PrivateKwin> kwin;
    std::unique_ptr<KdePortal> portal;
    std::unique_ptr<WaylandConnection> connection;
    std::unique_ptr<DataControlPasteboard> clipboard, primary;
    std::unique_ptr<KeySynthesizer> keys;
    NoFocusedWindow focus;
    std::unique_ptr<ClipboardManager> delivery;
    ScopedStandardDefaults defaults;

private:
    QTemporaryDir m_config;
};

// A native Wayland field that takes the paste 8 s after the keystroke, GTK 3 and GTK 4, and one
// that takes it at once: each gets the transcript, the paste is reported as sent only once it
// read, and the user's clipboard comes back.
TEST_F(PlasmaWaylandDelivery, AFieldThatTakesThePasteLateGetsTheTranscript) {
    ASSERT_NO_FATAL_FAILURE(fieldsLateAndAtOnce(/*besideKlipper=*/false));
}

// The same beside Klipper, whose reads of the transcript are no paste.
TEST_F(PlasmaWaylandDelivery, AFieldThatTakesThePasteLateGetsTheTranscriptBesideKlipper) {
    ASSERT_NO_FATAL_FAILURE(fieldsLateAndAtOnce(/*besideKlipper=*/true));
}

// Two dictations into a field that takes each paste 8 s late, beside Klipper, which reads the
// clipboard that came back after the first: each text arrives, each paste is reported as sent,
// and the user's clipboard comes back after each (seen from our side, without reading it).
TEST_F(PlasmaWaylandDelivery, TwoLateDictationsBesideKlipperEachArriveAndTheClipboardComesBack) {
    ASSERT_NO_FATAL_FAILURE(twoLateDictations(/*userPastesBetween=*/false));
}

// The same, the user pasting the clipboard that came back between the two, at once (wl-paste
// reads it within the second Klipper's answers come in): that read is no reader of every
// clipboard, and the second field's read, at +8 s, is still the paste.
TEST_F(PlasmaWaylandDelivery, ALateFieldAfterTheUserPastedTheClipboardThatCameBackGetsTheTranscript) {
    ASSERT_NO_FATAL_FAILURE(twoLateDictations(/*userPastesBetween=*/true));
}

}  // namespace
