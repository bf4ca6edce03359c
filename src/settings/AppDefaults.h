#pragma once

#include <QString>
#include <QVariant>
#include <vector>

// One registered default: the key and the value reads of an unset key answer.
struct RegisteredDefault {
    QString key;
    QVariant value;
};

// The 37 registered defaults, in registration order.
const std::vector<RegisteredDefault>& appDefaults();

// At every launch: registers the defaults in the standard store (they are never written to
// it) and migrates two older settings: "ShowLiveTranscription" into "LiveResultMode" (and
// keeps the older switch in step with it), and a retired "MenuBarIconStyle" back to 0.
void registerAppDefaults();
