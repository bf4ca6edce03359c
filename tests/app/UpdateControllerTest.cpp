/*
 * Tests the update controller with its updater factory and alert presenter replaced by hooks that
 * count created updaters, count checks and record each alert as "message|text". SetUp installs
 * both hooks before every test, and TearDown clears them and the shared-controller override, so a
 * test that points the shared controller at a local one must keep it alive until TearDown. The
 * cases cover when a controller counts as configured, what an unconfigured check shows, that
 * configured checks reuse one updater, and that the menu command defers its check.
 */
#include <gtest/gtest.h>

#include "app/AppDelegate.h"
#include "support/TestEnvironment.h"
#include "updates/UpdateController.h"

namespace {

class CountingUpdater final : public Updater {
public:
    explicit CountingUpdater(int* checks) : m_checks(checks) {}
    void checkForUpdates() override { ++*m_checks; }
    bool automaticallyChecksForUpdates() const override { return false; }
    void setAutomaticallyChecksForUpdates(bool) override {}

private:
    int* m_checks;
};

class UpdateControllerTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Every updater the controller asks for is a CountingUpdater sharing the fixture's checks
        // counter, and each request bumps created, which shows whether the controller reuses its
        // updater.
        Updater::setFactoryForTesting([this](const QString&, const QString&) {
            ++created;
            return std::make_unique<CountingUpdater>(&checks);
        });
        UpdateController::setAlertPresenterForTesting(
            [this](const QString& message, const QString& text) { alerts << message + QLatin1Char('|') + text; });
    }
    void TearDown() override {
        Updater::setFactoryForTesting({});
        UpdateController::setAlertPresenterForTesting({});
        UpdateController::setSharedForTesting(nullptr);
    }
    int created = 0;
    int checks = 0;
    QStringList alerts;
};

TEST_F(UpdateControllerTest, IsConfiguredOnlyWithAFeedAndAKey) {
    const struct {
        const char* feed;
        const char* key;
        bool configured;
    } cases[] = {
        {"", "", false},
        {"https://updates.example.org/appcast.xml", "", false},
        {"", "bW9jayBrZXk=", false},
        {"not a url with spaces", "bW9jayBrZXk=", false},
        {"https://updates.example.org/appcast.xml", "bW9jayBrZXk=", true},
    };
    // A feed alone, a key alone, or a feed that is not a URL each leave the controller
    // unconfigured; only a URL feed together with a key configures it.
    for (const auto& c : cases)
        EXPECT_EQ(UpdateController(QLatin1String(c.feed), QLatin1String(c.key)).isConfigured(), c.configured)
            << c.feed << " / " << c.key;
}

TEST_F(UpdateControllerTest, UnconfiguredCheckExplainsAndNeverStartsTheUpdater) {
    UpdateController controller(QStringLiteral("https://updates.example.org/appcast.xml"), QString());
    controller.checkForUpdates();
    controller.checkForUpdates();
    // created stays 0 because an unconfigured controller never asks the factory for an updater;
    // each of the two checks shows the alert instead.
    EXPECT_EQ(created, 0);
    ASSERT_EQ(alerts.size(), 2);
    EXPECT_EQ(alerts[0], QStringLiteral("This build has no update feed|Update The Vellicor the way you installed it: "
                                        "with your package manager, or with git pull and then tools/run in its "
                                        "source folder."));
}

TEST_F(UpdateControllerTest, ConfiguredChecksUseOneUpdater) {
    UpdateController controller(QStringLiteral("https://updates.example.org/appcast.xml"), QStringLiteral("a2V5"));
    controller.checkForUpdates();
    controller.checkForUpdates();
    // Two checks but one updater: the updater is made on first use and kept for later checks.
    EXPECT_EQ(created, 1);
    EXPECT_EQ(checks, 2);
    EXPECT_TRUE(alerts.isEmpty());
}

TEST_F(UpdateControllerTest, MenuCommandChecksAsynchronously) {
    UpdateController controller{QString(), QString()};
    UpdateController::setSharedForTesting(&controller);
    AppDelegate delegate;
    delegate.checkForUpdates();
    // Right after the call no alert exists yet; waitUntil then runs the pending work until the
    // deferred check shows its alert.
    EXPECT_TRUE(alerts.isEmpty()) << "the command returns before the check runs";
    EXPECT_TRUE(TestEnvironment::waitUntil([&] { return alerts.size() == 1; }));
}

TEST_F(UpdateControllerTest, ThisBuildIsUnconfiguredByDefault) {
    EXPECT_FALSE(UpdateController::shared().isConfigured());
}

}  // namespace
