#pragma once

#include "app/AppDelegate.h"
#include "credentials/CredentialStore.h"
#include "delivery/ClipboardManager.h"
#include "fakes/FakeTranscriptionEngines.h"
#include "fakes/MemorySecretStore.h"
#include "fakes/RecordingSoundPlayer.h"
#include "fakes/RecordingUserNotifier.h"
#include "fakes/ScriptedKeySynthesizer.h"
#include "platform/Defaults.h"

#include <QObject>
#include <QStringList>
#include <memory>

// An application delegate wired to fake engines, in-memory settings and secrets, and
// recorded sounds; notices, keystrokes and the clipboard are recorded too unless a test
// asks for the real ones. Installs everything on creation and removes it on destruction.
class PipelineRig {
public:
    struct Options {
        bool realNotifications = false;  // the desktop's notification service
        bool realKeystrokes = false;     // XTest on the X server
    };
    explicit PipelineRig(Options options);
    PipelineRig() : PipelineRig(Options{}) {}
    ~PipelineRig();

    Defaults defaults;
    MemorySecretStore secrets;
    CredentialStore credentials{&secrets};
    FakeTranscriptionEngines engines;
    RecordingSoundPlayer sounds;
    RecordingUserNotifier notices;
    ScriptedKeySynthesizer keys;
    std::unique_ptr<ClipboardManager> clipboard;
    std::unique_ptr<AppDelegate> delegate;

    // Posted notifications seen: "TranscriptionCompleted" objects, and counts of the others.
    QStringList completedLines;
    int startedCount = 0;
    int cancelledCount = 0;

    void setKey(APICredentialProvider provider, const QString& key);
    // A 16 kHz mono WAV of silence; in the recoverable-recordings folder unless `folder` says otherwise.
    static QString writeWav(double seconds, const QString& folder = {});
    // Makes `path` the current dictation of `engine`, as a start would have, with the
    // recorder's capture record saying what the tap wrote; `ranSeconds`: how long ago the
    // microphone was started for it (none: not known).
    QUuid beginDictation(int engine, const QString& path, qint64 framesWritten = 16000,
                         std::optional<QString> writeError = std::nullopt, bool speechObserved = false,
                         std::optional<double> ranSeconds = std::nullopt);
    // Starts a dictation as a press does and waits until the start has answered: its key read
    // and the recorder's answer (the recording runs), or a refusal noticed; false when none came.
    bool startDictation(bool isPushToTalk = false, bool allowsPaste = true);
    // Stops the current dictation and lets it go on to its engine (settle()).
    void stop();
    // Lets queued main-thread work run, after the keyring reads in the background answered.
    static void settle();
    // Notice titles and bodies as "title / body".
    QStringList noticeLines() const;

private:
    QObject m_observer;
};
