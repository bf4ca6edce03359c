// Guards against text the model invents from silence or steady noise, and against
// bracketed sound labels in its output. Levels, times and scores are single precision, as the
// thresholds were tuned that way; only the sums behind a level are taken in double.
#include "engines/local/LocalWhisperClient.h"

#include <QRegularExpression>
#include <algorithm>
#include <cmath>

namespace {
// One level per tenth of a second of audio; the guard keeps windows at least one sample long.
constexpr int kWindowSamples = LocalWhisperEngine::kSampleRate > 9 ? LocalWhisperEngine::kSampleRate / 10 : 1;
// Eight seconds of samples; longer recordings are measured but never trimmed.
constexpr size_t kLongestTrimmedRecording = size_t(8) * LocalWhisperEngine::kSampleRate;

// Summed in double: a single-precision sum of 1 600 squares drifts in the sixth digit.
float rms(const float* samples, size_t count) {
    double sum = 0.0;
    for (size_t i = 0; i < count; ++i) sum += double(samples[i]) * double(samples[i]);
    return float(std::sqrt(sum / double(count)));
}

bool isTrimmable(QChar c) { return c.isSpace() || c.isPunct(); }

QString collapseWhitespace(QString text) {
    static const QRegularExpression whitespace(QStringLiteral("\\s+"));
    return text.replace(whitespace, QStringLiteral(" ")).trimmed();
}
}  // namespace

// Takes each window's level, sets a floor at the tenth percentile of the sorted levels, and takes
// the contrast from that floor to the loudest window; empty input gives nothing. With 3 500
// samples and 1 600-sample windows there are 3 windows, the last holding 300 samples, and the
// floor is the quietest of them.
std::optional<LocalWhisperClient::SpeechEvidence> LocalWhisperClient::measureSpeechEvidence(std::span<const float> samples) {
    if (samples.empty()) return std::nullopt;
    const size_t n = samples.size();
    const size_t m = (n + kWindowSamples - 1) / kWindowSamples;
    std::vector<float> levels(m);
    for (size_t w = 0; w < m; ++w) {
        const size_t begin = w * kWindowSamples;
        levels[w] = rms(samples.data() + begin, std::min(n, begin + kWindowSamples) - begin);
    }
    std::vector<float> sorted = levels;
    std::sort(sorted.begin(), sorted.end());

    SpeechEvidence evidence;
    evidence.samples = samples;
    evidence.peakRMS = sorted.back();
    const float floor = sorted[std::min(m / 10, m - 1)];
    evidence.contrast = evidence.peakRMS - floor;
    const float C = evidence.contrast;
    // A window is active when it rises above the floor by 22% of the contrast, and by at least
    // 0.00002, so a perfectly flat signal has no active windows.
    const float activeAbove = floor + std::max(0.22f * C, 0.00002f);
    evidence.activeWindowCount = int(std::count_if(levels.begin(), levels.end(), [&](float l) { return l > activeAbove; }));
    // Speech needs contrast both relative to the floor and above an absolute minimum, a peak above
    // near silence, and at least one active window.
    evidence.hasSpeechEvidence = C > std::max(0.22f * floor, 0.00004f) && evidence.peakRMS > 0.00005f &&
                                 evidence.activeWindowCount > 0;

    if (n > kLongestTrimmedRecording) return evidence;
    if (evidence.peakRMS <= 0.00002f) {
        evidence.hasSpeechEvidence = false;
        evidence.activeWindowCount = 0;
        return evidence;
    }
    if (C <= std::max(0.2f * floor, 0.0001f)) return evidence;

    // Trims to the first through last window above 18% of the contrast, plus five windows on each
    // side: loud windows 20 to 30 out of 60 keep windows 15 to 35.
    const float loudAbove = floor + 0.18f * C;
    const auto firstLoud = std::find_if(levels.begin(), levels.end(), [&](float l) { return l > loudAbove; });
    if (firstLoud == levels.end()) return evidence;
    const auto lastLoud = std::find_if(levels.rbegin(), levels.rend(), [&](float l) { return l > loudAbove; });
    const size_t first = size_t(std::max<std::ptrdiff_t>(firstLoud - levels.begin() - 5, 0));
    const size_t last = std::min(size_t(levels.rend() - lastLoud - 1) + 5, m - 1);
    const size_t begin = first * kWindowSamples;
    const size_t end = std::min((last + 1) * kWindowSamples, n);
    evidence.samples = samples.subspan(begin, end - begin);
    return evidence;
}

