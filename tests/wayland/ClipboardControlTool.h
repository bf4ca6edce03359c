#pragma once

// What the clipboard tools of the Wayland tests share: their answers on standard output and
// the compositor's clipboard control on the session named by WAYLAND_DISPLAY.
#include "platform/linux/WaylandConnection.h"

#include <cstdio>

#include <wlr-data-control-unstable-v1-client-protocol.h>

namespace ClipboardControlTool {

inline void answer(const char* text) {
    std::fputs(text, stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

// The session's connection and its clipboard control; none, with an "error ..." answer, when
// either is missing.
inline zwlr_data_control_manager_v1* bind(WaylandConnection** connection) {
    *connection = WaylandConnection::shared();
    if (*connection == nullptr || (*connection)->seat() == nullptr) {
        answer("error no Wayland compositor");
        return nullptr;
    }
    auto* manager = static_cast<zwlr_data_control_manager_v1*>(
        (*connection)->bind(&zwlr_data_control_manager_v1_interface, 1));
    if (manager == nullptr) answer("error no clipboard control");
    return manager;
}

}  // namespace ClipboardControlTool
