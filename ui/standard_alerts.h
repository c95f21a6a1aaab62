#pragma once
// Modal note and question boxes for the engine's messages and the update check, shown with the
// toolkit's message box; what their flags mean is the platform's (platform/standard_alerts.h).
#include <cstdint>

#include "platform/standard_alerts.h"

namespace kv {

// message: 8-bit Mac Roman text.
void ShowNoteAlert(const char* message);
int AskAlert(const char* message, std::uint32_t flags);

}  // namespace kv
