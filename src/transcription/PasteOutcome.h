#pragma once

// How long a paste whose previous clipboard is to come back waits for a window to read the text.
inline constexpr int kPasteFetchWaitSeconds = 20;

// What became of a paste, as far as this application can tell.
enum class PasteOutcome {
    // The keystroke could not be sent, or the desktop refused it.
    refused,
    // The keystroke went out; where the previous clipboard is to come back, a window read the text.
    taken,
    // A window read the text, but the previous clipboard could not be read whole before the
    // paste (its owner stopped answering, or it held more than is kept): what comes back lacks
    // some of it, or all.
    takenPreviousNotKept,
    // No window read the text in time: it stays on the clipboard and the previous one does not come back.
    notTaken,
    // Somebody wrote the clipboard before any window read the text.
    clipboardChanged,
    // Only reads that may as well be those of a program that reads every new clipboard (a
    // clipboard manager, GNOME's compositor) came in time: the text stays on the clipboard and
    // the previous one does not come back.
    unattributed,
    // No window read the text in time, and the next paste, which waited for it, then took the
    // clipboard: the text is not left there.
    notTakenBeforeNext,
};
