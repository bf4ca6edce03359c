#pragma once

#include <QString>
#include <QUrl>

// The hosts of the cloud providers. Requests always go to the providers' own hosts over
// HTTPS; only a test may point them at a loopback peer, through setTestBaseForTesting()
// or the environment variable VELLICOR_TEST_API_BASE ("127.0.0.1:PORT"). An override
// that names anything but a loopback address is ignored.
namespace CloudServiceHosts {
inline constexpr const char* kGeminiHost = "generativelanguage.googleapis.com";
inline constexpr const char* kOpenAIHost = "api.openai.com";
inline constexpr const char* kMetaHost = "api.llama.com";
inline constexpr const char* kTestBaseVariable = "VELLICOR_TEST_API_BASE";

// Each is a host, or "host:port" under a test override.
QString gemini();
QString openAI();
QString meta();

// "https://" + host + path; an invalid QUrl when that does not form an address.
QUrl httpsURL(const QString& host, const QString& path);
// True when `url` is https and names exactly `host` (with its port).
bool isOnHost(const QUrl& url, const QString& host);

// An authority such as "127.0.0.1:8443"; empty removes the override.
void setTestBaseForTesting(const QString& authority);
}  // namespace CloudServiceHosts
