// KeySynthesizer through the desktop portal's RemoteDesktop interface, with the keyboard as
// its only device: for Wayland desktops without virtual keyboards (GNOME, KDE Plasma). The
// desktop may ask the user's consent when the session starts (GNOME shows a dialog; Plasma
// grants it and shows a notification). It is asked when a dictation that pastes starts and
// nothing was granted yet; a session the desktop ends later (or loses with its portal) is
// started again after the paste that found it gone, never in the middle of a dictation. After
// the user refused, or the portal or its backend left the bus, the desktop is asked again only
// when the next dictation starts, never at a paste. Where the portal can remember the consent (version 2
// and later), its restore token is kept in the settings.
//
// The portal answers each key after it was posted: a key it refuses makes its paste one that
// was not sent (whenKeysAnswered), and the session is ended, so the next paste is refused too
// and the dictation after it asks again. Each paste learns the answers to its own keys only.
#include "platform/KeySynthesizer.h"

#include "platform/Defaults.h"
#include "platform/Log.h"
#include "platform/NotificationCenter.h"
#include "platform/linux/DesktopPortalRequest.h"
#include "platform/linux/PasteKeysyms.h"
#include "platform/linux/SessionBackends.h"

#include <QDBusConnection>
#include <QDBusObjectPath>
#include <QDBusPendingCallWatcher>
#include <QDBusServiceWatcher>
#include <QDBusVariant>
#include <QObject>
#include <QPointer>
#include <QTimer>
#include <deque>
#include <utility>
#include <vector>

namespace {
const QString kInterface = QStringLiteral("org.freedesktop.portal.RemoteDesktop");
const QString kRestoreTokenKey = QStringLiteral("RemoteDesktopRestoreToken");
constexpr quint32 kKeyboard = 1;
constexpr quint32 kPersistUntilRevoked = 2;

void log(const QString& line) { Log::line(QStringLiteral("ClipboardManager: ") + line); }

class PortalKeySynthesizer final : public QObject, public KeySynthesizer {
    Q_OBJECT
public:
    explicit PortalKeySynthesizer(QDBusConnection bus) : m_bus(std::move(bus)) {
        // The portal leaving the bus takes any session along; a portal started anew knows
        // nothing of it.
        auto* watcher = new QDBusServiceWatcher(DesktopPortalRequest::kService, m_bus,
                                                QDBusServiceWatcher::WatchForUnregistration, this);
        connect(watcher, &QDBusServiceWatcher::serviceUnregistered, this, &PortalKeySynthesizer::portalLeft);
        // So does its backend leaving or being replaced, while the frontend stays: keys sent to
        // the session then are dropped with no error (measured with Plasma 5.27).
        DesktopPortalRequest::watchBackend(m_bus, QStringLiteral("org.freedesktop.impl.portal.RemoteDesktop"), this,
                                           [this] { backendLeft(); });
    }

    void prepare() override {
        // Consent is asked here only while none was given (or it was refused since, or the
        // portal went away); a token asks nobody.
        if (m_state == State::idle && (!m_everGranted || m_askAtNextStart || hasRestoreToken())) start();
    }

    bool postPasteKeyDown(PasteKeystroke keystroke) override {
        if (m_state != State::started) {
            log(QStringLiteral("no remote-desktop session of the desktop to send the paste keystroke through"));
            // This paste is refused; a session the desktop ended is ready for the next
            // dictation. A refusal waits for the next dictation's start: asking now would show
            // the desktop's dialog right after the user answered it.
            if (m_state == State::idle && !m_askAtNextStart) start();
            return false;
        }
        m_pressed = pasteKeysyms(keystroke, ModifierHand::left);
        m_pastes.push_back({});
        for (quint32 key : m_pressed) notifyKey(key, true);
        return true;
    }

    bool postPasteKeyUp() override {
        if (m_state != State::started) return false;
        for (auto key = m_pressed.rbegin(); key != m_pressed.rend(); ++key) notifyKey(*key, false);
        m_pressed.clear();
        return true;
    }

    // The answer is the latest paste's: its keys follow those of any paste before it.
    void whenKeysAnswered(std::function<void(bool taken)> done) override {
        if (!m_pastes.empty()) {
            m_pastes.back().waiters.push_back(std::move(done));
            return;
        }
        // Every key was answered already: told on the next turn of the loop, as when waiting.
        QTimer::singleShot(0, this, [done = std::move(done), taken = m_lastPasteTaken] { done(taken); });
    }

    PasteKeyRoute route() override {
        switch (m_state) {
        case State::started: return PasteKeyRoute::portalGranted;
        case State::starting: return PasteKeyRoute::portalAsking;
        case State::idle: break;
        }
        if (m_noPortal) return PasteKeyRoute::none;
        return m_refused ? PasteKeyRoute::portalRefused : PasteKeyRoute::portalNotAsked;
    }

private:
    enum class State { idle, starting, started };

    void setState(State state) {
        const PasteKeyRoute before = route();
        m_state = state;
        if (route() != before)
            NotificationCenter::defaultCenter().post(QString::fromLatin1(KeySynthesizer::routeChangedNotification));
    }

