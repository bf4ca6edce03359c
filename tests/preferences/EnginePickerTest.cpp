/*
 * Checks the transcription-engine picker: the catalogue of engine rows, how an
 * EngineReadinessCache turns key, microphone and model answers into a readiness level, how it
 * caches, drops and shares key answers, and how the selection view, capability lists and cleanup
 * switches follow the settings store. Each test runs on the PreferencesTest fixture, whose
 * readiness sources answer from its keys, microphonePresent and modelPresent fields. A test sets
 * those fields, calls refresh or posts a credential-change notification, and then waits for
 * isLookingUp to turn false before reading an answer.
 */
#include <QCheckBox>
#include <QLabel>
#include <QTest>

#include "preferences/PreferencesTestSupport.h"
#include "ui/controls/CapabilityViews.h"
#include "ui/controls/DictationCleanupPreferencesView.h"
#include "ui/controls/SymbolIcon.h"
#include "ui/preferences/EngineSelectionModel.h"
#include "ui/preferences/TranscriptionEngineSelectionView.h"

using Level = EngineReadiness::Level;

namespace {
// Reduces rows to their ids so a whole display order can be compared in one expectation.
QList<qint64> ids(const QList<TranscriptionEngineOption>& rows) {
    QList<qint64> result;
    for (const auto& row : rows) result.append(row.id);
    return result;
}
}  // namespace

class EnginePickerTest : public PreferencesTest {
protected:
    // Readiness after the lookups it starts have answered.
    std::optional<EngineReadiness> settledReadiness(qint64 engine) {
        // The first ask may only start a key lookup and return nothing, so this call is made for
        // its side effect. Polling the fixture's cache until it stops looking up, then asking
        // again, returns what the fixture's sources produce.
        TranscriptionEngineOption::readiness(engine);
        EXPECT_TRUE(TestEnvironment::waitUntil([this] { return !readiness->isLookingUp(); }));
        return TranscriptionEngineOption::readiness(engine);
    }
};

TEST_F(EnginePickerTest, CatalogueRowsComeInDisplayOrderAndFollowTheWhisperModel) {
    // Display order is not id order: ids 1 and 4 come last. An id past the catalogue, such as 6,
    // finds no row.
    EXPECT_EQ(ids(TranscriptionEngineOption::all()), (QList<qint64>{0, 2, 3, 5, 1, 4}));
    EXPECT_EQ(TranscriptionEngineOption::find(1)->title, QStringLiteral("PocketSphinx Speech Recognizer (Local Offline)"));
    EXPECT_FALSE(TranscriptionEngineOption::find(6));
    // With the "small" variant chosen, an installed "base" model does not count: the summary still
    // asks for a download and readiness stays empty. Only once the chosen variant itself is
    // installed does engine 4 become ready.
    store().set(QStringLiteral("WhisperModelVariant"), QStringLiteral("small"));
    store().set(QStringLiteral("WhisperModelInstalled.base"), true);
    EXPECT_EQ(TranscriptionEngineOption::find(4)->summary, QStringLiteral("Choose and download one of two model sizes"));
    EXPECT_FALSE(settledReadiness(4));
    store().set(QStringLiteral("WhisperModelInstalled.small"), true);
    EXPECT_EQ(TranscriptionEngineOption::find(4)->summary, QStringLiteral("Downloaded • private and free"));
    EXPECT_EQ(settledReadiness(4)->level, Level::ready);
}

