#include "capture/AudioRecorder.h"

AudioRecorder& AudioRecorder::shared() {
    static AudioRecorder* recorder = new AudioRecorder;  // never destroyed
    return *recorder;
}