    static bool hasRestoreToken() { return !Defaults::standard().string(kRestoreTokenKey).value_or(QString()).isEmpty(); }

    void start() {
        if (!m_bus.isConnected()) return;
        log(QStringLiteral("asking the desktop to allow the paste keystroke"));
        m_noPortal = false;
        m_refused = false;
        setState(State::starting);
        // The version says whether the portal can remember the consent.
        QDBusMessage get = QDBusMessage::createMethodCall(DesktopPortalRequest::kService, DesktopPortalRequest::kPath,
                                                          QStringLiteral("org.freedesktop.DBus.Properties"),
                                                          QStringLiteral("Get"));
        get << kInterface << QStringLiteral("version");
        auto* watcher = new QDBusPendingCallWatcher(m_bus.asyncCall(get), this);
        connect(watcher, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher* done) {
            done->deleteLater();
            const QDBusMessage reply = done->reply();
            if (reply.type() != QDBusMessage::ReplyMessage) {
                log(QStringLiteral("the desktop has no remote-desktop portal (%1)").arg(reply.errorName()));
                m_noPortal = true;
                closeSession(false);
                return;
            }
            const QVariant version = reply.arguments().value(0).value<QDBusVariant>().variant();
            m_version = version.metaType().id() == QMetaType::UInt ? version.toUInt() : 1;
            createSession();
        });
    }

    void createSession() {
        QVariantMap options;
        options.insert(QStringLiteral("session_handle_token"), DesktopPortalRequest::newToken());
        request(QStringLiteral("CreateSession"), {}, options, [this](const DesktopPortalRequest::Answer& answer) {
            QString problem;
            const std::optional<QString> handle = answer.outcome == DesktopPortalRequest::Outcome::granted
                                                      ? PortalReplies::sessionHandle(answer.results, &problem)
                                                      : std::nullopt;
            if (!handle) return fail(QStringLiteral("the remote-desktop session was not created: ") +
                                     (problem.isEmpty() ? answer.problem : problem));
            m_session = *handle;
            m_bus.connect(DesktopPortalRequest::kService, m_session, QStringLiteral("org.freedesktop.portal.Session"),
                          QStringLiteral("Closed"), this, SLOT(sessionClosed()));
            selectDevices();
        });
    }

    void selectDevices() {
        QVariantMap options;
        options.insert(QStringLiteral("types"), kKeyboard);
        if (m_version >= 2) {
            options.insert(QStringLiteral("persist_mode"), kPersistUntilRevoked);
            const QString token = Defaults::standard().string(kRestoreTokenKey).value_or(QString());
            if (!token.isEmpty()) options.insert(QStringLiteral("restore_token"), token);
        }
        request(QStringLiteral("SelectDevices"), {QVariant::fromValue(QDBusObjectPath(m_session))}, options,
                [this](const DesktopPortalRequest::Answer& answer) {
                    if (answer.outcome != DesktopPortalRequest::Outcome::granted)
                        return fail(QStringLiteral("the keyboard was not granted: ") + answer.problem);
                    startSession();
                });
    }

    void startSession() {
        request(QStringLiteral("Start"), {QVariant::fromValue(QDBusObjectPath(m_session)), QString()}, {},
                [this](const DesktopPortalRequest::Answer& answer) {
                    if (answer.outcome == DesktopPortalRequest::Outcome::cancelled) {
                        m_askAtNextStart = true;
                        m_refused = true;
                        return fail(QStringLiteral("the user did not allow keystrokes from The Vellicor"));
                    }
                    if (answer.outcome != DesktopPortalRequest::Outcome::granted)
                        return fail(QStringLiteral("the remote-desktop session did not start: ") + answer.problem);
                    const QVariant devices = answer.results.value(QStringLiteral("devices"));
                    if (devices.metaType().id() != QMetaType::UInt || !(devices.toUInt() & kKeyboard))
                        return fail(QStringLiteral("the desktop granted no keyboard"));
                    const std::optional<QString> token =
                        PortalReplies::displayableText(answer.results.value(QStringLiteral("restore_token")));
                    if (token) Defaults::standard().set(kRestoreTokenKey, *token);
                    m_everGranted = true;
                    m_askAtNextStart = false;
                    setState(State::started);
                    log(QStringLiteral("the desktop allows the paste keystroke"));
                });
    }

    void request(const QString& method, QVariantList arguments, const QVariantMap& options,
                 DesktopPortalRequest::Callback done) {
        if (m_request) m_request->deleteLater();
        m_request = new DesktopPortalRequest(m_bus, kInterface, method, std::move(arguments), options,
                                             [this, done](const DesktopPortalRequest::Answer& answer) {
                                                 if (m_request) m_request->deleteLater();
                                                 m_request = nullptr;
                                                 done(answer);
                                             },
                                             this);
    }

    // The portal handles each call on a thread of its own: a key sent before the previous one
    // was answered can overtake it (a release before its press leaves the key held). Each key
    // goes once the previous one is answered, by when the portal has passed it on.
    void notifyKey(quint32 keysym, bool down) {
        m_keyQueue.push_back({keysym, down});
        if (m_pastes.empty()) m_pastes.push_back({});
        ++m_pastes.back().keysLeft;
        if (!m_keyInFlight) sendNextKey();
    }

