#pragma once

#include "platform/AutomationChannel.h"

#include <functional>

// The running application's answer to the automation requests of the command line.
namespace AutomationService {
// Runs `request` in this process and answers through `respond` once the work has ended.
// "Start Recording" only calls `bringToFront`: it starts no recording.
void handle(AutomationRequest request, const AutomationEndpoint::Responder& respond,
            const std::function<void()>& bringToFront);
// Offers the actions to other processes for the rest of the process's life. False (with a
// log line) when they cannot be offered.
bool publish(const QString& applicationIdentifier, std::function<void()> bringToFront);
}  // namespace AutomationService
