// The keyring's worker stops when the application object goes away; background threads
// still reading keys then must get an answer at once, or the exit waits for each of them.
// A binary of its own: QtKeychain queues jobs process-wide, so its worker thread must be the
// only one in the process (test_cloud uses the shared store).
#include "platform/linux/KeychainPluginSecretStore.h"
#include "support/TestEnvironment.h"

#include <QCoreApplication>
#include <algorithm>
#include <array>
#include <atomic>
#include <gtest/gtest.h>
#include <thread>
#include <vector>

namespace {

TEST(KeyringShutdown, StoppingAnswersWaitingAndLaterRequestsAtOnce) {
    if (!TestEnvironment::hasService("DBUS_SESSION_BUS_ADDRESS")) GTEST_SKIP() << "no keyring";
    KeychainPluginSecretStore store;  // the keyring plugin, as the application loads it
    const SecretItemQuery item{QStringLiteral("vellicor.shutdown-test-%1").arg(QCoreApplication::applicationPid()),
                               QStringLiteral("account"), std::nullopt};
    ASSERT_EQ(store.read(item).status, SecretStore::kItemNotFound) << "the keyring answers before the stop";

    // Readers that keep asking, so some requests are in flight when the worker stops.
    constexpr int kReaders = 4;
    std::atomic<int> timedOut{0};
    std::array<std::atomic<int>, kReaders> asked{};
    std::vector<std::thread> readers;
    for (int i = 0; i < kReaders; ++i) {
        readers.emplace_back([&, i] {
            for (;;) {
                ++asked[size_t(i)];
                const int status = store.read(item).status;
                if (status == SecretStore::kNoAnswer) ++timedOut;
                if (status == SecretStore::kNotAvailable || status == SecretStore::kNoAnswer) return;
            }
        });
    }
    // Every reader is inside the store, with an answer behind it and the next request asked.
    EXPECT_TRUE(TestEnvironment::waitUntil([&] {
        return std::all_of(asked.begin(), asked.end(), [](const std::atomic<int>& count) { return count.load() >= 2; });
    }));
    store.stop();
    for (std::thread& reader : readers) reader.join();
    EXPECT_EQ(timedOut, 0) << "a request waiting at the stop ran into the job timeout";

    EXPECT_EQ(store.read(item).status, SecretStore::kNotAvailable);
    EXPECT_EQ(store.add(item, QByteArray("secret")), SecretStore::kNotAvailable);
    EXPECT_EQ(store.remove(item), SecretStore::kNotAvailable);
}

}  // namespace
