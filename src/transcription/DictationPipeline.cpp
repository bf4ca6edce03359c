/*
 * Keeps the running pipeline in a process-wide QPointer, so running() becomes null by itself once
 * that object is destroyed.
 */
#include "transcription/DictationPipeline.h"

#include <QPointer>

namespace {
QPointer<DictationPipeline>& runningSlot() {
    static auto* slot = new QPointer<DictationPipeline>;  // never destroyed
    return *slot;
}
}  // namespace

DictationPipeline* DictationPipeline::running() { return runningSlot().data(); }

void DictationPipeline::setRunning(DictationPipeline* pipeline) { runningSlot() = pipeline; }
