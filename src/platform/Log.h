#pragma once

#include <QString>
#include <functional>

// Plain log lines on standard output. Callers put their component prefix in the text
// ("AppDelegate: ..."). Never pass a key, a transcript or a provider's reply contents.
namespace Log {
void line(const QString& text);
// Sends the lines to standard error instead: a command's standard output is its result.
void useStandardError();
// Test seam: every line also goes to this sink (nullptr removes it).
void setSinkForTesting(std::function<void(const QString&)> sink);
}  // namespace Log
