/*
 * Plays the desktop's side of the GlobalShortcuts and RemoteDesktop portals: two adaptors forward
 * the frontend's calls to PortalDesktop, whose fields the control interface sets and reads. It
 * keeps the open sessions in order of creation (newest last), the BindShortcuts calls held for a
 * later answer, and Plasma-style shortcut components that are saved as JSON after each change.
 * Replies are shaped by bindForm through shortcutsInForm, and signals go out as raw messages on
 * the connection. Closed sessions and requests are unexported and deleted through a queued call.
 * Key calls are recorded in keys and typed through a Wayland virtual keyboard when there is one.
 */
#include "TestPortalDesktop.h"

#include "platform/linux/WaylandConnection.h"
#include "platform/linux/WaylandVirtualKeyboard.h"

#include <QDBusArgument>
#include <QDBusMetaType>
#include <QDBusPendingCall>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSaveFile>
#include <QRandomGenerator>
#include <algorithm>
#include <chrono>

#include <xkbcommon/xkbcommon.h>

namespace {
// Number of entries in a "huge-list" reply.
constexpr int kHugeListLength = 5000;
// Length of a "garbage-trigger" description.
constexpr int kGarbageLength = 100000;
// Evdev key codes are X key codes minus 8.
constexpr quint32 kEvdevOffset = 8;

// A very long trigger description salted with control characters (never NUL, which a
// D-Bus string cannot hold).
QString garbageText() {
    // Example: i = 0 gives U+0001 and i = 5 gives U+0006, so every fifth character is a control
    // character from 1 to 31; i = 1 gives 'B', and the other positions cycle through A to Z.
    QString text;
    text.reserve(kGarbageLength);
    for (int i = 0; i < kGarbageLength; ++i)
        text.append(i % 5 == 0 ? QChar(char16_t(1 + i % 31)) : QChar(char16_t(u'A' + i % 26)));
    return text;
}

// Of the asked properties, only description is carried over, when present; preferred_trigger and
// anything else are dropped, and the trigger is always set.
QVariantMap shortcutProperties(const PortalShortcut& asked, const QVariant& trigger) {
    QVariantMap properties;
    const QVariant description = asked.second.value(QStringLiteral("description"));
    if (description.isValid()) properties.insert(QStringLiteral("description"), description);
    properties.insert(QStringLiteral("trigger_description"), trigger);
    return properties;
}
}  // namespace

// Must run before any object is exported or any shortcut list is marshalled.
void registerPortalTypes() {
    qDBusRegisterMetaType<PortalShortcut>();
    qDBusRegisterMetaType<PortalShortcutList>();
    qDBusRegisterMetaType<QPair<QString, QString>>();
    qDBusRegisterMetaType<PortalStringPairList>();
    // QtDBus finds a slot's or signal's types by the names written in it.
    qRegisterMetaType<PortalShortcutList>("PortalShortcutList");
    qRegisterMetaType<PortalStringPairList>("PortalStringPairList");
}

// The adaptors are children of this object and are deleted with it. The US keymap is used only to
// turn keycodes into key symbols; if the context or keymap cannot be made, keycode calls are only
// recorded.
PortalDesktop::PortalDesktop(QDBusConnection connection) : m_connection(std::move(connection)) {
    new GlobalShortcutsAdaptor(this);
    new RemoteDesktopAdaptor(this);
    m_xkbContext = xkb_context_new(XKB_CONTEXT_NO_FLAGS);
    if (m_xkbContext != nullptr) {
        const xkb_rule_names names{nullptr, nullptr, "us", nullptr, nullptr};
        m_usKeymap = xkb_keymap_new_from_names(m_xkbContext, &names, XKB_KEYMAP_COMPILE_NO_FLAGS);
    }
}

PortalDesktop::~PortalDesktop() {
    shutDown();
    xkb_keymap_unref(m_usKeymap);
    xkb_context_unref(m_xkbContext);
}

