/*
 * Draws the microphone level as a row of rounded segments coloured green, yellow and red. The
 * LevelMeterSegments functions hold the arithmetic (lit count, colour per segment, segment width,
 * spoken value) so the widget and its accessibility interface share it. setLevel and setActive
 * both go through setState into the class's own update, which announces the value to assistive
 * technologies and animates the shown lit count towards the new target; each animation step
 * repaints. A factory installed once exposes every meter as a single accessible indicator.
 */
#include "ui/preferences/AudioInputLevelMeter.h"

#include "ui/controls/PreferencesStyle.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QPainter>
#include <QPainterPath>
#include <QVariantAnimation>
#include <algorithm>
#include <cmath>

namespace LevelMeterSegments {

// Rounds up, so any positive level lights at least one segment: with 12 segments, 0.5 lights 6 and
// 0.01 lights 1; negative levels clamp to 0.
int litCount(float level, bool isActive, int segmentCount) {
    if (!isActive || segmentCount <= 0 || std::isnan(level)) return 0;
    const double clamped = std::clamp(double(level), 0.0, 1.0);  // +inf clamps to full scale
    return int(std::ceil(clamped * segmentCount));
}

// Colour depends on a segment's position, not on the level: with 12 segments, indices 0–7 are
// green (8/12 ≈ 0.67), 8–9 yellow (9/12 = 0.75, 10/12 ≈ 0.83), and 10–11 red (11/12 ≈ 0.92).
Colour colour(int index, int lit, int segmentCount) {
    if (index >= lit || segmentCount <= 0) return Colour::unlit;
    const double fraction = double(index + 1) / segmentCount;
    if (fraction > 0.86) return Colour::red;
    if (fraction > 0.68) return Colour::yellow;
    return Colour::green;
}

// The gaps between segments, kSpacing each, are taken off before dividing; with no segments the
// minimum is returned instead of dividing by zero.
double segmentWidth(double availableWidth, int segmentCount) {
    if (segmentCount <= 0) return kMinimumWidth;
    return std::max(kMinimumWidth, (availableWidth - kSpacing * (segmentCount - 1)) / segmentCount);
}

QString accessibleValue(float level, bool isActive) {
    if (!isActive) return QStringLiteral("Off");
    // The integer part of the percentage; non-finite levels never reach the conversion.
    double percent = 0;
    if (std::isinf(level)) percent = level > 0 ? 100 : 0;
    else if (!std::isnan(level)) percent = std::clamp(std::trunc(double(level) * 100), -1e9, 1e9);
    return QStringLiteral("%1 percent").arg(qint64(percent));
}

}  // namespace LevelMeterSegments

namespace {
// One element for assistive technologies: "Microphone level" with the percentage as its value.
class LevelMeterAccessible : public QAccessibleWidget {
public:
    explicit LevelMeterAccessible(AudioInputLevelMeter* meter) : QAccessibleWidget(meter, QAccessible::Indicator) {}
    QString text(QAccessible::Text t) const override {
        auto* meter = static_cast<AudioInputLevelMeter*>(widget());
        // Name and value are computed from the meter's state at each request, so they are never
        // out of date.
        if (t == QAccessible::Value) return LevelMeterSegments::accessibleValue(meter->level(), meter->isActive());
        if (t == QAccessible::Name) return QStringLiteral("Microphone level");
        return QAccessibleWidget::text(t);
    }
    // No children: the whole row of segments is one element.
    int childCount() const override { return 0; }
};

QAccessibleInterface* levelMeterAccessibleFactory(const QString& className, QObject* object) {
    // Returns null for every other class, so Qt keeps asking its other factories.
    if (className == QLatin1String("AudioInputLevelMeter") && object && object->isWidgetType())
        return new LevelMeterAccessible(static_cast<AudioInputLevelMeter*>(object));
    return nullptr;
}
}  // namespace

