#include "platform/OwnerAuthenticator.h"

#include <atomic>

namespace {
std::atomic<OwnerAuthenticator*> g_testInstance{nullptr};
}  // namespace

OwnerAuthenticator& OwnerAuthenticator::shared() {
    if (OwnerAuthenticator* installed = g_testInstance.load()) return *installed;
    // Never destroyed: a dialog may still be answering while the application quits.
    static OwnerAuthenticator* instance = createPlatformOwnerAuthenticator();
    return *instance;
}

void OwnerAuthenticator::setSharedForTesting(OwnerAuthenticator* authenticator) { g_testInstance = authenticator; }
