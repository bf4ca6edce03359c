#pragma once

#include <cstdlib>
#include <memory>

// An xcb reply or event, freed with free() as xcb asks.
template <typename T>
struct XcbFreed {
    void operator()(T* pointer) const { std::free(pointer); }
};
template <typename T>
using XcbReply = std::unique_ptr<T, XcbFreed<T>>;
