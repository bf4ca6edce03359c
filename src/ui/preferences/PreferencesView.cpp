/*
 * Holds the state of the preferences window and links it to the settings store, notifications, the
 * audio recorder and background work. Settings-backed values are read from Defaults on each call
 * and announced through Defaults::valueChanged; view-only fields live in members whose setters
 * emit only when the value differs. The active page is kept in m_activeTab, written to settings on
 * a background thread, and re-read from settings once none of this view's writes is pending. Each
 * job sent off the GUI thread raises g_backgroundWork and lowers it when its answer returns,
 * whether or not the view still exists.
 */
#include "ui/preferences/PreferencesView.h"

#include <QHideEvent>
#include <QMutexLocker>
#include <QShowEvent>
#include <atomic>
#include <limits>

#include "capture/AudioRecorder.h"
#include "credentials/CredentialStore.h"
#include "history/UsageTracker.h"
#include "platform/Defaults.h"
#include "platform/MainQueue.h"
#include "platform/NotificationCenter.h"
#include "platform/PlatformTexts.h"
#include "ui/preferences/PreferencesPageTable.h"
#include "updates/UpdateController.h"

namespace {

// Keys in the settings store; observeSettings compares incoming change keys against them.
const QString kSelectedMicrophoneKey = QStringLiteral("SelectedMicrophoneID");
const QString kTranscriptionEngineKey = QStringLiteral("TranscriptionEngine");
const QString kExportKey = QStringLiteral("ExportTranscriptionFiles");
const QString kSelectedPageKey = QStringLiteral("SelectedPreferencesPage");
const QString kAppearanceKey = QStringLiteral("AppearanceMode");
const QString kVocabularyKey = QStringLiteral("CustomVocabulary");
const QString kTargetLanguagesKey = QStringLiteral("SelectedTargetLanguages");

// Empty until setLaunchAtLoginReader installs one; handleAppear reads launch-at-login status only
// when it is set.
PreferencesView::LaunchAtLoginReader& launchAtLoginReader() {
    static PreferencesView::LaunchAtLoginReader reader;
    return reader;
}

// Counts background jobs, started by any PreferencesView, whose answers have not come back yet;
// backgroundWorkInFlight reports it.
std::atomic<int> g_backgroundWork{0};

// Sets the field and answers whether it changed.
template <class T>
bool assign(T& field, const T& value) {
    // The setters rely on this to emit their change signals only when the value really differs.
    if (field == value) return false;
    field = value;
    return true;
}

// An integer setting, or the fallback when the key holds nothing.
qint64 integerSetting(const QString& key, qint64 fallback) {
    const Defaults& store = Defaults::standard();
    // Checking object() separates a missing key from a stored 0: with no TranscriptionEngine
    // stored, transcriptionEngine() gives 1, while a stored 0 gives 0.
    return store.object(key).isValid() ? store.integer(key) : fallback;
}

}  // namespace

PreferencesView::PreferencesView(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("PreferencesView"));
    // m_activeTab is read from settings first, so activeTab() already holds the stored page when
    // buildLayout runs.
    m_activeTab = storedActiveTab();
    refreshUsageStatistics();
    observeSettings();
    observeNotifications();
    connect(&AudioRecorder::shared(), &AudioRecorder::isRecordingChanged, this, [this] {
        // Once a recording starts, the meter request is dropped.
        if (AudioRecorder::shared().isRecording()) setMicrophoneMeterRequested(false);
    });
    connect(this, &PreferencesView::activeTabChanged, this, &PreferencesView::handlePageChange);
    connect(this, &PreferencesView::showingLanguageSheetChanged, this, [this] {
        // Only a change to true opens the language sheet.
        if (m_showingLanguageSheet) openLanguageSheet();
    });
    buildLayout();
}

// Removing the observers keeps notices from reaching this view after destruction.
PreferencesView::~PreferencesView() { NotificationCenter::defaultCenter().removeObservers(this); }

const QList<PreferencesView::ProviderFilterOption>& PreferencesView::providerFilterOptions() {
    // Pairs of a display title and its tag, built once on first use.
    static const QList<ProviderFilterOption> options = {
        {QStringLiteral("All Providers"), QStringLiteral("All")},
        {QStringLiteral("Google Gemini"), QStringLiteral("Gemini API")},
        {QStringLiteral("Meta Muse"), QStringLiteral("Meta Muse API")},
        {QStringLiteral("OpenAI GPT Transcribe"), QStringLiteral("OpenAI API")},
        {QStringLiteral("OpenAI GPT Live Transcribe"), QStringLiteral("OpenAI GPT Live")},
        {PlatformTexts::engineDisplayName(u"Apple Speech"), QStringLiteral("Apple Speech")},
        {QStringLiteral("Local Whisper"), QStringLiteral("Local Whisper")},
    };
    return options;
}

