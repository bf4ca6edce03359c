/*
 * Builds every HTTP request the Gemini client sends: generateContent calls for transcription and
 * translation, the two steps of a resumable upload, file deletion and the model list. The model
 * chains are indexed by attempt number. Transcription prompts join a fixed instruction, the
 * cleanup instruction, the custom vocabulary and an optional phonetic section read from the
 * defaults. Bodies are compact JSON, but the inline audio body is made by splicing the base64 text
 * into a serialised skeleton. Every request gets the same 60-second timeout and a reply cap from
 * CloudReplyLimits.
 */
#include "engines/cloud/GeminiRequests.h"

#include "engines/cloud/CloudReplyLimits.h"
#include "engines/cloud/CloudServiceHosts.h"
#include "platform/Defaults.h"
#include "transcription/CleanupRules.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

namespace {
// Tried in this order as a transcription falls back; attempts past the last entry reuse it.
const char* const kTranscriptionModels[] = {"gemini-3.5-transcribe", "gemini-3.8-flash", "gemini-3.7-flash"};
// Only two entries, so the translation chain ends after one fallback.
const char* const kTranslationModels[] = {"gemini-3.8-flash", "gemini-3.7-flash"};

// An empty vocabulary adds nothing; {"Qt", "CMake"} gives " Possible spoken names and terms (use
// only when actually heard): Qt, CMake."
QString vocabularySentence(const QStringList& vocabulary) {
    if (vocabulary.isEmpty()) return {};
    return QStringLiteral(" Possible spoken names and terms (use only when actually heard): ") +
           vocabulary.join(QStringLiteral(", ")) + QLatin1Char('.');
}

// What phonetic modes 1, 2 and 3 add to each prompt.
const char* const kInlinePhoneticSuffixes[] = {
    "\n\nUnderneath the transcription of what was spoken, add a section labeled 'Phonemic Transcription:' followed by "
    "the phonemic transcription of those exact spoken words using the International Phonetic Alphabet (IPA) in slashes "
    "`/.../`.",
    "\n\nUnderneath the transcription of what was spoken, add a section labeled 'Phonetic Transcription:' followed by "
    "the narrow phonetic transcription of those exact spoken words using the International Phonetic Alphabet (IPA) in "
    "square brackets `[...]`.",
    "\n\nUnderneath the transcription of what was spoken, add two separate sections labeled 'Phonemic Transcription:' "
    "(IPA in slashes `/.../`) and 'Phonetic Transcription:' (IPA in square brackets `[...]`) for those exact spoken "
    "words.",
};
// The same three choices worded for the file prompt, each opening with a space rather than a blank
// line.
const char* const kFilePhoneticSuffixes[] = {
    " Underneath the standard transcription, add a section labeled 'Phonemic Transcription:' followed by the phonemic "
    "transcription of the words using the International Phonetic Alphabet (IPA) in slashes `/.../`.",
    " Underneath the standard transcription, add a section labeled 'Phonetic Transcription:' followed by the narrow "
    "phonetic transcription of the words using the International Phonetic Alphabet (IPA) in square brackets `[...]`.",
    " Underneath the standard transcription, add two separate sections labeled 'Phonemic Transcription:' (IPA in "
    "slashes `/.../`) and 'Phonetic Transcription:' (IPA in square brackets `[...]`).",
};

// Nothing for mode 0 or a value outside 1...3.
QString phoneticSuffix(const char* const (&suffixes)[3], qint64 mode) {
    // Mode 2 picks suffixes[1], the narrow phonetic section; mode 3 asks for both sections.
    if (mode < 1 || mode > 3) return {};
    return QString::fromUtf8(suffixes[mode - 1]);
}

QByteArray compact(const QJsonObject& object) {
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

// Wraps the parts as {"contents":[{"parts":[...]}]}, a single content entry.
QJsonObject contentsWithParts(const QJsonArray& parts) {
    return QJsonObject{{QStringLiteral("contents"), QJsonArray{QJsonObject{{QStringLiteral("parts"), parts}}}}};
}
}  // namespace

QString GeminiRequests::transcriptionModel(int attempt) {
    // Clamping keeps the index in range: attempt 5 gives entry 2 and attempt -1 gives entry 0.
    return QString::fromLatin1(kTranscriptionModels[std::clamp(attempt, 0, kTranscriptionModelCount - 1)]);
}

QString GeminiRequests::translationModel(int attempt) {
    // Any nonzero attempt, negative ones included, selects the second model.
    return QString::fromLatin1(kTranslationModels[attempt == 0 ? 0 : 1]);
}

GeminiRequests::PromptSettings GeminiRequests::readPromptSettings() {
    const QString modeKey = QStringLiteral("PhoneticTranscriptionMode");
    PromptSettings settings;
    // The app-group setting wins; a zero there falls back to the standard defaults. Vocabulary is
    // read only from the standard defaults, and an absent list gives an empty one.
    settings.phoneticMode = Defaults::appGroup().integer(modeKey);
    if (settings.phoneticMode == 0) settings.phoneticMode = Defaults::standard().integer(modeKey);
    settings.vocabulary = Defaults::standard().stringArray(QStringLiteral("CustomVocabulary")).value_or(QStringList());
    return settings;
}

QString GeminiRequests::inlinePrompt(bool isSmart, const PromptSettings& settings) {
    // Pieces are appended in a fixed order: instructions, cleanup instruction, vocabulary
    // sentence, phonetic section; the last two add nothing when the vocabulary is empty or the
    // mode is off.
    return QStringLiteral(
               "Listen carefully to the attached recording. Respond only with its plain transcription. Do not add an "
               "introduction, greeting, or explanation. Never invent or substitute words when audio is faint. ") +
           cleanupInstruction(isSmart) + vocabularySentence(settings.vocabulary) +
           phoneticSuffix(kInlinePhoneticSuffixes, settings.phoneticMode);
}

QString GeminiRequests::filePrompt(bool isSmart, const PromptSettings& settings) {
    return QStringLiteral(
               "Transcribe the speech in this recording. Respond only with the plain transcription; do not add an "
               "introduction, greeting, or explanation. ") +
           cleanupInstruction(isSmart) + vocabularySentence(settings.vocabulary) +
           phoneticSuffix(kFilePhoneticSuffixes, settings.phoneticMode);
}

QString GeminiRequests::translationPrompt(const QString& text, const QStringList& targetLanguages) {
    // The transcript is appended last, after a blank line following "Text:".
    return QStringLiteral("Translate the following transcribed audio text into: ") +
           targetLanguages.join(QStringLiteral(", ")) +
           QStringLiteral(
               ". Format the output clearly. If translating to multiple languages, label each language clearly "
               "(e.g. **Arabic:**\\n...\\n\\n**French:**\\n...). Do not add any introductory conversational text "
               "(like 'Here is the translation:'), just return the formatted translations. Text:") +
           QStringLiteral("\n\n") + text;
}

HttpRequest GeminiRequests::generateContent(const QString& model, const QString& apiKey, QByteArray body) {
    HttpRequest request;
    request.method = "POST";
    request.url = CloudServiceHosts::httpsURL(CloudServiceHosts::gemini(),
                                              QStringLiteral("/v1beta/models/") + model + QStringLiteral(":generateContent"));
    // The key travels in a header, not in the URL.
    request.headers = {{"Content-Type", "application/json"}, {"x-goog-api-key", apiKey.toUtf8()}};
    request.body = std::move(body);
    request.timeoutMilliseconds = kTimeoutMilliseconds;
    // Caps the reply at the transcript limit; a larger reply counts as a failure of the exchange.
    request.maxResponseBytes = CloudReplyLimits::kTranscriptBytes;
    return request;
}

QByteArray GeminiRequests::inlineBody(const QByteArray& base64Audio, const QString& prompt) {
    // Serialise with a marker where the audio goes, then put the audio there. The audio
    // part comes before the prompt part, so the first marker is the right one.
    static const QByteArray marker = QByteArrayLiteral("#audio#");
    const QJsonObject inlineData{{QStringLiteral("mimeType"), QString::fromLatin1(kAudioMimeType)},
                                 {QStringLiteral("data"), QString::fromLatin1(marker)}};
    const QByteArray skeleton = compact(contentsWithParts(
        QJsonArray{QJsonObject{{QStringLiteral("inlineData"), inlineData}}, QJsonObject{{QStringLiteral("text"), prompt}}}));
    // at is the index of the marker's opening quote. Example: in …"data":"#audio#"}… the first at
    // + 1 bytes end with that quote, the base64 follows, and the copy resumes at the closing
    // quote, skipping the 7 marker bytes.
    const qsizetype at = skeleton.indexOf(QByteArrayLiteral("\"") + marker + QByteArrayLiteral("\""));
    QByteArray body;
    // Reserves the skeleton plus the audio, which is 7 bytes more than the result needs, so the
    // appends do not reallocate.
    body.reserve(skeleton.size() + base64Audio.size());
    body.append(skeleton.constData(), at + 1);
    body.append(base64Audio);
    body.append(skeleton.constData() + at + 1 + marker.size(), skeleton.size() - at - 1 - marker.size());
    return body;
}

QByteArray GeminiRequests::fileBody(const QString& fileURI, const QString& prompt) {
    // Refers to the uploaded file by its URI instead of carrying bytes; the audio part still comes
    // before the prompt.
    const QJsonObject fileData{{QStringLiteral("mimeType"), QString::fromLatin1(kAudioMimeType)},
                               {QStringLiteral("fileUri"), fileURI}};
    return compact(contentsWithParts(
        QJsonArray{QJsonObject{{QStringLiteral("fileData"), fileData}}, QJsonObject{{QStringLiteral("text"), prompt}}}));
}

// Text-only body, as translate uses it.
QByteArray GeminiRequests::textBody(const QString& prompt) {
    return compact(contentsWithParts(QJsonArray{QJsonObject{{QStringLiteral("text"), prompt}}}));
}

HttpRequest GeminiRequests::uploadStart(qint64 byteCount, const QString& apiKey) {
    HttpRequest request;
    request.method = "POST";
    request.url = CloudServiceHosts::httpsURL(CloudServiceHosts::gemini(), QStringLiteral("/upload/v1beta/files"));
    // Start of a resumable upload: announces the byte count and type of the coming audio, and the
    // service answers with the upload address in the X-Goog-Upload-URL header, which startUpload
    // reads.
    request.headers = {{"X-Goog-Upload-Protocol", "resumable"},
                       {"X-Goog-Upload-Command", "start"},
                       {"X-Goog-Upload-Header-Content-Length", QByteArray::number(byteCount)},
                       {"X-Goog-Upload-Header-Content-Type", kAudioMimeType},
                       {"Content-Type", "application/json"},
                       {"x-goog-api-key", apiKey.toUtf8()}};
    // Metadata only: the file is named "recording" and no audio goes in this request.
    request.body = compact(QJsonObject{
        {QStringLiteral("file"), QJsonObject{{QStringLiteral("displayName"), QStringLiteral("recording")}}}});
    request.timeoutMilliseconds = kTimeoutMilliseconds;
    // Start and finalize replies are file metadata, so they get the file-metadata cap rather than
    // the transcript one.
    request.maxResponseBytes = CloudReplyLimits::kFileMetadataBytes;
    return request;
}

HttpRequest GeminiRequests::uploadFinalize(const QUrl& uploadURL, const QString& filePath, qint64 byteCount) {
    HttpRequest request;
    request.method = "POST";
    request.url = uploadURL;
    // Offset 0 with "upload, finalize" sends every byte in one request and closes the upload;
    // Content-Length must equal the size startUpload found.
    request.headers = {{"Content-Length", QByteArray::number(byteCount)},
                       {"X-Goog-Upload-Offset", "0"},
                       {"X-Goog-Upload-Command", "upload, finalize"}};
    request.bodyFilePath = filePath;
    request.timeoutMilliseconds = kTimeoutMilliseconds;
    request.maxResponseBytes = CloudReplyLimits::kFileMetadataBytes;
    return request;
}

HttpRequest GeminiRequests::deleteFile(const QUrl& fileURL, const QString& apiKey) {
    HttpRequest request;
    request.method = "DELETE";
    // The address is the file URI itself; deleteUploadedFile checks its host before this request
    // is built.
    request.url = fileURL;
    request.headers = {{"x-goog-api-key", apiKey.toUtf8()}};
    request.timeoutMilliseconds = kTimeoutMilliseconds;
    request.maxResponseBytes = CloudReplyLimits::kFileMetadataBytes;
    return request;
}

// A GET of the model list, the request the key check relies on.
HttpRequest GeminiRequests::listModels(const QString& apiKey) {
    HttpRequest request;
    request.method = "GET";
    request.url = CloudServiceHosts::httpsURL(CloudServiceHosts::gemini(), QStringLiteral("/v1beta/models"));
    request.headers = {{"x-goog-api-key", apiKey.toUtf8()}};
    request.timeoutMilliseconds = kTimeoutMilliseconds;
    request.maxResponseBytes = CloudReplyLimits::kModelListBytes;
    return request;
}

