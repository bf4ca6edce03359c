// The vellicor executable on the harness's Wayland session, as a user runs it: its windows on
// Xwayland, the hotkey from the desktop (the GlobalShortcuts portal, or a key binding of sway
// that runs "vellicor hotkey ..."), real speech into the virtual microphone, the on-device
// engine, and the transcript pasted into foot and into a native text field with the user's clipboard
// coming back.
#include "TestPortal.h"
#include "WaylandSession.h"

#include "support/TestEnvironment.h"

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <csignal>
#include <gtest/gtest.h>

namespace {
using namespace std::chrono_literals;

const QString kSpeech =
    QStringLiteral("/usr/share/pocketsphinx/test/data/librivox/sense_and_sensibility_01_austen_64kb-0880.wav");


// The application in a home of its own, on the Wayland session.
class WaylandVellicor {
public:
    WaylandVellicor() {
        const QString home = m_home.path();
        m_settings = home + QStringLiteral("/.config/Murmelo/com.brambleway.murmelo.json");
        m_recordings = home + QStringLiteral("/.local/share/The Vellicor/Recoverable Recordings");
    }
    ~WaylandVellicor() { stop(); }

    void setSettings(const QJsonObject& settings) {
        TestEnvironment::writeFile(m_settings, QJsonDocument(settings).toJson());
    }
    bool start() {
        QProcessEnvironment environment = WaylandSession::environment();
        TestEnvironment::pointHomeAt(environment, m_home.path());
        environment.remove(QStringLiteral("QT_QPA_PLATFORM"));
        m_process.setProcessEnvironment(environment);
        m_process.setProcessChannelMode(QProcess::MergedChannels);
        m_process.start(QStringLiteral(VELLICOR_BINARY_DIR "/vellicor"), {});
        return m_process.waitForStarted(int(TestEnvironment::kPatience.count()));
    }
    void stop() {
        if (m_process.state() == QProcess::NotRunning) return;
        m_process.terminate();
        if (!TestEnvironment::waitUntil([&] { return m_process.state() == QProcess::NotRunning; })) m_process.kill();
        m_process.waitForFinished();
    }
    QByteArray output() {
        m_output += m_process.readAllStandardOutput();
        return m_output;
    }
    bool logged(const QByteArray& text) {
        return TestEnvironment::waitUntil([&] { return output().contains(text) || m_process.state() == QProcess::NotRunning; }) &&
               output().contains(text);
    }
    QStringList recordings() const { return QDir(m_recordings).entryList({QStringLiteral("*.wav")}, QDir::Files); }
    // The history's entries, newest first: a data value of the settings, its JSON in base64.
    QJsonArray history() const {
        QFile file(m_settings);
        if (!file.open(QIODevice::ReadOnly)) return {};
        const QJsonValue history = QJsonDocument::fromJson(file.readAll()).object().value(QStringLiteral("TranscriptionHistory"));
        const QByteArray json = QByteArray::fromBase64(history.toObject().value(QStringLiteral("$data")).toString().toLatin1());
        return QJsonDocument::fromJson(json).array();
    }
    QProcess& process() { return m_process; }

private:
    QTemporaryDir m_home;
    QString m_settings;
    QString m_recordings;
    QProcess m_process;
    QByteArray m_output;
};

bool playIntoMicrophone(const QString& path) {
    QProcess play;
    play.start(QStringLiteral("paplay"), {QStringLiteral("--device=") + qEnvironmentVariable("VELLICOR_TEST_SINK"), path});
    return play.waitForFinished(int(TestEnvironment::kPatience.count())) && play.exitCode() == 0;
}

class WaylandApp : public ::testing::Test {
protected:
    void SetUp() override {
        if (!WaylandSession::isRunning()) GTEST_SKIP() << "needs the harness's Wayland session";
        for (const char* service : {"PULSE_SERVER", "DBUS_SESSION_BUS_ADDRESS"})
            if (!TestEnvironment::hasService(service)) GTEST_SKIP() << "needs the harness's " << service;
        if (!QFile::exists(kSpeech)) GTEST_SKIP() << "needs pocketsphinx-testdata";
        ASSERT_TRUE(keyboard.start());
        ASSERT_TRUE(foot.start(PasteWindow::Kind::foot, keyboard));
        ASSERT_TRUE(user.start(QStringLiteral("copied before the dictation")));
        ASSERT_TRUE(TestEnvironment::waitUntil([] { return WaylandSession::pasteElsewhere() == QStringLiteral("copied before the dictation"); }));
        app.setSettings(QJsonObject{{QStringLiteral("AutoPaste"), true},
                                    {QStringLiteral("CopyToClipboard"), false},
                                    {QStringLiteral("PlaySoundEffects"), false},
                                    {QStringLiteral("TranscriptionEngine"), 1},
                                    {QStringLiteral("SelectedShortcutIndex"), 3}});
    }

    // The application's window takes the focus when it opens; the user clicks back into foot.
    bool focusFoot() {
        if (!TestEnvironment::waitUntil([] { return WaylandSession::focusedAppId().value_or(QString()) != QStringLiteral("foot"); }))
            return false;
        WaylandSession::swaymsg({QStringLiteral("[app_id=\"foot\"] focus")});
        return WaylandSession::waitForFocus(QStringLiteral("foot"));
    }

