// The enrichment block of a history card: which layout an entry gets, what each shows,
// and the retry, also when the card is rebuilt underneath it.
#include "EnrichmentPeer.h"

#include "history/UsageTracker.h"
#include "platform/NotificationCenter.h"
#include "ui/controls/EnrichmentLogStatusView.h"
#include "ui/controls/IconTextLabel.h"
#include "ui/controls/PreferencesStyle.h"

#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>
#include <QtTest/QTest>

namespace {
using Layout = EnrichmentLogStatusView::Layout;
using PreferencesStyle::NamedColor;

// Builds an entry with the given enrichment state, text and error. Each of them may be left
// absent.
HistoryItem entry(std::optional<EnrichmentState> state, std::optional<QString> text = {},
                  std::optional<QString> error = {}) {
    HistoryItem item;
    item.id = QUuid::createUuid();
    item.date = QDateTime::currentDateTimeUtc();
    item.text = QStringLiteral("the transcript");
    item.engine = QStringLiteral("Gemini");
    item.enrichmentState = state;
    item.enrichmentText = std::move(text);
    item.enrichmentError = std::move(error);
    return item;
}

// Looks a child widget up by its object name.
template <typename T>
T* child(const QWidget& parent, const char* name) {
    return parent.findChild<T*>(QLatin1String(name));
}

TEST(EnrichmentLogStatusView, ChoosesItsLayoutFromTheEntry) {
    const struct {
        const char* name;
        HistoryItem item;
        Layout expected;
    } cases[] = {
        {"no enrichment", entry(std::nullopt), Layout::none},
        {"completed without text", entry(EnrichmentState::completed), Layout::none},
        {"completed with empty text", entry(EnrichmentState::completed, QString()), Layout::none},
        {"pending", entry(EnrichmentState::pending), Layout::pending},
        {"failed", entry(EnrichmentState::failed, std::nullopt, QStringLiteral("boom")), Layout::failed},
        {"failed with an earlier result", entry(EnrichmentState::failed, QStringLiteral("## Summary")), Layout::result},
        {"pending with an earlier result", entry(EnrichmentState::pending, QStringLiteral("## Summary")), Layout::result},
        {"text without state", entry(std::nullopt, QStringLiteral("## Summary")), Layout::result},
    };
    for (const auto& c : cases) {
        QWidget card;
        // The card owns the view as its parent, and the layout places it so visibility can be
        // checked.
        auto* view = new EnrichmentLogStatusView(c.item, &card);
        (new QVBoxLayout(&card))->addWidget(view);
        card.show();
        EXPECT_EQ(view->shownLayout(), c.expected) << c.name;
        // The none layout hides the block entirely and builds no frame, so not even the divider
        // remains.
        EXPECT_EQ(view->isVisible(), c.expected != Layout::none) << c.name << ": nothing at all, not even the divider";
        EXPECT_EQ(view->findChildren<QFrame*>().isEmpty(), c.expected == Layout::none) << c.name;
    }
    // A block given a new version of its entry shows it in place.
    QWidget card;
    auto* reused = new EnrichmentLogStatusView(entry(std::nullopt), &card);
    (new QVBoxLayout(&card))->addWidget(reused);
    card.show();
    EXPECT_FALSE(reused->isVisible());
    // setItem switches the same block between hidden and shown as the entry changes.
    reused->setItem(entry(EnrichmentState::pending));
    EXPECT_TRUE(reused->isVisible());
    EXPECT_EQ(reused->shownLayout(), Layout::pending);
    reused->setItem(entry(EnrichmentState::completed));
    EXPECT_FALSE(reused->isVisible());
}

TEST(EnrichmentLogStatusView, ResultShowsProviderCostAndPlainText) {
    HistoryItem item = entry(EnrichmentState::completed, QStringLiteral("## Summary\n<b>not bold</b>"));
    // A zero cost still gets a label, and a missing provider shows "Provider" in the title.
    item.enrichmentEstimatedCost = 0;
    item.engine = QStringLiteral("Apple Speech");
    {
        EnrichmentLogStatusView view(item);
        EXPECT_EQ(child<IconTextLabel>(view, "EnrichmentResultTitle")->text(), QStringLiteral("AI Enrichment • Provider"));
        auto* cost = child<PreferencesStyle::ToneLabel>(view, "EnrichmentCostLabel");
        ASSERT_NE(cost, nullptr) << "a zero cost is still shown";
        EXPECT_EQ(cost->text(), QStringLiteral("Est. ") + UsageTracker::formatCost(0));
        EXPECT_EQ(cost->tone(), NamedColor::Red);
        auto* text = child<QLabel>(view, "EnrichmentResultText");
        EXPECT_EQ(text->text(), *item.enrichmentText);
        EXPECT_EQ(text->textFormat(), Qt::PlainText);
    }
    const struct {
        const char* engine;
        NamedColor tone;
    } tones[] = {{"Apple Speech", NamedColor::Red},   {"Local Whisper", NamedColor::Red},
                 {"Gemini", NamedColor::Orange},       {"OpenAI API", NamedColor::Orange},
                 {"Local Whisper → English", NamedColor::Orange}, {"Something else", NamedColor::Orange}};
    for (const auto& t : tones) {
        item.engine = QString::fromUtf8(t.engine);
        item.enrichmentProvider = QStringLiteral("OpenAI");
        item.enrichmentEstimatedCost = 0.00125;
        EnrichmentLogStatusView view(item);
        EXPECT_EQ(child<IconTextLabel>(view, "EnrichmentResultTitle")->text(), QStringLiteral("AI Enrichment • OpenAI"));
        EXPECT_EQ(child<PreferencesStyle::ToneLabel>(view, "EnrichmentCostLabel")->tone(), t.tone) << t.engine;
    }
    // With no estimated cost, the cost label is not built at all.
    item.enrichmentEstimatedCost.reset();
    EnrichmentLogStatusView noCost(item);
    EXPECT_EQ(child<QLabel>(noCost, "EnrichmentCostLabel"), nullptr);
}

TEST(EnrichmentLogStatusView, FailureShowsTheErrorOnlyWhenThereIsOne) {
    EnrichmentLogStatusView withError(entry(EnrichmentState::failed, std::nullopt, QStringLiteral("Quota exceeded.")));
    EXPECT_EQ(child<QLabel>(withError, "EnrichmentErrorText")->text(), QStringLiteral("Quota exceeded."));
    EXPECT_EQ(child<IconTextLabel>(withError, "EnrichmentFailedLabel")->symbol(), "exclamationmark.triangle.fill");
    EXPECT_EQ(child<QPushButton>(withError, "RetryEnrichmentButton")->text(), QStringLiteral("Retry Enrichment"));

    // An empty error string builds no error label, but the retry button is still offered.
    EnrichmentLogStatusView blank(entry(EnrichmentState::failed, std::nullopt, QString()));
    EXPECT_EQ(child<QLabel>(blank, "EnrichmentErrorText"), nullptr);
    EXPECT_NE(child<QPushButton>(blank, "RetryEnrichmentButton"), nullptr);
}

// ---- Retry against the loopback peer

class EnrichmentRetryTest : public EnrichmentPeerTest {
protected:
    // Each test starts from a stored entry whose enrichment failed, with a Gemini key saved and
    // choice 1 set.
    void SetUp() override {
        EnrichmentPeerTest::SetUp();
        setChoice(1);
        setKey(APICredentialProvider::gemini, "AIza-retry");
        item = entry(EnrichmentState::failed, std::nullopt, QStringLiteral("The request timed out."));
        UsageTracker::saveHistory({item});
    }
    // value(0) gives a default entry when the history is empty.
    HistoryItem stored() const { return UsageTracker::loadHistory().value(0); }
    // Settled means the state is set and is no longer pending.
    bool settled() const {
        const HistoryItem now = stored();
        return now.enrichmentState && *now.enrichmentState != EnrichmentState::pending;
    }

