/*
 * Builds a fixed 680×28 strip holding a status dot, a scrolling marquee and a record button, and
 * keeps all three in step with the recorder. State arrives from three places: the recorder's
 * isRecordingChanged signal, and the notification center's live-transcript and
 * finished-transcription posts, which update m_liveText or m_latestText. Each path ends in
 * redraw(), which derives dot colour, scroll speed, line text, button icon and tooltip from the
 * recorder's state. The button goes through the running dictation pipeline rather than the
 * recorder, so it does nothing while no pipeline runs.
 */
#include "ui/preferences/WindowShadeTickerView.h"

#include <QHBoxLayout>
#include <QToolButton>

#include "capture/AudioRecorder.h"
#include "history/UsageTracker.h"
#include "platform/NotificationCenter.h"
#include "transcription/DictationPipeline.h"
#include "ui/controls/SymbolIcon.h"
#include "ui/preferences/MarqueeText.h"

using PreferencesStyle::NamedColor;

WindowShadeTickerView::WindowShadeTickerView(AudioRecorder& recorder, const QString& latestText, QWidget* parent)
    : QWidget(parent), m_recorder(recorder), m_liveText(recorder.liveTranscript()), m_latestText(latestText) {
    setObjectName(QStringLiteral("WindowShadeTickerView"));
    setFixedSize(680, 28);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(4, 0, 6, 0);
    row->setSpacing(8);
    m_dot = new SymbolView(QStringLiteral("circle.fill"), NamedColor::Green, 9);
    m_marquee = new MarqueeText;
    m_record = new QToolButton;
    m_record->setObjectName(QStringLiteral("TickerRecordButton"));
    m_record->setAutoRaise(true);
    m_record->setFixedSize(22, 22);
    m_record->setIconSize(QSize(13, 13));
    row->addWidget(m_dot, 0, Qt::AlignVCenter);
    // Stretch factor 1 on the marquee alone gives it all the width left after the dot and the
    // 22-pixel button.
    row->addWidget(m_marquee, 1);
    row->addWidget(m_record, 0, Qt::AlignVCenter);

    connect(m_record, &QToolButton::clicked, this, &WindowShadeTickerView::toggleRecordingFromWindow);
    connect(&m_recorder, &AudioRecorder::isRecordingChanged, this, &WindowShadeTickerView::redraw);
    NotificationCenter& center = NotificationCenter::defaultCenter();
    // The notification object arrives as a QVariant; each handler checks its type itself.
    center.addObserver(QStringLiteral("LiveTranscriptChanged"), this,
                       [this](const Notification& note) { handleLiveTranscriptChanged(note.object); });
    center.addObserver(QStringLiteral("TranscriptionCompleted"), this,
                       [this](const Notification& note) { handleTranscriptionCompleted(note.object); });
    // The first redraw makes the dot, text and button match the recorder's state before any signal
    // arrives.
    redraw();
}

WindowShadeTickerView* WindowShadeTickerView::make(QWidget* parent) {
    // The first history entry is taken as the newest; with an empty history the placeholder is
    // shown instead, without a bullet.
    const QList<HistoryItem> history = UsageTracker::loadHistory();
    const QString latest =
        history.isEmpty() ? QStringLiteral("Ready for dictation") : Marquee::bulleted(history.first().text);
    return new WindowShadeTickerView(AudioRecorder::shared(), latest, parent);
}

// Not recording returns latestText unchanged, since its producers have already bulleted it; while
// recording, blank live text gives the prompt. For example, "  " yields the listening prompt and
// "hi " yields the bulleted "hi".
QString WindowShadeTickerView::displayText(bool isRecording, const QString& liveText, const QString& latestText) {
    if (!isRecording) return latestText;
    const QString live = liveText.trimmed();
    if (live.isEmpty()) return QStringLiteral("Listening… Start speaking; live words will appear here.");
    return Marquee::bulleted(live);
}

QString WindowShadeTickerView::displayText() const {
    return displayText(m_recorder.isRecording(), m_liveText, m_latestText);
}

void WindowShadeTickerView::handleLiveTranscriptChanged(const QVariant& object) {
    // A non-string object clears the live text rather than keeping old words, so the next redraw
    // while recording shows the listening prompt.
    m_liveText = object.typeId() == QMetaType::QString ? object.toString() : QString();
    redraw();
}

void WindowShadeTickerView::handleTranscriptionCompleted(const QVariant& object) {
    // Unlike live updates, a non-string or blank completion keeps the previous latest text.
    if (object.typeId() != QMetaType::QString) return;
    const QString text = object.toString();
    if (text.trimmed().isEmpty()) return;
    m_latestText = Marquee::bulleted(text);
    redraw();
}

void WindowShadeTickerView::toggleRecordingFromWindow() {
    // Start and stop go through the pipeline so that stopping also transcribes; with no running
    // pipeline the click is ignored.
    DictationPipeline* pipeline = DictationPipeline::running();
    if (!pipeline) return;
    if (!AudioRecorder::shared().isRecording()) pipeline->startRecording(false, true);
    else pipeline->stopAndTranscribe();
}

void WindowShadeTickerView::redraw() {
    // One boolean drives everything: while recording, the dot is red, the marquee scrolls at 42
    // instead of 26, and the button shows a red stop icon; otherwise the dot is green and the
    // button shows an orange microphone.
    const bool recording = m_recorder.isRecording();
    m_dot->setSymbol(QStringLiteral("circle.fill"), recording ? NamedColor::Red : NamedColor::Green);
    m_marquee->setSpeed(recording ? 42 : 26);
    m_marquee->setText(displayText());
    SymbolIcon::apply(m_record, recording ? QStringLiteral("stop.fill") : QStringLiteral("mic.fill"),
                      recording ? NamedColor::Red : NamedColor::Orange);
    const QString help = recording ? QStringLiteral("Stop and transcribe") : QStringLiteral("Start recording");
    // The tooltip and the accessible name share one text, so both name the action the button
    // performs now.
    m_record->setToolTip(help);
    m_record->setAccessibleName(help);
}
