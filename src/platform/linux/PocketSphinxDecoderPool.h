#pragma once

#include "platform/linux/PocketSphinxDecoder.h"

#include <QMutex>
#include <memory>
#include <vector>

// Loading a model takes most of a second, so finished decoders are kept for the next
// task. A decoder whose search was extended with vocabulary words is not kept.
class PocketSphinxDecoderPool {
public:
    explicit PocketSphinxDecoderPool(PocketSphinxModel model) : m_model(std::move(model)) {}

    std::unique_ptr<PocketSphinxDecoder> acquire(QString* error);
    void release(std::unique_ptr<PocketSphinxDecoder> decoder);

private:
    static constexpr size_t kKeptDecoders = 2;
    const PocketSphinxModel m_model;
    QMutex m_mutex;
    std::vector<std::unique_ptr<PocketSphinxDecoder>> m_idle;
};
