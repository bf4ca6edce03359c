// The single-instance gate of start-up and the observer of copies launched later.
#include "app/AppDelegate.h"
#include "app/SingleInstanceGate.h"
#include "hotkeys/HotkeyOwnership.h"
#include "platform/AutomationChannel.h"
#include "settings/ApplicationIdentifier.h"

namespace {
// Launching the application again is how a user brings it back (from the menu, or where no
// tray shows its icon): the copy that stays shows its window, as for `vellicor open`.
void bringRunningCopyForward() {
    AutomationRequest request;
    request.action = AutomationRequest::Action::startRecording;
    AutomationClient::send(applicationIdentifier(), request);
}
}  // namespace

QDateTime AppDelegate::executableBuildDate(const std::optional<QString>& executablePath) {
    return SingleInstanceGate::executableBuildDate(executablePath);
}

bool AppDelegate::enforceSingleInstance() {
    m_instanceRegistry = InstanceRegistry::create();
    m_singleInstanceGate =
        std::make_shared<SingleInstanceGate>(*m_instanceRegistry, HotkeyOwnership::shared(), applicationIdentifier());
    if (!m_singleInstanceGate->enforce()) {
        bringRunningCopyForward();
        return false;
    }
    ownsGlobalHotkeys = true;
    return true;
}

void AppDelegate::observeInstanceLaunches() {
    if (!m_singleInstanceGate) return;
    QPointer<AppDelegate> weakSelf(this);
    m_singleInstanceGate->observeLaunches([weakSelf] {
        if (weakSelf) weakSelf->requestTermination();  // a newer copy arrived: the ordinary quit
    });
    // Dropping the token (at quit) stops the observer.
    std::weak_ptr<SingleInstanceGate> gate = m_singleInstanceGate;
    singleInstanceLaunchObserver = std::shared_ptr<void>(m_singleInstanceGate.get(), [gate](void*) {
        if (const auto observer = gate.lock()) observer->stopObserving();
    });
}

void AppDelegate::resolveLaunchedInstance(const RunningInstance& launched) {
    if (m_singleInstanceGate) m_singleInstanceGate->resolveLaunchedInstance(launched);
}