TEST_F(EnginePickerTest, ReadinessFromKeysMicrophoneAndModel) {
    // Each case sets the three sources and expects a level, or nullopt for no readiness at all.
    // Per the table, engine 0 needs a Gemini key, engine 2 a Meta key (which gives needsAttention,
    // not ready), and engines 3 and 5 an OpenAI key, while a Gemini key does nothing for 3. Engine
    // 1 needs no key but turns needsAttention when the microphone or the model is missing. Unknown
    // ids such as 6 or -1 give nullopt even with every key saved.
    const struct {
        QList<APICredentialProvider> keys;
        bool microphone, model;
        qint64 engine;
        std::optional<Level> expected;
    } cases[] = {
        {{}, true, true, 0, std::nullopt},
        {{APICredentialProvider::gemini}, true, true, 0, Level::ready},
        {{}, true, true, 2, std::nullopt},
        {{APICredentialProvider::meta}, true, true, 2, Level::needsAttention},
        {{APICredentialProvider::openAI}, true, true, 3, Level::ready},
        {{APICredentialProvider::openAI}, true, true, 5, Level::ready},
        {{APICredentialProvider::gemini}, true, true, 3, std::nullopt},
        {{}, true, true, 1, Level::ready},
        {{}, false, true, 1, Level::needsAttention},
        {{}, true, false, 1, Level::needsAttention},
        {{}, false, false, 1, Level::needsAttention},
        {{APICredentialProvider::gemini, APICredentialProvider::meta, APICredentialProvider::openAI}, true, true, 6,
         std::nullopt},
        {{}, true, true, -1, std::nullopt},
    };
    for (const auto& c : cases) {
        keys = c.keys;
        microphonePresent = c.microphone;
        modelPresent = c.model;
        // refresh makes the cache ask again for the fields just set, so no case reads the previous
        // case's cached key answer.
        readiness->refresh();
        const std::optional<EngineReadiness> answer = settledReadiness(c.engine);
        // Only the level is compared; a missing answer is turned into nullopt so both outcomes fit
        // one equality.
        EXPECT_EQ(answer ? std::optional(answer->level) : std::nullopt, c.expected) << "engine " << c.engine;
    }
    // A saved Meta key leaves engine 2 short of ready, and its message points the user to the Test
    // Window.
    keys = {APICredentialProvider::meta};
    readiness->refresh();
    EXPECT_EQ(settledReadiness(2)->message, QStringLiteral("Meta API key saved. Experimental access and billing still "
                                                           "need to be verified in the Test Window."));
}

TEST_F(EnginePickerTest, KeyAnswersAreCachedUntilTheCredentialsChange) {
    int lookups = 0;
    // A private cache whose key source counts each lookup and answers at once from the fixture's
    // keys; microphone and model always report present.
    EngineReadinessCache counting({[&](APICredentialProvider provider, std::function<void(bool)> answer) {
                                       ++lookups;
                                       answer(keys.contains(provider));
                                   },
                                   [] { return true; }, [](const QLocale&) { return true; }});
    // The shared pointer is set back to the fixture's cache at the end of the test, before the
    // local cache goes out of scope and would leave it dangling.
    EngineReadinessCache::setSharedForTesting(&counting);
    const auto settle = [&] { return TestEnvironment::waitUntil([&] { return !counting.isLookingUp(); }); };

    // The first ask answers at once with what is known (nothing) and never waits.
    EXPECT_FALSE(counting.readiness(3));
    ASSERT_TRUE(settle());
    // Ten reads of engines 3 and 5 after the first answer all come from the cache, so the count
    // stays at one: both engines use the same OpenAI lookup.
    for (int redraw = 0; redraw < 5; ++redraw) counting.readiness(3), counting.readiness(5);
    EXPECT_EQ(lookups, 1);

    keys = {APICredentialProvider::openAI};
    // The change notification for OpenAI drops the cached "no key", so the next read returns
    // nothing at once and starts the second lookup.
    center.post(QString::fromLatin1(CredentialStore::kDidChangeNotification),
                QVariant::fromValue(APICredentialProvider::openAI));
    EXPECT_FALSE(counting.readiness(3));
    ASSERT_TRUE(settle());
    EXPECT_EQ(counting.readiness(3)->level, Level::ready);
    EXPECT_EQ(counting.readiness(5)->level, Level::ready);  // one key serves both OpenAI engines
    EXPECT_EQ(lookups, 2);

    // A change of another provider's key leaves this answer cached.
    center.post(QString::fromLatin1(CredentialStore::kDidChangeNotification),
                QVariant::fromValue(APICredentialProvider::gemini));
    counting.readiness(3);
    EXPECT_EQ(lookups, 2);
    EngineReadinessCache::setSharedForTesting(readiness.get());
}

TEST_F(EnginePickerTest, AnAnswerAskedBeforeTheKeyChangedIsDropped) {
    // held keeps the answer callback, so the test decides when the key lookup replies and with
    // what.
    std::function<void(bool)> held;
    EngineReadinessCache slow({[&](APICredentialProvider, std::function<void(bool)> answer) { held = answer; },
                               [] { return true; }, [](const QLocale&) { return true; }});
    slow.readiness(0);
    ASSERT_TRUE(held);
    // The key changes while the lookup started above is still outstanding.
    center.post(QString::fromLatin1(CredentialStore::kDidChangeNotification),
                QVariant::fromValue(APICredentialProvider::gemini));
    std::exchange(held, nullptr)(false);  // the old state: no key
    ASSERT_TRUE(TestEnvironment::waitUntil([&] { return !slow.isLookingUp(); }));
    // The stale "no key" was not stored: the next ask looks again.
    slow.readiness(0);
    // Because the stale answer was dropped, this read starts a fresh lookup, whose callback
    // replaces held.
    EXPECT_TRUE(slow.isLookingUp());
    ASSERT_TRUE(held);
    // Answering the fresh lookup ends the look-up so the wait below can finish before slow is
    // destroyed.
    held(true);
    ASSERT_TRUE(TestEnvironment::waitUntil([&] { return !slow.isLookingUp(); }));
}

