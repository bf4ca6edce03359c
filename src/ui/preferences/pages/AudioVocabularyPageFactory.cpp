/*
 * Stacks the microphone and vocabulary sections on one page, with a divider between them. Both
 * sections receive the view and the page as parent, and the trailing stretch keeps them at the
 * top.
 */
#include "ui/controls/PreferencesStyle.h"
#include "ui/preferences/MicrophoneSection.h"
#include "ui/preferences/PreferencesPages.h"
#include "ui/preferences/VocabularySection.h"

#include <QVBoxLayout>

QWidget* makeAudioVocabularyPage(PreferencesView& view) {
    auto* page = new QWidget;
    page->setObjectName(QStringLiteral("AudioVocabularyPage"));
    auto* stack = new QVBoxLayout(page);
    stack->setContentsMargins(10, 10, 10, 10);
    stack->setSpacing(18);
    stack->addWidget(new MicrophoneSection(view, page));
    stack->addWidget(PreferencesStyle::divider(page));
    stack->addWidget(new VocabularySection(view, page));
    stack->addStretch();
    return page;
}
