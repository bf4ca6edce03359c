#include <QColor>
#include "platform/PlatformTexts.h"
#include <QIcon>
#include <QPainter>
#include <QPalette>
#include <QGuiApplication>
#include <QPixmap>

#include "app/AppDelegate.h"
#include "platform/Defaults.h"

namespace {

// The system green and orange of the status item while listening and transcribing.
const QColor kRecordingTint(0x34, 0xC7, 0x59);
const QColor kTranscribingTint(0xFF, 0x95, 0x00);

// The template image recoloured: every pixel keeps its coverage and takes the tint.
QIcon tinted(const QIcon& templateImage, const QColor& tint) {
    QIcon result;
    for (const int scale : {1, 2}) {
        const int side = AppDelegate::kMenuBarIconSize * scale;
        QPixmap pixmap = templateImage.pixmap(QSize(side, side), 1.0);
        {
            QPainter painter(&pixmap);
            painter.setCompositionMode(QPainter::CompositionMode_SourceIn);
            painter.fillRect(pixmap.rect(), tint);
        }
        result.addPixmap(pixmap);
    }
    return result;
}

}  // namespace

QString AppDelegate::toolTip(StatusItemState state) {
    switch (state) {
    case StatusItemState::idle:
        return QStringLiteral("The Vellicor\nClick to show Menu\nOr use your speech-recognition hotkey");
    case StatusItemState::recording:
        return PlatformTexts::onThisSystem(u"Listening... Click menu bar icon to finish and transcribe");
    case StatusItemState::transcribing:
        return QStringLiteral("Processing audio with Gemini API...");
    }
    return {};
}

void AppDelegate::updateStatusItem(StatusItemState state) {
    currentState = state;
    if (!statusItem) return;

    const int style = int(Defaults::standard().integer(QStringLiteral("MenuBarIconStyle")));
    const QIcon templateImage = menuBarIcon(style);
    // Idle follows the desktop's text colour, as a template image follows the menu bar.
    const QColor tint = state == StatusItemState::recording      ? kRecordingTint
                        : state == StatusItemState::transcribing ? kTranscribingTint
                                                                 : QGuiApplication::palette().color(QPalette::WindowText);
    statusItem->setImage(tinted(templateImage, tint), menuBarIconDescription(style));
    statusItem->setToolTip(toolTip(state));
}
