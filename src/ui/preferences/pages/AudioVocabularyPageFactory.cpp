#include "ui/preferences/PreferencesPages.h"

QWidget* makeAudioVocabularyPage(PreferencesView&) { return makePlaceholderPage(QStringLiteral("Audio & Vocabulary")); }
