// The dictation job and its completion guard: at most one job runs, and only the current,
// not yet claimed job may deliver.
#include "app/AppDelegate.h"

#include "capture/AudioRecorder.h"
#include "engines/local/OfflineSpeechRecognitionRequest.h"
#include "platform/FreedMemory.h"
#include "platform/Log.h"

#include <QUrl>

bool AppDelegate::isCurrentAndUncompleted(const QUuid& id) const {
    return currentTranscriptionJob && currentTranscriptionJob->id == id && !completedTranscriptionIDs.contains(id);
}

bool AppDelegate::claimCompletion(const QUuid& id) {
    if (!isCurrentAndUncompleted(id)) return false;
    completedTranscriptionIDs.insert(id);
    if (completedTranscriptionIDs.size() > kCompletedTranscriptionIDLimit) {
        completedTranscriptionIDs.clear();
        completedTranscriptionIDs.insert(id);
    }
    return true;
}

void AppDelegate::finishJob(const QUuid& id, bool success, bool deleteAudio) {
    if (!currentTranscriptionJob || currentTranscriptionJob->id != id) return;
    const TranscriptionJob job = *currentTranscriptionJob;
    if (currentOfflineRecognition) {
        currentOfflineRecognition->cancel();
        currentOfflineRecognition.reset();
    }
    currentTranscriptionJob.reset();
    updateStatusItem(StatusItemState::idle);
    // The notice that says why may go unseen: the log keeps that the job gave no text.
    if (!success) Log::line(QStringLiteral("AppDelegate: the transcription job ended without a transcript"));
    if (job.ownsAudioFile) {
        const QUrl url = QUrl::fromLocalFile(job.audioURL);
        if (deleteAudio) AudioRecorder::shared().deleteRecoverableRecording(url);
        else AudioRecorder::shared().releaseRecording(url);
    }
    if (job.completion) job.completion(success);
    // The job's engine, audio and reply have been let go: what they held goes back.
    FreedMemory::returnToSystem();
}
