#pragma once

#include <QStringList>

// Language codes of the multilingual models, in the order of their language tokens.
namespace WhisperLanguages {
const QStringList& codes();
}
