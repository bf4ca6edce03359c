/*
 * Builds the catalogue of transcription engines shown to the user, and answers per engine id
 * whether it is ready without ever waiting on the keyring, the sound server or the speech models.
 * TranscriptionEngineOption::readiness forwards to the shared EngineReadinessCache, whose
 * readiness() reads cached entries: one per key provider, one for the microphone and one for the
 * on-device model. A lookup starts for any entry that has neither a value nor a request under way.
 * Answers land on the main queue, fill the entry and emit changed(). Credential notifications,
 * device changes and refresh() drop entries by bumping their generation, so late answers are
 * ignored. Callers first see std::nullopt and must ask again on changed().
 */
#include "providers/ProviderCapabilities.h"

#include <QLocale>
#include <QPointer>

#include "capture/AudioRecorder.h"
#include "credentials/CredentialStore.h"
#include "engines/local/LocalWhisperModelOption.h"
#include "platform/AudioDevices.h"
#include "platform/Defaults.h"
#include "platform/MainQueue.h"
#include "platform/NotificationCenter.h"
#include "platform/SpeechRecognizer.h"
#include "platform/PlatformTexts.h"

namespace {

using PlatformTexts::onThisSystem;

// The flag's key ends with whatever LocalWhisperModelOption::selected() returns, and it is read
// afresh on every call, so a change of selected model changes the answer without any cache to
// drop.
bool selectedWhisperModelInstalled() {
    return Defaults::standard().boolValue(QStringLiteral("WhisperModelInstalled.") + LocalWhisperModelOption::selected());
}

// When set, shared() returns this cache instead of the process-wide one; it is not owned here, and
// a null pointer restores the process-wide cache.
EngineReadinessCache* g_testCache = nullptr;

}  // namespace

