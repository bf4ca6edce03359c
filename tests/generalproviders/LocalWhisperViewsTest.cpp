// The Local Whisper model and advanced settings views: drawn from the settings and the
// client's published state, never writing a setting while they fill.
#include "engines/local/LocalWhisperClient.h"
#include "settings/AppDefaults.h"
#include "support/ScopedDefaults.h"
#include "support/TestEnvironment.h"
#include "ui/engines/LocalWhisperAdvancedSettingsView.h"
#include "ui/engines/LocalWhisperModelSettingsView.h"

#include <QAbstractButton>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QSlider>
#include <QSpinBox>
#include <gtest/gtest.h>

namespace {

// Counts the settings store's change announcements.
struct WriteCounter {
    // The connection is made with context as its receiver, so it is dropped when the counter is
    // destroyed and cannot touch a dead counter.
    explicit WriteCounter(Defaults& store) {
        QObject::connect(&store, &Defaults::valueChanged, &context, [this](const QString&) { ++writes; });
    }
    int count() const { return writes; }
    void clear() { writes = 0; }
    QObject context;
    int writes = 0;
};

// A client whose published state the test sets, and which records preparations.
class StagedClient : public LocalWhisperClient {
public:
    QStringList prepared;
    // The completion is never called: the test drives the published state itself through stage.
    void prepareModel(const QString& variantID, PrepareCompletion) override { prepared << variantID; }
    // Each setter updates one published value, so a view following the client sees three changes
    // in this order.
    void stage(bool preparing, const QString& message, bool failed) {
        setPreparing(preparing);
        setStatusMessage(message);
        setPreparationFailed(failed);
    }
};

class LocalWhisperViewsTest : public ::testing::Test {
protected:
    void SetUp() override { registerAppDefaults(); }
    ScopedStandardDefaults defaults;
    StagedClient client;
};

// The counter is attached before the view is built, so any write made while filling the view would
// be counted.
TEST_F(LocalWhisperViewsTest, ModelViewOnFirstLaunchAndWhileFollowingThePreparation) {
    WriteCounter writes(defaults.store);
    LocalWhisperModelSettingsView view(client);
    view.show();
    EXPECT_EQ(writes.count(), 0);
    ASSERT_TRUE(view.row(QStringLiteral("base")));
    // With nothing stored, the base row is checked.
    EXPECT_TRUE(view.row(QStringLiteral("base"))->isChecked());
    EXPECT_TRUE(view.row(QStringLiteral("base"))->text().contains(QStringLiteral(" — ")));
    EXPECT_TRUE(view.storageLabel()->text().startsWith(QStringLiteral("About 145 MB download.")));
    EXPECT_EQ(view.prepareButton()->accessibleName(), QStringLiteral("Download & Prepare"));
    EXPECT_FALSE(view.readyLabel()->isVisible());
    EXPECT_FALSE(view.statusLabel()->isVisible());
    EXPECT_FALSE(view.progress()->isVisible());

    // The installed flag is stored per variant id, here for base, and it turns the button into
    // Prepare Again.
    defaults.store.set(QStringLiteral("WhisperModelInstalled.base"), true);
    EXPECT_EQ(view.prepareButton()->accessibleName(), QStringLiteral("Prepare Again"));
    EXPECT_TRUE(view.readyLabel()->isVisible());
    // While preparing, the button is disabled, the ready line hides and the progress bar shows.
    client.stage(true, QStringLiteral("Downloading model…"), false);
    EXPECT_FALSE(view.prepareButton()->isEnabled());
    EXPECT_FALSE(view.readyLabel()->isVisible());
    EXPECT_TRUE(view.progress()->isVisible());
    // A failed preparation re-enables the button and shows the client's message as it is.
    client.stage(false, QStringLiteral("The model could not be downloaded."), true);
    EXPECT_TRUE(view.prepareButton()->isEnabled());
    EXPECT_TRUE(view.statusLabel()->isVisible());
    EXPECT_EQ(view.statusLabel()->text(), QStringLiteral("The model could not be downloaded."));

    // Switching rows stores the id and nothing else; it does not prepare.
    view.row(QStringLiteral("small"))->click();
    EXPECT_EQ(defaults.store.string(QStringLiteral("WhisperModelVariant")), QStringLiteral("small"));
    EXPECT_EQ(view.prepareButton()->accessibleName(), QStringLiteral("Download & Prepare"));
    EXPECT_FALSE(view.readyLabel()->isVisible());
    EXPECT_TRUE(client.prepared.isEmpty());
    // Preparing uses the variant now stored, small.
    view.prepareButton()->click();
    EXPECT_EQ(client.prepared, QStringList{QStringLiteral("small")});
}

// An id no row knows is kept as stored: no row is checked, the storage line shows the base text,
// and preparing passes the unknown id on unchanged.
TEST_F(LocalWhisperViewsTest, AnUnknownStoredModelSelectsNoRowAndIsPassedOnAsStored) {
    defaults.store.set(QStringLiteral("WhisperModelVariant"), QStringLiteral("large-v9"));
    WriteCounter writes(defaults.store);
    LocalWhisperModelSettingsView view(client);
    EXPECT_EQ(writes.count(), 0);
    for (const QString& id : {QStringLiteral("base"), QStringLiteral("small")}) EXPECT_FALSE(view.row(id)->isChecked());
    EXPECT_TRUE(view.storageLabel()->text().startsWith(QStringLiteral("About 145 MB download.")));
    EXPECT_EQ(view.prepareButton()->accessibleName(), QStringLiteral("Download & Prepare"));
    view.prepareButton()->click();
    EXPECT_EQ(client.prepared, QStringList{QStringLiteral("large-v9")});
}

TEST_F(LocalWhisperViewsTest, AdvancedViewShowsDefaultsAndFillingNeverWritesBack) {
    WriteCounter writes(defaults.store);
    LocalWhisperAdvancedSettingsView view;
    view.show();
    // The view starts collapsed, with the decoder thresholds hidden.
    EXPECT_FALSE(view.isExpanded());
    EXPECT_FALSE(view.showsDecoderThresholds());
    EXPECT_EQ(view.valueLabel(QStringLiteral("WhisperTemperature"))->text(), QStringLiteral("0.0"));
    EXPECT_EQ(view.valueLabel(QStringLiteral("WhisperNoSpeechThreshold"))->text(), QStringLiteral("0.60"));
    EXPECT_EQ(view.valueLabel(QStringLiteral("WhisperWindowClipTime"))->text(), QStringLiteral("0.00 sec"));
    EXPECT_EQ(view.valueLabel(QStringLiteral("WhisperCompressionRatioThreshold"))->text(), QStringLiteral("2.4"));
    EXPECT_EQ(view.valueLabel(QStringLiteral("WhisperLogProbabilityThreshold"))->text(), QStringLiteral("-1.0"));
    EXPECT_EQ(view.valueLabel(QStringLiteral("WhisperFirstTokenLogProbabilityThreshold"))->text(), QStringLiteral("-1.5"));
    EXPECT_EQ(view.retriesTitle()->text(), QStringLiteral("Warmer retries: 5"));
    EXPECT_EQ(view.languagePicker()->currentText(), QStringLiteral("Detect Automatically"));
    // Values out of range or unknown are drawn as they are and never rewritten.
    defaults.store.set(QStringLiteral("WhisperLanguage"), QString());
    defaults.store.set(QStringLiteral("WhisperNoSpeechThreshold"), 7.0);
    defaults.store.set(QStringLiteral("WhisperTemperatureFallbackCount"), 12);
    // The writes the test just made itself are cleared, so only writes by the views are counted.
    writes.clear();
    view.setExpanded(true);
    view.setShowsDecoderThresholds(true);
    // The second view is built after the odd values are stored, so it is the one that must draw
    // them.
    LocalWhisperAdvancedSettingsView second;
    EXPECT_EQ(writes.count(), 0);
    // An empty stored language matches no picker row.
    EXPECT_EQ(second.languagePicker()->currentIndex(), -1);
    // 7.0 lies beyond the slider's range, so the slider is pinned at its maximum while the store
    // keeps 7.0.
    EXPECT_EQ(second.slider(QStringLiteral("WhisperNoSpeechThreshold"))->value(),
              second.slider(QStringLiteral("WhisperNoSpeechThreshold"))->maximum());
    EXPECT_EQ(defaults.store.doubleValue(QStringLiteral("WhisperNoSpeechThreshold")), 7.0);
    EXPECT_EQ(defaults.store.integer(QStringLiteral("WhisperTemperatureFallbackCount")), 12);
}

TEST_F(LocalWhisperViewsTest, SlidersStoreWholeStepsAndResetRestoresAllNineWhileCollapsed) {
    LocalWhisperAdvancedSettingsView view;
    QSlider* noSpeech = view.slider(QStringLiteral("WhisperNoSpeechThreshold"));
    // Slider positions map to stored numbers in fixed steps: the minimum gives 0.1 and position 7
    // gives 0.45. Each label is formatted from the stored number.
    noSpeech->setValue(noSpeech->minimum());
    EXPECT_DOUBLE_EQ(defaults.store.doubleValue(QStringLiteral("WhisperNoSpeechThreshold")), 0.1);
    EXPECT_EQ(view.valueLabel(QStringLiteral("WhisperNoSpeechThreshold"))->text(), QStringLiteral("0.10"));
    noSpeech->setValue(7);
    EXPECT_DOUBLE_EQ(defaults.store.doubleValue(QStringLiteral("WhisperNoSpeechThreshold")), 0.45);
    QSlider* threshold = view.slider(QStringLiteral("WhisperLogProbabilityThreshold"));
    threshold->setValue(3);
    // Position 3 of the log-probability slider stores -2.2.
    EXPECT_DOUBLE_EQ(defaults.store.doubleValue(QStringLiteral("WhisperLogProbabilityThreshold")), -2.2);
    // QSpinBox clamps setValue to its range, so 9 stores 5 and -3 stores 0.
    view.retries()->setValue(9);
    EXPECT_EQ(defaults.store.integer(QStringLiteral("WhisperTemperatureFallbackCount")), 5);
    view.retries()->setValue(-3);
    EXPECT_EQ(defaults.store.integer(QStringLiteral("WhisperTemperatureFallbackCount")), 0);
    view.chunking()->click();
    EXPECT_TRUE(defaults.store.boolValue(QStringLiteral("WhisperVoiceActivityChunking")));
    // Guarded because the picker may hold only one row.
    if (view.languagePicker()->count() > 1) {
        view.languagePicker()->setCurrentIndex(1);
        emit view.languagePicker()->activated(1);
        EXPECT_NE(defaults.store.string(QStringLiteral("WhisperLanguage")), QStringLiteral("auto"));
    }

    // Reset writes every setting back to its default and collapses the view. The checks cover a
    // subset of the nine, together with a label redrawn from the restored value.
    view.resetButton()->click();
    EXPECT_FALSE(view.isExpanded());
    EXPECT_EQ(defaults.store.string(QStringLiteral("WhisperLanguage")), QStringLiteral("auto"));
    EXPECT_DOUBLE_EQ(defaults.store.doubleValue(QStringLiteral("WhisperNoSpeechThreshold")), 0.6);
    EXPECT_DOUBLE_EQ(defaults.store.doubleValue(QStringLiteral("WhisperLogProbabilityThreshold")), -1.0);
    EXPECT_EQ(defaults.store.integer(QStringLiteral("WhisperTemperatureFallbackCount")), 5);
    EXPECT_FALSE(defaults.store.boolValue(QStringLiteral("WhisperVoiceActivityChunking")));
    EXPECT_EQ(view.valueLabel(QStringLiteral("WhisperNoSpeechThreshold"))->text(), QStringLiteral("0.60"));
}

TEST(LocalWhisperLanguageRows, SortedByNameWithoutRegardToCase) {
    const auto rows = LocalWhisperAdvancedSettingsView::sortedLanguageRows(
        {QStringLiteral("de"), QStringLiteral("en"), QStringLiteral("fr"), QStringLiteral("ar")});
    // Every code given yields a row.
    ASSERT_EQ(rows.size(), 4);
    // Each row's name must not sort after the next one when case is ignored.
    for (int i = 1; i < rows.size(); ++i)
        EXPECT_LE(rows[i - 1].second.compare(rows[i].second, Qt::CaseInsensitive), 0);
}

// The rows follow the names the current locale gives, in that locale's order.
TEST(LocalWhisperLanguageRows, NamedAndSortedInTheCurrentLocale) {
    const QStringList codes{"es", "de", "en", "fr"};
    const QLocale before;
    // Setting the default locale changes both the names and their order. The lambda returns only
    // the codes, in row order.
    const auto order = [&](const QLocale& locale) {
        QLocale::setDefault(locale);
        QStringList sorted;
        for (const auto& row : LocalWhisperAdvancedSettingsView::sortedLanguageRows(codes)) sorted << row.first;
        return sorted;
    };
    // English sorts English, French, German, Spanish. German sorts Deutsch, Englisch, Französisch,
    // Spanisch. Spanish sorts alemán, español, francés, inglés.
    EXPECT_EQ(order(QLocale(QLocale::English, QLocale::UnitedStates)), (QStringList{"en", "fr", "de", "es"}));
    EXPECT_EQ(order(QLocale(QLocale::German, QLocale::Germany)), (QStringList{"de", "en", "fr", "es"}));
    EXPECT_EQ(order(QLocale(QLocale::Spanish, QLocale::Spain)), (QStringList{"de", "es", "fr", "en"}));
    // The earlier default is restored even when a check above fails, because EXPECT does not stop
    // the test.
    QLocale::setDefault(before);
}

}  // namespace
