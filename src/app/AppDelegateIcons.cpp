// The menu-bar icon figures, drawn from their geometry in an 18 × 18 box whose origin is the
// bottom left corner (y upward), and the application icon choice.
#include <QFile>
#include <QGuiApplication>
#include <QIcon>
#include <QImage>
#include <QPainter>
#include <QPainterPath>
#include <QPixmap>
#include <QSvgRenderer>

#include "app/AppDelegate.h"
#include "platform/Defaults.h"
#include "platform/Log.h"
#include "settings/AppIconChoice.h"

namespace {

using P = QPointF;

// In the flipped painter, (x, y) is the box's lower left corner and y grows upward. The same
// radius is used on both axes.
void fillRoundedRect(QPainter& painter, qreal x, qreal y, qreal width, qreal height, qreal radius) {
    QPainterPath path;
    path.addRoundedRect(QRectF(x, y, width, height), radius, radius);
    painter.fillPath(path, Qt::black);
}

// Round caps make every stroked arc and line end in a half disc of the pen width.
void stroke(QPainter& painter, const QPainterPath& path, qreal width) {
    painter.strokePath(path, QPen(Qt::black, width, Qt::SolidLine, Qt::RoundCap));
}

// A cubic segment written as end point first, then its two control points.
void curveTo(QPainterPath& path, P end, P control1, P control2) { path.cubicTo(control1, control2, end); }

// Straight segments are appended in the given order, starting from the path's current point.
void lines(QPainterPath& path, std::initializer_list<P> points) {
    for (const P& point : points) path.lineTo(point);
}

// One arc from `from` curving to `end` with the two controls.
void strokeArc(QPainter& painter, P from, P end, P control1, P control2, qreal width) {
    QPainterPath path(from);
    curveTo(path, end, control1, control2);
    stroke(painter, path, width);
}

// Wave i has height 2.8 + 2·i and sits 1.65·i right of firstX. It spans centreY ± h/2, with both
// controls 0.9 to the right at ± h/4, so it bulges rightward. For the round head (firstX 13.2,
// centre 8.2), wave 2 starts at x 16.5 and runs y 4.8–11.6. Its curve reaches x 16.5 + 0.75·0.9 ≈
// 17.18, and half the 1.35 pen brings it to about 17.85, just inside the 18 box.
void drawSoundWaves(QPainter& painter, int count, qreal centreY, qreal firstX) {
    for (int i = 0; i < count; ++i) {
        const qreal h = 2.8 + 2.0 * i;
        const qreal x = firstX + 1.65 * i;
        strokeArc(painter, P(x, centreY - h / 2), P(x, centreY + h / 2), P(x + 0.9, centreY - h / 4),
                  P(x + 0.9, centreY + h / 4), 1.35);
    }
}

void drawMicrophone(QPainter& painter) {
    // The body is 5.8 wide with radius 2.9, half its width, so its top and bottom are full
    // semicircles.
    fillRoundedRect(painter, 6.1, 6.0, 5.8, 10.8, 2.9);
    // The four bars are mirrored about x = 9: 1.0 + 1.8 = 2.8 = 18 − 15.2, and 3.4 + 1.5 = 4.9 =
    // 18 − 13.1.
    fillRoundedRect(painter, 1.0, 8.2, 1.8, 5.4, 0.9);
    fillRoundedRect(painter, 3.4, 9.2, 1.5, 3.4, 0.75);
    fillRoundedRect(painter, 15.2, 8.2, 1.8, 5.4, 0.9);
    fillRoundedRect(painter, 13.1, 9.2, 1.5, 3.4, 0.75);
    // This is the cradle under the body: an arc between (4.2, 7.2) and (13.8, 7.2) whose controls
    // pull it down toward y 2.9.
    strokeArc(painter, P(4.2, 7.2), P(13.8, 7.2), P(4.2, 2.9), P(13.8, 2.9), 1.8);
    // The stem drops from the cradle's low point to y 1.8. A separate subpath then draws the base
    // line at y 1.5.
    QPainterPath stand(P(9.0, 3.6));
    stand.lineTo(9.0, 1.8);
    stand.moveTo(6.4, 1.5);
    stand.lineTo(11.6, 1.5);
    stroke(painter, stand, 1.8);
}

void drawProfileOne(QPainter& painter) {
    QPainterPath path(P(3.2, 2.1));
    // Even-odd fill turns the second closed subpath into a gap in the figure.
    path.setFillRule(Qt::OddEvenFill);
    path.lineTo(3.2, 5.8);
    curveTo(path, P(2.0, 9.7), P(2.3, 6.9), P(1.8, 8.2));
    curveTo(path, P(6.2, 15.8), P(2.2, 13.2), P(3.7, 15.3));
    curveTo(path, P(10.1, 13.7), P(8.3, 16.1), P(9.7, 15.2));
    lines(path, {P(10.5, 11.1), P(12.1, 9.8), P(10.6, 8.8), P(11.4, 7.8), P(10.3, 6.9)});
    curveTo(path, P(7.9, 6.1), P(9.8, 6.3), P(9.0, 6.0));
    lines(path, {P(7.9, 4.0), P(10.0, 2.1)});
    path.closeSubpath();
    // This triangle lies inside the outline and shares the outline's bottom edge at y 2.1, so it
    // shows as a notch open at the bottom.
    path.moveTo(4.6, 2.1);
    lines(path, {P(7.1, 4.0), P(8.4, 2.1)});
    path.closeSubpath();
    painter.fillPath(path, Qt::black);
    // Two arcs, placed by hand rather than by drawSoundWaves, at x 13.0 and 15.2.
    strokeArc(painter, P(13.0, 7.5), P(13.0, 10.5), P(14.1, 7.2), P(14.1, 10.8), 1.5);
    strokeArc(painter, P(15.2, 6.4), P(15.2, 11.6), P(16.3, 7.2), P(16.3, 10.8), 1.5);
}

void drawExtraLargeProfile(QPainter& painter) {
    QPainterPath path(P(2.1, 0.6));
    path.setFillRule(Qt::OddEvenFill);
    path.lineTo(2.3, 5.0);
    curveTo(path, P(0.9, 10.8), P(1.3, 6.7), P(0.5, 8.7));
    curveTo(path, P(6.2, 17.4), P(1.3, 15.0), P(3.2, 17.3));
    curveTo(path, P(10.9, 14.2), P(8.9, 17.5), P(10.7, 15.9));
    lines(path, {P(11.0, 11.0), P(12.8, 9.3), P(11.0, 8.5), P(12.3, 7.5), P(10.8, 6.7)});
    curveTo(path, P(7.8, 5.6), P(10.2, 5.9), P(9.0, 5.6));
    path.lineTo(7.6, 0.6);
    path.closeSubpath();
    // The eye ellipse is added to the outline's path; even-odd fill cuts it out.
    path.addEllipse(QRectF(3.4, 9.6, 1.55, 2.25));  // cut out as the eye
    painter.fillPath(path, Qt::black);
    QPainterPath pupil;
    // The pupil is filled as a path of its own, so it stays solid inside the cut-out eye.
    pupil.addEllipse(QRectF(4.05, 10.0, 0.75, 1.45));
    painter.fillPath(pupil, Qt::black);
    // Three hand-placed arcs of growing height, all centred on y 8.0.
    strokeArc(painter, P(13.25, 6.65), P(13.25, 9.35), P(13.9, 6.3), P(13.9, 9.7), 1.35);
    strokeArc(painter, P(14.75, 5.75), P(14.75, 10.25), P(15.6, 6.3), P(15.6, 9.7), 1.35);
    strokeArc(painter, P(16.15, 4.9), P(16.15, 11.1), P(17.15, 6.3), P(17.15, 9.7), 1.35);
}

void drawRoundHeadProfile(QPainter& painter) {
    // A single closed outline with no inner subpaths, so nothing is cut out of it.
    QPainterPath path(P(2.0, 1.0));
    path.lineTo(2.0, 5.7);
    curveTo(path, P(1.0, 11.0), P(1.2, 7.1), P(0.7, 9.0));
    curveTo(path, P(6.4, 17.0), P(1.3, 14.9), P(3.2, 17.0));
    curveTo(path, P(10.8, 14.0), P(9.0, 17.0), P(10.6, 15.6));
    lines(path, {P(10.9, 10.5), P(12.7, 8.3), P(10.9, 7.1), P(10.9, 5.8), P(7.8, 5.8), P(7.8, 1.0)});
    path.closeSubpath();
    painter.fillPath(path, Qt::black);
    // Three generated waves centred at y 8.2; see drawSoundWaves for their extent.
    drawSoundWaves(painter, 3, 8.2, 13.2);
}

void drawClassicProfile(QPainter& painter) {
    // A single outline, followed by only two generated waves.
    QPainterPath path(P(1.2, 2.0));
    lines(path, {P(4.5, 4.2), P(5.0, 6.0)});
    curveTo(path, P(2.5, 10.7), P(3.4, 7.3), P(2.0, 8.8));
    curveTo(path, P(6.7, 16.7), P(2.8, 14.1), P(4.2, 16.2));
    curveTo(path, P(10.4, 13.8), P(8.9, 17.1), P(10.2, 15.3));
    lines(path, {P(10.6, 11.1), P(12.4, 9.1), P(10.6, 8.1), P(11.5, 6.9), P(9.6, 6.1), P(8.2, 4.2), P(11.2, 2.0)});
    path.closeSubpath();
    painter.fillPath(path, Qt::black);
    drawSoundWaves(painter, 2, 8.5, 13.2);
}

// Style 5's illustrated profile, when the application ships it.
bool drawSpeakingProfileAsset(QPainter& painter) {
    // Returns false, drawing nothing, when the file is missing or cannot be parsed. This lets
    // drawMenuBarIcon fall back to another figure.
    const QString path = AppIconChoices::assetPath(QStringLiteral("MenuBarVovavide"));
    if (!QFile::exists(path)) return false;
    QSvgRenderer renderer(path);
    if (!renderer.isValid()) return false;
    // The asset is drawn upright: undo the y flip for it.
    painter.save();
    // The caller's painter is already flipped to y up. A second translate-and-flip restores y down
    // inside the box, so the SVG renders upright.
    painter.translate(0, AppDelegate::kMenuBarIconSize);
    painter.scale(1, -1);
    painter.setCompositionMode(QPainter::CompositionMode_SourceOver);
    painter.setOpacity(1.0);
    renderer.render(&painter, QRectF(0, 0, AppDelegate::kMenuBarIconSize, AppDelegate::kMenuBarIconSize));
    // save and restore keep the flip, composition mode and opacity from leaking into later drawing
    // on the same painter.
    painter.restore();
    return true;
}

}  // namespace

