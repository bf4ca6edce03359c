#pragma once

#include "PipelineRig.h"
#include "SilentSecretService.h"

#include "credentials/CredentialStore.h"
#include "support/TestEnvironment.h"

#include <gtest/gtest.h>
#include <memory>

// A dictation rig whose keyring is the platform's own (the keyring plugin) talking to a Secret
// Service of the test's own that never answers.
class KeyringFixture : public ::testing::Test {
protected:
    void SetUp() override {
        // Another desktop's name would send the keyring plugin to its own store.
        for (const char* name : {"XDG_CURRENT_DESKTOP", "DESKTOP_SESSION", "KDE_FULL_SESSION"}) qunsetenv(name);
        ASSERT_TRUE(keyring.start()) << "could not start a bus with a Secret Service";
        rig = std::make_unique<PipelineRig>();
        CredentialStore::setSharedForTesting(&credentials);
    }
    void TearDown() override {
        // Each question ends at its own bound.
        EXPECT_TRUE(TestEnvironment::waitUntil([] { return CredentialStore::backgroundReadsInFlight() == 0; },
                                               std::chrono::seconds(90)));
        CredentialStore::setSharedForTesting(nullptr);
        rig.reset();
    }

    SilentSecretService keyring;
    CredentialStore credentials;
    std::unique_ptr<PipelineRig> rig;
};
