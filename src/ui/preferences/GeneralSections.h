#pragma once

class PreferencesView;
class QWidget;

// The sections of the General page, each a widget bound to the settings it shows and
// redrawn when they change. Controls carry object names for tests and tools.
namespace GeneralSections {
QWidget* startupSection(PreferencesView& view);
QWidget* hotkeySection();
QWidget* menuBarIconSection();
QWidget* appIconSection();
QWidget* resultModeSection();
QWidget* voiceSection();
QWidget* actionsSection();
}  // namespace GeneralSections