    // One dictation into `target`, which has the focus: `start` begins it, speech is played,
    // `end` ends it; the transcript then lands in the window, is the newest history entry, and
    // the user's clipboard comes back.
    void dictate(PasteWindow& target, const std::function<void()>& start, const std::function<void()>& end) {
        const qsizetype recordingsBefore = app.recordings().size();
        const qsizetype historyBefore = app.history().size();
        start();
        ASSERT_TRUE(TestEnvironment::waitUntil([&] { return app.recordings().size() > recordingsBefore; })) << app.output().toStdString();
        ASSERT_TRUE(playIntoMicrophone(kSpeech));
        end();
        ASSERT_TRUE(TestEnvironment::waitUntil([&] { return app.history().size() > historyBefore; }, 120s))
            << app.output().toStdString();
        const QString transcript = app.history().first().toObject().value(QStringLiteral("text")).toString();
        ASSERT_FALSE(transcript.isEmpty());
        EXPECT_TRUE(target.waitFor(transcript)) << target.received().toStdString() << " / " << transcript.toStdString();
        EXPECT_TRUE(TestEnvironment::waitUntil([] { return WaylandSession::pasteElsewhere() == QStringLiteral("copied before the dictation"); }));
    }

    // The same gesture dictates into foot (Ctrl+Shift+V) and then into a native text field
    // (Ctrl+V) that the user opens next.
    void dictateIntoFootAndATextField(const std::function<void()>& start, const std::function<void()>& end) {
        ASSERT_TRUE(focusFoot());
        {
            SCOPED_TRACE("foot");
            dictate(foot, start, end);
        }
        SCOPED_TRACE("text field");
        PasteWindow field;
        ASSERT_TRUE(field.start(PasteWindow::Kind::textField, keyboard));
        dictate(field, start, end);
    }

    SessionKeyboard keyboard;
    PasteWindow foot;
    ForeignClipboard user;
    WaylandVellicor app;
};

// The portal's backend acts as each kind of desktop (TestPortalDesktop.h): one that binds
// through a dialog, and KDE Plasma 5.27, which binds only what the new session names.
class WaylandAppPortal : public WaylandApp, public ::testing::WithParamInterface<const char*> {};

TEST_P(WaylandAppPortal, APortalHotkeyDictatesIntoFootAndATextFieldAndTheClipboardComesBack) {
    TestPortal portal;
    ASSERT_TRUE(portal.start());
    ASSERT_EQ(portal.control(QStringLiteral("SetDesktop"), {QString::fromLatin1(GetParam())}).type(),
              QDBusMessage::ReplyMessage);
    ASSERT_TRUE(app.start());
    ASSERT_TRUE(app.logged("the desktop bound the hotkey")) << app.output().toStdString();
    const auto [id, trigger] = portal.boundShortcut();
    EXPECT_EQ(trigger, QStringLiteral("CTRL+ALT+space"));
    EXPECT_EQ(portal.control(QStringLiteral("SettingsOpened")).arguments().value(0).toStringList(), QStringList());
    dictateIntoFootAndATextField([&] { portal.control(QStringLiteral("Activate"), {id}); },
                                 [&] { portal.control(QStringLiteral("Activate"), {id}); });
}

// Hold to talk from a key binding of sway: Ctrl held on a keyboard runs "vellicor hotkey press"
// and its release "vellicor hotkey release", through the lines the preferences show.
TEST_F(WaylandApp, ASwayKeyBindingHoldsToTalkThroughTheHotkeyCommand) {
    app.setSettings(QJsonObject{{QStringLiteral("AutoPaste"), true},
                                {QStringLiteral("CopyToClipboard"), false},
                                {QStringLiteral("PlaySoundEffects"), false},
                                {QStringLiteral("TranscriptionEngine"), 1},
                                {QStringLiteral("SelectedShortcutIndex"), 6}});
    TestPortal portal;  // a portal without shortcuts, as on sway: the command is offered
    ASSERT_TRUE(portal.start(/*offersInterfaces=*/false));
    ASSERT_TRUE(app.start());
    ASSERT_TRUE(app.logged("the desktop has no shortcut portal")) << app.output().toStdString();
    // The bus address and the program: sway's commands run in sway's own environment.
    const QString program = QStringLiteral(VELLICOR_BINARY_DIR "/vellicor");
    // (Sway's command line splits at commas: the address goes without its guid.) The test's
    // copy of the application answers under a name of its own.
    const QString bus = qEnvironmentVariable("DBUS_SESSION_BUS_ADDRESS").section(u',', 0, 0);
    const QString run = QStringLiteral("env DBUS_SESSION_BUS_ADDRESS=%1 VELLICOR_INSTANCE_ID=%2 %3 hotkey ")
                            .arg(bus, qEnvironmentVariable("VELLICOR_INSTANCE_ID"), program);
    ASSERT_TRUE(WaylandSession::swaymsg({QStringLiteral("bindsym --no-repeat Control_L exec ") + run + QStringLiteral("press")}));
    ASSERT_TRUE(WaylandSession::swaymsg({QStringLiteral("bindsym --release Control_L exec ") + run + QStringLiteral("release")}));
    dictateIntoFootAndATextField([&] { ASSERT_TRUE(keyboard.send(QStringLiteral("down Control_L"))); },
                                 [&] { ASSERT_TRUE(keyboard.send(QStringLiteral("up Control_L"))); });
    WaylandSession::swaymsg({QStringLiteral("unbindsym Control_L")});
    WaylandSession::swaymsg({QStringLiteral("unbindsym --release Control_L")});
}

INSTANTIATE_TEST_SUITE_P(Desktops, WaylandAppPortal, ::testing::Values("dialog", "plasma"),
                         [](const ::testing::TestParamInfo<const char*>& info) { return std::string(info.param); });

}  // namespace
