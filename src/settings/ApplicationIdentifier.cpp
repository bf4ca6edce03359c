/*
 * A set, non-empty VELLICOR_INSTANCE_ID wins; unset or empty gives the fixed identifier.
 */
#include "settings/ApplicationIdentifier.h"

QString applicationIdentifier() {
    const QString override = qEnvironmentVariable("VELLICOR_INSTANCE_ID");
    return override.isEmpty() ? QStringLiteral("com.brambleway.murmelo") : override;
}
