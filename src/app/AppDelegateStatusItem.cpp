#include <QColor>
#include <QIcon>
#include <QPainter>
#include <QPalette>
#include <QGuiApplication>
#include <QPixmap>
#include <optional>

#include "app/AppDelegate.h"
#include "platform/Defaults.h"
#include "platform/PlatformTexts.h"
#include "ui/controls/Appearance.h"

namespace {

// The system green and orange of the status item while listening and transcribing.
const QColor kRecordingTint(0x34, 0xC7, 0x59);
const QColor kTranscribingTint(0xFF, 0x95, 0x00);

// The template image recoloured: every pixel keeps its coverage and takes the tint. With
// an outline colour, the figure also gets a one-pixel rim (two at 2×) in that colour, so
// it reads on a light panel and on a dark one whatever the application's palette is.
QIcon tinted(const QIcon& templateImage, const QColor& tint, const std::optional<QColor>& outline = std::nullopt) {
    QIcon result;
    for (const int scale : {1, 2}) {
        const int side = AppDelegate::kMenuBarIconSize * scale;
        auto recoloured = [&](const QColor& colour) {
            QPixmap pixmap = templateImage.pixmap(QSize(side, side), 1.0);
            QPainter painter(&pixmap);
            painter.setCompositionMode(QPainter::CompositionMode_SourceIn);
            painter.fillRect(pixmap.rect(), colour);
            return pixmap;
        };
        const QPixmap figure = recoloured(tint);
        if (!outline) {
            result.addPixmap(figure);
            continue;
        }
        const QPixmap rim = recoloured(*outline);
        QPixmap pixmap(side, side);
        pixmap.fill(Qt::transparent);
        {
            QPainter painter(&pixmap);
            for (int dx = -scale; dx <= scale; dx += scale)
                for (int dy = -scale; dy <= scale; dy += scale)
                    if (dx != 0 || dy != 0) painter.drawPixmap(dx, dy, rim);
            painter.drawPixmap(0, 0, figure);
        }
        result.addPixmap(pixmap);
    }
    return result;
}

}  // namespace

QString AppDelegate::toolTip(StatusItemState state, TranscriptionProvider provider) {
    switch (state) {
    case StatusItemState::idle:
        return QStringLiteral("The Vellicor\nClick to show Menu\nOr use your speech-recognition hotkey");
    case StatusItemState::recording:
        return PlatformTexts::onThisSystem(u"Listening... Click menu bar icon to finish and transcribe");
    case StatusItemState::transcribing:
        // Naming the engine in use: a private on-device job must not claim a cloud service.
        return QStringLiteral("Processing audio with %1...").arg(provider.displayName());
    }
    return {};
}

TranscriptionProvider AppDelegate::currentProvider() const {
    if (!currentTranscriptionJob)
        return TranscriptionProvider::forEngine(int(Defaults::standard().integer(QStringLiteral("TranscriptionEngine"))));
    if (currentTranscriptionJob->engine == 5 && !currentTranscriptionJob->hasLiveSession)
        return TranscriptionProvider::openAI;
    return TranscriptionProvider::forEngine(currentTranscriptionJob->engine);
}

void AppDelegate::updateStatusItem(StatusItemState state) {
    currentState = state;
    if (!statusItem) return;

    const int style = int(Defaults::standard().integer(QStringLiteral("MenuBarIconStyle")));
    const QIcon templateImage = menuBarIcon(style);
    // Idle follows the desktop's text colour, as a template image follows the menu bar,
    // with a rim of the window colour: the panel may be dark under a light palette (or the
    // other way round), and the rim keeps the figure visible there. The desktop's palette,
    // not the look chosen for our own windows: the icon sits on the desktop's panel.
    const Appearance* appearance = Appearance::instance();
    const QPalette palette = appearance ? appearance->desktopPalette() : QGuiApplication::palette();
    const QIcon image = state == StatusItemState::recording    ? tinted(templateImage, kRecordingTint)
                        : state == StatusItemState::transcribing ? tinted(templateImage, kTranscribingTint)
                                                                 : tinted(templateImage, palette.color(QPalette::WindowText),
                                                                          palette.color(QPalette::Window));
    statusItem->setImage(image, menuBarIconDescription(style));
    statusItem->setToolTip(toolTip(state, currentProvider()));
}
