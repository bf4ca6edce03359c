/*
 * Fixture that gives each test its own notification centre, settings store, in-memory keyring,
 * credential store, fake audio devices and power events, and recorder, installing them as the
 * shared instances. It also builds a readiness cache whose sources read the test's keys,
 * microphonePresent and modelPresent fields, and makes it the shared cache. The destructor first
 * waits for view, readiness and keyring work to finish, then unhooks the shared instances.
 */
#pragma once

#include <QApplication>
#include <QLocale>
#include <gtest/gtest.h>
#include <memory>

#include "capture/AudioRecorder.h"
#include "credentials/CredentialStore.h"
#include "fakes/FakeAudioDevices.h"
#include "fakes/FakePowerEvents.h"
#include "fakes/MemorySecretStore.h"
#include "platform/NotificationCenter.h"
#include "providers/ProviderCapabilities.h"
#include "support/ScopedDefaults.h"
#include "support/TestEnvironment.h"
#include "ui/preferences/PreferencesView.h"

// A private settings store, notification centre, keyring, recorder and sound-server source
// list for one test, and readiness answered from fields the test sets.
class PreferencesTest : public ::testing::Test {
protected:
    PreferencesTest() {
        NotificationCenter::setDefaultForTesting(&center);
        CredentialStore::setSharedForTesting(&credentials);
        AudioRecorder::setSharedForTesting(&recorder);
        // The key source answers synchronously from keys and counts each call in keyLookups. The
        // lambdas capture this, so the cache has to go before the fixture's fields do.
        readiness = std::make_unique<EngineReadinessCache>(EngineReadinessCache::Sources{
            [this](APICredentialProvider provider, std::function<void(bool)> answer) {
                ++keyLookups;
                answer(keys.contains(provider));
            },
            [this] { return microphonePresent; },
            [this](const QLocale&) { return modelPresent; },
        });
        EngineReadinessCache::setSharedForTesting(readiness.get());
    }
    ~PreferencesTest() override {
        // Work the view handed to other threads finishes before the seams go away.
        TestEnvironment::waitUntil([] { return PreferencesView::backgroundWorkInFlight() == 0; });
        TestEnvironment::waitUntil([this] { return !readiness->isLookingUp(); });
        TestEnvironment::waitUntil([] { return CredentialStore::backgroundReadsInFlight() == 0; });
        // The shared pointer is cleared before the cache it names is destroyed, and every seam is
        // unhooked before the members themselves are destroyed.
        EngineReadinessCache::setSharedForTesting(nullptr);
        readiness.reset();
        AudioRecorder::setSharedForTesting(nullptr);
        CredentialStore::setSharedForTesting(nullptr);
        NotificationCenter::setDefaultForTesting(nullptr);
    }

    Defaults& store() { return defaults.store; }

    NotificationCenter center;
    ScopedStandardDefaults defaults;
    MemorySecretStore secrets;
    // Declared after secrets, so it is built with a pointer to a store that is already
    // constructed.
    CredentialStore credentials{&secrets};
    FakeAudioDevices devices;
    FakePowerEvents power;
    AudioRecorder recorder;
    std::unique_ptr<EngineReadinessCache> readiness;
    QList<APICredentialProvider> keys;
    int keyLookups = 0;  // key questions the readiness asked
    bool microphonePresent = true;
    bool modelPresent = true;
};