    void sendNextKey() {
        if (m_keyQueue.empty() || m_session.isEmpty()) {
            // Keys left unsent with the session gone were not taken either.
            m_keyQueue.clear();
            m_keyInFlight = false;
            dropUnansweredKeys();
            return;
        }
        const auto [keysym, down] = m_keyQueue.front();
        m_keyQueue.pop_front();
        m_keyInFlight = true;
        QDBusMessage call = QDBusMessage::createMethodCall(DesktopPortalRequest::kService, DesktopPortalRequest::kPath,
                                                           kInterface, QStringLiteral("NotifyKeyboardKeysym"));
        // A portal started anew knows nothing of this session.
        call.setAutoStartService(false);
        call << QVariant::fromValue(QDBusObjectPath(m_session)) << QVariantMap() << qint32(keysym) << quint32(down ? 1 : 0);
        auto* watcher = new QDBusPendingCallWatcher(m_bus.asyncCall(call), this);
        connect(watcher, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher* done) {
            done->deleteLater();
            const bool refused = done->isError();
            if (refused) {
                // The session no longer works: this paste was not sent, and the next one is
                // refused before any key.
                log(QStringLiteral("a paste key was refused: ") + done->error().name());
                closeSession(true);
            }
            keyAnswered(refused);
            sendNextKey();
        });
    }

    // The key sent first of those unanswered was answered.
    void keyAnswered(bool refused) {
        if (m_pastes.empty()) return;
        PasteKeys& paste = m_pastes.front();
        paste.refused = paste.refused || refused;
        if (--paste.keysLeft <= 0) finishPaste();
    }

    // Every paste whose keys are still unanswered was not sent: they will never go.
    void dropUnansweredKeys() {
        while (!m_pastes.empty()) {
            m_pastes.front().refused = true;
            finishPaste();
        }
    }

    void finishPaste() {
        PasteKeys paste = std::move(m_pastes.front());
        m_pastes.pop_front();
        m_lastPasteTaken = !paste.refused;
        for (const auto& done : paste.waiters) done(!paste.refused);
    }

private slots:
    void sessionClosed() {
        log(QStringLiteral("the desktop ended the remote-desktop session"));
        closeSession(false);
    }

    void portalLeft() {
        if (m_state != State::idle)
            log(QStringLiteral("the desktop portal left the session bus: the remote-desktop session ended"));
        if (m_request) m_request->deleteLater();
        m_request = nullptr;
        closeSession(false);
        m_askAtNextStart = true;
    }

    void backendLeft() {
        if (m_state == State::idle) return;
        log(QStringLiteral("the desktop portal's backend left the session bus: the remote-desktop session ended"));
        if (m_request) m_request->deleteLater();
        m_request = nullptr;
        closeSession(true);  // the frontend still lists it
        m_askAtNextStart = true;
    }

private:

    void fail(const QString& why) {
        log(why);
        closeSession(true);
    }

    void closeSession(bool tellPortal) {
        if (!m_session.isEmpty()) {
            m_bus.disconnect(DesktopPortalRequest::kService, m_session, QStringLiteral("org.freedesktop.portal.Session"),
                             QStringLiteral("Closed"), this, SLOT(sessionClosed()));
            if (tellPortal) {
                QDBusMessage close = QDBusMessage::createMethodCall(
                    DesktopPortalRequest::kService, m_session, QStringLiteral("org.freedesktop.portal.Session"),
                    QStringLiteral("Close"));
                close.setAutoStartService(false);  // a portal that left keeps nothing to close
                m_bus.asyncCall(close);
            }
        }
        m_session.clear();
        m_pressed.clear();
        // The key in flight is answered still; those queued behind it will never go.
        m_keyQueue.clear();
        if (!m_keyInFlight) dropUnansweredKeys();
        setState(State::idle);
    }

    QDBusConnection m_bus;
    State m_state = State::idle;
    bool m_everGranted = false;
    // The user refused the last time the desktop asked, or its portal left the bus.
    bool m_askAtNextStart = false;
    quint32 m_version = 1;
    QString m_session;
    QPointer<DesktopPortalRequest> m_request;
    std::vector<quint32> m_pressed;
    std::deque<std::pair<quint32, bool>> m_keyQueue;
    bool m_keyInFlight = false;
    // The keys of one paste not all answered yet, in the order the pastes were posted.
    struct PasteKeys {
        int keysLeft = 0;
        bool refused = false;  // one of its keys was refused, or dropped unsent
        std::vector<std::function<void(bool)>> waiters;
    };
    std::deque<PasteKeys> m_pastes;
    bool m_lastPasteTaken = true;
    // The user refused the last request for consent.
    bool m_refused = false;
    // The last request found no remote-desktop portal.
    bool m_noPortal = false;
};
}  // namespace

KeySynthesizer* createPortalKeySynthesizer() { return new PortalKeySynthesizer(QDBusConnection::sessionBus()); }

#include "PortalKeySynthesizer.moc"
