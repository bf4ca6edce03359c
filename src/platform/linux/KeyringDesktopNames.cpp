#include "platform/KeyringDesktopNames.h"

#include "platform/linux/KeyringStoreChoice.h"

#include <QByteArray>
#include <optional>
#include <vector>

namespace {
struct Original {
    const char* name;
    std::optional<QByteArray> value;  // nullopt: unset
};
// Written by settle() alone, before any other thread exists; only read afterwards.
std::vector<Original>& originals() {
    static auto* saved = new std::vector<Original>();  // never destroyed: read until the exit
    return *saved;
}

std::optional<QByteArray> current(const char* name) {
    if (!qEnvironmentVariableIsSet(name)) return std::nullopt;
    return qgetenv(name);
}

void set(const char* name, const std::optional<QByteArray>& value) {
    const std::optional<QByteArray> was = current(name);
    if (was == value) return;
    originals().push_back({name, was});
    value ? qputenv(name, *value) : qunsetenv(name);
}
}  // namespace

// The library (QtKeychain 0.13.2) takes Plasma 5 from XDG_CURRENT_DESKTOP exactly "KDE", else
// DESKTOP_SESSION "kde", else a non-empty KDE_FULL_SESSION, each only with KDE_SESSION_VERSION
// 5 (4, or DESKTOP_SESSION "kde4", is KDE 4's wallet; anything else is no KDE); on Plasma 5
// it asks kwalletd5 and falls back to the Secret Service when kwalletd5 cannot answer.
void KeyringDesktopNames::settle() {
    static bool settled = false;
    if (settled) return;
    settled = true;
    if (KeyringStoreChoice::namesKde(qEnvironmentVariable("XDG_CURRENT_DESKTOP"))) {
        // A list ("Plasma:KDE") is not the library's "KDE": its next check is given the name,
        // and XDG_CURRENT_DESKTOP, which Qt and the portals read too, stays the desktop's.
        if (qgetenv("XDG_CURRENT_DESKTOP") != "KDE") set("DESKTOP_SESSION", QByteArray("kde"));
        set("KDE_SESSION_VERSION", QByteArray("5"));
        return;
    }
    const QByteArray session = qgetenv("DESKTOP_SESSION");
    if (session == "kde" || session == "kde4") set("DESKTOP_SESSION", std::nullopt);
    set("KDE_FULL_SESSION", std::nullopt);
}

QProcessEnvironment KeyringDesktopNames::forChildProcesses() {
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    for (const Original& original : originals()) {
        const QString name = QString::fromLatin1(original.name);
        if (original.value) environment.insert(name, QString::fromLocal8Bit(*original.value));
        else environment.remove(name);
    }
    return environment;
}
