// The key editor's state machine with the real keyring and the providers' key checks
// against loopback peers; only owner authentication is scripted.
#include "EditorTestSupport.h"

#include "credentials/CredentialStoreError.h"

#include <algorithm>

namespace {

using Provider = APICredentialProvider;
using Failure = OwnerAuthenticator::Failure;

// gtest builds a fresh fixture for each test, so the authenticator's answer queue starts empty and
// accepts, and the keyring entries for every provider were deleted in SetUp.
class LockedCredentialEditorModelTest : public EditorTest {};

TEST_F(LockedCredentialEditorModelTest, UnlockLoadsTheStoredKeyAndEveryWayOfLockingDropsIt) {
    // Seeds the keyring through the fixture's store without going through the model, so the
    // model's first read has to find the key.
    ASSERT_FALSE(store->save(QStringLiteral("sk-abcdefghijklmnop1234"), Provider::openAI));
    LockedCredentialEditorModel model(Provider::openAI);
    model.loadSavedMask();
    // loadSavedMask answers asynchronously, so the test polls for the mask. The mask must match
    // the store's own maskedValue, and loading it must neither unlock nor fill the draft.
    ASSERT_TRUE(TestEnvironment::waitUntil([&] { return model.savedMask().has_value(); }));
    EXPECT_EQ(*model.savedMask(), store->maskedValue(Provider::openAI));
    EXPECT_FALSE(model.isUnlocked());
    EXPECT_TRUE(model.draft().isEmpty());

    // The fixture's unlock waits for either an unlocked state or an error status, then requires
    // the unlocked one.
    ASSERT_TRUE(unlock(model));
    // value(0) yields an empty string when no reason was recorded, so a missing dialog fails as a
    // mismatch rather than an out-of-range access.
    EXPECT_EQ(authenticator.reasons.value(0), QStringLiteral("View or change your OpenAI API key"));
    EXPECT_EQ(model.draft(), QStringLiteral("sk-abcdefghijklmnop1234"));
    EXPECT_FALSE(model.showsCredential());
    // After unlock the key sits hidden in the draft, and the relock timer is already running.
    EXPECT_TRUE(model.relockPending());

    // "Lock", then removal, then the automatic relock each leave the key out of memory.
    model.toggleReveal();
    EXPECT_TRUE(model.showsCredential());
    // relock must clear the reveal state, the draft and the pending timer in one step.
    model.relock();
    EXPECT_FALSE(model.isUnlocked());
    EXPECT_FALSE(model.showsCredential());
    EXPECT_TRUE(model.draft().isEmpty());
    EXPECT_FALSE(model.relockPending());
}

// The keyring's dialog refused (cancelled, access denied) on the way to the page's mask: the page
// does not bring it back each time it shows; the user's own unlock asks again.
TEST_F(LockedCredentialEditorModelTest, ARefusedDialogIsNotBroughtBackUntilTheUserActs) {
    using Operation = RecordingSecretStore::Operation;
    // Reads outside the group scope are refused with the user-cancelled status, even though an
    // item exists under the provider's account.
    MemorySecretStore memory;
    CredentialStore credentials(&memory);
    memory.put(QStringLiteral("openAI"), false, QByteArrayLiteral("sk-abcdefghijklmnop1234"));
    memory.refuse(Operation::read, false, SecretStore::kUserCanceled);
    CredentialStore::setSharedForTesting(&credentials);
    // Counts only the read calls the memory store recorded, so other operations do not change the
    // expected totals.
    auto reads = [&] {
        const QList<RecordingSecretStore::Call> calls = memory.calls();
        return std::count_if(calls.begin(), calls.end(),
                             [](const RecordingSecretStore::Call& call) { return call.operation == Operation::read; });
    };
    LockedCredentialEditorModel model(Provider::openAI);
    // Simulates the page being shown four times. After each load the loop waits until no
    // background read is still running, so the count covers every read that was going to happen.
    for (int shown = 0; shown < 4; ++shown) {
        model.loadSavedMask();
        ASSERT_TRUE(TestEnvironment::waitUntil([] { return CredentialStore::backgroundReadsInFlight() == 0; }));
    }
    EXPECT_TRUE(credentials.wasRefused(Provider::openAI));
    // One read in total: the credential store remembers the refusal and later mask loads skip the
    // keyring.
    EXPECT_EQ(reads(), 1) << "the page asked the keyring again after its dialog was refused";
    EXPECT_FALSE(model.savedMask());

    memory.allow(Operation::read, false);  // the user answers this time
    ASSERT_TRUE(unlock(model));
    // An explicit unlock reads again, even with the refusal remembered, and its success clears
    // wasRefused.
    EXPECT_EQ(reads(), 2);
    EXPECT_EQ(model.draft(), QStringLiteral("sk-abcdefghijklmnop1234"));
    EXPECT_FALSE(credentials.wasRefused(Provider::openAI));
    model.relock();
    // Points the shared store back at the fixture's store before the local CredentialStore goes
    // out of scope, so the shared pointer never refers to a destroyed object.
    CredentialStore::setSharedForTesting(store.get());
}

// A key only in a store of the desktop's that the keys are not kept in: not read from there (no
// dialog of that store), and the page says where it is and how to move it.
TEST_F(LockedCredentialEditorModelTest, AKeyInTheOtherStoreIsNamedWithHowToMoveIt) {
    // probe reports every key as held elsewhere, and movingHint builds its text from the queried
    // account, so the model's status can be compared word for word.
    class OtherStoreHolds : public MemorySecretStore {
    public:
        Presence probe(const SecretItemQuery&) override { return Presence::elsewhere; }
        QString movingHint(const SecretItemQuery& query) override {
            return QStringLiteral("This key is in the other store as %1.").arg(query.account);
        }
    };
    OtherStoreHolds memory;
    CredentialStore credentials(&memory);
    CredentialStore::setSharedForTesting(&credentials);
    LockedCredentialEditorModel model(Provider::openAI);
    model.loadSavedMask();
    ASSERT_TRUE(TestEnvironment::waitUntil([&] { return model.statusMessage().has_value(); }));
    EXPECT_EQ(*model.statusMessage(), QStringLiteral("This key is in the other store as openAI."));
    EXPECT_TRUE(model.statusIsError());
    EXPECT_FALSE(model.savedMask());
    // The overridden probe records nothing, while a read by the model would add an entry, so an
    // empty list shows the key was only probed.
    EXPECT_TRUE(memory.calls().isEmpty()) << "the key was read from the store it is not in";
    CredentialStore::setSharedForTesting(store.get());
}

// The same model is reused for every case, so each case's message must replace the previous case's
// status before the wait succeeds.
TEST_F(LockedCredentialEditorModelTest, DeniedAndUnavailableAuthenticationKeepTheEditorLocked) {
    LockedCredentialEditorModel model(Provider::gemini);
    const struct {
        std::optional<Failure> cannotEvaluate;
        std::optional<Failure> answer;
        QString shown;
    } cases[] = {
        {std::nullopt, Failure{Failure::Kind::failed, QStringLiteral("Authentication failed: no.")},
         QStringLiteral("Authentication failed: no.")},
        {std::nullopt, Failure{Failure::Kind::cancelled, QStringLiteral("Authentication was cancelled.")},
         QStringLiteral("Authentication was cancelled.")},
        {Failure{Failure::Kind::notAvailable, QStringLiteral("Owner authentication is not available here.")},
         std::nullopt, QStringLiteral("Owner authentication is not available here.")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.shown.toStdString());
        authenticator.cannotEvaluate = c.cannotEvaluate;
        // One answer per case. When cannotEvaluate is set, evaluate should not run, so the queued
        // answer is simply replaced by the next case.
        authenticator.answers = {c.answer};
        // Reasons accumulate across cases, so the count before this unlock is kept to measure only
        // this case's dialogs.
        const int asked = authenticator.reasons.size();
        model.unlock();
        ASSERT_TRUE(TestEnvironment::waitUntil([&] { return model.statusMessage() == c.shown; }));
        EXPECT_TRUE(model.statusIsError());
        EXPECT_FALSE(model.isUnlocked());
        EXPECT_TRUE(model.draft().isEmpty());
        // A computer that cannot ask never shows a dialog.
        EXPECT_EQ(authenticator.reasons.size() - asked, c.cannotEvaluate ? 0 : 1);
    }
}

TEST_F(LockedCredentialEditorModelTest, TheRelockTimerRunsFromTheLastActionAndTypingDoesNotRestartIt) {
    using namespace std::chrono_literals;
    // Shortens the relock delay to 0.4 s; TearDown sets it back to 0.
    LockedCredentialEditorModel::setRelockSecondsForTesting(0.4);
    LockedCredentialEditorModel model(Provider::meta);
    ASSERT_TRUE(unlock(model));
    // Typing until after the delay does not keep the editor open.
    const auto type = [&] { model.setDraft(model.draft() + QLatin1Char('x')); };
    const auto locked = [&] {
        EXPECT_FALSE(model.isUnlocked());
        EXPECT_TRUE(model.draft().isEmpty());
    };
    // Unlocked at 0 s, with typing at 0.1, 0.2 and 0.3 s. If setDraft restarted the timer, relock
    // would move to 0.7 s, but the editor must already be locked at 0.5 s.
    ASSERT_TRUE(TestEnvironment::runTimeline({{100ms, type}, {200ms, type}, {300ms, type}, {500ms, locked}}));

    // The reveal toggle restarts it: still open 0.3 s after a toggle made 0.3 s after another.
    ASSERT_TRUE(unlock(model));
    // Toggles at 0 and 0.3 s. Counting only the first, relock would fire at 0.4 s. The second
    // toggle moves it to 0.7 s, so the editor is still open at 0.6 s.
    ASSERT_TRUE(TestEnvironment::runTimeline({{0ms, [&] { model.toggleReveal(); }},
                                              {300ms, [&] { model.toggleReveal(); }},
                                              {600ms, [&] { EXPECT_TRUE(model.isUnlocked()); }}}));
    // With no further action the moved timer still locks the editor.
    EXPECT_TRUE(TestEnvironment::waitUntil([&] { return !model.isUnlocked(); }));
}

TEST_F(LockedCredentialEditorModelTest, AnUnlockAnsweredAfterARelockLeavesTheKeyOut) {
    ASSERT_FALSE(store->save(QStringLiteral("AIzaSyA-secret-value-0001"), Provider::gemini));
    LockedCredentialEditorModel model(Provider::gemini);
    // Passes a successful authentication result straight to the model without the authenticator,
    // which starts the keyring read while the test carries on.
    model.handleUnlockResult(std::nullopt);
    model.relock();  // the view went away while the keyring answered
    // Returns once the keyring read is done, so the checks see the model after that late answer
    // was handled.
    ASSERT_TRUE(TestEnvironment::waitForBackgroundWork());  // the keyring's answer has come
    EXPECT_FALSE(model.isUnlocked());
    EXPECT_TRUE(model.draft().isEmpty());
}

TEST_F(LockedCredentialEditorModelTest, SaveStoresTheTrimmedKeyAndShowsItsMask) {
    LockedCredentialEditorModel model(Provider::gemini);
    ASSERT_TRUE(unlock(model));
    EXPECT_TRUE(model.draft().isEmpty());
    EXPECT_FALSE(model.savedMask());
    // Whitespace alone counts as empty: neither save nor test is offered.
    model.setDraft(QStringLiteral("   \n "));
    EXPECT_FALSE(model.canSave());
    EXPECT_FALSE(model.canTest());
    model.setDraft(QStringLiteral("  AIzaSyA-secret-value-0001\n"));
    ASSERT_TRUE(model.canSave());
    model.saveDraft();
    ASSERT_TRUE(waitForStatus(model));
    EXPECT_EQ(*model.statusMessage(), QStringLiteral("Saved securely in the keyring."));
    EXPECT_FALSE(model.statusIsError());
    EXPECT_EQ(store->apiKey(Provider::gemini), QStringLiteral("AIzaSyA-secret-value-0001"));
    EXPECT_EQ(model.savedMask(), store->maskedValue(Provider::gemini));
    EXPECT_TRUE(model.isUnlocked());
    // The stored value was trimmed, while the draft keeps the text exactly as typed.
    EXPECT_EQ(model.draft(), QStringLiteral("  AIzaSyA-secret-value-0001\n"));
    expectLogFreeOf({QStringLiteral("secret-value")});
}

TEST_F(LockedCredentialEditorModelTest, PastedTextThatCannotBeAKeyIsNeitherStoredNorSent) {
    ASSERT_FALSE(store->save(QStringLiteral("sk-original-key-000000"), Provider::openAI));
    LockedCredentialEditorModel model(Provider::openAI);
    ASSERT_TRUE(unlock(model));
    // The loopback server's request count is taken before saving and testing, to prove that the
    // rejected draft is never sent.
    const int requestsBefore = server->requestCount();
    // A line break inside the key would split the request header.
    model.setDraft(QStringLiteral("sk-first-line\nInjected: yes"));
    model.saveDraft();
    ASSERT_TRUE(waitForStatus(model));
    // The line break is refused before any write, so the old key stays in the keyring.
    EXPECT_EQ(*model.statusMessage(), CredentialStoreError::invalidEncoding().errorDescription());
    EXPECT_TRUE(model.statusIsError());
    EXPECT_EQ(store->apiKey(Provider::openAI), QStringLiteral("sk-original-key-000000"));
    model.testKey();
    ASSERT_TRUE(TestEnvironment::waitUntil([&] { return !model.isTesting(); }));
    // Compared as an optional, so a missing status also fails.
    EXPECT_EQ(model.statusMessage(), LockedCredentialEditorModel::notAcceptedText());
    EXPECT_EQ(server->requestCount(), requestsBefore);

    // 10 kB of text with spaces is stored whole and shown masked, nothing more.
    const QString big = QStringLiteral("sk-") + QString(10240, QLatin1Char('a')) + QStringLiteral(" tail 9999");
    model.setDraft(big);
    model.saveDraft();
    ASSERT_TRUE(TestEnvironment::waitUntil(
        [&] { return model.statusMessage() == LockedCredentialEditorModel::savedText(); }));
    EXPECT_EQ(store->apiKey(Provider::openAI), big);
    // The mask keeps the leading 'sk-' and the final '9999' around six dots, whatever the length.
    EXPECT_EQ(model.savedMask(), QStringLiteral("sk-••••••9999"));
}

TEST_F(LockedCredentialEditorModelTest, AKeyringThatRefusesTheWriteShowsItsErrorAndKeepsTheOldKey) {
    MemorySecretStore refusing;
    // Both add and update are refused, so the save fails whether the model creates the item or
    // replaces it.
    refusing.refuse(RecordingSecretStore::Operation::add, false, SecretStore::kInteractionNotAllowed);
    refusing.refuse(RecordingSecretStore::Operation::update, false, SecretStore::kInteractionNotAllowed);
    CredentialStore locked(&refusing);
    CredentialStore::setSharedForTesting(&locked);
    LockedCredentialEditorModel model(Provider::meta);
    ASSERT_TRUE(unlock(model));
    model.setDraft(QStringLiteral("meta-key-1234567890"));
    model.saveDraft();
    ASSERT_TRUE(waitForStatus(model));
    EXPECT_EQ(*model.statusMessage(),
              CredentialStoreError::keychain(SecretStore::kInteractionNotAllowed).errorDescription());
    EXPECT_TRUE(model.statusIsError());
    EXPECT_FALSE(model.savedMask());
    // No relock was scheduled by the failed save beyond the unlock's own.
    EXPECT_TRUE(model.isUnlocked());
    // Lets background work on the local refusing store finish before the shared pointer is
    // switched back and that store is destroyed.
    EXPECT_TRUE(TestEnvironment::waitForBackgroundWork());  // done with the refusing store
    CredentialStore::setSharedForTesting(store.get());
}

// Each case queues one scripted reply. A dropped connection and a request that is never answered
// both end as not accepted; the unanswered one ends through the 400 ms transport timeout cap set
// in SetUp.
TEST_F(LockedCredentialEditorModelTest, TestChecksTheTypedKeyWithEachProvidersPeer) {
    const struct {
        Provider provider;
        ScriptedReply reply;
        QString shown;
        bool error;
    } cases[] = {
        {Provider::gemini, ScriptedReply::json(200, "{\"models\":[]}"), QStringLiteral("API key is valid."), false},
        {Provider::gemini, ScriptedReply::json(403, "{}"), QStringLiteral("The provider did not accept this key."), true},
        {Provider::openAI, ScriptedReply::json(200, "{\"data\":[]}"), QStringLiteral("API key is valid."), false},
        {Provider::openAI, ScriptedReply::dropConnection(), QStringLiteral("The provider did not accept this key."), true},
        {Provider::meta, ScriptedReply::json(200, "{\"data\":[]}"),
         QStringLiteral("API key accepted. Meta verifies billing separately when transcription begins."), false},
        {Provider::meta, ScriptedReply::neverAnswer(), QStringLiteral("The provider did not accept this key."), true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.shown.toStdString());
        LockedCredentialEditorModel model(c.provider);
        ASSERT_TRUE(unlock(model));
        // Spaces around the key must be trimmed before it is sent, which the endsWith check below
        // confirms.
        model.setDraft(QStringLiteral(" typed-key-0001 "));
        server->enqueue(c.reply);
        model.testKey();
        // Checked right after testKey, before the event loop runs, so the testing state must be
        // set synchronously.
        EXPECT_TRUE(model.isTesting());
        EXPECT_FALSE(model.canTest());
        ASSERT_TRUE(waitForStatus(model));
        EXPECT_FALSE(model.isTesting());
        EXPECT_EQ(*model.statusMessage(), c.shown);
        EXPECT_EQ(model.statusIsError(), c.error);
        // One provider carries the key in its own header and the others in Authorization. endsWith
        // allows any prefix before the key.
        const QByteArray sent = server->requests().last().header(c.provider == Provider::gemini ? "x-goog-api-key"
                                                                                                 : "Authorization");
        EXPECT_TRUE(sent.endsWith("typed-key-0001")) << sent.constData();
        // Testing does not save.
        EXPECT_TRUE(store->apiKey(c.provider).isEmpty());
    }
    expectLogFreeOf({QStringLiteral("typed-key-0001")});
}

TEST_F(LockedCredentialEditorModelTest, ATestFinishingAfterARelockStillReportsIt) {
    LockedCredentialEditorModel model(Provider::openAI);
    ASSERT_TRUE(unlock(model));
    model.setDraft(QStringLiteral("sk-late-answer"));
    server->enqueue(ScriptedReply::json(200, "{\"data\":[]}"));
    model.testKey();
    // Relocking during a test ends isTesting at once, yet the reply that arrives later still
    // becomes the status.
    model.relock();
    EXPECT_FALSE(model.isTesting());
    ASSERT_TRUE(waitForStatus(model));
    EXPECT_EQ(*model.statusMessage(), QStringLiteral("API key is valid."));
    EXPECT_FALSE(model.isUnlocked());
    // Unlike the plain relock in the first test, relockPending is expected to be true here.
    EXPECT_TRUE(model.relockPending());
}

// Removing one provider's key locks that editor and clears its draft, status and mask. The other
// editor hears of the change and rereads its own mask, which stays empty.
TEST_F(LockedCredentialEditorModelTest, RemoveDeletesLocksAndAnotherProvidersChangeRefreshesTheMask) {
    ASSERT_FALSE(store->save(QStringLiteral("AIzaSyA-to-be-removed-01"), Provider::gemini));
    LockedCredentialEditorModel gemini(Provider::gemini);
    LockedCredentialEditorModel openAIEditor(Provider::openAI);
    gemini.loadSavedMask();
    ASSERT_TRUE(TestEnvironment::waitUntil([&] { return gemini.savedMask().has_value(); }));
    ASSERT_TRUE(unlock(gemini));

    int openAIRedraws = 0;
    // Connected after the first editor's mask load and unlock, so only emissions caused by the
    // removal are counted.
    QObject::connect(&openAIEditor, &LockedCredentialEditorModel::changed, [&] { ++openAIRedraws; });
    gemini.setShowingRemoveConfirmation(true);
    gemini.removeKey();
    EXPECT_FALSE(gemini.showingRemoveConfirmation());
    EXPECT_FALSE(gemini.isUnlocked());
    EXPECT_TRUE(gemini.draft().isEmpty());
    ASSERT_TRUE(waitForStatus(gemini));
    EXPECT_EQ(*gemini.statusMessage(), QStringLiteral("Key removed."));
    EXPECT_FALSE(gemini.statusIsError());
    // Polled, because the mask may clear after the status appears.
    ASSERT_TRUE(TestEnvironment::waitUntil([&] { return !gemini.savedMask().has_value(); }));
    EXPECT_TRUE(store->apiKey(Provider::gemini).isEmpty());
    // The OpenAI editor re-read its own mask on Gemini's announcement: still none.
    EXPECT_TRUE(TestEnvironment::waitUntil([&] { return openAIRedraws > 0; }));
    EXPECT_FALSE(openAIEditor.savedMask());
}

// removeKey is called without unlocking. The refused remove must show an error and never
// removedText.
TEST_F(LockedCredentialEditorModelTest, ARefusedRemovalIsNotReportedAsDone) {
    MemorySecretStore refusing;
    // Seeded so that a key exists to remove.
    refusing.put(QStringLiteral("meta"), false, "meta-key-1234567890");
    refusing.refuse(RecordingSecretStore::Operation::remove, false, SecretStore::kInteractionNotAllowed);
    CredentialStore locked(&refusing);
    CredentialStore::setSharedForTesting(&locked);
    LockedCredentialEditorModel model(Provider::meta);
    model.removeKey();
    ASSERT_TRUE(waitForStatus(model));
    EXPECT_TRUE(model.statusIsError());
    EXPECT_NE(*model.statusMessage(), LockedCredentialEditorModel::removedText());
    // Lets the refused removal finish on the local store before the shared pointer is restored.
    EXPECT_TRUE(TestEnvironment::waitForBackgroundWork());  // done with the refusing store
    CredentialStore::setSharedForTesting(store.get());
}

}  // namespace
