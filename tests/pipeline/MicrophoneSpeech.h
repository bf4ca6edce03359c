#pragma once

#include <QString>

class AudioRecorder;

// Speech into the harness's virtual microphone (VELLICOR_TEST_SINK) while the recorder records.
namespace MicrophoneSpeech {

// Plays `path` into the microphone, keeping the event loop turning meanwhile.
bool play(const QString& path);
// Waits until the recorder has written audio into `recording`, plays `speech` into the
// microphone and waits until the recording holds the playback's time and `marginSeconds`
// more. Fails the test (fatally) when any step does not happen in time.
void record(const QString& recording, const QString& speech, double marginSeconds);
// The same with a recorder of the test's own.
void record(AudioRecorder& recorder, const QString& recording, const QString& speech, double marginSeconds);

}  // namespace MicrophoneSpeech
