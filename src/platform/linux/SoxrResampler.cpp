/*
 * Resampler::create checks both rates and the channel count with AudioFileReader::formatProblem,
 * then returns a plain copier for equal rates and a soxr converter otherwise. Both take
 * interleaved 32-bit float frames and append their output to the caller's vector. process may be
 * called any number of times, and flush then drains what soxr still holds. If the soxr object
 * could not be created, both calls do nothing.
 */
#include "platform/Resampler.h"

#include "platform/AudioFileReader.h"

#include <soxr.h>

#include <cmath>

namespace {

class SoxrResampler final : public Resampler {
public:
    SoxrResampler(double inputRate, double outputRate, int channelCount)
        : m_ratio(outputRate / inputRate), m_channels(channelCount) {
        soxr_error_t error = nullptr;
        const soxr_io_spec_t io = soxr_io_spec(SOXR_FLOAT32_I, SOXR_FLOAT32_I);
        const soxr_quality_spec_t quality = soxr_quality_spec(SOXR_HQ, 0);
        m_soxr = soxr_create(inputRate, outputRate, unsigned(channelCount), &error, &io, &quality, nullptr);
        if (error) m_soxr = nullptr;
    }
    ~SoxrResampler() override {
        if (m_soxr) soxr_delete(m_soxr);
    }

    void process(const float* input, long frameCount, std::vector<float>& out) override {
        if (!m_soxr || frameCount <= 0) return;
        run(input, size_t(frameCount), out);
    }

    void flush(std::vector<float>& out) override {
        if (!m_soxr) return;
        // A null input tells soxr the stream has ended; loop until it has nothing left.
        for (;;) {
            const size_t before = out.size();
            run(nullptr, 0, out);
            if (out.size() == before) break;
        }
    }

private:
    void run(const float* input, size_t frames, std::vector<float>& out) {
        size_t consumed = 0;
        do {
            // Room is the expected output for the remaining input plus 256 frames of slack. For
            // example, 1000 frames from 44100 to 48000 Hz give ceil(1000 × 1.0884) + 256 = 1345
            // frames; the vector grows by that much and is then cut back to what soxr produced.
            const size_t room = size_t(std::ceil(double(frames - consumed) * m_ratio)) + 256;
            const size_t start = out.size();
            out.resize(start + room * size_t(m_channels));
            size_t used = 0, produced = 0;
            soxr_process(m_soxr, input ? input + consumed * size_t(m_channels) : nullptr, frames - consumed, &used,
                         out.data() + start, room, &produced);
            out.resize(start + produced * size_t(m_channels));
            consumed += used;
            // With null input, each run makes one call; flush repeats runs until a call adds
            // nothing.
            if (!input) return;
            // A call that neither took input nor produced output ends the loop.
            if (used == 0 && produced == 0) return;
        } while (consumed < frames);
    }

    soxr_t m_soxr = nullptr;
    double m_ratio;
    int m_channels;
};

// Same rate: nothing to do but copy.
class PassThroughResampler final : public Resampler {
public:
    explicit PassThroughResampler(int channels) : m_channels(channels) {}
    void process(const float* input, long frameCount, std::vector<float>& out) override {
        out.insert(out.end(), input, input + frameCount * m_channels);
    }
    void flush(std::vector<float>&) override {}

private:
    int m_channels;
};

}  // namespace

std::unique_ptr<Resampler> Resampler::create(double inputRate, double outputRate, int channelCount) {
    if (AudioFileReader::formatProblem(inputRate, channelCount) || AudioFileReader::formatProblem(outputRate, channelCount))
        return nullptr;
    if (inputRate == outputRate) return std::make_unique<PassThroughResampler>(channelCount);
    return std::make_unique<SoxrResampler>(inputRate, outputRate, channelCount);
}