    HistoryItem item;
};

TEST_F(EnrichmentRetryTest, RetryShowsRetryingUntilTheOutcomeIsRecorded) {
    ScriptedReply slow = ScriptedReply::json(200, geminiReply({"## Summary\nRetried"}));
    // The reply is delayed 400 ms so the retrying state can be observed before it ends.
    slow.delayMilliseconds = 400;
    server->enqueue(slow);
    EnrichmentLogStatusView view(item);
    auto* button = child<QPushButton>(view, "RetryEnrichmentButton");
    QTest::mouseClick(button, Qt::LeftButton);
    ASSERT_TRUE(TestEnvironment::waitUntil([&] { return view.isRetrying(); }));
    EXPECT_EQ(button->text(), QStringLiteral("Retrying…"));
    EXPECT_FALSE(button->isEnabled());
    // While retrying, the stored entry is marked pending and its old error is cleared.
    EXPECT_EQ(stored().enrichmentState, EnrichmentState::pending);
    EXPECT_EQ(stored().enrichmentError, std::nullopt);

    ASSERT_TRUE(TestEnvironment::waitUntil([&] { return !view.isRetrying(); }));
    EXPECT_EQ(button->text(), QStringLiteral("Retry Enrichment"));
    EXPECT_TRUE(button->isEnabled());
    EXPECT_EQ(stored().enrichmentState, EnrichmentState::completed);
    EXPECT_EQ(stored().enrichmentText, QStringLiteral("## Summary\nRetried"));
    EXPECT_EQ(server->requestCount(), 1);
}

TEST_F(EnrichmentRetryTest, RetryWithEverySectionOffFailsWithoutARequest) {
    // Every enrichment type is switched off. The retry then fails with a stored message and sends
    // no request.
    for (EnrichmentType type : EnrichmentTypes::all) standard.set(EnrichmentTypes::settingsKey(type), false);
    standard.set(QStringLiteral("EnrichmentEnabled"), false);  // the retry does not look at it
    EnrichmentLogStatusView view(item);
    view.retryEnrichment();
    ASSERT_TRUE(TestEnvironment::waitUntil([&] { return !view.isRetrying(); }));
    EXPECT_EQ(stored().enrichmentState, EnrichmentState::failed);
    EXPECT_EQ(stored().enrichmentError, QStringLiteral("No enrichment types are selected."));
    EXPECT_EQ(server->requestCount(), 0);
}

// A card like the history lists': its block is destroyed and built anew from the
// reloaded entry whenever the history changes.
class RebuildingCard : public QWidget {
public:
    // Each stats update reloads the history and rebuilds the block for the matching id. The
    // QPointer becomes null when an old block is deleted.
    explicit RebuildingCard(const HistoryItem& item) : m_column(new QVBoxLayout(this)) {
        rebuild(item);
        NotificationCenter::defaultCenter().addObserver(QString::fromLatin1(UsageTracker::kUsageStatsUpdated), this,
                                                        [this, id = item.id](const Notification&) {
                                                            ++rebuilds;
                                                            for (const HistoryItem& each : UsageTracker::loadHistory())
                                                                if (each.id == id) rebuild(each);
                                                        });
    }
    QPointer<EnrichmentLogStatusView> block;
    int rebuilds = 0;

private:
    void rebuild(const HistoryItem& item) {
        // The block is deleted at once rather than later through the event loop.
        delete block.data();  // at once, the harshest a list can be
        block = new EnrichmentLogStatusView(item, this);
        m_column->addWidget(block);
    }
    QVBoxLayout* m_column;
};

// A list that keeps its cards hands the same block each reloaded version of the entry.
TEST_F(EnrichmentRetryTest, RetryKeepsRetryingAcrossNewVersionsOfTheEntry) {
    server->enqueue(ScriptedReply::json(500, R"({"error":{"message":"Try later."}})"));
    EnrichmentLogStatusView block(item);
    QObject observer;
    QStringList seen;
    NotificationCenter::defaultCenter().addObserver(QString::fromLatin1(UsageTracker::kUsageStatsUpdated), &observer,
                                                    [&](const Notification&) {
                                                        // A pending entry has no retry button, so "pending"
                                                        // is recorded for it. Otherwise the button's current
                                                        // text is recorded.
                                                        block.setItem(UsageTracker::loadHistory().value(0));
                                                        auto* button = child<QPushButton>(block, "RetryEnrichmentButton");
                                                        seen << (button ? button->text() : QStringLiteral("pending"));
                                                    });
    QTest::mouseClick(child<QPushButton>(block, "RetryEnrichmentButton"), Qt::LeftButton);
    ASSERT_TRUE(TestEnvironment::waitUntil([&] { return seen.size() == 2 && !block.isRetrying(); }));
    // The first update is the pending mark. The second shows the failure while the button still
    // reads "Retrying…".
    EXPECT_EQ(seen, QStringList({"pending", "Retrying…"})) << "the failure is shown before the retry has finished";
    EXPECT_EQ(child<QPushButton>(block, "RetryEnrichmentButton")->text(), QStringLiteral("Retry Enrichment"));
    EXPECT_EQ(child<QLabel>(block, "EnrichmentErrorText")->text(), QStringLiteral("Try later."));
}

TEST_F(EnrichmentRetryTest, RetryFromACardRebuiltMeanwhileNeverTouchesTheOldBlock) {
    server->enqueue(ScriptedReply::json(200, geminiReply({"## Summary\nAfter rebuild"})));
    RebuildingCard card(item);
    QPointer<EnrichmentLogStatusView> first = card.block;
    QTest::mouseClick(child<QPushButton>(*first, "RetryEnrichmentButton"), Qt::LeftButton);
    ASSERT_TRUE(TestEnvironment::waitUntil([&] { return card.rebuilds >= 1; }));
    // The pending mark alone rebuilt the card, so the block that was clicked is gone.
    EXPECT_TRUE(first.isNull()) << "the pending mark rebuilt the card";
    EXPECT_EQ(card.block->shownLayout(), Layout::pending);

    ASSERT_TRUE(TestEnvironment::waitUntil([&] { return settled() && card.rebuilds >= 2; }));
    // Lets any work the retry queued on the main thread run before checking the rebuilt block.
    ASSERT_TRUE(TestEnvironment::waitForPostedWork());  // what the retry handed the main queue has run
    EXPECT_EQ(card.block->shownLayout(), Layout::result);
    EXPECT_EQ(child<QLabel>(*card.block, "EnrichmentResultText")->text(), QStringLiteral("## Summary\nAfter rebuild"));
    EXPECT_FALSE(card.block->isRetrying());
}

}  // namespace