AudioInputLevelMeter::AudioInputLevelMeter(QWidget* parent) : QWidget(parent), m_animation(new QVariantAnimation(this)) {
    // The function-local static runs its initializer once per process, when the first meter is
    // built.
    static const bool factoryInstalled = [] {
        QAccessible::installFactory(levelMeterAccessibleFactory);
        return true;
    }();
    Q_UNUSED(factoryInstalled);
    setAccessibleName(QStringLiteral("Microphone level"));
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    m_animation->setDuration(60);
    m_animation->setEasingCurve(QEasingCurve::Linear);
    connect(m_animation, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) {
        m_shownLit = value.toDouble();
        // QWidget::update is named explicitly: this class's own update would restart the animation
        // logic, while an animation step only needs a repaint.
        QWidget::update();
    });
}

void AudioInputLevelMeter::setLevel(float level) { setState(level, m_active); }
void AudioInputLevelMeter::setActive(bool active) { setState(m_level, active); }

void AudioInputLevelMeter::setSegmentCount(int count) {
    // Negative counts become 0, for which litCount lights nothing and paintEvent draws nothing.
    m_segmentCount = std::max(0, count);
    update();
}

void AudioInputLevelMeter::setState(float level, bool isActive) {
    // An unchanged state does nothing, so repeated identical levels send no accessibility events
    // and leave a running animation alone.
    if (level == m_level && isActive == m_active) return;
    m_level = level;
    m_active = isActive;
    update();
}

void AudioInputLevelMeter::update() {
    // The value change is announced only while assistive technologies are active.
    if (QAccessible::isActive()) {
        QAccessibleValueChangeEvent event(this, LevelMeterSegments::accessibleValue(m_level, m_active));
        QAccessible::updateAccessibility(&event);
    }
    const double target = litCount();
    // An animation already heading for this target keeps running rather than restarting from the
    // current point.
    if (m_animation->state() == QAbstractAnimation::Running && m_animation->endValue().toDouble() == target) return;
    if (m_shownLit == target) return;
    m_animation->stop();
    if (!isVisible()) {  // nothing to animate on a hidden meter
        m_shownLit = target;
        return;
    }
    // Starts from the count on screen, so a new level arriving mid-animation continues smoothly
    // from where the bar is.
    m_animation->setStartValue(m_shownLit);
    m_animation->setEndValue(target);
    m_animation->start();
}

QSize AudioInputLevelMeter::sizeHint() const { return {240, int(LevelMeterSegments::kHeight)}; }
QSize AudioInputLevelMeter::minimumSizeHint() const { return {0, int(LevelMeterSegments::kHeight)}; }

void AudioInputLevelMeter::paintEvent(QPaintEvent*) {
    using namespace LevelMeterSegments;
    if (m_segmentCount <= 0) return;
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    const double w = segmentWidth(width(), m_segmentCount);
    const double h = std::min<double>(kHeight, height());
    const double top = (height() - h) / 2;
    // The animated count is fractional; lround rounds halves away from zero, so 4.5 lights 5
    // segments.
    const int shown = int(std::lround(m_shownLit));
    QColor unlit = PreferencesStyle::color(PreferencesStyle::NamedColor::Secondary, palette());
    // Unlit segments are the secondary colour at 14 % opacity, so the full scale stays visible.
    unlit.setAlphaF(0.14f);
    for (int i = 0; i < m_segmentCount; ++i) {
        QColor fill;
        switch (colour(i, shown, m_segmentCount)) {
        case Colour::unlit: fill = unlit; break;
        case Colour::green: fill = PreferencesStyle::color(PreferencesStyle::NamedColor::Green, palette()); break;
        case Colour::yellow: fill = PreferencesStyle::color(PreferencesStyle::NamedColor::Yellow, palette()); break;
        case Colour::red: fill = PreferencesStyle::color(PreferencesStyle::NamedColor::Red, palette()); break;
        }
        // Segments are placed from the left edge at a pitch of width plus spacing, and centred
        // vertically at no more than kHeight.
        const QRectF segment(i * (w + kSpacing), top, w, h);
        // A radius of half the smaller side rounds the short ends fully.
        const double radius = std::min(w, h) / 2;
        painter.setBrush(fill);
        painter.drawRoundedRect(segment, radius, radius);
    }
}
