#include "engines/local/LocalWhisperModelOption.h"

#include "platform/Defaults.h"

QString LocalWhisperModelOption::selected() {
    const QString stored = Defaults::standard().string(QStringLiteral("WhisperModelVariant")).value_or(QString());
    return stored == QLatin1String("small") ? stored : QStringLiteral("base");
}