// ExportAdaptors publishes only the adaptors' interfaces at kPath, not this object's own slots.
bool PortalDesktop::exportObjects() {
    return m_connection.registerObject(QString::fromLatin1(kPath), this, QDBusConnection::ExportAdaptors);
}

// Does nothing when WAYLAND_DISPLAY is unset or a keyboard is already open, so a second call keeps
// the first keyboard.
void PortalDesktop::openKeyboard() {
    const QByteArray display = qgetenv("WAYLAND_DISPLAY");
    if (display.isEmpty() || m_keyboard) return;
    m_wayland = WaylandConnection::open(display);
    if (!m_wayland) {
        qWarning("vellicor-test-portal: no Wayland compositor answers at %s; key calls are only recorded",
                 display.constData());
        return;
    }
    m_keyboard = WaylandVirtualKeyboard::create(*m_wayland);
    if (!m_keyboard)
        qWarning("vellicor-test-portal: the compositor gave no virtual keyboard; key calls are only recorded");
}

// Deletes directly rather than through retire, because this runs after the event loop or in the
// destructor. Keys are released, flushed and round-tripped before the keyboard is dropped, so the
// compositor has seen every release; a second call finds empty lists and no keyboard and does
// nothing.
void PortalDesktop::shutDown() {
    for (PortalRequest* request : m_pending) {
        m_connection.unregisterObject(request->path);
        delete request;
    }
    m_pending.clear();
    for (PortalSession* session : m_sessions) {
        m_connection.unregisterObject(session->path());
        delete session;
    }
    m_sessions.clear();
    if (m_keyboard) {
        m_keyboard->releaseAll();
        m_keyboard->flush();
        m_wayland->roundtrip();
        m_keyboard.reset();
    }
}

// The replaced session leaves the list and the bus at once but is deleted later. Each session's
// onClose removes it through forgetSession.
PortalSession* PortalDesktop::addSession(PortalSession::Kind kind, const QDBusObjectPath& path) {
    // A handle used again replaces the session that had it.
    if (PortalSession* old = findSession(path.path())) {
        m_sessions.erase(std::find(m_sessions.begin(), m_sessions.end(), old));
        m_connection.unregisterObject(old->path());
        old->deleteLater();
    }
    auto* session = new PortalSession(kind, path.path());
    session->onClose = [this, session] { forgetSession(session); };
    if (!m_connection.registerObject(session->path(), session, QDBusConnection::ExportAllContents))
        qWarning("vellicor-test-portal: could not export the session at %s", qPrintable(session->path()));
    m_sessions.push_back(session);
    return session;
}

// Returns the first match; addSession keeps paths unique among open sessions.
PortalSession* PortalDesktop::findSession(const QString& path) const {
    const auto found = std::find_if(m_sessions.begin(), m_sessions.end(),
                                    [&](const PortalSession* session) { return session->path() == path; });
    return found == m_sessions.end() ? nullptr : *found;
}

// An unknown or already forgotten session is ignored, so closing twice retires once.
void PortalDesktop::forgetSession(PortalSession* session) {
    const auto found = std::find(m_sessions.begin(), m_sessions.end(), session);
    if (found == m_sessions.end()) return;
    m_sessions.erase(found);
    retire(session, session->path());
}

void PortalDesktop::forgetRequest(PortalRequest* request) {
    const auto found = std::find(m_pending.begin(), m_pending.end(), request);
    if (found == m_pending.end()) return;
    m_pending.erase(found);
    retire(request, request->path);
}

void PortalDesktop::retire(QObject* object, const QString& path) {
    // Not from inside the object's own call: its answer still has to go out.
    QMetaObject::invokeMethod(
        this,
        [this, object, path] {
            // The path may have a new owner by now.
            if (m_connection.objectRegisteredAt(path) == object) m_connection.unregisterObject(path);
            // The object is deleted even when the path now belongs to a newer object.
            delete object;
        },
        Qt::QueuedConnection);
}

