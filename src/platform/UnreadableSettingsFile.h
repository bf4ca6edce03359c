#pragma once

#include <QString>

class Defaults;

// A settings file that is not valid JSON is moved aside when its store loads it (beside it,
// as "<file>.unreadable-<seconds>"), so that the next change does not overwrite it and the
// next start does not find the same damage again. Answers where the file was moved, once:
// empty when nothing was moved or the answer was already given.
QString takeUnreadableSettingsFileCopy(Defaults& store);