// Returns true when a segment's word timings look invented, and false when it has no word timings
// or when none of its first eight contentful words has a positive probability. Each word below
// 0.15 probability adds 1, each second short of 0.133 s adds 15, and each second past 2 s adds 1.
bool LocalWhisperClient::evaluateWordTimings(const WhisperSegment& segment) {
    if (!segment.words) return false;
    std::vector<const WhisperWordTiming*> words;
    for (const WhisperWordTiming& word : *segment.words) {
        const QString& text = word.word;
        qsizetype begin = 0;
        qsizetype end = text.size();
        while (begin < end && isTrimmable(text[begin])) ++begin;
        while (end > begin && isTrimmable(text[end - 1])) --end;
        if (end > begin) words.push_back(&word);
    }
    const size_t k = std::min<size_t>(words.size(), 8);
    if (k == 0) return false;
    if (std::none_of(words.begin(), words.begin() + std::ptrdiff_t(k), [](const auto* w) { return w->probability > 0.0f; })) {
        return false;
    }
    float score = 0.0f;
    for (size_t i = 0; i < k; ++i) {
        const WhisperWordTiming& word = *words[i];
        const float duration = word.end - word.start;
        if (word.probability < 0.15f) score += 1.0f;
        if (duration < 0.133f) score += (0.133f - duration) * 15.0f;
        if (duration > 2.0f) score += duration - 2.0f;
    }
    // Suspicious at a score of 3, or at about one point per word. Two words, one of probability
    // 0.1 lasting 0.05 s, score 1 + 1.245 = 2.245, which reaches k = 2.
    return score >= 3.0f || score + 0.01f >= float(k);
}

// With speech evidence, the joined decoder text is returned as it is. Otherwise a suspicious
// segment is dropped unless it starts within 2 s after reliable speech and at least 2 s in, or,
// when it is not last, the next segment is reliable and begins within 2 s of its end.
QString LocalWhisperClient::assembleSegmentText(const std::vector<WhisperSegment>& segments, const QString& fallbackText,
                                                bool hasSpeechEvidence) {
    if (hasSpeechEvidence) return fallbackText;
    std::vector<const WhisperSegment*> candidates;
    for (const WhisperSegment& segment : segments) {
        if (!segment.text.trimmed().isEmpty()) candidates.push_back(&segment);
    }
    if (candidates.empty()) return fallbackText;

    float lastReliableEnd = 0.0f;
    QStringList kept;
    // Judges one segment ahead, so each step knows whether its successor is suspicious.
    bool nextSuspicious = evaluateWordTimings(*candidates[0]);
    for (size_t i = 0; i < candidates.size(); ++i) {
        const WhisperSegment& candidate = *candidates[i];
        const bool suspicious = nextSuspicious;
        const bool isLast = i + 1 == candidates.size();
        nextSuspicious = !isLast && evaluateWordTimings(*candidates[i + 1]);
        const bool followsReliableSpeech = candidate.start - lastReliableEnd <= 2.0f && candidate.start >= 2.0f;
        bool dropped = suspicious && !followsReliableSpeech;
        if (dropped && !isLast) dropped = candidates[i + 1]->start - candidate.end > 2.0f || nextSuspicious;
        if (dropped) continue;
        kept << candidate.text;
        if (!suspicious) lastReliableEnd = std::max(lastReliableEnd, candidate.end);
    }
    return collapseWhitespace(kept.join(QLatin1Char(' ')));
}

// Strips bracketed or parenthesized sound labels in any letter case, together with their
// surrounding spaces: "Hello [Music] world" becomes "Hello world".
QString LocalWhisperClient::removeSoundDescriptions(const QString& text) {
    static const QRegularExpression pattern(QStringLiteral(
        "(?i)\\s*[\\[(](?:music|bell(?:[\\s_-]+ringing)?|alarm(?:[\\s_-]+ringing)?|phone(?:[\\s_-]+ringing)?|ringing|"
        "applause|laughter|laughing|cough(?:ing)?|sigh(?:s|ing)?|silence|background[\\s_-]+noise|noise|inaudible|"
        "blank[\\s_-]+audio|no[\\s_-]+speech)[\\])]\\s*"));
    if (!pattern.isValid()) return text;
    QString result = text;
    result.replace(pattern, QStringLiteral(" "));
    return collapseWhitespace(result);
}

// Gives nothing when no entry has text. Otherwise takes the first 100 trimmed entries, joins them
// with commas, encodes them, drops special tokens, and keeps only the last 223 tokens when there
// are more.
std::optional<std::vector<int>> LocalWhisperClient::vocabularyPrompt(const QStringList& vocabulary,
                                                                     const std::function<std::vector<int>(const QString&)>& encode,
                                                                     int firstSpecialToken) {
    constexpr qsizetype kMostEntries = 100;
    constexpr size_t kMostTokens = 223;  // the decoder's prompt half of its context, less the marker
    QStringList entries;
    for (const QString& entry : vocabulary) {
        const QString trimmed = entry.trimmed();
        if (trimmed.isEmpty()) continue;
        entries << trimmed;
        if (entries.size() == kMostEntries) break;
    }
    if (entries.isEmpty()) return std::nullopt;
    std::vector<int> tokens;
    for (int token : encode(QStringLiteral(" ") + entries.join(QStringLiteral(", ")))) {
        if (token < firstSpecialToken) tokens.push_back(token);
    }
    if (tokens.size() > kMostTokens) tokens.erase(tokens.begin(), tokens.end() - std::ptrdiff_t(kMostTokens));
    return tokens;
}
