#pragma once

#include "CloudPeerTest.h"
#include "RecordingSecretStore.h"

#include "credentials/CredentialStore.h"
#include "credentials/LockedCredentialEditorModel.h"
#include "engines/cloud/GeminiClient.h"
#include "engines/cloud/MetaClient.h"
#include "engines/cloud/OpenAIClient.h"
#include "platform/OwnerAuthenticator.h"
#include "platform/SecretStore.h"
#include "platform/linux/QtHttpTransport.h"

#include <deque>

// Owner authentication that answers as scripted: the state machine's tests decide the
// outcome; the real PAM dialog has tests of its own.
class ScriptedOwnerAuthenticator : public OwnerAuthenticator {
public:
    std::optional<Failure> cannotEvaluate;
    std::deque<std::optional<Failure>> answers;  // empty: accept
    QStringList reasons;

    std::optional<Failure> cannotEvaluateReason() const override { return cannotEvaluate; }
    void evaluate(const QString& reason, QWidget*, Completion completion) override {
        reasons << reason;
        std::optional<Failure> answer;
        if (!answers.empty()) {
            answer = answers.front();
            answers.pop_front();
        }
        // Answers arrive from another thread, as the platform's do.
        std::thread([completion, answer] { completion(answer); }).detach();
    }
};

// The cloud peers, the real keyring of the harness under this process's own service name
// (emptied first), fresh clients and a scripted authenticator.
class EditorTest : public CloudPeerTest {
protected:
    void SetUp() override {
        CloudPeerTest::SetUp();
        if (!TestEnvironment::hasService("DBUS_SESSION_BUS_ADDRESS")) GTEST_SKIP() << "no keyring";
        keyring = std::make_unique<KeyringSecretStore>(SecretStore::shared());
        store = std::make_unique<CredentialStore>(keyring.get());
        CredentialStore::setConfiguredAccessGroupForTesting(std::nullopt);
        CredentialStore::setSharedForTesting(store.get());
        for (APICredentialProvider provider : APICredentialProviders::all) store->deleteKey(provider);
        GeminiClient::setSharedForTesting(&gemini);
        MetaClient::setSharedForTesting(&meta);
        OpenAIClient::setSharedForTesting(&openAI);
        OwnerAuthenticator::setSharedForTesting(&authenticator);
        QtHttpTransport::setTimeoutCapForTesting(400);
    }
    void TearDown() override {
        // Keyring work still on the background pool must finish before the store goes.
        TestEnvironment::joinBackgroundWork();
        LockedCredentialEditorModel::setRelockSecondsForTesting(0);
        LockedCredentialEditorModel::setKeyCheckForTesting({});
        OwnerAuthenticator::setSharedForTesting(nullptr);
        GeminiClient::setSharedForTesting(nullptr);
        MetaClient::setSharedForTesting(nullptr);
        OpenAIClient::setSharedForTesting(nullptr);
        if (store) {
            for (APICredentialProvider provider : APICredentialProviders::all) store->deleteKey(provider);
            CredentialStore::setSharedForTesting(nullptr);
        }
        TestEnvironment::spin(std::chrono::milliseconds(20));
        CloudPeerTest::TearDown();
    }

    bool unlock(LockedCredentialEditorModel& model) {
        model.unlock();
        return TestEnvironment::waitUntil([&] { return model.isUnlocked() || model.statusIsError(); }) &&
               model.isUnlocked();
    }
    bool waitForStatus(LockedCredentialEditorModel& model) {
        return TestEnvironment::waitUntil([&] { return model.statusMessage().has_value(); });
    }

    std::unique_ptr<KeyringSecretStore> keyring;
    std::unique_ptr<CredentialStore> store;
    GeminiClient gemini;
    MetaClient meta;
    OpenAIClient openAI;
    ScriptedOwnerAuthenticator authenticator;
};
