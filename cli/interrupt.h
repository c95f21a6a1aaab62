#pragma once
// SIGINT, SIGTERM, SIGHUP (the terminal went away) and SIGPIPE (the reader of the report or of
// the lines went away) only raise a flag; the run looks at it at its next check and ends there,
// so that temporary files are cleaned up on the way out. A signal that was ignored when the
// program started stays ignored.
#include <atomic>
#include <csignal>

namespace kv {

void InstallInterruptHandlers();
// The signal that arrived first, or 0.
int InterruptSignal();
// Raised together with the signal, for the run and its engines to look at as they go.
const std::atomic<bool>* InterruptFlag();

}  // namespace kv