QImage AppDelegate::menuBarIconImage(int style, int scale) {
    // The side is kMenuBarIconSize times scale, so an 18-unit box becomes 36 pixels at scale 2.
    const int side = AppDelegate::kMenuBarIconSize * scale;
    QImage image(side, side, QImage::Format_ARGB32_Premultiplied);
    // A new QImage's pixels are uninitialised; the transparent fill leaves only the figure opaque.
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    // The scale comes first, so the flip below is in box units: figure y maps to pixel side −
    // scale·y. At scale 2, y 0 lands on pixel row 36.
    painter.scale(scale, scale);
    // The figures are written with the origin at the bottom left and y pointing up.
    painter.translate(0, AppDelegate::kMenuBarIconSize);
    painter.scale(1, -1);
    drawMenuBarIcon(painter, style);
    return image;
}

QString AppDelegate::menuBarIconDescription(int style) {
    // The cases mirror drawMenuBarIcon's. Any style other than 1 to 5 gets the microphone's text,
    // as it gets the microphone's drawing.
    switch (style) {
    case 1: return QStringLiteral("Vellicor profile version one");
    case 2: return QStringLiteral("Vur Evor extra-large dictation icon");
    case 3: return QStringLiteral("Vellicor round head dictation icon");
    case 4: return QStringLiteral("Vellicor classic profile dictation icon");
    case 5: return QStringLiteral("Dev Idivudiv speaking profile icon");
    default: return QStringLiteral("Vellicor microphone");
    }
}