QString PreferencesView::activeEngineShortName(qint64 engineID) {
    // Ids 0 to 5 have a short name; any other id, negative ones included, gives Unknown Engine.
    switch (engineID) {
    case 0: return QStringLiteral("Gemini 3.5");
    case 1: return PlatformTexts::engineDisplayName(u"Apple Speech");
    case 2: return QStringLiteral("Meta Muse");
    case 3: return QStringLiteral("GPT Transcribe");
    case 4: return QStringLiteral("Local Whisper");
    case 5: return QStringLiteral("GPT Live Transcribe");
    default: return QStringLiteral("Unknown Engine");
    }
}

int PreferencesView::backgroundWorkInFlight() { return g_backgroundWork; }

void PreferencesView::setLaunchAtLoginReader(LaunchAtLoginReader reader) { launchAtLoginReader() = std::move(reader); }

// ---- Settings-backed fields

QString PreferencesView::selectedMicrophoneID() const {
    return Defaults::standard().string(kSelectedMicrophoneKey).value_or(QString());
}

void PreferencesView::setSelectedMicrophoneID(const QString& id) {
    // With nothing stored, the value is written even when it equals the empty default, so the
    // choice becomes explicit; an equal stored value is not rewritten.
    if (Defaults::standard().hasStoredValue(kSelectedMicrophoneKey) && selectedMicrophoneID() == id) return;
    Defaults::standard().set(kSelectedMicrophoneKey, id);
}

qint64 PreferencesView::transcriptionEngine() const { return integerSetting(kTranscriptionEngineKey, 1); }

void PreferencesView::setTranscriptionEngine(qint64 engineID) {
    if (Defaults::standard().hasStoredValue(kTranscriptionEngineKey) && transcriptionEngine() == engineID) return;
    Defaults::standard().set(kTranscriptionEngineKey, engineID);
}

bool PreferencesView::exportTranscriptionFiles() const { return Defaults::standard().boolValue(kExportKey); }

void PreferencesView::setExportTranscriptionFiles(bool enabled) {
    if (Defaults::standard().hasStoredValue(kExportKey) && exportTranscriptionFiles() == enabled) return;
    Defaults::standard().set(kExportKey, enabled);
}

int PreferencesView::storedActiveTab() {
    // Example: a stored 2^40 does not fit an int and gives -1, an id with no page, so the sidebar
    // highlights no row.
    const qint64 stored = integerSetting(kSelectedPageKey, 0);
    // Out-of-range values show the fallback page; they are never written back.
    return stored >= std::numeric_limits<int>::min() && stored <= std::numeric_limits<int>::max() ? int(stored) : -1;
}

void PreferencesView::setActiveTab(int pageID) {
    // m_activeTab is updated before persisting and emitting, so handlers of activeTabChanged read
    // the new page.
    if (m_activeTab == pageID) return;
    m_activeTab = pageID;
    persistActiveTab(pageID);
    emit activeTabChanged(pageID);
}

// Writing the settings file is disk work: it happens on a background thread, so a page
// switch never waits for it. Writes run one at a time and each stores the latest choice,
// so quick switches end with the last page stored.
void PreferencesView::persistActiveTab(int pageID) {
    {
        // latest is read by every queued write, so each write stores the newest choice: switching
        // to 2 and then 6 before either job runs stores 6 twice.
        QMutexLocker locker(&m_tabWrite->lock);
        m_tabWrite->latest = pageID;
    }
    // The view's own counter defers adoptStoredActiveTab; the global one is lowered even if the
    // view is gone by the time the write returns.
    ++m_tabWritesInFlight;
    ++g_backgroundWork;
    QPointer<PreferencesView> self(this);
    MainQueue::runInBackground([self, write = m_tabWrite, store = &Defaults::standard()] {
        {
            QMutexLocker locker(&write->lock);
            store->set(kSelectedPageKey, write->latest);
        }
        MainQueue::async([self] {
            --g_backgroundWork;
            // Only the last returning write re-reads the store, so a value written meanwhile by
            // another writer can still take over.
            if (self && --self->m_tabWritesInFlight == 0) self->adoptStoredActiveTab();
        });
    });
}

// Another writer's value, once none of ours is on its way.
void PreferencesView::adoptStoredActiveTab() {
    // While any of this view's writes is pending, change notices for the page key are ignored, so
    // they cannot swing the tab back to an older value.
    if (m_tabWritesInFlight > 0) return;
    const int stored = storedActiveTab();
    if (stored == m_activeTab) return;
    m_activeTab = stored;
    // The adopted value is emitted but not persisted again, since it came from the store.
    emit activeTabChanged(stored);
}

qint64 PreferencesView::appearanceMode() const { return integerSetting(kAppearanceKey, 0); }