// The rows are rebuilt on each call, so the engine 4 summary reflects the install flag at the
// moment of the call, and two calls can compare unequal after a download.
QList<TranscriptionEngineOption> TranscriptionEngineOption::all() {
    const bool whisperInstalled = selectedWhisperModelInstalled();
    // Row order is display order, not id order; find() matches only on id and returns the first
    // match, so ids must stay unique.
    return {
        {0, QStringLiteral("Gemini 3.5 Transcribe (Google Cloud API)"),
         QStringLiteral("Cloud • dedicated transcription model • strongest automatic formatting"),
         QStringLiteral("Recognition, Smart or Verbatim cleanup, punctuation, paragraphs, custom vocabulary guidance, "
                        "IPA output, and optional translation."),
         QStringLiteral("Best when you want polished dictation. Gemini is good at removing verbal clutter, resolving "
                        "obvious self-corrections, adding punctuation, formatting paragraphs and lists, and following "
                        "multilingual speech. The Vellicor also includes your names as prompt guidance."),
         onThisSystem(u"The Vellicor sends the completed recording after you release the key, so network and server "
                      u"time make it slower than Apple. Smart mode may lightly rewrite wording; choose Verbatim when "
                      u"exact speech matters. Speaker labels and word timestamps are not yet exposed by The Vellicor."),
         QStringLiteral("Recognizes 85+ locales and can follow language changes within a recording. Accuracy still "
                        "varies with language, accent, noise, and recording quality."),
         QStringLiteral("After transcription, Gemini can translate the finished text into any target languages "
                        "selected below. This is a separate API request, so it adds a little time and cost."),
         QStringLiteral("Audio leaves this computer • API key required • estimated about $0.005 per audio minute")},
        {2, QStringLiteral("Meta Muse Voice Transcribe (Meta Cloud API)"),
         QStringLiteral("Cloud • experimental access • optional speakers and vocabulary hints"),
         QStringLiteral("Recognition, custom vocabulary hints, and optional speaker labels. Target-language "
                        "translation remains a separate Gemini setting."),
         QStringLiteral("Promising for quick push-to-talk and conversations. The Vellicor supports Meta vocabulary "
                        "hints and optional speaker labeling, and automatically prepares the strict 16 kHz mono PCM "
                        "audio Meta requires."),
         QStringLiteral("This endpoint is experimental and tied to the Meta access supplied to you; availability, "
                        "behavior, and pricing are not publicly verified. It needs more real-world testing than the "
                        "other engines, and its strict audio requirements add a small conversion step."),
         QStringLiteral("Meta's language coverage for this experimental endpoint is not publicly verified. Test every "
                        "language you intend to rely on rather than assuming a promotional language count applies."),
         QStringLiteral("Meta is used only to transcribe here. If target languages are selected below, The Vellicor "
                        "sends the finished text to Gemini for translation; a Gemini key is also required."),
         QStringLiteral("Audio leaves this computer • API key required • displayed $0.003 per minute is an unverified "
                        "estimate")},
        {3, QStringLiteral("GPT Transcribe (OpenAI API)"),
         QStringLiteral("Cloud • accurate multilingual dictation • strong vocabulary guidance"),
         QStringLiteral("Completed-file recognition, Smart or Verbatim cleanup, punctuation, paragraphs, and custom "
                        "vocabulary guidance."),
         QStringLiteral("A strong general-purpose choice for accurate speech, accents, code-switching, proper names, "
                        "and technical vocabulary. The Vellicor's Smart and Verbatim instructions are sent with your "
                        "custom terms."),
         onThisSystem(u"This version uploads the completed file and waits for the complete response, so it is "
                      u"normally slower than local Apple Speech and does not show cloud partials while you talk. "
                      u"Smart cleanup is instruction-guided and can vary between recordings."),
         QStringLiteral("Strong multilingual recognition and code-switching. The Vellicor asks GPT Transcribe to "
                        "preserve the language that was spoken; accuracy is not equal across every language."),
         QStringLiteral("OpenAI offers a separate speech-to-English translation mode, but The Vellicor currently uses "
                        "GPT for transcription and Gemini for the target languages selected below."),
         QStringLiteral("Audio leaves this computer • API key required • estimated about $0.0045 per audio minute")},
        {5, QStringLiteral("GPT Live Transcribe (OpenAI API)"),
         QStringLiteral("Cloud • live words while you speak • vocabulary and multilingual hints"),
         QStringLiteral("Streaming recognition, live words, Smart or Verbatim guidance, punctuation, and custom "
                        "vocabulary hints."),
         QStringLiteral("Best when seeing words arrive immediately matters. It streams low-latency transcript "
                        "fragments while you speak, then returns a final transcript when you stop. The Vellicor sends "
                        "Smart or Verbatim guidance plus your custom vocabulary."),
         QStringLiteral("Live streaming costs more than the completed-file GPT Transcribe option and needs a steady "
                        "internet connection. Early words can be revised as more speech arrives. If the live session "
                        "fails, The Vellicor automatically retries the saved recording with GPT Transcribe."),
         QStringLiteral("Built for multilingual live speech and code-switching. The Vellicor lets the model infer "
                        "spoken languages and supplies your product names and other custom terms as keyword hints."),
         QStringLiteral("This engine transcribes live speech. Optional target-language translation still happens "
                        "after you stop and uses Gemini when a Gemini key is configured."),
         QStringLiteral("Audio streams off this computer • OpenAI API key required • estimated $0.017 per audio "
                        "minute")},
        {1, onThisSystem(u"Apple Speech Recognizer (Local Offline)"),
         QStringLiteral("On this computer • fastest result • private and free"),
         onThisSystem(u"On-device recognition, Apple's automatic punctuation, and contextual vocabulary hints. "
                      u"Apple—not The Vellicor—controls most other recognition behavior."),
         onThisSystem(u"Best for speed, privacy, reliability without internet, and unlimited everyday dictation. "
                      u"Vellicor's Apple Speech provider asks Apple for automatic punctuation and supplies up to 100 "
                      u"short terms from Vellicor Vocabulary as contextual hints. This does not change the separate "
                      u"vocabularies used by macOS Dictation or Voice Control."),
         onThisSystem(u"Apple controls most recognition behavior. The Vellicor cannot reliably remove filler words, "
                      u"repair false starts, or create paragraphs, and unusual names may be less accurate. On-device "
                      u"language support depends on the selected system language and downloaded speech resources."),
         onThisSystem(u"Uses the speech and keyboard-dictation locales available on this Mac. The list changes "
                      u"with macOS, locale, and downloaded speech resources, so there is no honest fixed "
                      u"language count."),
         onThisSystem(u"Apple Speech creates the transcript locally. Optional target-language translation is a "
                      u"separate Gemini step and therefore requires internet access and a Gemini key."),
         QStringLiteral("Audio stays on this computer • no API key • no usage charge")},
        {4, QStringLiteral("Local Whisper (On This Computer)"),
         whisperInstalled ? QStringLiteral("Downloaded • private and free")
                          : QStringLiteral("Choose and download one of two model sizes"),
         QStringLiteral("Model size, spoken-language or English output, custom vocabulary prompting, "
                        "sound-description filtering, and silence-hallucination protection."),
         QStringLiteral("A private, offline alternative with broad multilingual support and no per-minute charge. "
                        "Choose the 145 MB Base model for speed or the 483 MB Small model for greater accuracy."),
         onThisSystem(u"The first use requires a model download and one-time model preparation. It generally needs "
                      u"more storage and memory than Apple Speech. Custom vocabulary is supplied as prompt guidance "
                      u"rather than a guaranteed dictionary, and Whisper does not perform Gemini-style filler "
                      u"removal or paragraph rewriting."),
         QStringLiteral("Whisper was trained on non-English data spanning 98 languages, but training and accuracy are "
                        "uneven. The Small model should generally handle difficult languages and accents better than "
                        "Base; mixed-language speech can still be unreliable."),
         QStringLiteral("Choose either a transcript in the spoken language or direct speech-to-English translation "
                        "on this computer. Gemini remains available for additional target languages."),
         QStringLiteral("Audio stays on this computer • 145 MB or 483 MB model download • no usage charge")},
    };
}

