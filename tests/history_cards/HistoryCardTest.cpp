#include "delivery/ClipboardManager.h"
#include "fakes/FakePasteboard.h"
#include "support/TestEnvironment.h"
#include "ui/controls/Appearance.h"
#include "ui/controls/EnrichmentLogStatusView.h"
#include "ui/controls/HistoryCardList.h"
#include "ui/controls/PreferencesLogItemView.h"
#include "ui/controls/TranscriptionDiagnosticsView.h"
#include "ui/controls/WrappedTextView.h"
#include "ui/controls/WrappingLabel.h"

#include <QApplication>
#include <QCoreApplication>
#include <QImage>
#include <QLabel>
#include <QLocale>
#include <QPointer>
#include <QScrollArea>
#include <QToolButton>
#include <algorithm>
#include <cstddef>
#include <cstring>
#include <gtest/gtest.h>

namespace {

HistoryItem entry(const QString& text, double cost = 0, const QString& engine = QStringLiteral("Gemini API")) {
    HistoryItem item;
    item.id = QUuid::createUuid();
    item.date = QDateTime::currentDateTime();
    item.duration = 12.34;
    item.text = text;
    item.estimatedCost = cost;
    item.engine = engine;
    return item;
}

QString clipboardText(const FakePasteboard& board) {
    if (board.contents.empty()) return {};
    return QString::fromUtf8(board.contents.front().data(QStringLiteral("text/plain")).value_or(QByteArray()));
}

class HistoryCardTest : public ::testing::Test {
protected:
    void SetUp() override {
        QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
        ClipboardManager::setSharedForTesting(&clipboard);
    }
    void TearDown() override {
        QLocale::setDefault(QLocale::c());
        ClipboardManager::setSharedForTesting(nullptr);
        PreferencesLogItemView::setEnrichmentBlockFactory(PreferencesLogItemView::defaultEnrichmentBlockFactory());
    }
    FakePasteboard board;
    ClipboardManager clipboard{&board};
};

TEST_F(HistoryCardTest, ShowsTheEntryAsPlainText) {
    HistoryItem item = entry(QStringLiteral("<b>bold</b> \u200Fmark %s %n"), 0.00004);
    item.translationText = QStringLiteral("<i>hola</i>");
    PreferencesLogItemView card(item);
    for (QLabel* label : {card.engineLabel(), card.dateLabel(), card.costBadge(), card.detailLabel()})
        EXPECT_EQ(label->textFormat(), Qt::PlainText);
    EXPECT_EQ(card.textView()->text(), item.text);
    EXPECT_EQ(card.translationView()->text(), *item.translationText);
    EXPECT_EQ(card.costBadge()->text(), QStringLiteral("$0.00004"));
    EXPECT_EQ(card.detailLabel()->text(), QStringLiteral("12.3s"));
    EXPECT_FALSE(card.translationView()->isHidden());

    card.setItem([&] { HistoryItem i = item; i.estimatedCost = 0; i.translationText = QString(); return i; }());
    EXPECT_EQ(card.costBadge()->text(), QStringLiteral("Free"));
    EXPECT_TRUE(card.translationView()->isHidden()) << "an empty translation shows nothing";
    card.setItem([&] { HistoryItem i = item; i.estimatedCost = -1; i.translationText = QStringLiteral("  "); return i; }());
    EXPECT_EQ(card.costBadge()->text(), QStringLiteral("Free"));
    EXPECT_FALSE(card.translationView()->isHidden()) << "a blank translation keeps its line";
}

// Whether anything is drawn in rows [top, bottom) of `image` (filled white before).
bool hasInk(const QImage& image, int top, int bottom) {
    for (int y = top; y < bottom; ++y)
        for (int x = 0; x < image.width(); ++x)
            if (image.pixel(x, y) != qRgb(255, 255, 255)) return true;
    return false;
}

// A line break in a transcript or a translation starts a new line on the card, as it does
// in what Copy puts on the clipboard.
TEST_F(HistoryCardTest, LineBreaksStartNewLines) {
    HistoryItem item = entry(QStringLiteral("Informe trimestral.\nGerman: Bitte"));
    item.translationText = QStringLiteral("Quarterly report.\nPlease");
    PreferencesLogItemView card(item);
    card.resize(600, card.heightForWidth(600));
    for (WrappedTextView* view : {card.textView(), card.translationView()}) {
        SCOPED_TRACE(view->text().toStdString());
        const int lineHeight = view->fontMetrics().lineSpacing();
        EXPECT_EQ(view->heightForWidth(500), 2 * lineHeight);
        view->resize(500, 3 * lineHeight);
        QImage image(view->size(), QImage::Format_RGB32);
        image.fill(Qt::white);
        view->render(&image, QPoint(), QRegion(), QWidget::DrawChildren);  // the text alone
        ASSERT_EQ(image.height(), 3 * lineHeight);
        EXPECT_TRUE(hasInk(image, 0, lineHeight));
        EXPECT_TRUE(hasInk(image, lineHeight, 2 * lineHeight)) << "the second line is drawn below the first";
        EXPECT_FALSE(hasInk(image, 2 * lineHeight, 3 * lineHeight));
    }

    // A long text is broken on a worker thread; its estimate and its lines both count the breaks.
    QString paragraphs;
    for (int i = 0; i < 30; ++i) paragraphs += QString(150, QLatin1Char('w')) + QLatin1Char('\n');
    paragraphs.chop(1);
    ASSERT_GT(paragraphs.size(), WrappedTextView::kSynchronousLimit);
    WrappedTextView view;
    const int wide = view.fontMetrics().horizontalAdvance(QString(150, QLatin1Char('w'))) + 10;
    view.resize(wide, 100);
    view.setText(paragraphs);
    const int lineHeight = view.fontMetrics().lineSpacing();
    // The worker's lines reach the view through the event loop, which has not run since
    // setText(): the height asked now is always the estimate.
    ASSERT_FALSE(view.isLaidOut());
    EXPECT_GE(view.heightForWidth(wide), 30 * lineHeight) << "the estimate";
    ASSERT_TRUE(TestEnvironment::waitUntil([&] { return view.isLaidOut(); }));
    EXPECT_EQ(view.heightForWidth(wide), 30 * lineHeight);
}

TEST_F(HistoryCardTest, LongProviderNameStaysOnOneLine) {
    PreferencesLogItemView card(entry(QStringLiteral("text"), 0, QString(300, QLatin1Char('W'))));
    card.resize(360, card.heightForWidth(360) > 0 ? card.heightForWidth(360) : 200);
    card.show();
    QCoreApplication::processEvents();
    EXPECT_LE(card.engineLabel()->width(), 360);
    EXPECT_LE(card.engineLabel()->height(), card.engineLabel()->fontMetrics().height() + 4);
}

TEST_F(HistoryCardTest, CopyShowsCopiedOnlyWhenTheClipboardAcceptedAndResetsAfterTheFirstClick) {
    HistoryItem item = entry(QStringLiteral("hello"));
    item.translationText = QStringLiteral("hola");
    item.enrichmentText = QStringLiteral("summary");
    item.enrichmentProvider = QStringLiteral("Gemini");
    PreferencesLogItemView card(item);

    board.writesToRefuse = 1;
    card.copyButton()->click();
    EXPECT_FALSE(card.copied());
    EXPECT_EQ(card.copyButton()->text(), QStringLiteral("Copy"));

    using namespace std::chrono_literals;
    ASSERT_TRUE(TestEnvironment::runTimeline({
        {0ms,
         [&] {
             card.copyButton()->click();
             EXPECT_TRUE(card.copied());
             EXPECT_EQ(card.copyButton()->text(), QStringLiteral("Copied"));
             EXPECT_EQ(clipboardText(board),
                       QStringLiteral("hello\n\n---\n\nTranslation\nhola\n\n---\n\nAI Enrichment (Gemini)\nsummary"));
         }},
        {1000ms,
         [&] {
             card.copyButton()->click();  // the first click's reset still ends the feedback
             EXPECT_TRUE(card.copied());
         }},
        {1400ms, [&] { EXPECT_TRUE(card.copied()) << "shown for 1.5 s"; }},
        {2400ms, [&] { EXPECT_FALSE(card.copied()) << "ended before the second click's reset was due"; }},
    }));
}

TEST_F(HistoryCardTest, ResetAfterTheCardIsGoneIsHarmless) {
    // The card lives in storage the test owns, filled with a pattern once the card is gone: a
    // scheduled reset that still reached the card would change the pattern or crash on it.
    alignas(PreferencesLogItemView) std::byte storage[sizeof(PreferencesLogItemView)];
    auto* card = new (storage) PreferencesLogItemView(entry(QStringLiteral("x")));
    card->copyEntry();
    ASSERT_TRUE(card->copied());
    card->~PreferencesLogItemView();
    std::memset(storage, 0xA5, sizeof storage);
    ASSERT_TRUE(TestEnvironment::waitPast(std::chrono::milliseconds(1700)));  // the reset was due after 1.5 s
    EXPECT_TRUE(std::all_of(std::begin(storage), std::end(storage), [](std::byte b) { return b == std::byte{0xA5}; }));
}

TEST_F(HistoryCardTest, DiagnosticsRows) {
    QWidget host;
    HistoryItem item = entry(QStringLiteral("x"));
    TranscriptionDiagnosticsView none(item, &host);
    EXPECT_TRUE(none.isHidden()) << "no diagnostics: no block at all";

    TranscriptionDiagnostics d;
    d.processingDuration = 1;
    d.audioFileSize = 1024;
    item.diagnostics = d;
    TranscriptionDiagnosticsView cloud(item, &host);
    EXPECT_FALSE(cloud.isHidden());
    EXPECT_FALSE(cloud.captureLabel()->isHidden());
    EXPECT_TRUE(cloud.whisperLabel()->isHidden());
    EXPECT_TRUE(cloud.warningLabel()->parentWidget()->isHidden());
    EXPECT_TRUE(cloud.coverageLabel()->parentWidget()->isHidden());

    d.warning = QStringLiteral("<b>Possible incomplete</b> %@");
    item.diagnostics = d;
    cloud.setItem(item);
    EXPECT_FALSE(cloud.warningLabel()->parentWidget()->isHidden()) << "a warning shows without the Whisper line";
    EXPECT_EQ(cloud.warningLabel()->text(), *d.warning);
    EXPECT_EQ(cloud.warningLabel()->textFormat(), Qt::PlainText);
    EXPECT_TRUE(cloud.coverageLabel()->parentWidget()->isHidden());

    d.warning.reset();
    d.analyzedAudioDuration = 30;
    item.diagnostics = d;
    cloud.setItem(item);
    EXPECT_FALSE(cloud.whisperLabel()->isHidden());
    EXPECT_FALSE(cloud.coverageLabel()->parentWidget()->isHidden());
    EXPECT_EQ(cloud.coverageLabel()->text(), QStringLiteral("No beginning-or-end coverage warning detected."));
}

// Switching between the light and dark looks while cards are open tones every label again,
// the card's own rows and those of its blocks alike.
TEST_F(HistoryCardTest, SwitchingTheLookTonesEveryLabelAgain) {
    const QPalette before = QApplication::palette();
    QApplication::setPalette(Appearance::lightPalette());
    HistoryItem item = entry(QStringLiteral("x"), 0.5);
    TranscriptionDiagnostics d;
    d.processingDuration = 1;
    d.audioFileSize = 1024;
    item.diagnostics = d;
    QWidget host;
    auto* card = new PreferencesLogItemView(item, &host);
    host.show();
    const auto text = [](const QLabel* label) { return label->palette().color(QPalette::WindowText); };
    for (const QPalette& look : {Appearance::darkPalette(), Appearance::lightPalette()}) {
        QApplication::setPalette(look);
        QCoreApplication::processEvents();
        EXPECT_EQ(text(card->dateLabel()), look.color(QPalette::WindowText));
        EXPECT_EQ(text(card->detailLabel()), look.color(QPalette::PlaceholderText));
        EXPECT_EQ(text(card->diagnosticsView()->captureLabel()), look.color(QPalette::PlaceholderText));
    }
    QApplication::setPalette(before);
}

// A stand-in for the enrichment block: counts the versions of the entry it was handed.
class CountingBlock : public HistoryCardBlock {
public:
    CountingBlock(const HistoryItem& item, QWidget* parent) : HistoryCardBlock(parent), seen(item) {}
    void setItem(const HistoryItem& item) override {
        seen = item;
        ++updates;
    }
    HistoryItem seen;
    int updates = 0;
};

TEST_F(HistoryCardTest, CardsShowTheEnrichmentStatusOfTheirEntry) {
    HistoryItem pending = entry(QStringLiteral("pending"));
    pending.enrichmentState = EnrichmentState::pending;
    PreferencesLogItemView card(pending);
    auto* block = qobject_cast<EnrichmentLogStatusView*>(card.enrichmentBlock());
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(block->shownLayout(), EnrichmentLogStatusView::Layout::pending);

    HistoryItem done = pending;
    done.enrichmentState = EnrichmentState::completed;
    done.enrichmentText = QStringLiteral("Summary");
    card.setItem(done);
    EXPECT_EQ(block, card.enrichmentBlock()) << "the block is kept across a reload";
    EXPECT_EQ(block->shownLayout(), EnrichmentLogStatusView::Layout::result);
}

TEST_F(HistoryCardTest, ListReusesCardsByIdAndKeepsTheirState) {
    int blocksBuilt = 0;
    PreferencesLogItemView::setEnrichmentBlockFactory([&](const HistoryItem& item, QWidget* parent) {
        ++blocksBuilt;
        return new CountingBlock(item, parent);
    });
    QList<HistoryItem> items;
    for (int i = 0; i < 100; ++i) items.append(entry(QStringLiteral("entry %1").arg(i)));
    HistoryCardList list;
    list.setItems(items);
    EXPECT_TRUE(list.isBuilding()) << "100 cards are built over several turns";
    ASSERT_TRUE(TestEnvironment::waitUntil([&] { return !list.isBuilding(); }));
    ASSERT_EQ(list.count(), 100);
    EXPECT_EQ(blocksBuilt, 100);
    QList<QPointer<PreferencesLogItemView>> before;
    for (PreferencesLogItemView* card : list.cards()) before.append(card);
    before[5]->copyEntry();
    ASSERT_TRUE(before[5]->copied());

    // A new entry on top and an enrichment update of an old one, as a reload brings them.
    QList<HistoryItem> reloaded = items;
    reloaded[5].enrichmentText = QStringLiteral("done");
    const HistoryItem added = entry(QStringLiteral("new"));
    reloaded.prepend(added);
    reloaded.removeLast();
    list.setItems(reloaded);

    EXPECT_EQ(blocksBuilt, 101) << "only the new entry gets a new card";
    const QList<PreferencesLogItemView*> after = list.cards();
    ASSERT_EQ(after.size(), 100);
    EXPECT_EQ(after[0]->item().id, added.id);
    for (int i = 0; i < 99; ++i) EXPECT_EQ(after[i + 1], before[i].data()) << i;
    EXPECT_TRUE(before[99].isNull()) << "the dropped entry's card is gone";
    EXPECT_TRUE(after[6]->copied()) << "a reused card keeps its copy feedback";
    auto* block = static_cast<CountingBlock*>(after[6]->enrichmentBlock());
    EXPECT_EQ(block->seen.enrichmentText, QStringLiteral("done"));
    EXPECT_EQ(block->updates, 1);
    EXPECT_EQ(static_cast<CountingBlock*>(after[7]->enrichmentBlock())->updates, 0) << "unchanged entries are left alone";

    // Filtering hides cards without dropping them; clearing the filter shows the same cards.
    const QUuid keep = reloaded[50].id;
    list.setItems(reloaded, [&](const HistoryItem& item) { return item.id == keep || item.id == reloaded[3].id; });
    EXPECT_FALSE(list.isBuilding());
    ASSERT_EQ(list.count(), 2);
    EXPECT_EQ(list.cards()[0]->item().id, reloaded[3].id);
    EXPECT_EQ(list.cards()[1]->item().id, keep);
    EXPECT_TRUE(after[10]->isHidden());
    list.setItems(reloaded);
    EXPECT_FALSE(list.isBuilding()) << "no card is built again";
    EXPECT_EQ(list.cards(), after);
    EXPECT_FALSE(after[10]->isHidden());
    list.setItems({});
    EXPECT_EQ(list.count(), 0);
    EXPECT_TRUE(before[10].isNull()) << "cards of entries that left the history are deleted";
}

}  // namespace

