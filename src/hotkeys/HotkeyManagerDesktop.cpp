// The registrations of HotkeyManager where the desktop owns the keys (Wayland): the
// request to the desktop, the state it reports, its presses and releases, and the
// commands that a key binding of the desktop runs.
#include "hotkeys/GestureClock.h"
#include "hotkeys/HotkeyManager.h"

#include "platform/Defaults.h"
#include "platform/Log.h"
#include "platform/MainQueue.h"
#include "platform/PlatformTexts.h"

#include <QPointer>

namespace {
using Request = GlobalHotkeys::DesktopRequest;
using State = GlobalHotkeys::DesktopBinding::State;

// The id of the hotkey whose dialog the user refused last: it is not asked for again until
// the user acts (chooses a hotkey, or asks again), also after a restart.
const QString kRefusedKey = QStringLiteral("RefusedDesktopHotkeyID");

QString idOf(const Request& request) {
    switch (request.gesture) {
    case Request::Gesture::press:
        return QStringLiteral("press-%1-%2").arg(request.keyCode).arg(request.modifierFlags);
    case Request::Gesture::hold: return QStringLiteral("hold-%1").arg(request.modifierFlags);
    case Request::Gesture::doubleTap: return QStringLiteral("double-tap-%1").arg(request.modifierFlags);
    }
    return {};
}

QString descriptionOf(const Request& request) {
    return request.gesture == Request::Gesture::hold ? QStringLiteral("Dictate while held (The Vellicor)")
                                                     : QStringLiteral("Start and stop dictation (The Vellicor)");
}
}  // namespace

void HotkeyManager::registerOnDesktop(GlobalHotkeys::DesktopRequest request) {
    request.id = idOf(request);
    request.description = descriptionOf(request);
    m_desktopRequest = request;
    m_desktopBinding = {};
    const bool mayAsk = Defaults::standard().string(kRefusedKey).value_or(QString()) != request.id;
    QPointer<HotkeyManager> self(this);
    m_hotkeys->bindOnDesktop(
        request, mayAsk,
        [self](GlobalHotkeys::Edge edge) {
            if (self) self->handleDesktopEdge(edge);
        },
        [self] {
            if (self) self->desktopBindingUpdated();
        });
    desktopBindingUpdated();
}

std::optional<QString> HotkeyManager::assignedTrigger() const {
    if (!m_desktopRequest || m_desktopBinding.state != State::bound || m_desktopBinding.trigger.isEmpty())
        return std::nullopt;
    return m_desktopBinding.trigger;
}

std::optional<QString> HotkeyManager::keysForSteps() const {
    if (!isBoundByDesktop() || !m_desktopRequest) return std::nullopt;
    if (const std::optional<QString> trigger = assignedTrigger()) return trigger;
    const GlobalHotkeys::DesktopBinding& binding = m_desktopBinding;
    // Bound without a name for the keys: the preset's were the ones asked for. A key binding
    // made from the configuration lines shown binds the preset's keys too, once a command came.
    if (binding.state == State::bound) return std::nullopt;
    if (binding.state == State::byCommand && m_commandReceived && !binding.configurationLines.isEmpty())
        return std::nullopt;
    return QStringLiteral("the hotkey");
}

void HotkeyManager::askDesktopAgain() {
    if (!m_desktopRequest) return;
    const Request request = *m_desktopRequest;
    Defaults::standard().remove(kRefusedKey);
    // A new registration of the same hotkey: the desktop's old session goes first.
    unregister();
    if (request.gesture != Request::Gesture::press) {
        m_monitoredModifier = request.modifierFlags;
        m_modifierBehavior = request.gesture == Request::Gesture::hold ? ModifierShortcutBehavior::holdToTalk
                                                                       : ModifierShortcutBehavior::doubleTap;
    } else if (request.modifierFlags & ModifierFlag::function) {
        m_monitoredChord = Chord{quint16(request.keyCode), request.modifierFlags};
    }
    registerOnDesktop(request);
}

void HotkeyManager::desktopBindingUpdated() {
    if (!m_desktopRequest) return;
    const GlobalHotkeys::DesktopBinding binding = m_hotkeys->desktopBinding();
    if (binding.state == State::refused) Defaults::standard().set(kRefusedKey, m_desktopRequest->id);
    else if (binding.state == State::bound && Defaults::standard().string(kRefusedKey).value_or(QString()) == m_desktopRequest->id)
        Defaults::standard().remove(kRefusedKey);
    m_desktopBinding = binding;
    setRegistrationMessage(desktopBindingMessage());
    emit desktopBindingChanged();
}