bool AppDelegate::drawMenuBarIcon(QPainter& painter, int style) {
    painter.setPen(Qt::black);
    painter.setBrush(Qt::black);
    // Every figure is drawn in black only, on the transparent image.
    switch (style) {
    case 1: drawProfileOne(painter); break;
    case 2: drawExtraLargeProfile(painter); break;
    case 3: drawRoundHeadProfile(painter); break;
    case 4: drawClassicProfile(painter); break;
    case 5:
        // If the asset is missing or unreadable, style 5 draws the extra-large profile instead.
        if (!drawSpeakingProfileAsset(painter)) drawExtraLargeProfile(painter);
        break;
    default: drawMicrophone(painter); break;
    }
    // This returns true whichever branch ran.
    return true;
}

QIcon AppDelegate::menuBarIcon(int style) {
    QIcon icon;
    // Each size drawn at its own resolution, so both stay sharp.
    for (const int scale : {1, 2}) icon.addPixmap(QPixmap::fromImage(menuBarIconImage(style, scale)));
    return icon;
}

void AppDelegate::applyAppIcon() {
    // A stored integer that matches no choice falls back to largeDictaphone through value_or.
    const AppIconChoice choice =
        AppIconChoices::fromRawValue(Defaults::standard().integer(QStringLiteral("AppIconStyle")))
            .value_or(AppIconChoice::largeDictaphone);
    if (const std::optional<QIcon> image = AppIconChoices::image(choice)) {
        QGuiApplication::setWindowIcon(*image);
        return;
    }
    // Without the image, the window icon is left as it was and only this log line records the
    // problem.
    Log::line(QStringLiteral("App icon experiment asset is missing: %1").arg(AppIconChoices::assetName(choice)));
}
