/*
 * Lists the two selectable Whisper models and resolves stored or given ids against that list, so
 * any unknown id falls back to the first option, base.
 */
#include "engines/local/LocalWhisperModelOption.h"

#include "platform/Defaults.h"

const QList<LocalWhisperModelOption>& LocalWhisperModelOption::all() {
    static const QList<LocalWhisperModelOption> options{
        {QStringLiteral("base"), QStringLiteral("Fast \u2014 Base Multilingual"), QStringLiteral("About 145 MB"),
         QStringLiteral("Recommended for everyday dictation. Faster to download and prepare, with good multilingual "
                        "recognition.")},
        {QStringLiteral("small"), QStringLiteral("More Accurate \u2014 Small Multilingual"), QStringLiteral("About 483 MB"),
         QStringLiteral("Better recognition of accents and difficult audio, but requires more storage and may "
                        "transcribe more slowly.")},
    };
    return options;
}

LocalWhisperModelOption LocalWhisperModelOption::named(const QString& id) {
    for (const LocalWhisperModelOption& option : all()) {
        if (option.id == id) return option;
    }
    // Any id not in the list maps to the first option.
    return all().first();
}

QString LocalWhisperModelOption::selected() {
    // An unset preference reads as base, and a stored id that is no longer listed also becomes
    // base through named().
    const QString stored = Defaults::standard().string(QString::fromLatin1(kVariantKey)).value_or(QStringLiteral("base"));
    return named(stored).id;
}