namespace {

// Every shown card sits right below the one before it, at the list's width, and the list
// asks for exactly their height.
void expectStacked(const HistoryCardList& list) {
    int y = 0;
    for (PreferencesLogItemView* card : list.cards()) {
        EXPECT_EQ(card->geometry(), QRect(0, y, list.width(), card->heightForWidth(list.width())));
        y = card->geometry().bottom() + 1 + HistoryCardList::kSpacing;
    }
    EXPECT_EQ(list.heightForWidth(list.width()), list.cards().isEmpty() ? 0 : y - HistoryCardList::kSpacing);
}

}  // namespace

TEST_F(HistoryCardTest, ListOnScreenStacksItsCardsAndShowsFarOnesOnLaterTurns) {
    QList<HistoryItem> items;
    for (int i = 0; i < 40; ++i) items.append(entry(QString(i % 3 ? 40 : 6000, QLatin1Char('a' + i % 26))));
    QScrollArea window;
    window.setWidgetResizable(true);
    window.resize(420, 300);
    auto* list = new HistoryCardList;
    window.setWidget(list);
    window.show();
    list->setItems(items);
    ASSERT_TRUE(TestEnvironment::waitUntil([&] { return !list->isBuilding(); }));
    // Long transcripts are broken into lines on a worker; their cards grow when it answers.
    ASSERT_TRUE(TestEnvironment::waitUntil([&] {
        for (PreferencesLogItemView* card : list->cards())
            if (!card->textView()->isLaidOut()) return false;
        return true;
    }));
    QCoreApplication::processEvents();
    const QList<PreferencesLogItemView*> all = list->cards();
    ASSERT_EQ(all.size(), 40);
    expectStacked(*list);
    EXPECT_EQ(list->height(), list->heightForWidth(list->width())) << "the scroll area gives the list its height";

    // A search hides most cards at once; clearing it shows the cards in view at once and
    // the far ones over the next turns (as many as fit in a turn's time), in their places.
    list->setItems(items, [&](const HistoryItem& item) { return item.id == items[39].id; });
    ASSERT_EQ(list->cards(), QList<PreferencesLogItemView*>{all[39]});
    EXPECT_TRUE(all[0]->isHidden());
    expectStacked(*list);
    list->setItems(items);
    EXPECT_FALSE(all[0]->isHidden()) << "in view";
    expectStacked(*list);  // far cards may still be hidden, but hold their places

    ASSERT_TRUE(TestEnvironment::waitUntil([&] { return !list->isBuilding(); }));
    EXPECT_EQ(list->cards(), all) << "the same cards, in order";
    for (PreferencesLogItemView* card : all) EXPECT_FALSE(card->isHidden());

    // A new entry on top moves the others down by its height.
    const QRect second = all[0]->geometry();
    const HistoryItem added = entry(QStringLiteral("newest"));
    list->setItems(QList<HistoryItem>{added} + items);
    ASSERT_EQ(list->cards().size(), 41);
    EXPECT_FALSE(list->cards()[0]->isHidden());
    expectStacked(*list);
    EXPECT_EQ(all[0]->geometry(), second.translated(0, list->cards()[0]->height() + HistoryCardList::kSpacing));
}

