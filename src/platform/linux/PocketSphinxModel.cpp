#include "platform/linux/PocketSphinxModel.h"

#include <QDir>
#include <QFileInfo>

namespace {

// A model folder holds its acoustic model in a sub-folder named like itself, and the
// language model and dictionary beside it (the layout of Debian's pocketsphinx-en-us).
std::optional<PocketSphinxModel> modelIn(const QDir& folder) {
    const QString name = folder.dirName();
    PocketSphinxModel model;
    model.acousticModel = folder.filePath(name);
    model.languageModel = folder.filePath(name + QStringLiteral(".lm.bin"));
    const QStringList dictionaries = folder.entryList({QStringLiteral("*.dict")}, QDir::Files, QDir::Name);
    if (dictionaries.isEmpty()) return std::nullopt;
    model.dictionary = folder.filePath(dictionaries.first());
    if (!QFileInfo(model.acousticModel).isDir() || !QFileInfo(model.languageModel).isFile()) return std::nullopt;
    return model;
}

}  // namespace

QString PocketSphinxModel::defaultModelRoot() { return QStringLiteral("/usr/share/pocketsphinx/model"); }

std::optional<PocketSphinxModel> PocketSphinxModel::forLocale(const QLocale& locale, const QString& modelRoot) {
    const bool english = locale.language() == QLocale::C || locale.language() == QLocale::English;
    const QString language = english ? QStringLiteral("en") : QLocale::languageToCode(locale.language()).toLower();
    const QString exact = locale.name().toLower().replace(QLatin1Char('_'), QLatin1Char('-'));

    const QDir root(modelRoot);
    // The locale's own region first, then any region of its language.
    QStringList candidates{exact};
    for (const QString& entry : root.entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name)) {
        if (entry == language || entry.startsWith(language + QLatin1Char('-'))) candidates.append(entry);
    }
    for (const QString& candidate : candidates) {
        if (!root.exists(candidate)) continue;
        if (auto model = modelIn(QDir(root.filePath(candidate)))) return model;
    }
    return std::nullopt;
}