void PreferencesView::observeSettings() {
    // The selected-page key goes to adoptStoredActiveTab rather than to a signal; keys not listed
    // here are ignored.
    connect(&Defaults::standard(), &Defaults::valueChanged, this, [this](const QString& key) {
        if (key == kSelectedMicrophoneKey) emit selectedMicrophoneIDChanged();
        else if (key == kTranscriptionEngineKey) emit transcriptionEngineChanged();
        else if (key == kExportKey) emit exportTranscriptionFilesChanged();
        else if (key == kSelectedPageKey) adoptStoredActiveTab();
        else if (key == kAppearanceKey) emit appearanceModeChanged();
    });
}

// ---- View state

void PreferencesView::setAvailableMics(const QList<MicrophoneDevice>& mics) {
    if (assign(m_availableMics, mics)) emit availableMicsChanged();
}
void PreferencesView::setVocabInput(const QString& text) {
    if (assign(m_vocabInput, text)) emit vocabInputChanged();
}
void PreferencesView::setMicrophoneMeterRequested(bool requested) {
    if (assign(m_microphoneMeterRequested, requested)) emit microphoneMeterRequestedChanged();
}
void PreferencesView::setSelectedLanguages(const QStringList& languages) {
    if (assign(m_selectedLanguages, languages)) emit selectedLanguagesChanged();
}
void PreferencesView::setShowingLanguageSheet(bool showing) {
    if (assign(m_showingLanguageSheet, showing)) emit showingLanguageSheetChanged();
}
void PreferencesView::setPreferenceSearchText(const QString& text) {
    if (assign(m_preferenceSearchText, text)) emit preferenceSearchTextChanged();
}
void PreferencesView::setHistory(const QList<HistoryItem>& items) {
    if (assign(m_history, items)) emit historyChanged();
}
void PreferencesView::setHistorySearchText(const QString& text) {
    if (assign(m_historySearchText, text)) emit historySearchTextChanged();
}
void PreferencesView::setHistoryProviderFilter(const QString& tag) {
    if (assign(m_historyProviderFilter, tag)) emit historyProviderFilterChanged();
}
void PreferencesView::setStorageNotice(const std::optional<QString>& notice) {
    if (assign(m_storageNotice, notice)) emit storageNoticeChanged();
}
void PreferencesView::setLaunchAtLoginEnabled(bool enabled) {
    if (assign(m_launchAtLoginEnabled, enabled)) emit launchAtLoginEnabledChanged();
}
void PreferencesView::setLaunchAtLoginMessage(const std::optional<QString>& message) {
    if (assign(m_launchAtLoginMessage, message)) emit launchAtLoginMessageChanged();
}
void PreferencesView::setAutomaticUpdateChecks(bool enabled) {
    if (assign(m_automaticUpdateChecks, enabled)) emit automaticUpdateChecksChanged();
}

void PreferencesView::refreshUsageStatistics() {
    const Defaults& store = Defaults::standard();
    if (assign(m_totalDuration, store.doubleValue(QStringLiteral("TotalAudioDuration")))) emit totalDurationChanged();
    if (assign(m_totalWords, UsageTracker::totalWordCount())) emit totalWordsChanged();
    if (assign(m_totalCost, store.doubleValue(QStringLiteral("TotalEstimatedCost")))) emit totalCostChanged();
    if (assign(m_lastDuration, store.doubleValue(QStringLiteral("LastAudioDuration")))) emit lastDurationChanged();
    if (assign(m_lastWords, store.integer(QStringLiteral("LastWordCount")))) emit lastWordsChanged();
    if (assign(m_lastCost, store.doubleValue(QStringLiteral("LastEstimatedCost")))) emit lastCostChanged();
    // A long history is decoded off the GUI thread; only the latest request's answer counts.
    const quint64 request = ++m_historyRequest;
    ++g_backgroundWork;
    QPointer<PreferencesView> self(this);
    UsageTracker::loadHistoryAsync([self, request](const QList<HistoryItem>& items) {
        // The counter drops for every answer, even a stale one or one arriving after the view is
        // destroyed.
        --g_backgroundWork;
        // Each call takes a new request number: if calls 4 and 5 overlap and 4 answers last, its
        // items are dropped because m_historyRequest is already 5.
        if (self && self->m_historyRequest == request) self->setHistory(items);
    });
}

// ---- Lifecycle

