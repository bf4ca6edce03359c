#pragma once

#include <QWidget>

class AudioRecorder;
class MarqueeText;
class QToolButton;
class SymbolView;

// The one-line ticker of the rolled-up preferences window: a dot that tells whether a
// recording runs, the scrolling line (the live words while recording, otherwise the
// latest finished text) and a button that starts or ends a dictation.
class WindowShadeTickerView : public QWidget {
    Q_OBJECT
public:
    WindowShadeTickerView(AudioRecorder& recorder, const QString& latestText, QWidget* parent = nullptr);

    // A ticker on the shared recorder, showing the newest history entry or "Ready for dictation".
    static WindowShadeTickerView* make(QWidget* parent = nullptr);

    // The line for a recording state and the two texts.
    static QString displayText(bool isRecording, const QString& liveText, const QString& latestText);

    QString displayText() const;
    QString liveText() const { return m_liveText; }
    QString latestText() const { return m_latestText; }
    MarqueeText* marquee() const { return m_marquee; }
    QToolButton* recordButton() const { return m_record; }
    SymbolView* statusDot() const { return m_dot; }

    void handleLiveTranscriptChanged(const QVariant& object);
    void handleTranscriptionCompleted(const QVariant& object);
    void toggleRecordingFromWindow();

private:
    void redraw();

    AudioRecorder& m_recorder;
    QString m_liveText;
    QString m_latestText;
    SymbolView* m_dot = nullptr;
    MarqueeText* m_marquee = nullptr;
    QToolButton* m_record = nullptr;
};
