// Built as its own plugin (libvellicor_ffmpeg.so), not into the core library: FFmpeg and
// its codec libraries are large and only needed once a file libsndfile can't read comes in.
// The core loads this plugin on first use (FfmpegDecoderPlugin.cpp).
#include "platform/linux/AudioDecoder.h"

#include <QtGlobal>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/opt.h>
#include <libswresample/swresample.h>
}

#include <algorithm>
#include <cmath>

namespace {

constexpr size_t kLargestAllocation = size_t(64) << 20;

AppError decodeError(int code, const QString& text) {
    return AppError{QString::fromLatin1(AudioFileReader::kErrorDomain), code, text};
}

class FfmpegAudioDecoder final : public AudioDecoder {
public:
    ~FfmpegAudioDecoder() override {
        swr_free(&m_swr);
        av_frame_free(&m_frame);
        av_packet_free(&m_packet);
        avcodec_free_context(&m_codec);
        avformat_close_input(&m_format);
        av_channel_layout_uninit(&m_outputLayout);
        av_channel_layout_uninit(&m_inputLayout);
    }

    bool open(const QString& path, AppError* error) {
        // The caller has checked that the file exists and is readable: a file FFmpeg cannot
        // open is one whose contents are not a media container it knows. Probing reads a
        // bounded amount, so a damaged header cannot make it read (and buffer) the whole file.
        AVDictionary* options = nullptr;
        av_dict_set_int(&options, "probesize", kProbeBytes, 0);
        av_dict_set_int(&options, "analyzeduration", kAnalyzeMicroseconds, 0);
        av_dict_set_int(&options, "max_streams", kMaxStreams, 0);
        const int opened = avformat_open_input(&m_format, path.toLocal8Bit().constData(), nullptr, &options);
        av_dict_free(&options);
        if (opened < 0) return fail(error);
        const AVCodec* decoder = nullptr;
        if (avformat_find_stream_info(m_format, nullptr) < 0 ||
            (m_stream = av_find_best_stream(m_format, AVMEDIA_TYPE_AUDIO, -1, -1, &decoder, 0)) < 0 || !decoder)
            return fail(error);
        for (unsigned i = 0; i < m_format->nb_streams; ++i)
            if (int(i) != m_stream) m_format->streams[i]->discard = AVDISCARD_ALL;
        m_codec = avcodec_alloc_context3(decoder);
        if (!m_codec || avcodec_parameters_to_context(m_codec, m_format->streams[m_stream]->codecpar) < 0 ||
            avcodec_open2(m_codec, decoder, nullptr) < 0)
            return fail(error);
        if (auto problem = AudioFileReader::formatProblem(m_codec->sample_rate, m_codec->ch_layout.nb_channels)) {
            if (error) *error = *problem;
            return false;
        }
        // The output keeps the stream's layout and rate as announced; frames that differ
        // (a stream whose layout or rate changes part-way) are converted to it.
        if (av_channel_layout_check(&m_codec->ch_layout) && m_codec->ch_layout.order != AV_CHANNEL_ORDER_UNSPEC)
            av_channel_layout_copy(&m_outputLayout, &m_codec->ch_layout);
        else
            av_channel_layout_default(&m_outputLayout, m_codec->ch_layout.nb_channels);
        m_outputRate = m_codec->sample_rate;
        m_channels = m_outputLayout.nb_channels;
        m_frame = av_frame_alloc();
        m_packet = av_packet_alloc();
        if (!m_frame || !m_packet) return fail(error);

        const AVStream* stream = m_format->streams[m_stream];
        double seconds = 0;
        if (stream->duration > 0) seconds = double(stream->duration) * av_q2d(stream->time_base);
        else if (m_format->duration > 0) seconds = double(m_format->duration) / AV_TIME_BASE;
        if (!std::isfinite(seconds) || seconds < 0 || seconds > kLongestSeconds) seconds = 0;
        m_info = AudioFileInfo{double(m_outputRate), m_channels, qint64(seconds * m_outputRate + 0.5)};
        return true;
    }

    AudioFileInfo info() const override { return m_info; }

    qint64 read(qint64 maxFrames, std::vector<float>& out) override {
        while (pendingFrames() < maxFrames && !m_finished) decodeMore();
        const qint64 frames = std::min<qint64>(maxFrames, pendingFrames());
        const size_t values = size_t(frames) * size_t(m_channels);
        out.insert(out.end(), m_pending.begin() + long(m_pendingStart), m_pending.begin() + long(m_pendingStart + values));
        m_pendingStart += values;
        if (m_pendingStart == m_pending.size()) {
            m_pending.clear();
            m_pendingStart = 0;
        }
        return frames;
    }

    std::optional<AppError> error() const override { return m_error; }

private:
    qint64 pendingFrames() const { return qint64(m_pending.size() - m_pendingStart) / m_channels; }

