// The vellicor executable on the harness's Wayland session, as a user runs it: its windows on
// Xwayland, the hotkey from the desktop (the GlobalShortcuts portal, or a key binding of sway
// that runs "vellicor hotkey ..."), real speech into the virtual microphone, the on-device
// engine, and the transcript pasted into foot and into a native text field with the user's clipboard
// coming back.
#include "TestPortal.h"
#include "WaylandSession.h"
#include "WaylandVellicor.h"

#include "platform/KeyEventMonitor.h"
#include "platform/linux/DesktopHotkeyNames.h"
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
#include <algorithm>
#include <csignal>
#include <gtest/gtest.h>

namespace {
using namespace std::chrono_literals;

class WaylandApp : public ::testing::Test {
protected:
    // What the application logs when a transcription job gives no text.
    static constexpr const char* kNoTranscript = "the transcription job ended without a transcript";
    // Only a job that never ends runs into this.
    static constexpr std::chrono::seconds kJobPatience{420};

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

    // The application with hotkey `preset` where the desktop's portal offers no shortcuts, as on
    // sway: the hotkey is bound by a command.
    void startForCommands(TestPortal& portal, int preset, bool autoPaste) {
        app.setSettings(QJsonObject{{QStringLiteral("AutoPaste"), autoPaste},
                                    {QStringLiteral("CopyToClipboard"), false},
                                    {QStringLiteral("PlaySoundEffects"), false},
                                    {QStringLiteral("TranscriptionEngine"), 1},
                                    {QStringLiteral("SelectedShortcutIndex"), preset}});
        ASSERT_TRUE(portal.start(/*offersInterfaces=*/false));
        ASSERT_TRUE(app.start());
        ASSERT_TRUE(app.logged("the desktop has no shortcut portal")) << app.output().toStdString();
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
    // the user's clipboard comes back. A busy machine only delays the transcript: the wait is for
    // the job's end, a history entry or a job that gave no text, however long it takes.
    void dictate(PasteWindow& target, const std::function<void()>& start, const std::function<void()>& end) {
        const qsizetype recordingsBefore = app.recordings().size();
        const qsizetype historyBefore = app.history().size();
        const qsizetype failedBefore = app.output().count(kNoTranscript);
        start();
        ASSERT_TRUE(TestEnvironment::waitUntil([&] { return app.recordings().size() > recordingsBefore; })) << app.output().toStdString();
        ASSERT_TRUE(playIntoMicrophone(kSpeech));
        end();
        ASSERT_TRUE(TestEnvironment::waitUntil(
            [&] {
                return app.history().size() > historyBefore || app.output().count(kNoTranscript) > failedBefore ||
                       app.process().state() == QProcess::NotRunning;
            },
            kJobPatience))
            << app.output().toStdString();
        ASSERT_GT(app.history().size(), historyBefore) << app.output().toStdString();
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

// The lines the preferences suggest for `request` bound in sway, the commands reaching the test's
// copy of the application; unbound again when the test ends.
class SuggestedSwayLines {
public:
    explicit SuggestedSwayLines(const GlobalHotkeys::DesktopRequest& request) {
        // The bus address and the program: sway's commands run in sway's own environment.
        // (Sway's command line splits at commas: the address goes without its guid.) The test's
        // copy of the application answers under a name of its own.
        const QString program = QStringLiteral(VELLICOR_BINARY_DIR "/vellicor");
        const QString bus = qEnvironmentVariable("DBUS_SESSION_BUS_ADDRESS").section(u',', 0, 0);
        const QString run = QStringLiteral("env DBUS_SESSION_BUS_ADDRESS=%1 VELLICOR_INSTANCE_ID=%2 %3")
                                .arg(bus, qEnvironmentVariable("VELLICOR_INSTANCE_ID"), program);
        for (QString line : DesktopHotkeyNames::swayBindingLines(request, program)) {
            line.replace(QStringLiteral(" exec ") + program, QStringLiteral(" exec ") + run);
            m_bound = m_bound && WaylandSession::swaymsg({line}).has_value();
            // "bindsym [flags] KEYS exec ..." is undone by "unbindsym [flags] KEYS".
            m_unbind << line.section(QStringLiteral(" exec "), 0, 0).replace(QStringLiteral("bindsym"), QStringLiteral("unbindsym"));
        }
        m_bound = m_bound && !m_unbind.isEmpty();
    }
    ~SuggestedSwayLines() {
        for (const QString& line : m_unbind) WaylandSession::swaymsg({line});
    }
    bool bound() const { return m_bound; }

private:
    bool m_bound = true;
    QStringList m_unbind;
};

// The bindings sway runs, as its IPC reports them, in the order it handled the keys.
class SwayBindings {
public:
    ~SwayBindings() {
        m_process.kill();
        m_process.waitForFinished();
    }
    bool start() {
        m_process.setProcessEnvironment(WaylandSession::environment());
        m_process.start(QStringLiteral("swaymsg"), {QStringLiteral("-r"), QStringLiteral("-m"), QStringLiteral("-t"),
                                                    QStringLiteral("subscribe"), QStringLiteral(R"(["binding","tick"])")});
        // Sway confirms a subscription to ticks with a first tick.
        return TestEnvironment::waitUntil([&] {
            return std::any_of(events().begin(), events().end(),
                               [](const QJsonObject& event) { return event.value(QStringLiteral("first")).toBool(); });
        });
    }
    // The commands of the bindings run since the last call: a tick sent now comes after the
    // binding of every key sway has handled. None when the tick does not come.
    std::optional<QStringList> ranUntilNow() {
        const QString mark = QStringLiteral("mark-%1").arg(++m_marks);
        if (!WaylandSession::swaymsg({QStringLiteral("-t"), QStringLiteral("send_tick"), mark})) return std::nullopt;
        auto marked = [&] {
            const QList<QJsonObject> all = events();
            return std::find_if(all.begin(), all.end(), [&](const QJsonObject& event) {
                       return event.value(QStringLiteral("payload")).toString() == mark;
                   }) != all.end();
        };
        if (!TestEnvironment::waitUntil(marked)) return std::nullopt;
        QStringList commands;
        const QList<QJsonObject> all = events();
        for (; m_read < all.size(); ++m_read) {
            const QJsonObject& event = all.at(m_read);
            if (event.value(QStringLiteral("payload")).toString() == mark) {
                ++m_read;
                break;
            }
            const QJsonObject binding = event.value(QStringLiteral("binding")).toObject();
            if (!binding.isEmpty()) commands << binding.value(QStringLiteral("command")).toString();
        }
        return commands;
    }

private:
    // Every event so far, one JSON object a line.
    QList<QJsonObject> events() {
        m_output += m_process.readAllStandardOutput();
        QList<QJsonObject> all;
        for (const QByteArray& line : m_output.split('\n'))
            if (const QJsonDocument event = QJsonDocument::fromJson(line); event.isObject()) all << event.object();
        return all;
    }

    QProcess m_process;
    QByteArray m_output;
    int m_marks = 0;
    qsizetype m_read = 0;
};

GlobalHotkeys::DesktopRequest modifierRequest(GlobalHotkeys::DesktopRequest::Gesture gesture, quint64 modifier) {
    GlobalHotkeys::DesktopRequest request;
    request.gesture = gesture;
    request.modifierFlags = modifier;
    return request;
}

// Hold to talk from a key binding of sway: Menu held on a keyboard runs "vellicor hotkey press"
// and its release "vellicor hotkey release", through the lines the preferences show.
TEST_F(WaylandApp, ASwayKeyBindingHoldsToTalkThroughTheHotkeyCommand) {
    TestPortal portal;
    ASSERT_NO_FATAL_FAILURE(startForCommands(portal, 4, /*autoPaste=*/true));
    SuggestedSwayLines lines(modifierRequest(GlobalHotkeys::DesktopRequest::Gesture::hold, ModifierFlag::function));
    ASSERT_TRUE(lines.bound());
    dictateIntoFootAndATextField([&] { ASSERT_TRUE(keyboard.send(QStringLiteral("down Menu"))); },
                                 [&] { ASSERT_TRUE(keyboard.send(QStringLiteral("up Menu"))); });
}

// Menu held with another key pressed during the hold: sway runs the press line and never the
// release line. The dictation goes on; the next hold of Menu goes on with it, and what is said
// while that hold lasts is in the transcript pasted at its release, which says why. Menu held
// alone after that dictates as before.
TEST_F(WaylandApp, AMenuHoldWithAnotherKeyDuringItEndsWithTheNextHoldOfMenuKeepingItsWords) {
    const QString laterSpeech =
        QStringLiteral("/usr/share/pocketsphinx/test/data/librivox/sense_and_sensibility_01_austen_64kb-0870.wav");
    TestPortal portal;
    ASSERT_NO_FATAL_FAILURE(startForCommands(portal, 4, /*autoPaste=*/true));
    SuggestedSwayLines lines(modifierRequest(GlobalHotkeys::DesktopRequest::Gesture::hold, ModifierFlag::function));
    ASSERT_TRUE(lines.bound());
    SwayBindings bindings;
    ASSERT_TRUE(bindings.start());
    ASSERT_TRUE(focusFoot());
    dictate(
        foot, [&] { ASSERT_TRUE(keyboard.send(QStringLiteral("down Menu"))); },
        [&] {
            ASSERT_TRUE(keyboard.send(QStringLiteral("tap a; up Menu")));
            const std::optional<QStringList> ran = bindings.ranUntilNow();
            ASSERT_TRUE(ran);
            ASSERT_EQ(ran->size(), 1) << ran->join(u'\n').toStdString();
            EXPECT_TRUE(ran->constFirst().endsWith(QStringLiteral(" hotkey press")));
            EXPECT_FALSE(app.output().contains("Modifier release received"));
            ASSERT_TRUE(keyboard.send(QStringLiteral("down Menu")));
            ASSERT_TRUE(app.logged("its release was lost")) << app.output().toStdString();
            ASSERT_TRUE(playIntoMicrophone(laterSpeech));  // said while this press is held
            ASSERT_TRUE(keyboard.send(QStringLiteral("up Menu")));
        });
    // Words only the later speech holds ("… at leisure to consider how much there might be …
    // in his power …"), as the on-device engine hears them.
    const QString transcript = app.history().first().toObject().value(QStringLiteral("text")).toString().toLower();
    EXPECT_TRUE(transcript.contains(QStringLiteral("leisure")) || transcript.contains(QStringLiteral("consider")) ||
                transcript.contains(QStringLiteral("power")))
        << transcript.toStdString();
    dictate(
        foot, [&] { ASSERT_TRUE(keyboard.send(QStringLiteral("down Menu"))); },
        [&] { ASSERT_TRUE(keyboard.send(QStringLiteral("up Menu"))); });
    EXPECT_EQ(app.output().count("its release was lost"), 1) << app.output().toStdString();
}

// A double tap as a finger makes it: a 115 ms press, the second 255 ms after the first
// release. Sway runs each tap's line at the key's release. A busy machine may start the two
// commands further apart than the taps were (each logs how late it came): then the pair is
// tapped again, after a pause that keeps it apart from the last.
TEST_F(WaylandApp, AFingersDoubleTapThroughTheSuggestedSwayLineStartsADictation) {
    TestPortal portal;
    ASSERT_NO_FATAL_FAILURE(startForCommands(portal, 7, /*autoPaste=*/false));
    ASSERT_TRUE(focusFoot());
    SuggestedSwayLines lines(modifierRequest(GlobalHotkeys::DesktopRequest::Gesture::doubleTap, ModifierFlag::option));
    ASSERT_TRUE(lines.bound());
    auto commands = [&] { return app.output().count("Hotkey: tap command"); };
    bool doubleTap = false;
    for (int attempt = 0; attempt < 5 && !doubleTap; ++attempt) {
        const qsizetype before = commands();
        ASSERT_TRUE(keyboard.send(QStringLiteral("pause 700; down Alt_L; pause 115; up Alt_L; pause 255; down Alt_L; "
                                                 "pause 115; up Alt_L")));
        ASSERT_TRUE(TestEnvironment::waitUntil([&] { return commands() >= before + 2; })) << app.output().toStdString();
        doubleTap = app.output().contains("Hotkey: Double-tap received");
    }
    ASSERT_TRUE(doubleTap) << app.output().toStdString();
    EXPECT_TRUE(TestEnvironment::waitUntil([&] { return !app.recordings().isEmpty(); })) << app.output().toStdString();
}

// Ordinary shortcuts with the double tap's suggested line bound run nothing: sway runs the line
// only for Alt tapped alone. The proof that nothing was merely late: sway reports the bindings
// it ran in the order of the keys, and the lone tap after the shortcuts is the only one.
TEST_F(WaylandApp, OrdinaryShortcutsStartNoDictationThroughTheSuggestedSwayLine) {
    TestPortal portal;
    ASSERT_NO_FATAL_FAILURE(startForCommands(portal, 7, /*autoPaste=*/false));
    ASSERT_TRUE(focusFoot());
    SuggestedSwayLines lines(modifierRequest(GlobalHotkeys::DesktopRequest::Gesture::doubleTap, ModifierFlag::option));
    ASSERT_TRUE(lines.bound());
    SwayBindings bindings;
    ASSERT_TRUE(bindings.start());
    auto commands = [&] { return app.output().count("Hotkey: tap command"); };
    // Alt+Tab twice within the double tap's window, Ctrl+C and Ctrl+V, then Alt alone.
    for (const char* keys : {"Alt_L+Tab", "Alt_L+Tab", "Control_L+c", "Control_L+v", "Alt_L"})
        ASSERT_TRUE(keyboard.send(QStringLiteral("tap ") + QLatin1String(keys)));
    const std::optional<QStringList> ran = bindings.ranUntilNow();
    ASSERT_TRUE(ran);
    ASSERT_EQ(ran->size(), 1) << ran->join(u'\n').toStdString();
    EXPECT_TRUE(ran->constFirst().endsWith(QStringLiteral(" hotkey tap")));
    ASSERT_TRUE(TestEnvironment::waitUntil([&] { return commands() >= 1; })) << app.output().toStdString();
    EXPECT_EQ(commands(), 1) << app.output().toStdString();
    EXPECT_TRUE(app.recordings().isEmpty());
    // A lone double tap does start one. A busy machine may start the two commands further apart
    // than the double tap's window (each logs how late it came): then the pair is tapped again.
    bool doubleTap = false;
    for (int attempt = 0; attempt < 3 && !doubleTap; ++attempt) {
        const qsizetype before = commands();
        ASSERT_TRUE(keyboard.send(QStringLiteral("tap Alt_L")));
        ASSERT_TRUE(keyboard.send(QStringLiteral("tap Alt_L")));
        // Each command is logged after the gesture it made.
        ASSERT_TRUE(TestEnvironment::waitUntil([&] { return commands() >= before + 2; })) << app.output().toStdString();
        doubleTap = app.output().contains("Hotkey: Double-tap received");
    }
    ASSERT_TRUE(doubleTap) << app.output().toStdString();
    EXPECT_TRUE(TestEnvironment::waitUntil([&] { return !app.recordings().isEmpty(); })) << app.output().toStdString();
}

INSTANTIATE_TEST_SUITE_P(Desktops, WaylandAppPortal, ::testing::Values("dialog", "plasma"),
                         [](const ::testing::TestParamInfo<const char*>& info) { return std::string(info.param); });

}  // namespace