// The card paints only the part of its outline that is exposed; whatever band a repaint
// covers, its pixels are those of the whole card drawn at once.
TEST_F(HistoryCardTest, APartialRepaintDrawsTheSamePixelsAsTheWholeCard) {
    PreferencesLogItemView card(entry(QString(3000, QLatin1Char('w'))));
    card.resize(300, card.heightForWidth(300));
    ASSERT_GT(card.height(), 200);
    // The part of the card inside `region`, drawn where it lies on the card.
    const auto draw = [&](const QRect& region) {
        QImage image(card.size(), QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::white);
        card.render(&image, region.topLeft(), QRegion(region));
        return image;
    };
    const QImage whole = draw(card.rect());
    const int h = card.height();
    struct Band { const char* name; int top; int height; };
    for (const Band band : {Band{"top end", 0, 5}, Band{"across the top end", 3, 20}, Band{"middle", h / 2, 40},
                            Band{"one row", h / 3, 1}, Band{"across the bottom end", h - 12, 9},
                            Band{"bottom end", h - 4, 4}}) {
        const QImage part = draw(QRect(0, band.top, card.width(), band.height));
        for (int y = band.top; y < band.top + band.height; ++y)
            for (int x = 0; x < card.width(); ++x)
                ASSERT_EQ(part.pixel(x, y), whole.pixel(x, y)) << band.name << " at " << x << "," << y;
    }
    // Straight edges down the sides, rounded corners.
    const int middle = h / 2;
    EXPECT_NE(whole.pixel(0, middle), whole.pixel(card.width() / 2, middle)) << "an edge down the side";
    EXPECT_EQ(whole.pixel(0, middle), whole.pixel(card.width() - 1, middle));
    EXPECT_EQ(whole.pixel(0, 0), whole.pixel(0, 1)) << "the corner is rounded off";
    EXPECT_NE(whole.pixel(0, 0), whole.pixel(0, middle));
}

