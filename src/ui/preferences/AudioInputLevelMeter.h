#pragma once

#include <QWidget>

class QVariantAnimation;

// The arithmetic of the segmented level meter, apart from its painting.
namespace LevelMeterSegments {
enum class Colour { unlit, green, yellow, red };

inline constexpr double kSpacing = 3;
inline constexpr double kMinimumWidth = 2;
inline constexpr double kHeight = 14;

// Segments lit for a level: none while inactive; NaN counts as silence, +inf as full scale.
int litCount(float level, bool isActive, int segmentCount);
// The fill of segment `index` when `litCount` segments are lit.
Colour colour(int index, int litCount, int segmentCount);
// Width of one segment in a row `availableWidth` wide (never below kMinimumWidth).
double segmentWidth(double availableWidth, int segmentCount);
// What assistive technologies read: "Off" or "<whole percent> percent".
QString accessibleValue(float level, bool isActive);
}  // namespace LevelMeterSegments

// A horizontal row of capsule segments lighting green, yellow, then red from the left.
// Changes of the lit count animate over 60 ms; a meter with 0 segments draws nothing.
class AudioInputLevelMeter : public QWidget {
    Q_OBJECT
public:
    explicit AudioInputLevelMeter(QWidget* parent = nullptr);

    void setLevel(float level);
    void setActive(bool active);
    void setSegmentCount(int count);
    void setState(float level, bool isActive);

    float level() const { return m_level; }
    bool isActive() const { return m_active; }
    int segmentCount() const { return m_segmentCount; }
    int litCount() const { return LevelMeterSegments::litCount(m_level, m_active, m_segmentCount); }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void update();

    float m_level = 0;
    bool m_active = false;
    int m_segmentCount = 24;
    double m_shownLit = 0;  // follows litCount() through the animation
    QVariantAnimation* m_animation;
};