// With six rows the cost is rebuilding every string, not the loop; an id absent from the
// catalogue, e.g. 6 or -1, yields std::nullopt.
std::optional<TranscriptionEngineOption> TranscriptionEngineOption::find(qint64 engineID) {
    for (const TranscriptionEngineOption& option : all()) {
        if (option.id == engineID) return option;
    }
    return std::nullopt;
}

// A first call for an engine typically returns std::nullopt and starts its lookups; the real
// answer comes after EngineReadinessCache::changed().
std::optional<EngineReadiness> TranscriptionEngineOption::readiness(qint64 engineID) {
    return EngineReadinessCache::shared().readiness(engineID);
}

// ---- EngineReadinessCache

EngineReadinessCache::Sources EngineReadinessCache::platformSources() {
    return {
        // Whether the key is stored, asked without a dialog of the keyring.
        [](APICredentialProvider provider, std::function<void(bool)> answer) {
            // Only one provider is asked, and the callback looks it up with at(), so it relies on
            // the store answering for every provider it was asked about.
            CredentialStore::shared().requestPresence(
                {provider}, [provider, answer](const CredentialStore::Presences& presences) {
                    // Any presence other than stored counts as no key, so the engine shows no
                    // shield rather than a ready one.
                    answer(presences.at(provider) == SecretStore::Presence::stored);
                });
        },
        [] { return !AudioRecorder::inputDevices().isEmpty(); },
        [](const QLocale& locale) {
            // A recognizer is created per query for the given locale; a null recognizer counts as
            // no on-device model, as does one that cannot recognise on the device.
            const std::shared_ptr<SpeechRecognizer> recognizer = SpeechRecognizer::create(locale);
            return recognizer && recognizer->supportsOnDeviceRecognition();
        },
    };
}

// Without a test cache, the first call builds the process-wide cache from platformSources(), and
// the function-local static does this once.
EngineReadinessCache& EngineReadinessCache::shared() {
    if (g_testCache) return *g_testCache;
    static auto* cache = new EngineReadinessCache(platformSources());  // never destroyed
    return *cache;
}

void EngineReadinessCache::setSharedForTesting(EngineReadinessCache* cache) { g_testCache = cache; }

