/*
 * Four signals share one handler, which just stores the signal's number and raises a flag for the
 * run to poll.
 */
#include "cli/interrupt.h"

namespace kv {

namespace {

volatile std::sig_atomic_t gSignal = 0;
std::atomic<bool> gInterrupted{false};
static_assert(std::atomic<bool>::is_always_lock_free, "set from a signal handler");

extern "C" void OnInterrupt(int signal) {
    // SIGINT followed by SIGTERM leaves SIGINT here.
    if (gSignal == 0) gSignal = signal;
    gInterrupted.store(true, std::memory_order_relaxed);
}

}  // namespace

void InstallInterruptHandlers() {
    struct sigaction action {};
    action.sa_handler = OnInterrupt;
    sigemptyset(&action.sa_mask);
    // Interrupted reads and writes resume instead of failing with EINTR; poll is not restarted, so
    // its callers still see EINTR.
    action.sa_flags = SA_RESTART;
    for (const int signal : {SIGINT, SIGTERM, SIGHUP, SIGPIPE}) {
        // One ignored by whoever started the run (nohup, a background job) stays ignored.
        struct sigaction before {};
        if (sigaction(signal, nullptr, &before) == 0 && before.sa_handler == SIG_IGN) continue;
        sigaction(signal, &action, nullptr);
    }
}

int InterruptSignal() { return gSignal; }

const std::atomic<bool>* InterruptFlag() { return &gInterrupted; }

}  // namespace kv