std::optional<PortalDesktop::Desktop> PortalDesktop::desktopNamed(const QString& name) {
    if (name == u"dialog") return Desktop::dialog;
    if (name == u"plasma") return Desktop::plasma;
    return std::nullopt;
}

// On plasma, binding happens at creation: a nonzero bind answer is returned, a handle that is
// already open returns 2, and otherwise the asked shortcuts are bound in the component and
// answered in bindForm. On the dialog desktop nothing is bound here; the session takes the
// remembered list only when rememberShortcuts is set.
uint PortalDesktop::createShortcutsSession(const QDBusObjectPath& session, const QString& appId,
                                           const QVariantMap& options, QVariantMap& results) {
    if (desktop == Desktop::plasma) {
        // Binding happens here: its answer is the one the test set for binding.
        if (bindAnswer.response != 0) return bindAnswer.response;
        // Measured: the same handle while its session is open fails the new one.
        if (findSession(session.path()) != nullptr) return 2;
        PortalSession* created = addSession(PortalSession::Kind::Shortcuts, session);
        created->appId = appId;
        // Example: an empty appId with session_handle_token "t1" puts the session in component
        // "t1".
        created->component = appId.isEmpty() ? options.value(QStringLiteral("session_handle_token")).toString() : appId;
        const PortalShortcutList asked = qdbus_cast<PortalShortcutList>(options.value(QStringLiteral("shortcuts")));
        created->bound = bindInComponent(*created, asked);
        // Kept so that a later dialog session with rememberShortcuts set reports this list.
        m_remembered = created->bound;
        lastBound.clear();
        for (const PortalShortcut& shortcut : asked)
            lastBound.append({shortcut.first, shortcut.second.value(QStringLiteral("preferred_trigger")).toString()});
        results.insert(QStringLiteral("session_id"), session.path());
        // The reply then has session_id but no shortcuts key.
        if (bindForm == u"no-shortcuts") return 0;
        if (bindForm == u"shortcuts-not-a-list")
            results.insert(QStringLiteral("shortcuts"), QStringLiteral("not a list of shortcuts"));
        else
            results.insert(QStringLiteral("shortcuts"), QVariant::fromValue(bindForm == u"normal"
                                                                                ? created->bound
                                                                                : shortcutsInForm(bindForm, asked, bindAnswer.trigger)));
        return 0;
    }
    PortalSession* created = addSession(PortalSession::Kind::Shortcuts, session);
    created->appId = appId;
    if (rememberShortcuts) created->bound = m_remembered;
    results.insert(QStringLiteral("session_id"), session.path());
    // The frontend passes this list on to the caller, and warns when it is missing.
    results.insert(QStringLiteral("shortcuts"),
                   QVariant::fromValue(rememberShortcuts ? m_remembered : PortalShortcutList()));
    return 0;
}

