#pragma once

#include <QString>
#include <QVariant>

// Keeps a stored settings value that could not be read before a save replaces it: its
// bytes go into a file beside the settings ("<key>.unreadable-<UTC time>.json"), or,
// when no file can be written there, under the setting "<key>.unreadable-<UTC time>".
// Logs one line either way. A data value is kept as its bytes; anything else (a hand
// edit) as JSON text.
void keepUnreadableSettingAside(const QString& key, const QVariant& storedValue);