// The label that remembers its heights answers as a plain QLabel does, after every kind of
// change that moves the text.
TEST_F(HistoryCardTest, WrappingLabelAnswersAsAQLabelDoes) {
    WrappingLabel remembering;
    QLabel plain;
    const QString sentence = QStringLiteral("Captured 12s \u2022 processed in 2.5s \u2022 1.43 MB \u2022 16.0 kHz");
    const std::function<void(QLabel&)> changes[] = {
        [&](QLabel& l) { l.setWordWrap(true), l.setText(sentence); },
        [&](QLabel& l) { l.setText(sentence + sentence); },
        [&](QLabel& l) { l.setTextInteractionFlags(Qt::TextSelectableByMouse); },
        [&](QLabel& l) { l.setFont(QFont(l.font().family(), 20)); },
        [&](QLabel& l) { l.setMargin(9); },
        [&](QLabel& l) { l.setIndent(30); },
        [&](QLabel& l) { l.setContentsMargins(5, 5, 40, 5); },
        [&](QLabel& l) { l.setWordWrap(false); },
    };
    for (std::size_t i = 0; i < std::size(changes); ++i) {
        changes[i](remembering);
        changes[i](plain);
        for (const int width : {120, 300, 120, 700})
            EXPECT_EQ(remembering.heightForWidth(width), plain.heightForWidth(width)) << "change " << i << " width " << width;
    }
}