uint PortalDesktop::bindShortcuts(const QDBusObjectPath& handle, const QDBusObjectPath& session,
                                  const PortalShortcutList& shortcuts, QVariantMap& results) {
    // Counts every call on both desktops, including held and refused ones.
    ++bindCount;
    if (desktop == Desktop::plasma) {
        // The list asked for is ignored: the user is sent to the settings, and the answer is
        // what the session holds now.
        const PortalSession* owner = findSession(session.path());
        settingsOpened.append(QStringLiteral("systemsettings://kcm_keys/") + (owner ? owner->appId : QString()));
        const PortalShortcutList current = owner != nullptr ? owner->bound : PortalShortcutList();
        if (bindForm == u"no-shortcuts") return 0;
        if (bindForm == u"shortcuts-not-a-list")
            results.insert(QStringLiteral("shortcuts"), QStringLiteral("not a list of shortcuts"));
        else
            results.insert(QStringLiteral("shortcuts"), QVariant::fromValue(bindForm == u"normal"
                                                                                ? current
                                                                                : shortcutsInForm(bindForm, current, bindAnswer.trigger)));
        return 0;
    }
    lastBound.clear();
    for (const PortalShortcut& shortcut : shortcuts)
        lastBound.append({shortcut.first, shortcut.second.value(QStringLiteral("preferred_trigger")).toString()});
    // Held only for calls that came over the bus. The delayed reply means the 0 returned here is
    // never sent; the answer comes from answerPendingBinds, or from onClose.
    if (bindPending && calledFromDBus()) {
        setDelayedReply(true);
        auto* request = new PortalRequest(handle.path(), message(), shortcuts, session.path());
        // Runs when the frontend closes the request object.
        request->onClose = [this, request] {
            // The frontend gave up on the call: it ends as cancelled by the desktop.
            m_connection.send(request->call.createReply({QVariant::fromValue(uint(2)), QVariantMap()}));
            forgetRequest(request);
        };
        if (!m_connection.registerObject(request->path, request, QDBusConnection::ExportAllSlots))
            qWarning("vellicor-test-portal: could not export the request at %s", qPrintable(request->path));
        m_pending.push_back(request);
        return 0;
    }
    results = bindResults(shortcuts, findSession(session.path()));
    // A refusal returns empty results, and the stored shortcuts stay as they were.
    return bindAnswer.response;
}

uint PortalDesktop::listShortcuts(const QDBusObjectPath& session, QVariantMap& results) {
    const PortalSession* owner = findSession(session.path());
    results.insert(QStringLiteral("shortcuts"),
                   QVariant::fromValue(owner != nullptr ? owner->bound : PortalShortcutList()));
    return 0;
}

// Iterates over a copy because forgetRequest erases from m_pending. If a request's session has
// closed meanwhile, findSession gives null and only m_remembered is updated.
bool PortalDesktop::answerPendingBinds() {
    if (m_pending.empty()) return false;
    const std::vector<PortalRequest*> pending = m_pending;
    for (PortalRequest* request : pending) {
        const QVariantMap results = bindResults(request->requested, findSession(request->session));
        m_connection.send(request->call.createReply({QVariant::fromValue(bindAnswer.response), results}));
        forgetRequest(request);
    }
    return true;
}

// Whatever the form, the remembered list is stored in normal form; only the reply follows
// bindForm.
QVariantMap PortalDesktop::bindResults(const PortalShortcutList& requested, PortalSession* session) {
    if (bindAnswer.response != 0) return {};
    m_remembered = shortcutsInForm(QStringLiteral("normal"), requested, bindAnswer.trigger);
    if (session != nullptr) session->bound = m_remembered;
    QVariantMap results;
    if (bindForm == u"no-shortcuts") return results;
    if (bindForm == u"shortcuts-not-a-list")
        results.insert(QStringLiteral("shortcuts"), QStringLiteral("not a list of shortcuts"));
    else
        results.insert(QStringLiteral("shortcuts"),
                       QVariant::fromValue(shortcutsInForm(bindForm, requested, bindAnswer.trigger)));
    return results;
}

bool PortalDesktop::isBindForm(const QString& form) {
    static const QStringList forms{"normal",          "shortcuts-not-a-list", "huge-list",   "unknown-ids",
                                   "garbage-trigger", "wrong-trigger-type",   "no-shortcuts"};
    return forms.contains(form);
}

// Of the bind forms, this leaves out "normal", "shortcuts-not-a-list" and "no-shortcuts".
bool PortalDesktop::isChangeForm(const QString& form) {
    return form == u"huge-list" || form == u"unknown-ids" || form == u"garbage-trigger" ||
           form == u"wrong-trigger-type";
}

