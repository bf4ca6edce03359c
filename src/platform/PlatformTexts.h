#pragma once

#include <QString>
#include <QStringView>
#include <span>

// Some of the application's texts were first written for a desktop with another
// operating system and name that system, its settings, its menu bar, its keychain or its
// key names as the computer the user has. On Linux they would say something false, so
// this one table gives each of them the Linux wording in the same sentence shape; a
// reader sees every change here. Stored values (settings keys, history engine names such
// as "Apple Speech", raw values) are never translated, since stored files rely on them;
// what the user reads for a stored engine name comes from engineDisplayName(), so the
// on-device engine is shown as what really runs here.
//
// Callers keep the original wording in their code and pass it through onThisSystem()
// where the text is built, placeholders (%1) included, before filling them in:
//     PlatformTexts::onThisSystem(u"macOS rejected this combination (error %1). …").arg(status)
// The key names of shortcuts ("Control", "Option", "Command", "Fn") have rows of their own.
namespace PlatformTexts {

struct Replacement {
    QStringView original;
    QStringView onLinux;
};

// Every replacement, grouped by the part of the application that shows the text.
std::span<const Replacement> table();

// The text as this computer shows it: the table's Linux wording for `original`, or
// `original` unchanged when the table has no row for it.
QString onThisSystem(QStringView original);

// Stored engine names that are shown under another name.
std::span<const Replacement> engineNames();

// The name the user reads for an engine name stored in settings or the history: the
// engine that really runs for it, or `storedEngineName` unchanged.
QString engineDisplayName(QStringView storedEngineName);

}  // namespace PlatformTexts
