// The environment's proxy variables as Qt (through libproxy) reads them once settled: an empty
// one counts as unset, and `*` in `no_proxy` turns the proxy off for every host.
#include "platform/ProxyEnvironment.h"

#include <QNetworkProxyFactory>
#include <QUrl>
#include <gtest/gtest.h>

namespace {
// Both spellings of each variable, all cleared before every row and again at the end. One row's
// settings then never reach the next row or later tests.
const char* const kVariables[] = {"https_proxy", "HTTPS_PROXY", "http_proxy", "HTTP_PROXY", "no_proxy", "NO_PROXY"};

QString proxyFor(const QString& url) {
    const QList<QNetworkProxy> proxies = QNetworkProxyFactory::proxyForQuery(QNetworkProxyQuery(QUrl(url)));
    if (proxies.isEmpty() || proxies.first().type() == QNetworkProxy::NoProxy) return QStringLiteral("direct");
    return QStringLiteral("%1:%2").arg(proxies.first().hostName()).arg(proxies.first().port());
}

TEST(ProxyEnvironmentTest, AnEmptyVariableCountsAsUnsetAndAStarInNoProxyTurnsTheProxyOff) {
    const struct {
        const char* name;
        QList<std::pair<const char*, QByteArray>> environment;
        const char* expected;  // for https://api.openai.com
    } rows[] = {
        {"an empty https_proxy leaves http_proxy to be read", {{"https_proxy", ""}, {"http_proxy", "http://10.1.2.3:3128"}}, "10.1.2.3:3128"},
        {"an empty HTTPS_PROXY too", {{"HTTPS_PROXY", ""}, {"HTTP_PROXY", "http://10.1.2.3:3128"}}, "10.1.2.3:3128"},
        {"no_proxy=*", {{"https_proxy", "http://10.9.9.9:3128"}, {"no_proxy", "*"}}, "direct"},
        {"NO_PROXY=*", {{"http_proxy", "http://10.9.9.9:3128"}, {"NO_PROXY", "*"}}, "direct"},
        {"HTTPS_PROXY with NO_PROXY=*", {{"HTTPS_PROXY", "http://10.9.9.9:3128"}, {"NO_PROXY", "*"}}, "direct"},
        {"* among other names", {{"https_proxy", "http://10.9.9.9:3128"}, {"no_proxy", "example.org, *"}}, "direct"},
        {"an empty no_proxy", {{"https_proxy", "http://10.9.9.9:3128"}, {"no_proxy", ""}}, "10.9.9.9:3128"},
        {"another domain", {{"https_proxy", "http://10.9.9.9:3128"}, {"no_proxy", ".example.org"}}, "10.9.9.9:3128"},
        {"the host itself", {{"https_proxy", "http://10.9.9.9:3128"}, {"no_proxy", "api.openai.com"}}, "direct"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // The order here is needed: clear everything, set only this row's values, then settle.
        // That way settle() sees exactly the row's environment before the factory is asked.
        for (const char* name : kVariables) qunsetenv(name);
        for (const auto& [name, value] : row.environment) qputenv(name, value);
        ProxyEnvironment::settle();
        EXPECT_EQ(proxyFor(QStringLiteral("https://api.openai.com/v1/models")).toStdString(), row.expected);
    }
    // Leaves the process environment without proxy variables for whatever test runs next.
    for (const char* name : kVariables) qunsetenv(name);
}
}  // namespace