// "huge-list" ignores the request and makes kHugeListLength ids of 16 random hex digits.
// "unknown-ids" adds a suffix to each asked id, or gives one "never-asked" id when nothing was
// asked. Any other form, "normal" included, echoes the asked ids with the trigger from triggerFor,
// replaced by garbage text or by the int 42 for the two broken forms.
PortalShortcutList PortalDesktop::shortcutsInForm(const QString& form, const PortalShortcutList& requested,
                                                  const QString& trigger) const {
    PortalShortcutList list;
    if (form == u"huge-list") {
        QRandomGenerator* random = QRandomGenerator::global();
        for (int i = 0; i < kHugeListLength; ++i) {
            const QString id = QStringLiteral("random-%1").arg(random->generate64(), 16, 16, QLatin1Char('0'));
            list.append({id,
                         {{QStringLiteral("description"), QStringLiteral("Shortcut %1").arg(i)},
                          {QStringLiteral("trigger_description"), trigger}}});
        }
        return list;
    }
    if (form == u"unknown-ids") {
        for (const PortalShortcut& asked : requested)
            list.append({asked.first + QStringLiteral("-never-asked"), shortcutProperties(asked, trigger)});
        if (list.isEmpty()) list.append({QStringLiteral("never-asked"), shortcutProperties({}, trigger)});
        return list;
    }
    for (const PortalShortcut& asked : requested) {
        QVariant triggerValue = triggerFor(asked, trigger);
        if (form == u"garbage-trigger") triggerValue = garbageText();
        if (form == u"wrong-trigger-type") triggerValue = 42;
        list.append({asked.first, shortcutProperties(asked, triggerValue)});
    }
    return list;
}

// A trigger set by the test wins. Otherwise, for example, "LOGO+f" becomes "Meta+F", and an empty
// preferred trigger splits to one empty part, joins to "", and falls back to "Ctrl+Alt+Space".
QString PortalDesktop::triggerFor(const PortalShortcut& asked, const QString& trigger) const {
    if (!trigger.isEmpty()) return trigger;
    // "CTRL+ALT+space" as Plasma and GNOME write it: "Ctrl+Alt+Space".
    static const QMap<QString, QString> modifiers{{QStringLiteral("CTRL"), QStringLiteral("Ctrl")},
                                                  {QStringLiteral("ALT"), QStringLiteral("Alt")},
                                                  {QStringLiteral("SHIFT"), QStringLiteral("Shift")},
                                                  {QStringLiteral("LOGO"), QStringLiteral("Meta")}};
    QStringList parts = asked.second.value(QStringLiteral("preferred_trigger")).toString().split(u'+');
    for (QString& part : parts) {
        if (modifiers.contains(part)) part = modifiers.value(part);
        else if (!part.isEmpty()) part[0] = part[0].toUpper();
    }
    const QString written = parts.join(u'+');
    return written.isEmpty() ? QStringLiteral("Ctrl+Alt+Space") : written;
}

// Each id maps to a pair: the key it holds (first) and the key it wanted (second). An id already
// in the component keeps its pair whatever is asked now. Example: if component A's id "x" holds
// "Ctrl+Alt+Space" and B asks for "y" with the same trigger, "y" is stored as {"",
// "Ctrl+Alt+Space"} and still listed with "Ctrl+Alt+Space". Indexing creates the component when it
// is absent.
PortalShortcutList PortalDesktop::bindInComponent(PortalSession& session, const PortalShortcutList& asked) {
    auto& ids = m_components[session.component];
    PortalShortcutList listed;
    for (const PortalShortcut& shortcut : asked) {
        if (!ids.contains(shortcut.first)) {
            // A new id: its preferred key, unless another id anywhere holds it.
            const QString wanted = triggerFor(shortcut, bindAnswer.trigger);
            bool held = false;
            for (const auto& component : std::as_const(m_components))
                for (const auto& [key, named] : component) held = held || key == wanted;
            ids.insert(shortcut.first, {held ? QString() : wanted, wanted});
        }
        // The key it holds, or the one it was named when it got none.
        const auto& [key, named] = ids.value(shortcut.first);
        listed.append({shortcut.first, shortcutProperties(shortcut, key.isEmpty() ? named : key)});
    }
    // Saved on every call, even when no id is new.
    saveComponents();
    return listed;
}

