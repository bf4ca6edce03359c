// The rules that judge the reads of our clipboard writes, on a clock of the test's own: a
// dictation's writes, its paste keystroke, the reads of the pasting window, of the readers of
// every clipboard and of the user pasting later, readers that start and stop.
#include "platform/PasteboardFetchLedger.h"

#include <gtest/gtest.h>
#include <optional>
#include <vector>

namespace {

using TimePoint = PasteboardFetchClock::TimePoint;

// Milliseconds from the start of the run.
TimePoint at(int ms) { return TimePoint{} + std::chrono::hours(1) + std::chrono::milliseconds(ms); }

struct Event {
    enum class Kind { write, replaced, keystroke, read, idle } kind;
    int ms = 0;
    quint32 client = 0;                     // reads, where the request names its reader
    std::optional<quint32> focusClient;     // keystrokes
    std::optional<quint32> compositor;      // keystrokes: the compositor that copies every clipboard
};
Event write(int ms) { return {Event::Kind::write, ms, 0, {}, {}}; }
Event replaced(int ms) { return {Event::Kind::replaced, ms, 0, {}, {}}; }
Event key(int ms, std::optional<quint32> focusClient = {}, std::optional<quint32> compositor = {}) {
    return {Event::Kind::keystroke, ms, 0, focusClient, compositor};
}
Event read(int ms, quint32 client = 0) { return {Event::Kind::read, ms, client, {}, {}}; }
// Nothing happens until then.
Event idle(int ms) { return {Event::Kind::idle, ms, 0, {}, {}}; }

::testing::AssertionResult sameFetches(const PasteboardFetches& got, const PasteboardFetches& expected) {
    if (got.pasting == expected.pasting && got.unattributed == expected.unattributed)
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "pasting " << got.pasting << ", unattributed " << got.unattributed
                                         << "; expected pasting " << expected.pasting << ", unattributed "
                                         << expected.unattributed;
}

// Where no read names its reader (wlr data control). A write with no keystroke after it is
// the clipboard offered anew at a dictation's start, or the user's clipboard put back.
TEST(PasteboardFetchLedger, CountedReadsAreThePasteOnlyBeyondWhatTheReadersOfEveryClipboardAnswer) {
    struct Row {
        const char* name;
        std::vector<Event> events;
        PasteboardFetches expected;  // of the last write
        bool knows;                  // at the last event
    };
    const Row rows[] = {
        {"nothing learned yet: a read after the keystroke is unattributed", {write(0), key(1), read(5)}, {0, 1}, false},
        {"a reader learned from a write no keystroke followed; a window reading at once counts beyond it",
         {write(0), read(3), write(5000), key(5001), read(5003), read(5004)}, {1, 0}, true},
        {"a window 8 s late beside the reader",
         {write(0), read(3), write(5000), key(5001), read(5004), read(13000)}, {1, 0}, true},
        {"only the reader read the paste: neither sent nor unattributed, and to be learned again",
         {write(0), read(3), write(5000), key(5001), read(5004)}, {0, 0}, false},
        {"reads before the keystroke answer the change: the next paste owes the reader its read",
         {write(0), write(5000), read(5001), key(5002), write(6000), key(6001), read(6002)}, {0, 0}, false},
        // The user's clipboard comes back, and the user pastes it later (or wl-paste reads it):
        // that read is no reader of every clipboard.
        {"the restored clipboard read later teaches nothing, and is measured again before the next paste",
         {write(0), write(5000), key(5001), read(13000), write(15000), read(30000), write(60000), key(60001), read(68000)},
         {1, 0}, false},
        {"the restored clipboard read later, offered anew at the next start",
         {write(0), write(5000), key(5001), read(13000), write(15000), read(30000), write(50000), write(60000), key(60001),
          read(60003)},
         {1, 0}, true},
        // A reader of every clipboard that starts reads the clipboard there is as it starts.
        {"a reader started after the first dictation is learned from the clipboard offered anew",
         {write(0), write(5000), key(5001), read(13000), write(15000), read(40000), write(50000), read(50002), write(60000),
          key(60001), read(60003), read(68000)},
         {1, 0}, true},
        // A restore reading otherwise than learned is not trusted on its own: the figure is
        // learned again from the clipboard offered anew at the next start.
        {"a reader stopped: a restore it did not answer has the figure learned again",
         {write(0), read(2), write(5000), key(5001), read(5003), read(13000), write(15000), write(30000), key(30001),
          read(38000)},
         {0, 1}, false},
        {"a reader stopped: the clipboard offered anew after a restore it did not answer lowers the figure",
         {write(0), read(2), write(5000), key(5001), read(5003), read(13000), write(15000), write(25000), write(30000),
          key(30001), read(38000)},
         {1, 0}, true},
        // The user pastes the restored clipboard at once: within the window, as a reader of every
        // clipboard would. The reader here reads each change twice, as Klipper does.
        {"the restored clipboard pasted at once does not make the next late window the readers'",
         {write(0), read(1), read(2), write(5000), key(5001), read(5003), read(5004), read(5010), write(7000), read(7001),
          read(7002), read(7400), write(20000), read(20001), read(20002), write(30000), key(30001), read(30004),
          read(30005), read(38000)},
         {1, 0}, true},
        {"the restored clipboard pasted at once is to be learned again before the next paste",
         {write(0), read(1), read(2), write(5000), key(5001), read(5003), read(5004), read(5010), write(7000), read(7001),
          read(7002), read(7400), idle(20000)},
         {0, 0}, false},
        {"the restored clipboard pasted at once, the next dictation starting within its window",
         {write(0), read(1), read(2), write(5000), key(5001), read(5003), read(5004), read(5010), write(7000), read(7001),
          read(7002), read(7100), idle(7200)},
         {0, 0}, false},
        {"the restored clipboard pasted at once, offered anew by a dictation starting within its window",
         {write(0), read(1), read(2), write(5000), key(5001), read(5003), read(5004), read(5010), write(7000), read(7001),
          read(7002), read(7100), write(7200), read(7201), read(7202), write(9500), key(9501), read(9503), read(9504),
          read(17500)},
         {1, 0}, true},
        {"the restored clipboard pasted at once keeps the larger figure until it is learned again",
         {write(0), read(1), read(2), write(5000), key(5001), read(5003), read(5004), read(5010), write(7000), read(7001),
          read(7002), read(7400), write(30000), key(30001), read(30004), read(30005), read(38000)},
         {0, 1}, false},
        {"a reader stopped with no write since: the late window's read is unattributed",
         {write(0), read(2), write(5000), key(5001), read(13000)}, {0, 1}, false},
        {"a reader stopped, then the clipboard offered anew",
         {write(0), read(2), write(5000), key(5001), read(13000), write(30000), write(40000), key(40001), read(48000)},
         {1, 0}, true},
        // The reader stopped (or missed the change) after the clipboard offered anew: a window
        // reading at once cannot be told from it.
        {"a reader silent after the start's offer, the window reading at once: could not tell",
         {write(0), read(1), read(2), write(5000), key(5001), read(5030), idle(25000)}, {0, 1}, false},
        {"the reader answering as due, no window: not taken",
         {write(0), read(1), read(2), write(5000), key(5001), read(5002), read(5003), idle(25000)}, {0, 0}, false},
        {"a reader answering a paste late: its read is not the paste", {write(0), read(2), write(5000), key(5001), read(6500)},
         {0, 1}, false},
        {"a reader answering a paste late, then the window",
         {write(0), read(2), write(5000), key(5001), read(6500), read(13000)}, {1, 1}, false},
        {"a write another owner replaced before the reader answered teaches no fewer",
         {write(0), read(2), write(10000), replaced(10001), write(20000), key(20001), read(20003)}, {0, 0}, false},
        {"a dictation shorter than the window: the clipboard offered anew shows no fewer",
         {write(0), read(2), write(10000), write(10300), key(10301), read(10303), read(18000)}, {1, 0}, true},
        {"a reader started before a dictation shorter than the window answers the clipboard there is",
         {write(0), write(10000), read(10002), write(10300), key(10301), read(10303), read(18000)}, {1, 0}, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        CountedFetchLedger ledger;
        for (const Event& event : row.events) {
            switch (event.kind) {
            case Event::Kind::write: ledger.newWrite(at(event.ms)); break;
            case Event::Kind::replaced: ledger.replaced(at(event.ms)); break;
            case Event::Kind::keystroke: ledger.keystroke(at(event.ms)); break;
            case Event::Kind::read: ledger.read(at(event.ms)); break;
            case Event::Kind::idle: ledger.timePassed(at(event.ms)); break;
            }
        }
        EXPECT_TRUE(sameFetches(ledger.fetches(), row.expected));
        EXPECT_EQ(ledger.knowsEveryChangeReads(at(row.events.back().ms)), row.knows);
    }
}

// Where each read names the client that asked (X11). Client 1 reads every clipboard, 2 is the
// application the user works in, 3 is GNOME's compositor.
TEST(PasteboardFetchLedger, NamedReadersAreLearnedOnlyFromTheirAnswerToAChange) {
    constexpr quint32 reader = 1, application = 2, compositor = 3;
    struct Row {
        const char* name;
        std::vector<Event> events;
        PasteboardFetches expected;
    };
    const Row rows[] = {
        {"a reader that answered a change is no paste where the focus is not known",
         {write(0), read(5, reader), write(5000), key(5001), read(5003, reader)}, {0, 0}},
        {"the user pasting the restored clipboard later teaches nothing",
         {write(0), read(20000, application), write(30000), key(30001), read(38000, application)}, {0, 1}},
        {"the focused application's read is the paste", {write(0), key(1, application), read(3, reader), read(8000, application)},
         {1, 0}},
        {"another application's read that answered the paste's change is learned",
         {write(0), key(1, application), read(3, reader), write(10000), key(10001), read(10003, reader)}, {0, 0}},
        {"another application's later read is not learned",
         {write(0), key(1, application), read(9000, reader), write(10000), key(10001), read(10003, reader)}, {0, 1}},
        // Its reads count only once it closed the window it asked the types from (GnomeShellReads):
        // with no such ask seen, none of them is a window's for sure.
        {"GNOME's compositor with no ask for the types seen: its reads are unattributed",
         {write(0), key(1, std::nullopt, compositor), read(3, compositor), read(8000, compositor)}, {0, 2}},
        {"GNOME's compositor seen reading before stays its own rule, not a learned reader's",
         {write(0), read(3, compositor), write(5000), key(5001, std::nullopt, compositor), read(5003, compositor),
          read(13000, compositor)},
         {0, 2}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        RequestorFetchLedger ledger;
        for (const Event& event : row.events) {
            switch (event.kind) {
            case Event::Kind::write: ledger.newWrite(at(event.ms)); break;
            case Event::Kind::replaced:
            case Event::Kind::idle: break;
            case Event::Kind::keystroke: ledger.keystroke(event.focusClient, event.compositor); break;
            case Event::Kind::read: ledger.read(event.client, at(event.ms)); break;
            }
        }
        EXPECT_TRUE(sameFetches(ledger.fetches(), row.expected));
    }
}

}  // namespace
