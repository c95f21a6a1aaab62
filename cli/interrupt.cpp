/*
 * Records SIGINT, SIGTERM and SIGHUP in two globals for the program to poll, as a handler may do
 * very little itself.
 */
#include "cli/interrupt.h"

namespace kv {

namespace {

volatile std::sig_atomic_t gSignal = 0;
std::atomic<bool> gInterrupted{false};
static_assert(std::atomic<bool>::is_always_lock_free, "set from a signal handler");

extern "C" void OnInterrupt(int signal) {
    // The first signal's number stays, whatever follows.
    if (gSignal == 0) gSignal = signal;
    gInterrupted.store(true, std::memory_order_relaxed);
}

}  // namespace

void InstallInterruptHandlers() {
    struct sigaction action {};
    action.sa_handler = OnInterrupt;
    sigemptyset(&action.sa_mask);
    // Lets system calls that can be restarted carry on after the handler.
    action.sa_flags = SA_RESTART;
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
    sigaction(SIGHUP, &action, nullptr);
}

int InterruptSignal() { return gSignal; }

const std::atomic<bool>* InterruptFlag() { return &gInterrupted; }

}  // namespace kv
