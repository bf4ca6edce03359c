// The updater of Linux builds. Packages are updated by the system's package manager, so
// there is no self-update framework here: a configured build logs each request and
// remembers the automatic-check flag in the settings.
#include "platform/Updater.h"

#include "platform/Defaults.h"
#include "platform/Log.h"

namespace {

Updater::Factory& factoryOverride() {
    static auto* factory = new Updater::Factory;  // never destroyed
    return *factory;
}

class LoggingUpdater final : public Updater {
public:
    explicit LoggingUpdater(QString feedURL) : m_feedURL(std::move(feedURL)) {
        Log::line(QStringLiteral("UpdateController: updater started for %1").arg(m_feedURL));
    }
    void checkForUpdates() override {
        Log::line(QStringLiteral("UpdateController: checks for updates are left to the system's package manager"));
    }
    bool automaticallyChecksForUpdates() const override {
        return Defaults::standard().boolValue(QStringLiteral("SUEnableAutomaticChecks"));
    }
    void setAutomaticallyChecksForUpdates(bool value) override {
        Defaults::standard().set(QStringLiteral("SUEnableAutomaticChecks"), value);
    }

private:
    QString m_feedURL;
};

}  // namespace

std::unique_ptr<Updater> Updater::create(const QString& feedURL, const QString& publicKey) {
    if (factoryOverride()) return factoryOverride()(feedURL, publicKey);
    return std::make_unique<LoggingUpdater>(feedURL);
}

void Updater::setFactoryForTesting(Factory factory) { factoryOverride() = std::move(factory); }

QString Updater::howToUpdate() {
    return QStringLiteral("Update The Vellicor the way you installed it: with your package manager, or with git pull "
                          "and then tools/run in its source folder.");
}
