#include "engines/cloud/MetaError.h"

// Placeholder until the Meta client lands: its own messages replace these.
QString MetaError::errorDescription() const {
    switch (kind) {
    case Kind::networkError: return networkError.description;
    case Kind::apiError: return message;
    default: return QStringLiteral("Meta returned no usable transcript.");
    }
}
