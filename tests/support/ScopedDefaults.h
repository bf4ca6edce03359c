#pragma once

#include "platform/Defaults.h"

// An empty in-memory standard defaults store for the lifetime of the object.
class ScopedStandardDefaults {
public:
    ScopedStandardDefaults() { Defaults::setStandardForTesting(&store); }
    ~ScopedStandardDefaults() { Defaults::setStandardForTesting(nullptr); }
    ScopedStandardDefaults(const ScopedStandardDefaults&) = delete;
    ScopedStandardDefaults& operator=(const ScopedStandardDefaults&) = delete;

    Defaults store;
};