// A return to the page or an engine click refreshes the cache while the keyring has not
// answered yet: the key being read is not asked again, and its answer, when it comes, counts.
TEST_F(EnginePickerTest, ARefreshDoesNotAskAgainForAKeyBeingRead) {
    // Each lookup the cache starts appends its answer callback, so the list size counts key reads.
    QList<std::function<void(bool)>> asked;
    EngineReadinessCache waiting({[&](APICredentialProvider, std::function<void(bool)> answer) { asked << answer; },
                                  [] { return true; }, [](const QLocale&) { return true; }});
    EXPECT_FALSE(waiting.readiness(3));
    // Six refreshes while the first read is pending; reads of engines 3 and 5 keep returning
    // nothing and must not add a callback.
    for (int click = 0; click < 6; ++click) {
        waiting.refresh();
        EXPECT_FALSE(waiting.readiness(3));
        EXPECT_FALSE(waiting.readiness(5));
    }
    ASSERT_EQ(asked.size(), 1) << "a refresh started a second read of a key being read";
    // Answering the single pending read fills the cache for engine 3, even though refreshes came
    // while it was out.
    asked.front()(true);
    ASSERT_TRUE(TestEnvironment::waitUntil([&] { return !waiting.isLookingUp(); }));
    ASSERT_TRUE(waiting.readiness(3));
    EXPECT_EQ(waiting.readiness(3)->level, Level::ready);
    // Once answered, a refresh asks again.
    waiting.refresh();
    waiting.readiness(3);
    EXPECT_EQ(asked.size(), 2);
    asked.back()(true);
    ASSERT_TRUE(TestEnvironment::waitUntil([&] { return !waiting.isLookingUp(); }));
}

TEST_F(EnginePickerTest, ChoosingARowStoresItAndAnnouncesItOnce) {
    // Two pickers on the same store: only first is shown and clicked, and second must follow
    // through the stored setting alone.
    TranscriptionEngineSelectionView first;
    TranscriptionEngineSelectionView second;
    first.resize(560, 900);
    first.show();
    QList<QVariant> announced;
    center.addObserver(QStringLiteral("TranscriptionEngineChanged"), nullptr,
                       [&](const Notification& note) { announced.append(note.object); });

    QTest::mouseClick(first.row(3), Qt::LeftButton, {}, QPoint(first.row(3)->width() - 5, 10));
    EXPECT_EQ(store().object(QStringLiteral("TranscriptionEngine")).toLongLong(), 3);
    ASSERT_EQ(announced.size(), 1);
    EXPECT_EQ(announced.first().toLongLong(), 3);
    EXPECT_TRUE(first.row(3)->isSelectedRow());
    EXPECT_TRUE(second.row(3)->isSelectedRow());  // the other picker follows the setting
    EXPECT_FALSE(second.row(1)->isSelectedRow());
    // Only the selected row builds a details panel; unselected rows return nullptr, and the
    // selected radio mark uses the filled symbol.
    EXPECT_NE(first.row(3)->details(), nullptr);
    EXPECT_EQ(first.row(1)->details(), nullptr);
    EXPECT_EQ(first.row(3)->radioMark()->symbol(), QStringLiteral("largecircle.fill.circle"));

    // The selected row again: written and announced again.
    first.row(3)->click();
    EXPECT_EQ(announced.size(), 2);
}

