#include "platform/LoginItem.h"
#include "ui/preferences/GeneralPageActions.h"
#include "ui/preferences/GeneralProvidersPage.h"
#include "ui/preferences/PreferencesPages.h"
#include "ui/preferences/PreferencesView.h"

// Pages 0 (General) and 9 (Providers) and ids without a page of their own share one page
// whose sections follow the selected page and engine.
QWidget* makeGeneralProvidersPage(PreferencesView& view) {
    // Opening at login is read again each time the window appears.
    PreferencesView::setLaunchAtLoginReader([] {
        const GeneralPageActions::LaunchAtLoginState state = GeneralPageActions::readLaunchAtLogin();
        return PreferencesView::LaunchAtLoginStatus{state.enabled, state.message};
    });
    const GeneralPageActions::LaunchAtLoginState state = GeneralPageActions::readLaunchAtLogin();
    view.setLaunchAtLoginEnabled(state.enabled);
    view.setLaunchAtLoginMessage(state.message);
    return new GeneralProvidersPage(view);
}
