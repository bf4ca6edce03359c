#pragma once

#include <QString>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

// A Whisper model of the real architecture with random weights, written in the ggml file
// format: tests and benchmarks build small ones and check the engine against them.
struct WhisperTestModelSpec {
    int audioState = 64;
    int audioHeads = 4;
    int audioLayers = 2;
    int textState = 64;
    int textHeads = 4;
    int textLayers = 2;
    int audioCtx = 1500;
    int textCtx = 448;
    int vocabularySize = 51865;
    uint32_t seed = 1;
    QString vocabularyFile;  // a model file whose header, filters and vocabulary are used (empty: the shared fixture)
};

struct WhisperTestTensor {
    std::vector<int> shape;  // PyTorch order (outermost first)
    std::vector<float> data;
    size_t index(std::initializer_list<int> at) const;
};

class WhisperTestModel {
public:
    explicit WhisperTestModel(const WhisperTestModelSpec& spec = {});

    // Writes the model; with f16, matrices are stored as f16 and the weights in memory are
    // rounded to the same values so that a reference sees what the engine reads.
    void write(const QString& path, bool f16 = false);
    QByteArray serialize(bool f16 = false);

    WhisperTestTensor& tensor(const std::string& name) { return m_tensors.at(name); }
    const WhisperTestTensor& tensor(const std::string& name) const { return m_tensors.at(name); }
    const std::vector<float>& melFilters() const { return m_filters; }
    const std::vector<std::string>& vocabulary() const { return m_vocabulary; }
    const WhisperTestModelSpec& spec() const { return m_spec; }
    int melCount() const { return 80; }

    // Turns the decoder into a script: the decoder blocks pass their input through, each
    // position p < textState / 2 gets its own direction, and the tokens listed for a position
    // become by far the most likely output there (whatever the audio). Positions count from 0,
    // the start-of-transcript token sitting at 0 when there is no prompt.
    void scriptDecoder(const std::map<int, int>& tokenAtPosition);

    // Names in file order.
    const std::vector<std::string>& names() const { return m_order; }

private:
    void add(const std::string& name, std::vector<int> shape, float scale, float offset = 0.0f);

    WhisperTestModelSpec m_spec;
    std::vector<float> m_filters;
    std::vector<std::string> m_vocabulary;
    std::map<std::string, WhisperTestTensor> m_tensors;
    std::vector<std::string> m_order;
    uint32_t m_state;
};
