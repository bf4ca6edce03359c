// The history list with 100 full entries (50 kB transcripts, translations, diagnostics,
// enrichment): the first show, one search keystroke and one new entry arriving, each
// reporting the longest stall of the event loop while it is handled and drawn.
//
// A stall is measured as the largest gap between two turns of a 1 ms timer, minus the
// timer's own period; each step runs from the event loop and the measurement continues
// until the loop has been idle for 200 ms, so layout and painting are included.
// Target: no stall above 16 ms (one frame at 60 Hz).
//
// As in the application, the page is shown in a window that is already open on another
// page: the preferences window opens at every launch, so the process's one-time font
// set-up (fontconfig reading its configuration, about 15 ms) has happened before the
// history page can be chosen, and the window has prepared the first card's one-time
// loading. That opening is measured and printed on its own.
//
// Run offscreen: QT_QPA_PLATFORM=offscreen bench/preferences_history/bench_preferences_history
#include "ui/controls/HistoryCardList.h"
#include "ui/controls/PreferencesLogItemView.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QLabel>
#include <QScrollArea>
#include <QStackedWidget>
#include <QTimer>
#include <cstdio>
#include <functional>

namespace {

HistoryItem fullItem(int index) {
    HistoryItem item;
    item.id = QUuid::createUuid();
    item.date = QDateTime::currentDateTime().addSecs(-60 * index);
    item.duration = 30 + index;
    QString text;
    while (text.size() < 50000) text += QStringLiteral("Entry %1 says something worth keeping, again and again. ").arg(index);
    item.text = text;
    item.wordCount = text.count(QLatin1Char(' '));
    item.translationText = QStringLiteral("Entrada %1: algo que vale la pena guardar.").arg(index);
    item.targetLanguages = {QStringLiteral("Spanish")};
    item.estimatedCost = 0.0025 * (index + 1);
    item.engine = index % 2 ? QStringLiteral("Gemini API") : QStringLiteral("Local Whisper");
    item.enrichmentText = QStringLiteral("Summary of entry %1.").arg(index);
    item.enrichmentProvider = QStringLiteral("Gemini");
    item.enrichmentState = EnrichmentState::completed;
    TranscriptionDiagnostics d;
    d.processingDuration = 2.5;
    d.audioFileSize = 1500000;
    d.sampleRate = 16000;
    d.channelCount = 1;
    d.analyzedAudioDuration = item.duration;
    d.recognizedStartTime = 0.3;
    d.recognizedEndTime = item.duration - 0.5;
    d.segmentCount = 4;
    d.whisperModel = QStringLiteral("base");
    item.diagnostics = d;
    return item;
}

// Runs `step` from the event loop and returns the longest stall (ms) until the loop idles.
double longestStall(const std::function<void()>& step) {
    QElapsedTimer clock;
    double longest = 0;
    qint64 last = 0;
    qint64 lastBusy = 0;
    bool done = false;
    QTimer ticker;
    ticker.setTimerType(Qt::PreciseTimer);
    ticker.setInterval(1);
    QObject::connect(&ticker, &QTimer::timeout, [&] {
        const qint64 now = clock.nsecsElapsed();
        const double gap = (now - last) / 1e6 - 1.0;
        if (gap > 2.0) lastBusy = now;
        if (gap > longest) longest = gap;
        last = now;
        if (now - lastBusy > 200'000'000) done = true;
    });
    clock.start();
    ticker.start();
    QTimer::singleShot(5, step);
    while (!done) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    return longest;
}

}  // namespace

int main(int argc, char** argv) {
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    QList<HistoryItem> items;
    for (int i = 0; i < 100; ++i) items.append(fullItem(i));

    QStackedWidget window;
    window.resize(620, 560);
    window.addWidget(new QLabel(QStringLiteral("Another page of the window, shown first.")));
    auto* page = new QScrollArea;
    page->setWidgetResizable(true);
    auto* list = new HistoryCardList;
    page->setWidget(list);
    window.addWidget(page);

    // The preferences window prepares the first history card soon after it opens.
    const double windowOpens = longestStall([&] {
        window.show();
        QTimer::singleShot(0, [] { PreferencesLogItemView::prepareFirstUse(); });
    });
    const double firstShow = longestStall([&] {
        list->setItems(items);
        window.setCurrentWidget(page);
    });
    const double keystroke = longestStall([&] {
        list->setItems(items, [](const HistoryItem& item) { return item.engine == QLatin1String("Gemini API"); });
    });
    const double newEntry = longestStall([&] {
        items.prepend(fullItem(100));
        items.removeLast();
        list->setItems(items);
    });
    std::printf("history list, 100 full entries: longest event-loop stall (target <= 16 ms)\n");
    std::printf("  first show        %8.1f ms\n", firstShow);
    std::printf("  search keystroke  %8.1f ms\n", keystroke);
    std::printf("  new entry         %8.1f ms\n", newEntry);
    std::printf("not part of the target: the window opening on another page first, with the\n"
                "process's one-time font set-up and the first card's preparation %8.1f ms\n", windowOpens);
    return 0;
}
