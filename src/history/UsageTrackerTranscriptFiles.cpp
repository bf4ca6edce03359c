// UsageTracker: the exported transcript text files.
#include "history/UsageTracker.h"

#include "platform/Defaults.h"
#include "platform/DesktopOpener.h"
#include "platform/Log.h"
#include "platform/Paths.h"

#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSaveFile>
#include <QSet>
#include <filesystem>
#include <system_error>

using namespace Qt::Literals::StringLiterals;

namespace {

bool isBlank(const QString& text) { return text.trimmed().isEmpty(); }

void writeTextFile(const QString& path, const QString& text) {
    QSaveFile file(path);
    const QByteArray bytes = text.toUtf8();
    if (file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size()) file.commit();
    // A failed write is skipped: the other files of the transcription are still written.
}

// A language name becomes part of a file name: keep it one visible path component.
QString safeFileNameComponent(const QString& name) {
    QString safe;
    safe.reserve(name.size());
    for (QChar c : name) safe.append(c == u'/' || c == u'\\' || c.unicode() < 0x20 ? u'_' : c);
    // A leading dot would hide the file (and "." or ".." would name a folder).
    qsizetype dots = 0;
    while (dots < safe.size() && safe.at(dots) == u'.') ++dots;
    safe.replace(0, dots, QString(dots, u'_'));
    return safe.isEmpty() ? u"_"_s : safe;
}

// Hands out the name parts of one transcription's files; a language whose name equals
// "Original", "Combined" or an earlier language (ignoring case, as some file systems
// do) gets a numbered name instead of replacing that file.
class FileNameParts {
public:
    QString claim(const QString& wanted) {
        QString name = wanted;
        for (int n = 2; m_taken.contains(name.toCaseFolded()); ++n) name = u"%1 (%2)"_s.arg(wanted).arg(n);
        m_taken.insert(name.toCaseFolded());
        return name;
    }

private:
    QSet<QString> m_taken;
};

// The section of one language in a translation laid out as "**Name:**" headings.
std::optional<QString> languageSection(const QString& translation, const QString& language) {
    const QRegularExpression pattern(u"(?i)\\*\\*"_s + QRegularExpression::escape(language) +
                                         u":?\\*\\*?\\s*\\n?([\\s\\S]*?)(?=\\n\\*\\*\\w+|$)"_s,
                                     QRegularExpression::UseUnicodePropertiesOption);
    if (!pattern.isValid()) return std::nullopt;
    const QRegularExpressionMatch match = pattern.match(translation);
    if (!match.hasMatch()) return std::nullopt;
    return match.captured(1).trimmed();
}

}  // namespace

QString UsageTracker::transcriptionsFolderPath() { return Paths::documents() + u"/Murmelo/Transcriptions"_s; }

void UsageTracker::exportTranscriptionFiles(const QString& text, const std::optional<QString>& translation,
                                            const QStringList& targetLanguages) {
    if (!Defaults::standard().boolValue(QLatin1StringView(kExportSettingKey))) return;

    const QString folder = transcriptionsFolderPath();
    std::error_code error;
    std::filesystem::create_directories(folder.toStdString(), error);
    if (error) {
        Log::line(u"Failed to create transcription folder: "_s + QString::fromStdString(error.message()));
        return;
    }

    const QString base = QDateTime::currentDateTime().toString(u"yyyy-MM-dd HH.mm.ss"_s) + u" - "_s +
                         QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper().left(8);
    FileNameParts names;
    const auto write = [&](const QString& part, const QString& content) {
        writeTextFile(folder + u'/' + names.claim(part) + u" - "_s + base + u".txt"_s, content);
    };

    write(u"Original"_s, text);
    if (!translation || isBlank(*translation)) return;

    if (targetLanguages.size() == 1) {
        write(safeFileNameComponent(targetLanguages.first()), *translation);
        return;
    }
    write(u"Combined"_s, *translation);
    for (const QString& language : targetLanguages) {
        const auto section = languageSection(*translation, language);
        if (!section || section->isEmpty()) continue;
        write(safeFileNameComponent(language), *section);
    }
}

void UsageTracker::revealTranscriptionsFolder(std::function<void(const QString& folder)> notOpened) {
    const QString folder = transcriptionsFolderPath();
    QDir().mkpath(folder);
    DesktopOpener::shared().openFolder(folder, std::move(notOpened));
}

std::pair<int, int> UsageTracker::clearExportedTranscriptionFiles() {
    const QDir folder(transcriptionsFolderPath());
    if (!folder.exists()) return {0, 0};
    // Without QDir::Hidden the hidden entries are skipped.
    const QFileInfoList entries = folder.entryInfoList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot);
    int deleted = 0;
    int failed = 0;
    for (const QFileInfo& entry : entries) {
        if (entry.suffix().toLower() != u"txt"_s) continue;
        if (entry.isSymLink() || !entry.isFile()) continue;  // only regular files
        if (QFile::remove(entry.absoluteFilePath()))
            ++deleted;
        else
            ++failed;
    }
    return {deleted, failed};
}
