#pragma once

#include <QString>
#include <vector>

// Dictations run one after another in this process, through the application delegate and the
// application's own engines, each on a recording of speech; the process's resident memory is
// read once each dictation has ended and its background work has settled.
namespace DictationMemory {
enum class Engine {
    onDevice,      // PocketSphinx with its general English model
    localWhisper,  // the real engine on a small random-weight model
    cloud,         // OpenAI's file transcription against a loopback HTTPS peer
    watchFolder,   // files dropped into the watch folder, transcribed on the device
    command,       // files sent by the command line's transcribe, transcribed on the device
};
const char* name(Engine engine);

struct Figures {
    std::vector<double> residentMiB;  // after each dictation, in order
    std::vector<double> seconds;      // each dictation's time, from its start to its end
    QString failure;                  // why the run stopped early, or empty

    // Resident memory after the last dictation against that after the first.
    double ratio() const { return residentMiB.size() < 2 ? 0 : residentMiB.back() / residentMiB.front(); }
    // The median of the dictations' times.
    double medianSeconds() const;
};

// Runs `dictations` dictations of `engine` on `speech` (a 16 kHz mono WAV).
Figures run(Engine engine, int dictations, const QString& speech);

// The process's resident memory now.
double residentMiB();

// A recording of speech that ships with PocketSphinx, 3.3 s long; empty when not installed.
QString librivoxSentence();
}  // namespace DictationMemory
