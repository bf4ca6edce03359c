#pragma once

#include "platform/AudioDevices.h"

// A sound server's source list set by the test; installed as AudioDevices::shared() while it lives.
class FakeAudioDevices : public AudioDevices {
public:
    FakeAudioDevices() { AudioDevices::setSharedForTesting(this); }
    ~FakeAudioDevices() override { AudioDevices::setSharedForTesting(nullptr); }

    QList<AudioSourceInfo> sources() override { return list; }
    void setSources(QList<AudioSourceInfo> sources) {
        list = std::move(sources);
        emit devicesChanged();
    }

    QList<AudioSourceInfo> list;
};
