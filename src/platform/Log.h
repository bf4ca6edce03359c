#pragma once

#include <QString>
#include <functional>

// Plain log lines on standard output. Callers put their component prefix in the text
// ("AppDelegate: ..."). Never pass a key, a transcript or a provider's reply contents.
namespace Log {
void line(const QString& text);
// A line about how the application is set up rather than about what it did: the application's
// log keeps it, a command leaves it out, since a command's standard error is its message.
void setupLine(const QString& text);
// Sends the lines to standard error instead: a command's standard output is its result.
// Set-up lines are left out from then on.
void useStandardError();
// Test seam: every line also goes to this sink (nullptr removes it).
void setSinkForTesting(std::function<void(const QString&)> sink);
}  // namespace Log
