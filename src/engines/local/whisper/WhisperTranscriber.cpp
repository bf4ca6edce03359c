/*
 * Turns a sample buffer into one WhisperResult per span of audio. transcribe picks the spans
 * (voice-activity chunks, or the whole input as one span), runs transcribeSpan on each in order,
 * and scales each span's own progress into a fraction of the whole input. transcribeSpan walks its
 * span window by window: it builds the mel window at `seek`, encodes it, hands the encoding to the
 * shared decoder, settles the language, decodes with WhisperWindowDecoder, cuts the tokens into
 * segments at timestamp pairs and moves `seek` on. The workspace encoder and decoder serve every
 * window, so windows run strictly one after another, and segment times are absolute seconds (span
 * offset plus window start).
 */
#include "engines/local/whisper/WhisperTranscriber.h"

#include "engines/local/whisper/WhisperVoiceActivity.h"
#include "engines/local/whisper/WhisperWordTimings.h"
#include "engines/local/whisper/WhisperWindowDecoder.h"

#include <algorithm>
#include <cmath>

namespace {
constexpr double kSecondsPerFrame = double(WhisperMel::kHop) / WhisperMel::kSampleRate;
// A timestamp token steps 0.02 s, which is two 10 ms mel frames; kFramesPerTimestamp turns a
// timestamp back into a frame count when the next window's start is chosen.
constexpr double kSecondsPerTimestamp = 0.02;
constexpr int kFramesPerTimestamp = 2;

// Every cancel check returns this same error, so a caller sees one code however far the work got.
WhisperError cancelledError() {
    return {WhisperError::Code::cancelled, QStringLiteral("The Whisper transcription was cancelled.")};
}
}  // namespace

WhisperTranscriber::WhisperTranscriber(const WhisperModel& model, const WhisperTokenizer& tokenizer, const WhisperMel& mel,
                                       WhisperWorkspace& workspace)
    : m_model(model), m_tokenizer(tokenizer), m_mel(mel), m_workspace(workspace) {}

// A failing span returns its error at once, and the results of earlier spans are dropped with it.
// Progress is (done + fraction × length) / total. For example, with spans of 100 and 300 samples,
// halfway through the second gives (100 + 0.5 × 300) / 400 = 0.625.
WhisperExpected<std::vector<WhisperResult>> WhisperTranscriber::transcribe(
    const std::vector<float>& samples, const WhisperDecodingOptions& options,
    const WhisperTranscribeCallbacks& callbacks) const {
    // Non-finite samples (a broken file or decoder) count as silence in the spectrogram and the
    // voice-activity levels, so the input is never copied.

    std::vector<Span> spans;
    // When nothing is voiced, no span is made: the result list stays empty and progress jumps
    // straight to 1.0.
    if (options.chunking == WhisperDecodingOptions::Chunking::voiceActivity) {
        for (const auto& [begin, end] : WhisperVoiceActivity::chunks(samples.data(), samples.size(), WhisperMel::kSampleRate)) {
            spans.push_back({begin, end});
        }
    } else {
        // Empty input still gives one span, of length 0, and transcribeSpan returns at once for
        // it.
        spans.push_back({0, samples.size()});
    }
    // The denominator for progress; a zero total turns off per-span reports rather than dividing
    // by zero.
    size_t total = 0;
    for (const Span& span : spans) total += span.end - span.begin;

    std::vector<WhisperResult> results;
    size_t done = 0;
    for (const Span& span : spans) {
        WhisperResult result;
        const size_t length = span.end - span.begin;
        // Captures `done` by reference, so reports made during a span use the samples finished
        // before it.
        auto progress = [&](double fraction) {
            if (callbacks.progress && total > 0) callbacks.progress((double(done) + fraction * double(length)) / double(total));
        };
        // The offset turns window-relative times into times within the whole input.
        if (auto error = transcribeSpan(samples.data() + span.begin, length, double(span.begin) / WhisperMel::kSampleRate,
                                        options, progress, callbacks.isCancelled, result)) {
            return *error;
        }
        done += length;
        results.push_back(std::move(result));
    }
    // Reported even when every window was skipped as silent or there were no spans, so a listener
    // always sees the end.
    if (callbacks.progress) callbacks.progress(1.0);
    return results;
}

