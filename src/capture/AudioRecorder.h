#pragma once

// The microphone recorder. This build records nothing yet: it never records and its level
// meter is always off.
class AudioRecorder {
public:
    static AudioRecorder& shared();

    bool isRecording() const { return false; }
    void stopMonitoring() {}
};
