#pragma once

#include <QElapsedTimer>
#include <QFont>
#include <QTimer>
#include <QWidget>

// The arithmetic of a scrolling line, apart from its painting.
namespace Marquee {
inline constexpr qreal kGap = 70;      // between the end of one copy and the start of the next
inline constexpr qreal kSlack = 8;     // a line at most this much narrower than the room stays still
inline constexpr int kFrameMs = 33;    // about 30 frames a second while scrolling

// Every line feed shown as "  •  "; carriage returns stay.
QString bulleted(const QString& text);
bool scrolls(qreal textWidth, qreal availableWidth);
// The row's horizontal offset after `elapsedSeconds` (negative elapsed counts as 0).
qreal offset(qreal textWidth, qreal speed, double elapsedSeconds);
}  // namespace Marquee

// One line of text that scrolls left in a seamless loop when it is wider than its room.
// Its timer runs only while it scrolls and is visible, so a still line causes no wake-ups.
class MarqueeText : public QWidget {
    Q_OBJECT
public:
    explicit MarqueeText(QWidget* parent = nullptr);

    QString text() const { return m_text; }
    void setText(const QString& text);
    qreal speed() const { return m_speed; }
    // Points per second; a change keeps the start time, so the position may jump.
    void setSpeed(qreal speed) { m_speed = speed; }

    qreal textWidth() const;
    bool isScrolling() const;
    bool isTimerRunning() const { return m_timer.isActive(); }
    qreal currentOffset() const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return QSize(40, 18); }

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    void updateTimer();

    QString m_text;
    qreal m_speed = 26;
    QFont m_font;
    QElapsedTimer m_started;
    QTimer m_timer;
};