// The map is cleared first, so a missing, unreadable or larger-than-1-MiB file, or invalid JSON,
// leaves no components. A missing array entry reads as "".
void PortalDesktop::useComponentsFile(const QString& path) {
    m_componentsFile = path;
    m_components.clear();
    QFile file(path);
    constexpr qint64 kLargestFile = 1 << 20;
    if (!file.open(QIODevice::ReadOnly) || file.size() > kLargestFile) return;
    const QJsonObject components = QJsonDocument::fromJson(file.read(kLargestFile)).object();
    for (auto component = components.begin(); component != components.end(); ++component) {
        const QJsonObject ids = component.value().toObject();
        for (auto id = ids.begin(); id != ids.end(); ++id) {
            const QJsonArray keys = id.value().toArray();
            m_components[component.key()].insert(id.key(), {keys.at(0).toString(), keys.at(1).toString()});
        }
    }
}

// Writes {component: {id: [key, wanted]}}. QSaveFile replaces the file only on commit, so a reader
// sees either the old file or the new one whole; when the file cannot be opened, nothing is
// written.
void PortalDesktop::saveComponents() const {
    if (m_componentsFile.isEmpty()) return;
    QJsonObject components;
    for (auto component = m_components.begin(); component != m_components.end(); ++component) {
        QJsonObject ids;
        for (auto id = component->begin(); id != component->end(); ++id)
            ids.insert(id.key(), QJsonArray{id->first, id->second});
        components.insert(component.key(), ids);
    }
    QSaveFile file(m_componentsFile);
    if (file.open(QIODevice::WriteOnly)) {
        file.write(QJsonDocument(components).toJson());
        file.commit();
    }
}

// Sets both the held and the wanted key, overwriting any earlier pair for the id.
void PortalDesktop::holdKey(const QString& component, const QString& id, const QString& key) {
    m_components[component].insert(id, {key, key});
    saveComponents();
}

// Gives "" for an unknown component or id.
QString PortalDesktop::keyOf(const QString& component, const QString& id) const {
    return m_components.value(component).value(id).first;
}

// Searches components and ids in QMap order and considers only the first id that holds the key. If
// no open session of that component has the id bound, it returns "" without trying other ids. The
// session that hears it gets Activated and then Deactivated.
QString PortalDesktop::pressKey(const QString& key) {
    for (auto component = m_components.begin(); component != m_components.end(); ++component) {
        for (auto id = component->begin(); id != component->end(); ++id) {
            if (id->first != key) continue;
            // Newest first: the session that names the id hears it.
            for (auto session = m_sessions.rbegin(); session != m_sessions.rend(); ++session) {
                const PortalSession& open = **session;
                if (open.kind() != PortalSession::Kind::Shortcuts || open.component != component.key()) continue;
                const bool names = std::any_of(open.bound.begin(), open.bound.end(),
                                               [&](const PortalShortcut& bound) { return bound.first == id.key(); });
                if (!names) continue;
                sendActivation(open, id.key(), true);
                sendActivation(open, id.key(), false);
                return open.path();
            }
            return {};
        }
    }
    return {};
}

QStringList PortalDesktop::shortcutSessionPaths() const {
    QStringList paths;
    for (const PortalSession* session : m_sessions)
        if (session->kind() == PortalSession::Kind::Shortcuts) paths << session->path();
    return paths;
}

// The session added last; std::find_if over reverse iterators finds the newest one first.
PortalSession* PortalDesktop::newestShortcutsSession() const {
    const auto found = std::find_if(m_sessions.rbegin(), m_sessions.rend(), [](const PortalSession* session) {
        return session->kind() == PortalSession::Kind::Shortcuts;
    });
    return found == m_sessions.rend() ? nullptr : *found;
}

