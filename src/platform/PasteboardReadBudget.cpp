#include "platform/PasteboardReadBudget.h"

#include "platform/Log.h"

void PasteboardReadBudget::logShortfall(const QString& what) {
    if (m_logged || (!m_stalled && !m_exhausted)) return;
    m_logged = true;
    if (m_stalled)
        Log::line(QStringLiteral("ClipboardManager: the owner of %1 did not answer in time; its other types were left out")
                      .arg(what));
    else
        Log::line(QStringLiteral("ClipboardManager: %1 holds more than %2 MiB; the rest was left out")
                      .arg(what)
                      .arg(kMostBytes / (1024 * 1024)));
}
