#pragma once

#include "platform/LoginItem.h"

#include <QStringList>

// Opening at login through the freedesktop autostart folder: the application's own desktop
// entry, with the Exec line naming the running binary, as
// $XDG_CONFIG_HOME/autostart/vellicor.desktop. Removing the file turns it off.
class XdgAutostartLoginItem : public LoginItem {
public:
    static constexpr const char* kFileName = "vellicor.desktop";

    // `executable` is what Exec starts; empty uses the running binary.
    explicit XdgAutostartLoginItem(QString executable = {});

    static QString entryPath();

    Status status() const override;
    std::optional<QString> registerItem() override;
    std::optional<QString> unregisterItem() override;

    // The entry's text: the main group of the bundled desktop file with Exec replaced.
    static QString entryText(const QString& executable);
    // A program path as one Exec argument (quoted and escaped when it needs to be); none
    // for a path no Exec line can hold (control characters).
    static std::optional<QString> execArgument(const QString& program);
    // The arguments of an entry's Exec line, unescaped; empty when it has none or it does
    // not parse.
    static QStringList execArguments(const QString& desktopEntryText);

private:
    QString executable() const;
    QString m_executable;
};