// Subscribes to two ways of dropping entries for the cache's whole life: credential changes drop
// key entries and device changes drop the microphone entry. The model entry is dropped only by
// refresh().
EngineReadinessCache::EngineReadinessCache(Sources sources, QObject* parent)
    : QObject(parent), m_sources(std::move(sources)) {
    // The work is posted with MainQueue::runOnMain, so entries change on the main thread, the same
    // thread where lookUp applies its answers.
    NotificationCenter::defaultCenter().addObserver(
        QString::fromLatin1(CredentialStore::kDidChangeNotification), this, [this](const Notification& note) {
            // The object names the provider; without one every key is asked again.
            const std::optional<APICredentialProvider> provider =
                note.object.canConvert<APICredentialProvider>()
                    ? std::optional(note.object.value<APICredentialProvider>())
                    : APICredentialProviders::fromRawValue(note.object.toString());
            // QPointer guards against the cache being deleted before the posted work runs; the
            // provider is captured by value, so the notification need not outlive the call.
            MainQueue::runOnMain([self = QPointer(this), provider] {
                if (!self) return;
                // With no provider, e.g. an object that names no known provider, every key entry
                // is dropped; with one, only that entry. Dropping bumps the generation, so a read
                // already under way is discarded when it answers.
                for (APICredentialProvider each : APICredentialProviders::all) {
                    if (!provider || *provider == each) self->forget(self->m_keys[int(each)]);
                }
                // Emitted even when nothing was cached, so views call readiness() again, which
                // starts the new lookups.
                emit self->changed();
            });
        });
    // A plugged or removed input drops only the microphone answer; keys and the on-device model
    // are left as they are.
    connect(&AudioDevices::shared(), &AudioDevices::devicesChanged, this, [this] {
        forget(m_microphone);
        emit changed();
    });
}

// Key engines (0, 2, 3, 5) and engine 4 show a shield only on a positive answer, so std::nullopt
// means unknown, negative or an unknown id alike. Engine 1 is the only one that can show
// needsAttention for a negative answer.
std::optional<EngineReadiness> EngineReadinessCache::readiness(qint64 engineID) {
    using Level = EngineReadiness::Level;
    switch (engineID) {
    case 0:
        // value_or(false) treats a read still under way like a missing key, so no shield appears
        // until the keyring answers; the first call also starts that read.
        if (keyState(APICredentialProvider::gemini).value_or(false))
            return EngineReadiness{QStringLiteral("Gemini API key saved. Use the Test Window to verify account access "
                                                  "and billing."),
                                   Level::ready};
        return std::nullopt;
    // A saved key here gives needsAttention, not ready, so this engine's shield is orange even
    // with a key.
    case 2:
        if (keyState(APICredentialProvider::meta).value_or(false))
            return EngineReadiness{QStringLiteral("Meta API key saved. Experimental access and billing still need to "
                                                  "be verified in the Test Window."),
                                   Level::needsAttention};
        return std::nullopt;
    // Both ids share the openAI key entry, so one keyring read answers both engines.
    case 3:
    case 5:
        if (keyState(APICredentialProvider::openAI).value_or(false))
            return EngineReadiness{QStringLiteral("OpenAI API key saved. Use the Test Window to verify account access "
                                                  "and billing."),
                                   Level::ready};
        return std::nullopt;
    case 1: {
        // Both lookups start before either result is checked, so the two queries run side by side
        // rather than one after the other.
        const std::optional<bool> microphone = microphoneState();
        const std::optional<bool> model = modelState();
        if (!microphone || !model) return std::nullopt;  // still asking: no shield yet
        // Either answer false gives needsAttention; e.g. a microphone present but no on-device
        // model for the current locale still shows the orange shield.
        if (*microphone && *model)
            return EngineReadiness{
                onThisSystem(u"Apple Speech is ready for on-device recognition in the current language."),
                Level::ready};
        return EngineReadiness{onThisSystem(u"Apple Speech needs microphone and Speech Recognition permission, plus "
                                            u"an on-device language downloaded on this Mac."),
                               Level::needsAttention};
    }
    case 4:
        // Not cached: the flag is read on every call, so a finished download shows up at the next
        // readiness() without any changed() from this cache.
        if (selectedWhisperModelInstalled())
            return EngineReadiness{
                QStringLiteral("The selected Local Whisper model is downloaded and ready on this computer."),
                Level::ready};
        return std::nullopt;
    default: return std::nullopt;
    }
}

