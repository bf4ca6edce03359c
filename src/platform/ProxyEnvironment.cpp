/*
 * Rewrites the process environment's proxy variables once: it removes empty exception and proxy
 * variables, and a wildcard exception removes every proxy variable.
 */
#include "platform/ProxyEnvironment.h"

#include <QByteArray>
#include <QList>
#include <QtGlobal>
#include <algorithm>

namespace {
constexpr const char* kProxyVariables[] = {"https_proxy", "HTTPS_PROXY", "http_proxy", "HTTP_PROXY"};
constexpr const char* kExceptionVariables[] = {"no_proxy", "NO_PROXY"};

bool listsEveryHost(const QByteArray& exceptions) {
    const QList<QByteArray> entries = exceptions.split(',');
    // Entries are trimmed, so "a, * ,b" counts as every host; a pattern such as "*.lan" does not.
    return std::any_of(entries.begin(), entries.end(), [](const QByteArray& entry) { return entry.trimmed() == "*"; });
}
}  // namespace

void ProxyEnvironment::settle() {
    bool direct = false;
    for (const char* name : kExceptionVariables) {
        if (qEnvironmentVariableIsSet(name) && qEnvironmentVariableIsEmpty(name)) qunsetenv(name);
        // This runs after an empty variable is unset, so an unset or removed variable reads as
        // empty and never counts as a wildcard.
        direct = direct || listsEveryHost(qgetenv(name));
    }
    for (const char* name : kProxyVariables)
        if (direct || (qEnvironmentVariableIsSet(name) && qEnvironmentVariableIsEmpty(name))) qunsetenv(name);
}
