#pragma once

#include <QObject>
#include <QString>
#include <functional>

// What windows and services may ask of the dictation pipeline. The application controller
// runs the pipeline and implements this; the layers below it reach the pipeline only through
// here, never through the controller itself.
class DictationPipeline : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

    // The pipeline of the running application: set once start-up begins; null before and
    // once its owner is gone.
    static DictationPipeline* running();
    static void setRunning(DictationPipeline* pipeline);

    virtual void startRecording(bool isPushToTalk, bool allowsPaste) = 0;
    virtual void stopAndTranscribe() = 0;
    virtual void cancelActiveTranscription() = 0;
    // Runs an existing file through the pipeline without pasting; false (and the completion
    // never called) unless the pipeline is idle.
    virtual bool transcribeFile(const QString& path, std::function<void(bool success)> completion) = 0;
    // While on, a hotkey dictation stays in the Test Window instead of being pasted.
    virtual void setHotkeyTestModeEnabled(bool enabled) = 0;
};
