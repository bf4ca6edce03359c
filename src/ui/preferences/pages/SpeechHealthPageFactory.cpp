#include "ui/diagnostics/SpeechHealthPreferencesView.h"
#include "ui/preferences/PreferencesPages.h"

#include <QScrollArea>

// The page reads the recorder, the Whisper client and its settings itself; it scrolls
// inside its own area with the scroll bar always shown.
QWidget* makeSpeechHealthPage(PreferencesView&) {
    auto* scroll = new QScrollArea;
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    scroll->setWidget(new SpeechHealthPreferencesView);
    return scroll;
}
