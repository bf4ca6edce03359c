#pragma once

#include <QList>
#include <QString>
#include <QtGlobal>

// A Whisper model the user can choose; the choice is stored under "WhisperModelVariant",
// and "WhisperModelInstalled.<id>" records that a preparation of that model succeeded.
struct LocalWhisperModelOption {
    QString id;  // also the model id handed to the engine
    QString title;
    QString downloadSize;
    QString detail;

    bool operator==(const LocalWhisperModelOption&) const = default;

    // "base", then "small".
    static const QList<LocalWhisperModelOption>& all();
    // The option with exactly this id; the "base" option for any other id.
    static LocalWhisperModelOption named(const QString& id);
    // The chosen model's id: "base" or "small"; "base" when unset or unknown.
    static QString selected();

    static QString installedKey(const QString& id) { return QStringLiteral("WhisperModelInstalled.") + id; }
    static constexpr const char* kVariantKey = "WhisperModelVariant";
};

inline size_t qHash(const LocalWhisperModelOption& option, size_t seed = 0) {
    return qHashMulti(seed, option.id, option.title, option.downloadSize, option.detail);
}
