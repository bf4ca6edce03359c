#pragma once

#include "credentials/APICredentialProvider.h"

class PreferencesView;
class QWidget;

// The sections of the Providers page that follow the engine picker, each a widget bound to
// the settings it shows. Controls carry object names for tests and tools.
namespace ProvidersSections {
QWidget* engineSection(PreferencesView& view);
QWidget* keySection(APICredentialProvider provider);
// The model view, the output options and the advanced settings of local Whisper, with no
// divider between them.
QWidget* localWhisperGroup();
QWidget* whisperOutputSection();
QWidget* translationSection(PreferencesView& view);
QWidget* formattingStyleSection();
QWidget* phoneticSection();
}  // namespace ProvidersSections
