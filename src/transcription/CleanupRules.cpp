/*
 * Builds the cleanup instruction for cloud requests from three Boolean preferences. It also strips
 * filler sounds locally from a finished transcript, using one shared regular expression followed
 * by whitespace and punctuation repairs.
 */
#include "transcription/CleanupRules.h"

#include "platform/Defaults.h"

using namespace Qt::Literals::StringLiterals;

bool boolPreference(const QString& key, bool defaultValue) {
    const Defaults& defaults = Defaults::standard();
    // An invalid QVariant means the key has neither a stored nor a registered value, and only then
    // does the default apply; a stored false stays false.
    if (!defaults.object(key).isValid()) return defaultValue;
    return defaults.boolValue(key);
}

QString cleanupInstruction(bool isSmart) {
    if (!isSmart)
        return u"Transcribe verbatim, including filler words and false starts. Do not rewrite what was said."_s;
    // The sentence order is fixed: meaning, punctuation, fillers, paragraphs.
    const QStringList sentences{
        u"Preserve the speaker's meaning and wording."_s,
        boolPreference(u"AutomaticPunctuation"_s, true) ? u"Add natural punctuation and capitalization."_s
                                                         : u"Do not add punctuation that was not explicitly spoken."_s,
        boolPreference(u"RemoveFillerWords"_s, true)
            ? u"Remove filler sounds such as um, uh, and ah, plus obvious abandoned false starts."_s
            : u"Keep filler words and false starts."_s,
        boolPreference(u"FormatParagraphs"_s, true) ? u"Use short, readable paragraphs where the topic changes."_s
                                                     : u"Return a single plain paragraph."_s,
    };
    return sentences.join(u' ');
}

const QRegularExpression& fillerWordExpression() {
    // A function-local static is initialised once, thread-safely; never destroyed.
    static const QRegularExpression* expression = new QRegularExpression(
        u"(?i)(?<![\\p{L}\\p{N}])(?:u+m+|u+h+|a+h+|e+r+m+|h+m+)(?![\\p{L}\\p{N}])(?:[ \\t]*[,.;:!?]?[ \\t]*)"_s);
    return *expression;
}

QString stripFillerSounds(const QString& text, bool isSmart, bool removeFillerWords) {
    QString result = text.trimmed();
    // Verbatim text, text with removal switched off, and empty text come back only trimmed.
    if (!isSmart || !removeFillerWords || result.isEmpty()) return result;

    result.replace(fillerWordExpression(), QString());
    // Pulls punctuation back onto the preceding word where a removed filler left a blank before
    // it.
    result.replace(QRegularExpression(u"[ \\t]+([,.;:!?])"_s), u"\\1"_s);
    // Collapses runs of blanks; the next two lines drop blanks next to line breaks.
    result.replace(QRegularExpression(u"[ \\t]{2,}"_s), u" "_s);
    result.replace(QRegularExpression(u"[ \\t]+\\n"_s), u"\n"_s);
    result.replace(QRegularExpression(u"\\n[ \\t]+"_s), u"\n"_s);
    // A trailing comma, semicolon or colon, left when the text ended on a filler, becomes a full
    // stop.
    result.replace(QRegularExpression(u"[,;:]\\s*$"_s, QRegularExpression::UseUnicodePropertiesOption), u"."_s);
    result = result.trimmed();

    const QRegularExpressionMatch letter = QRegularExpression(u"\\p{L}"_s).match(result);
    if (letter.hasMatch()) result.replace(letter.capturedStart(), letter.capturedLength(), letter.captured().toUpper());
    return result;
}
