#pragma once

#include <QLocale>
#include <QString>
#include <optional>

// Where the files of one PocketSphinx model are, and the search to run with them: the
// model's n-gram language model, or a JSGF grammar when one is given.
struct PocketSphinxModel {
    QString acousticModel;  // folder of the acoustic model
    QString languageModel;  // n-gram language model file
    QString dictionary;     // pronunciation dictionary
    QString grammar;        // JSGF text; when set it replaces the language model

    // The installed model for the language of `locale` (the C/POSIX locale counts as
    // English), or nothing when none is installed. Models live in `modelRoot`, one folder
    // per language and region such as "en-us".
    static std::optional<PocketSphinxModel> forLocale(const QLocale& locale,
                                                      const QString& modelRoot = defaultModelRoot());
    static QString defaultModelRoot();
};
