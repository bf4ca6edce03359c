#pragma once

#include <QObject>
#include <QPointer>
#include <QSize>
#include <functional>
#include <limits>

class QWidget;

// Watches left-button clicks in one window and turns a double-click in its header band into
// a shade toggle. The press of that double-click is swallowed, and so is the one release
// that pairs with it; every other press and release reaches its widget.
class TitleBarClickFilter : public QObject {
    Q_OBJECT
public:
    static constexpr int kMinimumBandHeight = 28;
    static constexpr int kButtonsWidth = 82;  // the band's left end is kept free, as for window buttons
    static constexpr double kToggleInterval = 0.75;  // seconds between two toggles

    // `bandHeight` answers the height of the window's header band; `toggle` is run on the
    // main queue after a toggling double-click.
    TitleBarClickFilter(QWidget* window, std::function<int()> bandHeight, std::function<void()> toggle,
                        QObject* parent = nullptr);

    // Whether a double-click at this point of the window (top-left origin) toggles.
    static bool isInBand(const QPoint& windowPoint, int bandHeight);

    double lastToggleTime() const { return m_lastToggleTime; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QPointer<QWidget> m_window;
    std::function<int()> m_bandHeight;
    std::function<void()> m_toggle;
    double m_lastToggleTime = std::numeric_limits<double>::lowest();
    bool m_swallowedPress = false;
};