TEST_F(EnginePickerTest, AnUnknownSelectionHighlightsNoRowAndShieldsFollowKeys) {
    // 7 is not a catalogue id, so no row is selected, none has details and every radio mark is the
    // empty circle; the picker still lists six rows.
    store().set(QStringLiteral("TranscriptionEngine"), 7);
    TranscriptionEngineSelectionView picker;
    ASSERT_EQ(picker.rows().size(), 6);
    for (EngineRowView* row : picker.rows()) {
        EXPECT_FALSE(row->isSelectedRow());
        EXPECT_EQ(row->details(), nullptr);
        EXPECT_EQ(row->radioMark()->symbol(), QStringLiteral("circle"));
    }
    // Shields are set once readiness lookups settle. With no keys, row 3 has no shield, while row
    // 1, ready from microphone and model alone, shows the check shield.
    ASSERT_TRUE(TestEnvironment::waitUntil([this] { return !readiness->isLookingUp(); }));
    EXPECT_TRUE(picker.row(3)->shield()->symbol().isEmpty());
    EXPECT_EQ(picker.row(1)->shield()->symbol(), QStringLiteral("checkmark.shield.fill"));

    // Saving an OpenAI key and posting its change updates both OpenAI rows, 3 and 5, to the check
    // shield, and row 5's tooltip names the Test Window.
    keys = {APICredentialProvider::openAI};
    center.post(QString::fromLatin1(CredentialStore::kDidChangeNotification),
                QVariant::fromValue(APICredentialProvider::openAI));
    ASSERT_TRUE(TestEnvironment::waitUntil(
        [&] { return picker.row(3)->shield()->symbol() == QStringLiteral("checkmark.shield.fill"); }));
    EXPECT_EQ(picker.row(5)->shield()->symbol(), QStringLiteral("checkmark.shield.fill"));
    EXPECT_EQ(picker.row(5)->shield()->toolTip(),
              QStringLiteral("OpenAI API key saved. Use the Test Window to verify account access and billing."));
}

TEST_F(EnginePickerTest, CapabilityItemsPickOneIconAndColourPerText) {
    using PreferencesStyle::NamedColor;
    for (const TranscriptionEngineOption& option : TranscriptionEngineOption::all()) {
        const QList<CapabilityItem> details = Capabilities::detailItems(option);
        const QList<CapabilityItem> summary = Capabilities::summaryItems(option.id);
        // Every option has six detail items and five summary items. Detail index 2 and summary
        // index 1 carry the trade-off tone, orange only for engine 2. The last item of each
        // carries the privacy symbol: a lock for engines 1 and 4, network for the rest.
        ASSERT_EQ(details.size(), 6);
        ASSERT_EQ(summary.size(), 5);
        const NamedColor tradeoff = option.id == 2 ? NamedColor::Orange : NamedColor::Secondary;
        const QString privacy = option.id == 1 || option.id == 4 ? QStringLiteral("lock.fill") : QStringLiteral("network");
        EXPECT_EQ(details[2].tone, tradeoff);
        EXPECT_EQ(summary[1].tone, tradeoff);
        EXPECT_EQ(details[5].symbol, privacy);
        EXPECT_EQ(summary[4].symbol, privacy);
        // The first detail repeats option.controls, which no summary item may repeat; summary
        // items have no title and name only symbols that exist.
        EXPECT_EQ(details[0].text, option.controls);
        for (const CapabilityItem& item : summary) {
            EXPECT_NE(item.text, option.controls);
            EXPECT_TRUE(item.title.isEmpty());
            EXPECT_TRUE(SymbolIcon::exists(item.symbol)) << item.symbol.toStdString();
        }
    }
    // An id with no option, 9, gives no summary items, and its view builds no labels.
    EXPECT_TRUE(Capabilities::summaryItems(9).isEmpty());
    ProviderCapabilitySummaryView none(9);
    EXPECT_TRUE(none.findChildren<QLabel*>().isEmpty());
}

TEST_F(EnginePickerTest, CleanupSwitchesStartOnAndTwoViewsStayInStep) {
    // Both views start with every switch checked from the defaults, and filling them writes
    // nothing to the store.
    DictationCleanupPreferencesView one;
    DictationCleanupPreferencesView two;
    for (QCheckBox* box : {one.automaticPunctuation(), one.removeFillerWords(), one.formatParagraphs()})
        EXPECT_TRUE(box->isChecked());
    EXPECT_TRUE(store().storedKeys().isEmpty());  // filling the switches wrote nothing

    // A click in one view writes false and unchecks the other view; a direct store write reaches
    // both.
    one.removeFillerWords()->click();
    EXPECT_EQ(store().object(QStringLiteral("RemoveFillerWords")), QVariant(false));
    EXPECT_FALSE(two.removeFillerWords()->isChecked());
    store().set(QStringLiteral("FormatParagraphs"), false);
    EXPECT_FALSE(one.formatParagraphs()->isChecked());
    EXPECT_FALSE(two.formatParagraphs()->isChecked());
}
