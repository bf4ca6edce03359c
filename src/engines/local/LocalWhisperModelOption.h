#pragma once

#include <QString>

// A Whisper model the user can choose; the choice is stored under "WhisperModelVariant".
struct LocalWhisperModelOption {
    QString id;
    QString title;
    QString downloadSize;
    QString detail;

    // The chosen model's id: "base" or "small"; "base" when unset or unknown.
    static QString selected();
};