namespace {
const QList<std::pair<QString, int>>& pageRequests() {
    // Notification names that open a page; only these six pages can be requested this way.
    static const QList<std::pair<QString, int>> requests = {
        {QStringLiteral("OpenTestWindowPreferences"), PreferencesPageTable::TestWindow},
        {QStringLiteral("OpenAboutPreferences"), PreferencesPageTable::About},
        {QStringLiteral("OpenGeneralPreferences"), PreferencesPageTable::General},
        {QStringLiteral("OpenProviderPreferences"), PreferencesPageTable::Providers},
        {QStringLiteral("OpenAudioVocabularyPreferences"), PreferencesPageTable::AudioVocabulary},
        {QStringLiteral("OpenLogPreferences"), PreferencesPageTable::Log},
    };
    return requests;
}
}  // namespace

std::optional<int> PreferencesView::pageForRequest(const QString& notificationName) {
    for (const auto& [name, pageID] : pageRequests())
        if (name == notificationName) return pageID;
    return std::nullopt;
}

void PreferencesView::observeNotifications() {
    NotificationCenter& center = NotificationCenter::defaultCenter();
    // The refresh goes through MainQueue::runOnMain so it runs on the main thread whatever thread
    // posts the notice.
    center.addObserver(QString::fromLatin1(UsageTracker::kUsageStatsUpdated), this,
                       [this](const Notification&) { MainQueue::runOnMain([this] { refreshUsageStatistics(); }); });
    for (const auto& [name, pageID] : pageRequests()) {
        const int page = pageID;
        center.addObserver(name, this, [this, page](const Notification&) {
            // The page request holds a QPointer, so a notice handled after the view is destroyed
            // does nothing.
            QPointer<PreferencesView> self(this);
            MainQueue::runOnMain([self, page] {
                if (self) self->selectPage(page);
            });
        });
    }
}

void PreferencesView::showEvent(QShowEvent* event) {
    // The stored page is made when the view first shows, unless a page was chosen before.
    if (!currentPageWidget()) showPageDetail(activeTab());
    QWidget::showEvent(event);
    // Spontaneous shows and hides come from the window system, such as restoring a minimized
    // window; only those caused by the application refresh the state.
    if (!event->spontaneous()) handleAppear();
}

void PreferencesView::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    if (!event->spontaneous()) handleDisappear();
}

void PreferencesView::handleAppear() {
    ++m_appearCount;
    // The keyring and the sound server answer over D-Bus and sockets: asked off the GUI
    // thread, with the answers handed back to it.
    QPointer<PreferencesView> self(this);
    // One count for the microphone query below, lowered when its list reaches the GUI thread.
    ++g_backgroundWork;
    if (CredentialStore::hasLegacyKeys())
        MainQueue::runWaitingOn(MainQueue::Peer::Keyring, [] { CredentialStore::shared().migrateLegacyKeys(); });
    MainQueue::runWaitingOn(MainQueue::Peer::SoundServer, [self] {
        const QList<MicrophoneDevice> mics = AudioRecorder::inputDevices();
        MainQueue::async([self, mics] {
            --g_backgroundWork;
            if (self) self->setAvailableMics(mics);
        });
    });
    if (const LaunchAtLoginReader& reader = launchAtLoginReader()) {
        // The reader runs synchronously on the GUI thread.
        const LaunchAtLoginStatus status = reader();
        setLaunchAtLoginEnabled(status.enabled);
        setLaunchAtLoginMessage(status.message);
    }
    UpdateController& updates = UpdateController::shared();
    // The && skips asking the updater controller when updates are not configured and reports false
    // then.
    setAutomaticUpdateChecks(updates.isConfigured() && updates.updaterController().automaticallyChecksForUpdates());
    reloadVocabulary();
    setSelectedLanguages(Defaults::standard().stringArray(kTargetLanguagesKey).value_or(QStringList()));
    refreshUsageStatistics();
    AudioRecorder::shared().refreshRecoverableRecordings();
}

void PreferencesView::handleDisappear() {
    // Hiding turns the level meter off and stops monitoring, so neither runs while the window is
    // hidden.
    setMicrophoneMeterRequested(false);
    AudioRecorder::shared().stopMonitoring();
}

void PreferencesView::handlePageChange(int pageID) {
    // Only the Audio & Vocabulary page keeps the meter: any other page stops it, while arriving on
    // that page reloads the vocabulary text from settings.
    if (pageID == PreferencesPageTable::AudioVocabulary) {
        reloadVocabulary();
    } else {
        setMicrophoneMeterRequested(false);
        AudioRecorder::shared().stopMonitoring();
    }
    showPageDetail(pageID);
}

void PreferencesView::reloadVocabulary() {
    // Stored words are joined one per line: [alpha, beta] becomes "alpha\nbeta"; with nothing
    // stored the text is empty.
    setVocabInput(Defaults::standard().stringArray(kVocabularyKey).value_or(QStringList()).join(QLatin1Char('\n')));
}

void PreferencesView::selectPage(int pageID) {
    // Clearing the search first puts the requested page back among the sidebar rows, so it can be
    // highlighted.
    clearSearch();
    setActiveTab(pageID);
}