std::optional<WhisperError> WhisperTranscriber::transcribeSpan(const float* samples, size_t count, double offsetSeconds,
                                                               const WhisperDecodingOptions& options,
                                                               const std::function<void(double)>& progress,
                                                               const std::function<bool()>& isCancelled,
                                                               WhisperResult& result) const {
    // Counts only whole hops; a tail shorter than one hop lies in no window.
    const long contentFrames = long(count / WhisperMel::kHop);
    if (contentFrames == 0) return std::nullopt;  // less than 10 ms: nothing to hear

    WhisperEncoder& encoder = m_workspace.encoder;
    WhisperDecoder& decoder = m_workspace.decoder;
    WhisperWindowDecoder windowDecoder(decoder, m_tokenizer, options);

    // An explicit language is used when the tokenizer knows it; otherwise English, unless
    // detection is on. A token that is still negative is taken from the window's audio below.
    int languageToken = -1;
    if (m_tokenizer.isMultilingual()) {
        if (options.language) languageToken = m_tokenizer.languageToken(*options.language);
        if (languageToken < 0 && !options.detectLanguage) languageToken = m_tokenizer.languageToken(QStringLiteral("en"));
    }
    // Clip time in frames; a negative option counts as zero. With 10 ms frames, 0.5 s gives 50
    // frames.
    const int clipFrames = int(std::lround(std::max(0.0f, options.windowClipTime) / kSecondsPerFrame));

    long seek = 0;
    uint32_t windowIndex = 0;
    while (seek < contentFrames) {
        if (isCancelled && isCancelled()) return cancelledError();
        long windowFrames = std::min<long>(WhisperMel::kWindowFrames, contentFrames - seek);
        // Only when more than a full window remains is the window shortened by the clip, and never
        // below 100 frames (1 s). A last, shorter window is never clipped.
        if (clipFrames > 0 && contentFrames - seek > WhisperMel::kWindowFrames) {
            windowFrames = std::max<long>(100, WhisperMel::kWindowFrames - clipFrames);  // more audio follows
        }
        const std::vector<float> mel = m_mel.window(samples, count, seek, int(windowFrames));
        // The encoding lives in the encoder's buffer and is overwritten by the next window, so it
        // is handed to the decoder right away.
        const std::vector<float>& encoded = encoder.encode(mel, isCancelled);
        // A failed setAudio is reported as a cancellation.
        if ((isCancelled && isCancelled()) || !decoder.setAudio(encoded, isCancelled)) return cancelledError();

        if (languageToken < 0) {
            result.language = windowDecoder.detectLanguage();
            languageToken = m_tokenizer.languageToken(result.language);
        } else if (result.language.isEmpty()) {
            result.language = m_tokenizer.isMultilingual() ? m_tokenizer.languageCode(languageToken) : QStringLiteral("en");
        }

        // Each window's seed moves on by 101, and fallback attempts add their index to it. Windows
        // therefore draw apart random streams for up to 101 attempts. Unsigned arithmetic wraps
        // rather than overflowing.
        const auto attempt = windowDecoder.decode(languageToken, options.seed + windowIndex * 101u, isCancelled);
        ++windowIndex;
        if (attempt.cancelled) return cancelledError();

        const double windowStart = offsetSeconds + double(seek) * kSecondsPerFrame;
        const double windowEnd = windowStart + double(windowFrames) * kSecondsPerFrame;
        // A window is skipped only when a no-speech threshold is set and exceeded, and the decoded
        // text is not confident: there is no log-probability threshold, or the average falls below
        // it. A skipped window adds no segment and moves on a whole window.
        const bool silent = options.noSpeechThreshold && attempt.noSpeechProb > *options.noSpeechThreshold &&
                            (!options.logProbThreshold || attempt.avgLogProb < *options.logProbThreshold);
        if (silent) {
            seek += windowFrames;
            if (progress) progress(double(seek) / double(contentFrames));
            continue;
        }

        // Copies tokens and probabilities in [from, to). A range that decodes to no text
        // (timestamps only, for instance) adds nothing. Ids count segments across all windows of
        // the span, and `seek` is stored in frames.
        auto addSegment = [&](size_t from, size_t to, double start, double end) {
            std::vector<int> tokens(attempt.tokens.begin() + std::ptrdiff_t(from), attempt.tokens.begin() + std::ptrdiff_t(to));
            std::vector<float> probabilities(attempt.probabilities.begin() + std::ptrdiff_t(from),
                                             attempt.probabilities.begin() + std::ptrdiff_t(to));
            const QString text = m_tokenizer.decode(tokens);
            if (text.isEmpty()) return;
            WhisperSegment segment;
            segment.id = int(result.segments.size());
            segment.seek = seek;
            // Timestamps past the audio of this window (the model sees padding there) are clipped.
            segment.start = float(std::clamp(start, windowStart, windowEnd));
            segment.end = float(std::clamp(end, double(segment.start), windowEnd));
            segment.text = text;
            segment.temperature = attempt.temperature;
            segment.avgLogProb = attempt.avgLogProb;
            segment.compressionRatio = attempt.compressionRatio;
            segment.noSpeechProb = attempt.noSpeechProb;
            if (options.wordTimestamps) {
                segment.words = WhisperWordTimings::make(m_tokenizer, tokens, probabilities, segment.start, segment.end);
            }
            segment.tokens = std::move(tokens);
            result.text += segment.text;
            result.segments.push_back(std::move(segment));
        };
        // Each timestamp step is 0.02 s from the window start: timestampBegin + 150 gives
        // windowStart + 3.0 s.
        auto timeOf = [&](int token) { return windowStart + double(token - m_tokenizer.timestampBegin()) * kSecondsPerTimestamp; };

        const std::vector<int>& tokens = attempt.tokens;
        const size_t n = tokens.size();
        // For tokens <0.00> a b <1.00> <1.00> c <2.00>, the only pair ends at index 4. That gives
        // a segment [0, 4) from 0.00 to 1.00. The lone closing <2.00> then adds [4, 7) from 1.00
        // to 2.00.
        std::vector<size_t> pairEnds;  // index after each pair of consecutive timestamps
        for (size_t i = 1; i < n; ++i) {
            if (m_tokenizer.isTimestamp(tokens[i - 1]) && m_tokenizer.isTimestamp(tokens[i])) pairEnds.push_back(i);
        }
        // A lone timestamp at the end closes the last segment, so the whole window was used.
        const bool singleTimestampEnding = n >= 2 && !m_tokenizer.isTimestamp(tokens[n - 2]) && m_tokenizer.isTimestamp(tokens[n - 1]);
        long advance = windowFrames;
        if (!pairEnds.empty()) {
            if (singleTimestampEnding) pairEnds.push_back(n);
            size_t last = 0;
            for (size_t current : pairEnds) {
                addSegment(last, current, timeOf(tokens[last]), timeOf(tokens[current - 1]));
                last = current;
            }
            // Tokens after the last pair are dropped, and the next window starts at that pair's
            // time. For a pair of <12.40>, that is 620 steps × 2 = 1240 frames.
            if (!singleTimestampEnding) {
                // The window ended mid-segment: start the next window at the last complete one.
                advance = long(tokens[last - 1] - m_tokenizer.timestampBegin()) * kFramesPerTimestamp;
                // Falls back to a whole window when the timestamp gives no forward step or points
                // past the window, so the loop always makes progress.
                if (advance <= 0 || advance > windowFrames) advance = windowFrames;
            }
        } else {
            // Without pairs, all tokens form one segment. It ends at the last timestamp, or at the
            // window end when there is none or it is <0.00>.
            double end = windowEnd;
            for (auto it = tokens.rbegin(); it != tokens.rend(); ++it) {
                if (m_tokenizer.isTimestamp(*it)) {
                    if (*it != m_tokenizer.timestampBegin()) end = timeOf(*it);
                    break;
                }
            }
            addSegment(0, n, windowStart, end);
        }
        seek += advance;
        // Progress within the span, as the fraction of its frames passed.
        if (progress) progress(double(std::min(seek, contentFrames)) / double(contentFrames));
    }
    return std::nullopt;
}