// Key entries with a read under way hold no value, so skipping them only keeps their generation:
// their answer still lands. The microphone and model entries are dropped even mid-lookup, so their
// pending answers are discarded and the next readiness() asks again.
void EngineReadinessCache::refresh() {
    for (Entry<bool>& key : m_keys) {
        if (!key.inFlight) forget(key);
    }
    forget(m_microphone);
    forget(m_model);
    emit changed();
}

std::optional<bool> EngineReadinessCache::keyState(APICredentialProvider provider) {
    // With no hasKey source every key reads as absent at once, with no lookup started and nothing
    // pending.
    if (!m_sources.hasKey) return false;
    auto ask = m_sources.hasKey;
    // m_keys has three entries indexed by the provider's integer value, so every provider must
    // convert to 0, 1 or 2.
    return lookUp<bool>(m_keys[int(provider)], [ask, provider](std::function<void(bool)> answer) {
        ask(provider, std::move(answer));
    });
}

std::optional<bool> EngineReadinessCache::microphoneState() {
    // The source is copied into the closure, which runs on another thread and must not touch the
    // cache's members; a missing source answers false.
    auto query = m_sources.hasMicrophone;
    // The query runs waiting on the SoundServer peer instead of the general background pool, on
    // that peer's own threads.
    return lookUp<bool>(m_microphone, inBackground<bool>([query] { return query ? query() : false; }, MainQueue::Peer::SoundServer));
}

std::optional<bool> EngineReadinessCache::modelState() {
    auto query = m_sources.hasOnDeviceModel;
    // A default-constructed QLocale takes the current default locale here, on the calling thread,
    // so the background query uses the locale at the time of asking; a later change is noticed
    // only after refresh().
    const QLocale locale;
    return lookUp<bool>(m_model, inBackground<bool>([query, locale] { return query ? query(locale) : false; }));
}

template <class T>
std::function<void(std::function<void(T)>)> EngineReadinessCache::inBackground(std::function<T()> query,
                                                                              std::optional<MainQueue::Peer> waitsOn) {
    // Returns an ask function, not a result: the query runs only when lookUp calls it, and the
    // answer is then handed over on the worker thread, where lookUp's callback posts it to the
    // main queue.
    return [query = std::move(query), waitsOn](std::function<void(T)> answer) {
        auto run = [query, answer = std::move(answer)] { answer(query()); };
        if (waitsOn) MainQueue::runWaitingOn(*waitsOn, std::move(run));
        else MainQueue::runInBackground(std::move(run));
    };
}

template <class T>
std::optional<T> EngineReadinessCache::lookUp(Entry<T>& entry, std::function<void(std::function<void(T)>)> ask) {
    // A cached value returns at once; while a request is under way std::nullopt returns and no
    // second request starts, so repeated readiness() calls during a redraw ask each source once.
    if (entry.value || entry.inFlight) return entry.value;
    entry.inFlight = true;
    // m_pending counts requests whose callback has not yet run; it drops even for answers later
    // found stale, so isLookingUp() turns false only when every request has come back.
    ++m_pending;
    // Identifies this request: e.g. a request made at generation 3 whose entry is then forgotten
    // (now 4) is ignored when it returns.
    const quint64 generation = entry.generation;
    // slot points into this cache's own members and is used only after the QPointer check, so it
    // is valid whenever it is dereferenced.
    ask([self = QPointer(this), slot = &entry, generation](T answer) {
        // Always a turn of the event loop later, however the source answers.
        MainQueue::async([self, slot, generation, answer] {
            if (!self) return;
            --self->m_pending;
            // An answer asked before the cache was dropped describes the old state.
            if (slot->generation != generation) return;
            slot->inFlight = false;
            // The stored answer is what readiness() returns when views ask again after changed().
            slot->value = answer;
            emit self->changed();
        });
    });
    // The asking call always gets std::nullopt, even if ask answered synchronously, because
    // answers are applied only in the posted callback.
    return std::nullopt;
}

template <class T>
void EngineReadinessCache::forget(Entry<T>& entry) {
    // Bumping the generation, not only clearing, makes any answer under way stale; clearing
    // inFlight lets the next lookUp ask again straight away.
    ++entry.generation;
    entry.value.reset();
    entry.inFlight = false;
}
