#pragma once
// SIGINT, SIGTERM and SIGHUP (the terminal went away) only raise a flag; the run looks at it at its next check and ends there,
// so that temporary files are cleaned up on the way out.
#include <csignal>

void InstallInterruptHandlers();
// The signal that arrived first, or 0.
int InterruptSignal();
