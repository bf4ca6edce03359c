// The automation actions on the D-Bus session bus: the running copy owns the name
// "<application id>.Automation" and exports one object with a method per action. Replies
// are delayed until the handler answers: when the work ends, or for a hotkey command, once
// it is judged. The session bus admits only this user's processes.
#include "platform/AutomationChannel.h"
#include "platform/linux/DBusReadingLimit.h"
#include "platform/linux/DBusUnanswered.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusContext>
#include <QDBusMessage>
#include <QDBusPendingCall>
#include <QDBusPendingCallWatcher>
#include <QDBusUnixFileDescriptor>
#include <QDeadlineTimer>
#include <QEventLoop>
#include <QFile>
#include <QLocale>
#include <QObject>
#include <QTimer>
#include <algorithm>
#include <climits>

#include <fcntl.h>
#include <time.h>
#include <unistd.h>

namespace {
const QString kObjectPath = QStringLiteral("/com/brambleway/murmelo/Automation");
const QString kInterface = QStringLiteral("com.brambleway.murmelo.Automation");
const QString kErrorName = QStringLiteral("com.brambleway.murmelo.Automation.Error");

QString serviceName(const QString& applicationIdentifier) { return applicationIdentifier + QStringLiteral(".Automation"); }

bool hasSessionBusAddress() {
    if (!qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS")) return true;
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    return !runtime.isEmpty() && QFile::exists(runtime + QStringLiteral("/bus"));
}

// Without a bus address nothing is started: Qt would otherwise try to launch a bus.
QDBusConnection sessionBus() {
    return hasSessionBusAddress() ? QDBusConnection::sessionBus()
                                  : QDBusConnection(QStringLiteral("vellicor-no-session-bus"));
}

class AutomationObject : public QObject, protected QDBusContext {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "com.brambleway.murmelo.Automation")
public:
    explicit AutomationObject(AutomationEndpoint::Handler handler) : m_handler(std::move(handler)) {}

public slots:
    QString TranscribeAudioFile(const QDBusUnixFileDescriptor& file, const QString& fileName) {
        AutomationRequest request;
        request.action = AutomationRequest::Action::transcribeAudioFile;
        request.fileDescriptor = file.isValid() ? ::fcntl(file.fileDescriptor(), F_DUPFD_CLOEXEC, 0) : -1;
        request.fileName = fileName;
        return dispatch(std::move(request));
    }
    QString TranslateText(const QString& text, const QString& targetLanguages) {
        AutomationRequest request;
        request.action = AutomationRequest::Action::translateText;
        request.text = text;
        request.targetLanguages = targetLanguages;
        return dispatch(std::move(request));
    }
    QString GetUsageAndCostSummary() {
        AutomationRequest request;
        request.action = AutomationRequest::Action::usageSummary;
        return dispatch(std::move(request));
    }
    void StartRecording() {
        AutomationRequest request;
        request.action = AutomationRequest::Action::startRecording;
        dispatch(std::move(request));
    }
    // Answered at once, from the thread that does the work: the command line's sign that the
    // copy takes calls, before it waits for work of unknown length.
    void Ping() {}
    void Hotkey(const QString& command, qlonglong sentAt) {
        AutomationRequest request;
        request.action = AutomationRequest::Action::hotkey;
        request.hotkeyCommand = command;
        request.sentAt = sentAt;
        dispatch(std::move(request));
    }

private:
    QString dispatch(AutomationRequest request) {
        setDelayedReply(true);
        const QDBusMessage call = message();
        QDBusConnection bus = connection();
        const bool hasResult = request.action != AutomationRequest::Action::startRecording &&
                               request.action != AutomationRequest::Action::hotkey;
        m_handler(std::move(request), [call, bus, hasResult](const AutomationReply& reply) mutable {
            if (!reply.succeeded) bus.send(call.createErrorReply(kErrorName, reply.text));
            else bus.send(hasResult ? call.createReply(reply.text) : call.createReply());
        });
        return {};
    }

    AutomationEndpoint::Handler m_handler;
};

class DBusAutomationEndpoint final : public AutomationEndpoint {
public:
    DBusAutomationEndpoint(QDBusConnection bus, QString name, std::unique_ptr<AutomationObject> object)
        : m_bus(std::move(bus)), m_name(std::move(name)), m_object(std::move(object)) {}
    ~DBusAutomationEndpoint() override {
        m_bus.unregisterService(m_name);
        m_bus.unregisterObject(kObjectPath);
    }

private:
    QDBusConnection m_bus;
    QString m_name;
    std::unique_ptr<AutomationObject> m_object;
};
}  // namespace

std::unique_ptr<AutomationEndpoint> AutomationEndpoint::publish(const QString& applicationIdentifier, Handler handler,
                                                                QString* error) {
    QDBusConnection bus = sessionBus();
    if (!bus.isConnected()) {
        if (error) *error = QStringLiteral("no session bus");
        return nullptr;
    }
    DBusReadingLimit::bound(bus);
    // Introspection leaves out a method whose argument type Qt has not met yet; the file
    // descriptor type is otherwise registered only by the first call that carries one.
    qRegisterMetaType<QDBusUnixFileDescriptor>();
    auto object = std::make_unique<AutomationObject>(std::move(handler));
    if (!bus.registerObject(kObjectPath, object.get(), QDBusConnection::ExportAllSlots)) {
        if (error) *error = bus.lastError().message();
        return nullptr;
    }
    const QString name = serviceName(applicationIdentifier);
    if (!bus.registerService(name)) {
        if (error) *error = bus.lastError().message();
        bus.unregisterObject(kObjectPath);
        return nullptr;
    }
    return std::make_unique<DBusAutomationEndpoint>(bus, name, std::move(object));
}

