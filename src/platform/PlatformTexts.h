#pragma once

#include <QString>
#include <QStringView>
#include <span>

// Some of the application's texts were first written for a desktop with another
// operating system and name that system, its settings, its menu bar, its keychain or its
// key names as the computer the user has. On Linux they would say something false, so
// this one table gives each of them the Linux wording in the same sentence shape; a
// reader sees every change here. Engine names ("Apple Speech") and stored values
// (settings keys, history engine names, raw values) are never translated: stored files
// rely on them.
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

}  // namespace PlatformTexts
