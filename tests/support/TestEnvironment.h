#pragma once

#include <QByteArray>
#include <QString>
#include <chrono>
#include <functional>

namespace TestEnvironment {
// Points HOME and the XDG folders at `root` (created as needed).
void usePrivateHome(const QString& root);
// Runs the Qt event loop until `condition` holds or `timeout` passes; true when it held.
bool waitUntil(const std::function<bool()>& condition, std::chrono::milliseconds timeout = std::chrono::seconds(5));
// Runs the Qt event loop for `duration`.
void spin(std::chrono::milliseconds duration);
// True when the harness of tools/test provides the named service environment
// ("DISPLAY", "DBUS_SESSION_BUS_ADDRESS", "PULSE_SERVER").
bool hasService(const char* environmentVariable);
// The folder of the test fixtures kept in the repository (tests/fixtures).
QString fixtures();
// Replaces the file at `path` (its folder created as needed) with `bytes`; true when written.
bool writeFile(const QString& path, const QByteArray& bytes);
}  // namespace TestEnvironment
