#pragma once

#include <QRegularExpression>
#include <QString>

// The dictation cleanup of Smart mode: the instruction the cloud engines put into their
// requests, and the local removal of filler sounds from a finished OpenAI transcript.
// The preferences "AutomaticPunctuation", "RemoveFillerWords" and "FormatParagraphs"
// are not registered: they read true while absent.

// A Boolean setting of the standard store, or `defaultValue` when the key holds nothing.
// A stored number is true when non-zero.
bool boolPreference(const QString& key, bool defaultValue);

// Verbatim (isSmart false): one fixed sentence. Smart: four sentences chosen by the
// three preferences, read at every call.
QString cleanupInstruction(bool isSmart);

// A standalone "um", "uh", "ah", "erm" or "hm" (letters repeatable, any case) with the
// blanks, one punctuation mark and blanks after it. Compiled once, shared.
const QRegularExpression& fillerWordExpression();

// Trims the text; in Smart mode with removeFillerWords also removes filler sounds, tidies
// the blanks and punctuation they leave and capitalizes the first letter.
QString stripFillerSounds(const QString& text, bool isSmart, bool removeFillerWords);
