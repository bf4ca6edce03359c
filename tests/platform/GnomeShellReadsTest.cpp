// Which of GNOME's compositor's reads of our clipboard are a window's paste. Mutter takes in
// each new clipboard in one step: it asks which types the owner offers, reads the contents for
// its own copy and for every GNOME Shell extension that keeps a history, and then destroys the
// window it asked from. Only its reads after that, other than its first, are windows pasting.
#include "platform/PasteboardFetchLedger.h"

#include <gtest/gtest.h>
#include <vector>

namespace {

constexpr quint32 kMutter = 0x200000;
constexpr quint32 kOtherClient = 0x600000;

struct Step {
    enum Kind { write, keystroke, typesAsked, gone, read } kind;
    quint32 client = 0;
    quint32 window = 0;
};

Step write() { return {Step::write}; }
Step keystroke() { return {Step::keystroke}; }  // no application's window has the focus
Step asks(quint32 client, quint32 window) { return {Step::typesAsked, client, window}; }
Step gone(quint32 window) { return {Step::gone, 0, window}; }
Step reads(quint32 client) { return {Step::read, client}; }

TEST(GnomeShellReads, OnlyReadsAfterMutterTookInTheChangeAreWindowsPasting) {
    struct Row {
        const char* name;
        std::vector<Step> steps;
        int pasting;
        int unattributed;
    };
    // Mutter asks from window 1 and reads from new windows each time, as measured on mutter 43
    // and GNOME Shell 43; the keystroke goes out just after the write, before mutter's reads.
    const Row rows[] = {
        {"mutter alone: its copy, then a window pastes",
         {write(), keystroke(), asks(kMutter, 1), reads(kMutter), gone(1), reads(kMutter)}, 1, 1},
        {"an extension reads beside mutter's copy, then a window pastes",
         {write(), keystroke(), asks(kMutter, 1), reads(kMutter), reads(kMutter), gone(1), reads(kMutter)}, 1, 2},
        {"two extensions read beside mutter's copy, no window pastes",
         {write(), keystroke(), asks(kMutter, 1), reads(kMutter), reads(kMutter), reads(kMutter), gone(1)}, 0, 3},
        {"its window gone before any read: its first read is still its copy",
         {write(), keystroke(), asks(kMutter, 1), gone(1), reads(kMutter), reads(kMutter)}, 1, 1},
        {"mutter never asked which types this write offers",
         {write(), keystroke(), reads(kMutter), reads(kMutter)}, 0, 2},
        {"mutter asks again: its reads until the new window goes are its own",
         {write(), keystroke(), asks(kMutter, 1), reads(kMutter), gone(1), asks(kMutter, 2), reads(kMutter), gone(2),
          reads(kMutter)},
         1, 2},
        {"an earlier ask's window going away tells nothing of the latest",
         {write(), keystroke(), asks(kMutter, 1), asks(kMutter, 2), reads(kMutter), gone(1), reads(kMutter)}, 0, 2},
        {"another client's window going away tells nothing of mutter's",
         {write(), keystroke(), asks(kOtherClient, 7), asks(kMutter, 1), reads(kMutter), gone(7), reads(kMutter)}, 0, 2},
        {"the previous write's window going away tells nothing of the next write",
         {write(), asks(kMutter, 1), write(), keystroke(), asks(kMutter, 2), reads(kMutter), gone(1), reads(kMutter)}, 0, 2},
        {"a new write is taken in anew",
         {write(), asks(kMutter, 1), reads(kMutter), gone(1), write(), keystroke(), reads(kMutter), reads(kMutter)}, 0, 2},
        {"reads before the keystroke are never the paste",
         {write(), asks(kMutter, 1), reads(kMutter), reads(kMutter), gone(1), reads(kMutter), keystroke()}, 0, 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        RequestorFetchLedger ledger;
        // Every step within the moment a change is answered in, as mutter takes it in.
        const RequestorFetchLedger::TimePoint now{};
        for (const Step& step : row.steps) {
            switch (step.kind) {
            case Step::write: ledger.newWrite(now); break;
            case Step::keystroke: ledger.keystroke(std::nullopt, kMutter); break;
            case Step::typesAsked: ledger.typesAsked(step.client, step.window); break;
            case Step::gone: ledger.requestorGone(step.window); break;
            case Step::read: ledger.read(step.client, now); break;
            }
        }
        EXPECT_EQ(ledger.fetches().pasting, row.pasting);
        EXPECT_EQ(ledger.fetches().unattributed, row.unattributed);
    }
}

}  // namespace