QString HotkeyManager::desktopBindingMessage() const {
    const GlobalHotkeys::DesktopBinding& binding = m_desktopBinding;
    switch (binding.state) {
    case State::none:
    case State::asking:
        return QStringLiteral("Waiting for the desktop to bind the hotkey. Answer its dialog if it shows one.");
    case State::bound:
        if (binding.trigger.isEmpty())
            return QStringLiteral("The desktop bound the hotkey but did not say to which keys. Press them to verify "
                                  "that an event arrives.");
        return QStringLiteral("The desktop bound the hotkey to %1. Press it to verify that an event arrives.%2")
            .arg(binding.trigger, binding.detail.isEmpty() ? QString() : u' ' + binding.detail);
    case State::refused:
        return QStringLiteral("No hotkey is bound: the desktop's shortcut dialog was refused or closed. Choose "
                              "\u201cAsk the Desktop Again\u201d in the hotkey settings to bind it.");
    case State::failed:
        return QStringLiteral("The desktop could not bind the hotkey: %1").arg(binding.detail);
    case State::unavailable:
        return binding.detail;
    case State::byCommand:
        if (binding.commands.size() > 1)
            return QStringLiteral("This desktop binds keys to commands only. In its keyboard settings, bind a key to "
                                  "run \u201c%1\u201d when pressed and \u201c%2\u201d when released.")
                .arg(binding.commands.at(0), binding.commands.at(1));
        return QStringLiteral("This desktop binds keys to commands only. In its keyboard settings, bind a key to run "
                              "\u201c%1\u201d.")
            .arg(binding.commands.value(0));
    }
    return {};
}

void HotkeyManager::handleDesktopEdge(GlobalHotkeys::Edge edge) {
    if (m_desktopRequest) applyEdge(edge, std::nullopt);
}

void HotkeyManager::applyEdge(GlobalHotkeys::Edge edge, std::optional<double> at) {
    if (m_modifierBehavior) {
        // A desktop reports the key itself, not its modifier state: its press is an exact one.
        KeyEvent event;
        event.type = KeyEvent::Type::flagsChanged;
        event.modifierFlags = edge == GlobalHotkeys::Edge::pressed ? m_monitoredModifier : 0;
        handleModifierEvent(event, at);
        return;
    }
    if (edge != GlobalHotkeys::Edge::pressed) return;
    if (m_monitoredChord) {
        recordGesture(PlatformTexts::onThisSystem(u"Fn combination received"));
        if (onTrigger) onTrigger();
        return;
    }
    handleCarbonHotKey();
}

HotkeyManager::CommandResult HotkeyManager::receiveCommand(Command command, qint64 sentAt,
                                                           const std::function<void(CommandResult)>& judged) {
    const auto answer = [&judged](CommandResult result) {
        if (judged) judged(result);
        return result;
    };
    const bool registered = m_desktopRequest || m_hotKeyRegistered || m_monitorRunning;
    if (!registered) return answer(CommandResult::noHotkey);
    // A gesture this desktop cannot bind is not run from a binding that fires on shortcuts too.
    if (m_desktopRequest && m_desktopBinding.state == State::unavailable) {
        answer(CommandResult::unavailable);
        // A key binding shows nothing of the command's answer: the user is told here too.
        emit commandRefused(m_registrationMessage);
        return CommandResult::unavailable;
    }
    const double at = double(sentAt) / 1e9;
    const double now = m_clock->uptime();
    if (at > now) {
        Log::line(QStringLiteral("Hotkey: a command stamped later than this computer's clock was refused"));
        return answer(CommandResult::stampAhead);
    }
    // Refused well before its sender gives up, so that a sender that gave up was never acted
    // on. A release can only end a hold, and a hold left on would record on: it always counts.
    if (command != Command::release && now - at > commandLifetime) {
        Log::line(QStringLiteral("Hotkey: a command that arrived too late to be answered in time was dropped"));
        return answer(CommandResult::tooLate);
    }
    answer(CommandResult::accepted);
    static const char* const names[] = {"press", "release", "toggle", "tap"};
    // After the gesture it made, if any: how late commands arrive shows in the log.
    auto logCommand = [&] {
        Log::line(QStringLiteral("Hotkey: %1 command, %2 s after it started")
                      .arg(QLatin1String(names[int(command)]))
                      .arg(now - at, 0, 'f', 3));
    };
    if (!m_commandReceived) {
        m_commandReceived = true;
        setRegistrationMessage(m_registrationMessage);  // settles registrationSucceeded
    }
    // Each command is a process of its own: a later one may have arrived first.
    if (sentAt < m_lastCommandSentAt) {
        switch (command) {
        case Command::release: receiveReleaseCommand(sentAt, at); break;
        case Command::tap: handleOvertakenTap(at); break;
        case Command::press:
        case Command::toggle:
            Log::line(QStringLiteral("Hotkey: a %1 command overtaken by a later one was dropped")
                          .arg(QLatin1String(names[int(command)])));
            return CommandResult::accepted;
        }
        logCommand();
        return CommandResult::accepted;
    }
    m_lastCommandSentAt = sentAt;
    switch (command) {
    case Command::toggle: handleCarbonHotKey(); break;
    case Command::press: receivePressCommand(sentAt, at); break;
    case Command::release: receiveReleaseCommand(sentAt, at); break;
    case Command::tap:
        applyEdge(GlobalHotkeys::Edge::pressed, at - tapPressAllowance);
        applyEdge(GlobalHotkeys::Edge::released, at);
        break;
    }
    logCommand();
    return CommandResult::accepted;
}