    void decodeMore() {
        if (!m_flushing) {
            const int status = av_read_frame(m_format, m_packet);
            if (status < 0) {
                m_flushing = true;  // end of input (or a read error): drain the decoder
                if (status != AVERROR_EOF) m_error = decodeError(3, QStringLiteral("The audio file could not be decoded completely."));
                avcodec_send_packet(m_codec, nullptr);
            } else {
                if (m_packet->stream_index == m_stream) avcodec_send_packet(m_codec, m_packet);
                av_packet_unref(m_packet);
            }
        }
        while (!m_finished && avcodec_receive_frame(m_codec, m_frame) == 0) {
            if (prepareConverter(*m_frame)) convert(m_frame->extended_data, m_frame->nb_samples);
            av_frame_unref(m_frame);
        }
        if (m_flushing && !m_finished) {
            if (m_swr) convert(nullptr, 0);  // the converter's own remaining samples
            m_finished = true;
        }
    }

    // A converter from the frame's layout, rate and sample format to the output's, rebuilt
    // whenever a frame differs from the one before. False (and the stream ends with an
    // error) for a frame no converter can take.
    bool prepareConverter(const AVFrame& frame) {
        AVChannelLayout layout{};
        if (av_channel_layout_check(&frame.ch_layout) && frame.ch_layout.order != AV_CHANNEL_ORDER_UNSPEC)
            av_channel_layout_copy(&layout, &frame.ch_layout);
        else
            av_channel_layout_default(&layout, frame.ch_layout.nb_channels);
        const bool same = m_swr && m_inputRate == frame.sample_rate && m_inputFormat == frame.format &&
                          av_channel_layout_compare(&m_inputLayout, &layout) == 0;
        if (same) {
            av_channel_layout_uninit(&layout);
            return true;
        }
        if (m_swr) convert(nullptr, 0);  // what the old converter still holds belongs before this frame
        swr_free(&m_swr);
        av_channel_layout_uninit(&m_inputLayout);
        m_inputLayout = layout;
        m_inputRate = frame.sample_rate;
        m_inputFormat = frame.format;
        const bool usable = !AudioFileReader::formatProblem(frame.sample_rate, layout.nb_channels) &&
                            frame.format >= 0 &&
                            swr_alloc_set_opts2(&m_swr, &m_outputLayout, AV_SAMPLE_FMT_FLT, m_outputRate, &m_inputLayout,
                                                AVSampleFormat(frame.format), frame.sample_rate, 0, nullptr) >= 0 &&
                            swr_init(m_swr) >= 0;
        if (!usable) {
            swr_free(&m_swr);
            m_error = decodeError(3, QStringLiteral("The audio file could not be decoded completely."));
            m_finished = true;
        }
        return usable;
    }

    void convert(uint8_t** input, int inputFrames) {
        const int capacity = swr_get_out_samples(m_swr, inputFrames);
        if (capacity <= 0) return;
        const size_t start = m_pending.size();
        m_pending.resize(start + size_t(capacity) * size_t(m_channels));
        auto* output = reinterpret_cast<uint8_t*>(m_pending.data() + start);
        const int converted = swr_convert(m_swr, &output, capacity, const_cast<const uint8_t**>(input), inputFrames);
        m_pending.resize(start + size_t(std::max(converted, 0)) * size_t(m_channels));
    }

    bool fail(AppError* error) {
        if (error) *error = decodeError(2, QStringLiteral("The file holds no audio that can be read."));
        return false;
    }

    static constexpr int64_t kProbeBytes = 1 << 20;
    static constexpr int64_t kAnalyzeMicroseconds = 5 * AV_TIME_BASE;
    static constexpr int64_t kMaxStreams = 64;
    static constexpr double kLongestSeconds = 7 * 24 * 3600.0;

    AVFormatContext* m_format = nullptr;
    AVCodecContext* m_codec = nullptr;
    SwrContext* m_swr = nullptr;
    AVFrame* m_frame = nullptr;
    AVPacket* m_packet = nullptr;
    AVChannelLayout m_outputLayout{};
    AVChannelLayout m_inputLayout{};
    int m_outputRate = 0;
    int m_inputRate = 0;
    int m_inputFormat = -1;
    int m_stream = -1;
    int m_channels = 0;
    bool m_flushing = false;
    bool m_finished = false;
    AudioFileInfo m_info;
    std::vector<float> m_pending;
    size_t m_pendingStart = 0;
    std::optional<AppError> m_error;
};

}  // namespace

// The plugin's one entry point; the caller owns the decoder. nullptr plus `error` when it fails.
extern "C" Q_DECL_EXPORT AudioDecoder* vellicorOpenFfmpegDecoder(const QString& path, AppError* error) {
    av_log_set_level(AV_LOG_ERROR);
    // No single allocation of an audio decode needs more; a damaged header asking for
    // gigabytes (a chunk length, a metadata size) fails instead of taking the memory.
    av_max_alloc(kLargestAllocation);
    auto decoder = std::make_unique<FfmpegAudioDecoder>();
    if (!decoder->open(path, error)) return nullptr;
    return decoder.release();
}
