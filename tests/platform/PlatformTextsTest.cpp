// The one table of Linux wordings: every row says the Linux truth, keeps its placeholders,
// and every text the application builds that names the other system goes through it.
#include "app/AppDelegate.h"
#include "credentials/CredentialStoreError.h"
#include "hotkeys/SpeechHotkeyOption.h"
#include "platform/PlatformTexts.h"
#include "platform/SecretStore.h"
#include "providers/ProviderCapabilities.h"
#include "transcription/TranscriptionProvider.h"
#include "ui/hotkeys/CustomSpeechHotkeyRecorder.h"

#include <QDirIterator>
#include <QFile>
#include <QMap>
#include <QRegularExpression>
#include <QSet>
#include <gtest/gtest.h>

using namespace Qt::Literals::StringLiterals;

namespace {
// The other system's frameworks and calls, which no text here may name, log lines included.
const QString kForeignFrameworks =
    QStringLiteral(R"(\bAV[A-Z]\w+|Core ?Audio|Core ?ML|\bCarbon\b|\w+EventHotKey|InstallEventHandler|)"
                   R"(\bNS[A-Z][a-z]\w+|\bSF[A-Z][a-z]\w+|\bUN[A-Z][a-z]\w+)");

// Words that name the other system, its places, its speech services or its key names as the
// user's own.
const QRegularExpression kForeignTerms(
    QStringLiteral(R"(\bmacOS\b|\bMac\b|System Settings|menu bar|\b[Kk]eychain\b|Security framework|)"
                   R"(\bOption\b|\bCommand\b|\bControl\b|\bFn\b|Accessibility permission|)"
                   R"(\bApple\b|Voice Control|Vocal Shortcuts|)") +
    kForeignFrameworks);

// The text of a C++ string literal's body, with the escapes the sources use resolved.
QString unescaped(QStringView body) {
    QString text;
    for (qsizetype i = 0; i < body.size(); ++i) {
        if (body[i] != u'\\' || i + 1 == body.size()) {
            text += body[i];
        } else if (body[i + 1] == u'u' && i + 5 < body.size()) {
            text += QChar(body.mid(i + 2, 4).toUInt(nullptr, 16));
            i += 5;
        } else {
            text += body[i + 1] == u'n' ? QChar(u'\n') : body[i + 1];
            ++i;
        }
    }
    return text;
}

QStringList placeholdersOf(QStringView text) {
    QStringList found;
    auto matches = QRegularExpression(QStringLiteral("%\\d")).globalMatch(text);
    while (matches.hasNext()) found << matches.next().captured();
    found.sort();
    return found;
}

TEST(PlatformTexts, EveryRowSaysTheLinuxTruthAndKeepsItsPlaceholders) {
    QSet<QString> originals;
    for (const PlatformTexts::Replacement& row : PlatformTexts::table()) {
        const QString original = row.original.toString();
        const QString onLinux = row.onLinux.toString();
        SCOPED_TRACE(original.toStdString());
        EXPECT_FALSE(originals.contains(original)) << "listed twice";
        originals.insert(original);
        EXPECT_NE(original, onLinux);
        EXPECT_FALSE(kForeignTerms.match(onLinux).hasMatch()) << onLinux.toStdString();
        EXPECT_EQ(placeholdersOf(original), placeholdersOf(onLinux));
        EXPECT_EQ(PlatformTexts::onThisSystem(original), onLinux);
    }
}

// A Linux desktop has no dictation, voice control or accessibility permission of its own: a
// row may speak of another dictation tool only as a condition, and names what is checked
// instead of a permission.
TEST(PlatformTexts, NoRowAssumesADictationOrPermissionThisDesktopLacks) {
    const QRegularExpression absentHere(
        QStringLiteral(R"(the system's dictation|voice control|live text supplied by the system|)"
                       R"(If the system is also typing|Two copies are expected|Menu dictation shortcut|)"
                       R"(\bAccessibility\b|\bpermissions?\b)"),
        QRegularExpression::CaseInsensitiveOption);
    for (const PlatformTexts::Replacement& row : PlatformTexts::table()) {
        const QString onLinux = row.onLinux.toString();
        EXPECT_FALSE(absentHere.match(onLinux).hasMatch()) << onLinux.toStdString();
    }
    // Rows the table must have, so the texts built from them never show the other wording.
    for (const char16_t* original :
         {u"Permission", u"PERMISSIONS AND CAPTURE", u"Microphone permission: ", u"Speech Recognition permission: ",
          u"Accessibility permission: "})
        EXPECT_NE(PlatformTexts::onThisSystem(original), QString::fromUtf16(original));
}

TEST(PlatformTexts, LeavesEngineNamesStoredValuesAndOtherTextsAlone) {
    for (const char16_t* text : {u"Apple Speech", u"Local Whisper", u"Gemini API", u"SelectedShortcutIndex",
                                 u"Shift", u"This is the default.", u"", u"option", u"Control + K"})
        EXPECT_EQ(PlatformTexts::onThisSystem(text), QString::fromUtf16(text));
}

// Every engine name that settings and histories store, old ones included, and what the user
// reads for it: the on-device engine is named as what runs here, the others as stored.
TEST(PlatformTexts, EveryStoredEngineNameIsShownAsTheEngineThatRuns) {
    const std::pair<QString, QString> names[] = {
        {u"Gemini API"_s, u"Gemini API"_s},
        {u"Meta Muse API"_s, u"Meta Muse API"_s},
        {u"OpenAI API"_s, u"OpenAI API"_s},
        {u"OpenAI GPT Live"_s, u"OpenAI GPT Live"_s},
        {u"Apple Speech"_s, u"On-Device Speech (PocketSphinx)"_s},
        {u"Local Whisper"_s, u"Local Whisper"_s},
        {u"OpenAI API (GPT Live fallback)"_s, u"OpenAI API (GPT Live fallback)"_s},
        {u"Local Whisper → English"_s, u"Local Whisper → English"_s},
    };
    QStringList stored{QString::fromLatin1(TranscriptionProvider::kLiveFallbackEngineName), u"Local Whisper → English"_s};
    for (TranscriptionProvider provider : TranscriptionProvider::allCases()) {
        stored << provider.engineName();
        EXPECT_EQ(provider.displayName(), PlatformTexts::engineDisplayName(provider.engineName()));
    }
    ASSERT_EQ(stored.size(), qsizetype(std::size(names)));
    for (const auto& [storedName, shown] : names) {
        SCOPED_TRACE(storedName.toStdString());
        EXPECT_TRUE(stored.contains(storedName));
        EXPECT_EQ(PlatformTexts::engineDisplayName(storedName), shown);
        EXPECT_FALSE(kForeignTerms.match(shown).hasMatch());
    }
    // Every row of the mapping is a stored name; a name it does not know is shown as stored.
    for (const PlatformTexts::Replacement& row : PlatformTexts::engineNames())
        EXPECT_TRUE(stored.contains(row.original.toString())) << row.original.toString().toStdString();
    EXPECT_EQ(PlatformTexts::engineDisplayName(u"apple speech"), u"apple speech"_s);
}

TEST(PlatformTexts, TextsTheApplicationShowsUseTheLinuxWording) {
    for (const SpeechHotkeyOption& option : SpeechHotkeyOption::all()) {
        for (const QString& text : {option.title, option.steps, option.note.value_or(QString())})
            EXPECT_FALSE(kForeignTerms.match(text).hasMatch()) << text.toStdString();
    }
    EXPECT_EQ(SpeechHotkeyOption::option(3).title, QStringLiteral("Ctrl + Alt + Space — Press to Start/Stop"));
    EXPECT_EQ(SpeechHotkeyOption::option(4).title, QStringLiteral("Menu — Hold to Talk"));

    KeyEvent event;
    event.keyCode = 40;
    event.charactersIgnoringModifiers = QStringLiteral("k");
    event.modifierFlags = ModifierFlag::function | ModifierFlag::control | ModifierFlag::option |
                          ModifierFlag::shift | ModifierFlag::command;
    EXPECT_EQ(CustomSpeechHotkeyRecorder::shortcutDisplayText(event),
              QStringLiteral("Menu + Ctrl + Alt + Shift + Super + K"));

    EXPECT_EQ(AppDelegate::toolTip(AppDelegate::StatusItemState::recording),
              QStringLiteral("Listening... Click tray icon to finish and transcribe"));
    EXPECT_EQ(CredentialStoreError::keychain(SecretStore::kNotAvailable).errorDescription(),
              QStringLiteral("Keyring error: No keyring is available. You may need to restart your computer. (-25291)"));

    // The engine catalogue the Providers page, the Test Window and Speech Health describe.
    for (const TranscriptionEngineOption& option : TranscriptionEngineOption::all()) {
        for (const QString& text : {option.title, option.summary, option.controls, option.strengths, option.tradeoffs,
                                    option.languageSupport, option.translationSupport, option.privacyAndCost})
            EXPECT_FALSE(kForeignTerms.match(text).hasMatch()) << text.toStdString();
    }
    EXPECT_EQ(TranscriptionEngineOption::find(1)->title, QStringLiteral("PocketSphinx Speech Recognizer (Local Offline)"));
}

// A string literal in the sources that names the other system, or a permission (which no one
// grants here), must be built through the table, so a text added later cannot slip past it.
TEST(PlatformTexts, SourceTextsNamingTheOtherSystemGoThroughTheTable) {
    const QRegularExpression literal(QStringLiteral(R"("(?:[^"\\\n]|\\.)*")"));
    const QRegularExpression platformOnly(
        QStringLiteral(R"(\bmacOS\b|\bthis Mac\b|\bthe Mac\b|System Settings|menu bar|\b[Kk]eychain\b|\bApple\b|)"
                       R"(\b[Pp]ermissions?\b|\bPERMISSIONS?\b|)") +
        kForeignFrameworks);
    // The stored engine name, which settings and histories keep as written.
    const QString storedEngineName = QStringLiteral(R"("Apple Speech")");
    const QRegularExpression permission(QStringLiteral(R"(\bpermissions?\b)"), QRegularExpression::CaseInsensitiveOption);
    // Literals written one after another are one text.
    const QRegularExpression joinsLiterals(QStringLiteral(R"(^\s*u?$)"));
    QStringList offenders;
    QStringList shownWithAPermission;
    QDirIterator files(QStringLiteral(VELLICOR_SOURCE_DIR "/src"), {QStringLiteral("*.cpp"), QStringLiteral("*.h")},
                       QDir::Files, QDirIterator::Subdirectories);
    int scanned = 0;
    while (files.hasNext()) {
        const QString path = files.next();
        if (path.endsWith(QStringLiteral("/PlatformTexts.cpp"))) continue;
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::ReadOnly)) << path.toStdString();
        const QString source = QString::fromUtf8(file.readAll());
        ++scanned;
        // Where each literal starts, by where it ends: a ';' or a brace inside one ends no statement.
        QMap<qsizetype, qsizetype> literalStarts;
        for (auto all = literal.globalMatch(source); all.hasNext();) {
            const QRegularExpressionMatch each = all.next();
            literalStarts.insert(each.capturedEnd(), each.capturedStart());
        }
        // Each literal's whole text, joined with the literals written right before and after it.
        QMap<qsizetype, QString> wholeTexts;
        for (auto all = literal.globalMatch(source); all.hasNext();) {
            QList<QRegularExpressionMatch> run{all.next()};
            while (all.hasNext()) {
                const QRegularExpressionMatch next = all.peekNext();
                const qsizetype gap = run.last().capturedEnd();
                if (!joinsLiterals.match(source.mid(gap, next.capturedStart() - gap)).hasMatch()) break;
                run << all.next();
            }
            QString text;
            for (const QRegularExpressionMatch& each : run) text += unescaped(QStringView(each.captured()).sliced(1).chopped(1));
            for (const QRegularExpressionMatch& each : run) wholeTexts.insert(each.capturedStart(), text);
        }
        auto matches = literal.globalMatch(source);
        while (matches.hasNext()) {
            const QRegularExpressionMatch match = matches.next();
            if (!platformOnly.match(match.captured()).hasMatch() || match.captured() == storedEngineName) continue;
            const qsizetype lineStart = source.lastIndexOf(u'\n', match.capturedStart()) + 1;
            const QString line = source.mid(lineStart, match.capturedStart() - lineStart).trimmed();
            if (line.startsWith(QStringLiteral("//")) || line.startsWith(QStringLiteral("#include"))) continue;
            // The statement the literal belongs to, back to its opening brace or the previous one.
            qsizetype statementStart = match.capturedStart();
            while (statementStart > 0 && !QStringLiteral(";{}").contains(source[statementStart - 1]))
                statementStart = literalStarts.value(statementStart, statementStart - 1);
            const QString statement = source.mid(statementStart, match.capturedStart() - statementStart);
            const QString where = path.mid(path.indexOf(QStringLiteral("/src/")) + 1) + QStringLiteral(": ");
            if (!statement.contains(QStringLiteral("onThisSystem(")) && !statement.contains(QStringLiteral("shown(")))
                offenders << where + match.captured();
            // Through the table, what Linux shows must still ask for no permission.
            else if (const QString shown = PlatformTexts::onThisSystem(wholeTexts.value(match.capturedStart()));
                     permission.match(shown).hasMatch())
                shownWithAPermission << where + shown;
        }
    }
    EXPECT_GT(scanned, 100);
    EXPECT_TRUE(offenders.isEmpty()) << offenders.join(u'\n').toStdString();
    EXPECT_TRUE(shownWithAPermission.isEmpty()) << shownWithAPermission.join(u'\n').toStdString();
}
}  // namespace