// Iterates over a copy because forgetSession erases from m_sessions.
void PortalDesktop::closeSessions() {
    const std::vector<PortalSession*> sessions = m_sessions;
    for (PortalSession* session : sessions) {
        // Sent by path, not relayed from the object: QtDBus relays a signal on its own
        // thread, finding the object's path there, and by then it may be unexported.
        m_connection.send(QDBusMessage::createSignal(
            session->path(), QStringLiteral("org.freedesktop.impl.portal.Session"), QStringLiteral("Closed")));
        forgetSession(session);
    }
}

// Signals go out as messages of their own, in order with the answers to the control
// calls that caused them; a relayed signal would take a detour through QtDBus' thread.
void PortalDesktop::sendShortcutSignal(const QString& member, const QVariantList& arguments) {
    QDBusMessage signal = QDBusMessage::createSignal(
        QString::fromLatin1(kPath), QStringLiteral("org.freedesktop.impl.portal.GlobalShortcuts"), member);
    signal.setArguments(arguments);
    m_connection.send(signal);
}

void PortalDesktop::sendActivation(const PortalSession& session, const QString& id, bool activated) {
    using namespace std::chrono;
    // The timestamp is in microseconds since the epoch, from the system clock.
    const auto now = qulonglong(duration_cast<microseconds>(system_clock::now().time_since_epoch()).count());
    sendShortcutSignal(activated ? QStringLiteral("Activated") : QStringLiteral("Deactivated"),
                       {QVariant::fromValue(QDBusObjectPath(session.path())), id, now, QVariantMap()});
}

void PortalDesktop::sendShortcutsChanged(const PortalSession& session, const PortalShortcutList& shortcuts) {
    sendShortcutSignal(QStringLiteral("ShortcutsChanged"),
                       {QVariant::fromValue(QDBusObjectPath(session.path())), QVariant::fromValue(shortcuts)});
}

// Counted and answered with 0 every time; the options are not read.
uint PortalDesktop::createRemoteSession(const QDBusObjectPath& session, QVariantMap& results) {
    ++remoteSessionCount;
    addSession(PortalSession::Kind::RemoteDesktop, session);
    results.insert(QStringLiteral("session_id"), session.path());
    return 0;
}

// Plasma always answers 0, with the test's devices and a recorded notice. The dialog desktop
// returns startResponse and lists devices only when that is 0.
uint PortalDesktop::start(QVariantMap& results) {
    ++startCount;
    if (desktop == Desktop::plasma) {
        // No consent is asked of an application outside a sandbox: it is told instead.
        notify(QStringLiteral("Remote control session started"));
        results.insert(QStringLiteral("devices"), startDevices);
        return 0;
    }
    if (startResponse == 0) results.insert(QStringLiteral("devices"), startDevices);
    return startResponse;
}

// The notice is recorded even when no notification daemon answers. Autostart is off, so none is
// launched, and the reply is never awaited. The arguments are app name, replaces-id 0, icon,
// summary, body, actions, hints and timeout -1.
void PortalDesktop::notify(const QString& summary) {
    notices.append(summary);
    QDBusMessage call = QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.Notifications"),
                                                       QStringLiteral("/org/freedesktop/Notifications"),
                                                       QStringLiteral("org.freedesktop.Notifications"),
                                                       QStringLiteral("Notify"));
    call << QStringLiteral("vellicor-test-portal") << uint(0) << QString() << summary << QString() << QStringList()
         << QVariantMap() << qint32(-1);
    call.setAutoStartService(false);
    m_connection.asyncCall(call);
}

// Example: keysym 0x61 with state 1 records "a down". A keysym xkb cannot name is written in hex.
void PortalDesktop::keysym(int keysym, uint state) {
    char name[64];
    if (xkb_keysym_get_name(xkb_keysym_t(keysym), name, sizeof name) < 0) qsnprintf(name, sizeof name, "0x%x", keysym);
    keys.append(QStringLiteral("%1 %2").arg(QString::fromLatin1(name), state != 0 ? u"down" : u"up"));
    deliver(quint32(keysym), state != 0);
}

