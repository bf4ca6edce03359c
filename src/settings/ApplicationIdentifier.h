#pragma once

#include <QString>

// The identifier every copy of the application registers under on the session bus. Test
// processes share one session bus and must not take each other for copies of the
// application, so the test harness gives each its own identifier through
// VELLICOR_INSTANCE_ID.
QString applicationIdentifier();