bool AutomationClient::isApplicationRunning(const QString& applicationIdentifier) {
    QDBusConnection bus = sessionBus();
    if (!bus.isConnected()) return false;
    return bus.interface()->isServiceRegistered(serviceName(applicationIdentifier)).value();
}

namespace {
bool isNobodyThere(const QDBusMessage& reply) {
    return reply.errorName() == QStringLiteral("org.freedesktop.DBus.Error.ServiceUnknown") ||
           reply.errorName() == QStringLiteral("org.freedesktop.DBus.Error.NameHasNoOwner");
}

// The end of the request's patience, counted from its stamp on the monotonic clock.
std::optional<QDeadlineTimer> deadlineOf(const AutomationRequest& request) {
    if (request.patienceMs < 0) return std::nullopt;
    timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    const qint64 nowNs = qint64(now.tv_sec) * 1000000000 + now.tv_nsec;
    const qint64 sentAt = request.sentAt > 0 ? std::min(request.sentAt, nowNs) : nowNs;
    const qint64 left = std::max<qint64>(0, sentAt + qint64(request.patienceMs) * 1000000 - nowNs);
    return QDeadlineTimer(std::chrono::nanoseconds(left), Qt::PreciseTimer);
}

// The reply to `message`; none when none came before `deadline`. At the deadline, what the
// bus delivered meanwhile is read first: a reply that came while this process was not
// scheduled still counts.
std::optional<QDBusMessage> callUntil(QDBusConnection& bus, const QDBusMessage& message,
                                      const std::optional<QDeadlineTimer>& deadline) {
    if (!deadline) return bus.call(message, QDBus::Block, INT_MAX);
    QDBusPendingCall pending = bus.asyncCall(message, INT_MAX);
    QDBusPendingCallWatcher watcher(pending);
    QEventLoop loop;
    QTimer timer;
    timer.setTimerType(Qt::PreciseTimer);
    timer.setSingleShot(true);
    QObject::connect(&watcher, &QDBusPendingCallWatcher::finished, &loop, &QEventLoop::quit);
    QObject::connect(&timer, &QTimer::timeout, &loop, &QEventLoop::quit);
    while (!pending.isFinished() && !deadline->hasExpired()) {
        timer.start(std::chrono::milliseconds(std::max<qint64>(1, deadline->remainingTime())));
        loop.exec();
    }
    if (!pending.isFinished()) {
        // A round trip through the bus, which delivers in order: a reply it passed on before
        // this one's has been read when this one is back.
        bus.call(QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.DBus"),
                                                QStringLiteral("/org/freedesktop/DBus"),
                                                QStringLiteral("org.freedesktop.DBus"), QStringLiteral("GetId")),
                 QDBus::Block, 1000);
    }
    if (!pending.isFinished()) return std::nullopt;
    return pending.reply();
}

AutomationReply unanswered(const AutomationRequest& request) {
    return AutomationReply{false,
                           QStringLiteral("The Vellicor is running but did not answer within %1 seconds.")
                               .arg(QLocale::c().toString(request.patienceMs / 1000.0)),
                           true};
}
}  // namespace

std::optional<AutomationReply> AutomationClient::send(const QString& applicationIdentifier,
                                                      const AutomationRequest& request) {
    QDBusConnection bus = sessionBus();
    if (!bus.isConnected()) return std::nullopt;
    const QString service = serviceName(applicationIdentifier);
    auto call = [&](const QString& method) { return QDBusMessage::createMethodCall(service, kObjectPath, kInterface, method); };
    QDBusMessage message;
    bool waitsForWork = false;
    switch (request.action) {
    case AutomationRequest::Action::transcribeAudioFile:
        message = call(QStringLiteral("TranscribeAudioFile"));
        message << QVariant::fromValue(QDBusUnixFileDescriptor(request.fileDescriptor)) << request.fileName;
        waitsForWork = true;
        break;
    case AutomationRequest::Action::translateText:
        message = call(QStringLiteral("TranslateText"));
        message << request.text << request.targetLanguages;
        waitsForWork = true;
        break;
    case AutomationRequest::Action::usageSummary:
        message = call(QStringLiteral("GetUsageAndCostSummary"));
        break;
    case AutomationRequest::Action::startRecording:
        message = call(QStringLiteral("StartRecording"));
        break;
    case AutomationRequest::Action::hotkey:
        message = call(QStringLiteral("Hotkey"));
        message << request.hotkeyCommand << qlonglong(request.sentAt);
        break;
    }
    std::optional<QDeadlineTimer> deadline = deadlineOf(request);
    if (waitsForWork && deadline) {
        // The work has no time-out of the request's (the engines have theirs): the patience is
        // for the copy's first answer, that it takes calls.
        const std::optional<QDBusMessage> taken = callUntil(bus, call(QStringLiteral("Ping")), deadline);
        if (!taken) return unanswered(request);
        if (isNobodyThere(*taken)) return std::nullopt;
        deadline.reset();
    }
    const std::optional<QDBusMessage> answer = callUntil(bus, message, deadline);
    if (!answer) return unanswered(request);
    const QDBusMessage& reply = *answer;
    if (reply.type() == QDBusMessage::ErrorMessage) {
        if (reply.errorName() == kErrorName) return AutomationReply{false, reply.errorMessage()};
        if (isNobodyThere(reply)) return std::nullopt;
        // The bus itself may give up on a copy that is being started or is stuck.
        if (isUnansweredCall(reply) && deadline) return unanswered(request);
        return AutomationReply{false, QStringLiteral("The Vellicor did not answer: ") + reply.errorMessage()};
    }
    const QList<QVariant> arguments = reply.arguments();
    return AutomationReply{true, arguments.isEmpty() ? QString() : arguments.constFirst().toString()};
}

#include "DBusAutomationChannel.moc"