// Evdev codes are shifted by 8 into xkb codes, and the first symbol at layout 0, level 0 of the US
// keymap is typed. For example, evdev 30 becomes xkb 38, which gives "a". Negative or unmapped
// codes are only recorded.
void PortalDesktop::keycode(int keycode, uint state) {
    keys.append(QStringLiteral("keycode %1 %2").arg(keycode).arg(state != 0 ? u"down" : u"up"));
    const xkb_keysym_t* symbols = nullptr;
    if (m_usKeymap != nullptr && keycode >= 0 &&
        xkb_keymap_key_get_syms_by_level(m_usKeymap, xkb_keycode_t(keycode) + kEvdevOffset, 0, 0, &symbols) > 0)
        deliver(symbols[0], state != 0);
}

// Flushes after each key so every press and release reaches the compositor without waiting for a
// later one.
void PortalDesktop::deliver(quint32 keysym, bool down) {
    if (!m_keyboard || !m_keyboard->isAlive()) return;
    if (!(down ? m_keyboard->press(keysym) : m_keyboard->release(keysym)))
        qWarning("vellicor-test-portal: the keyboard could not send key symbol 0x%x", keysym);
    m_keyboard->flush();
}

// The adaptors only forward to PortalDesktop, dropping the request handles and arguments it does
// not use.
GlobalShortcutsAdaptor::GlobalShortcutsAdaptor(PortalDesktop* desktop)
    : QDBusAbstractAdaptor(desktop), m_desktop(desktop) {}

uint GlobalShortcutsAdaptor::CreateSession(const QDBusObjectPath&, const QDBusObjectPath& session, const QString& appId,
                                           const QVariantMap& options, QVariantMap& results) {
    return m_desktop->createShortcutsSession(session, appId, options, results);
}

uint GlobalShortcutsAdaptor::BindShortcuts(const QDBusObjectPath& handle, const QDBusObjectPath& session,
                                           const PortalShortcutList& shortcuts, const QString&, const QVariantMap&,
                                           QVariantMap& results) {
    return m_desktop->bindShortcuts(handle, session, shortcuts, results);
}

uint GlobalShortcutsAdaptor::ListShortcuts(const QDBusObjectPath&, const QDBusObjectPath& session,
                                           QVariantMap& results) {
    return m_desktop->listShortcuts(session, results);
}

RemoteDesktopAdaptor::RemoteDesktopAdaptor(PortalDesktop* desktop)
    : QDBusAbstractAdaptor(desktop), m_desktop(desktop) {}

uint RemoteDesktopAdaptor::CreateSession(const QDBusObjectPath&, const QDBusObjectPath& session, const QString&,
                                         const QVariantMap&, QVariantMap& results) {
    return m_desktop->createRemoteSession(session, results);
}

// Grants any device selection without recording it.
uint RemoteDesktopAdaptor::SelectDevices(const QDBusObjectPath&, const QDBusObjectPath&, const QString&,
                                         const QVariantMap&, QVariantMap&) {
    return 0;
}

uint RemoteDesktopAdaptor::Start(const QDBusObjectPath&, const QDBusObjectPath&, const QString&, const QString&,
                                 const QVariantMap&, QVariantMap& results) {
    return m_desktop->start(results);
}

void RemoteDesktopAdaptor::NotifyKeyboardKeysym(const QDBusObjectPath&, const QVariantMap&, int keysym, uint state) {
    m_desktop->keysym(keysym, state);
}

void RemoteDesktopAdaptor::NotifyKeyboardKeycode(const QDBusObjectPath&, const QVariantMap&, int keycode, uint state) {
    m_desktop->keycode(keycode, state);
}
