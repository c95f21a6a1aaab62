#pragma once
// SIGTERM (a logout, a shutdown), SIGINT and SIGHUP end the window's session as Quit does:
// the handler only raises a flag; a run sees it at its next check and cleans up as a stop
// does, and the application then closes the window, which saves the settings.
#include <atomic>

namespace kv {

// Installs the handlers (a signal ignored when the program started stays ignored).
void InstallWindowSignalHandlers();
// Puts back what was there before InstallWindowSignalHandlers and lowers the flag.
void RemoveWindowSignalHandlers();
// Raised once one of the signals arrived.
const std::atomic<bool>* WindowStopFlag();
// The signal that arrived first, or 0.
int WindowStopSignal();

}  // namespace kv
