/*
 * Turns termination signals into two lock-free atomics that ordinary code polls. Installing saves
 * each earlier action before replacing it, removing puts them back, and gInstalled keeps the two
 * paired.
 */
#include "app/window_signals.h"

#include <csignal>

namespace kv {

namespace {

constexpr int kSignals[] = {SIGTERM, SIGINT, SIGHUP};

std::atomic<bool> gStop{false};
std::atomic<int> gSignal{0};
static_assert(std::atomic<bool>::is_always_lock_free && std::atomic<int>::is_always_lock_free,
              "set from a signal handler");

struct sigaction gBefore[std::size(kSignals)];
bool gInstalled = false;

extern "C" void OnWindowSignal(int signal) {
    int none = 0;
    // Stores only while gSignal is 0, so SIGINT followed by SIGTERM leaves SIGINT.
    gSignal.compare_exchange_strong(none, signal, std::memory_order_relaxed);
    gStop.store(true, std::memory_order_relaxed);
}

}  // namespace

void InstallWindowSignalHandlers() {
    // A second pass would save OnWindowSignal itself as the earlier action, and removal could no
    // longer restore the original.
    if (gInstalled) return;
    struct sigaction action {};
    action.sa_handler = OnWindowSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (std::size_t i = 0; i < std::size(kSignals); ++i) {
        sigaction(kSignals[i], nullptr, &gBefore[i]);
        if (gBefore[i].sa_handler == SIG_IGN) continue;  // nohup: the user wants it ignored
        sigaction(kSignals[i], &action, nullptr);
    }
    gInstalled = true;
}

void RemoveWindowSignalHandlers() {
    if (!gInstalled) return;
    for (std::size_t i = 0; i < std::size(kSignals); ++i) sigaction(kSignals[i], &gBefore[i], nullptr);
    gInstalled = false;
    // Cleared only after the old actions are back, so a signal arriving now cannot raise the flag
    // again.
    gStop.store(false);
    gSignal.store(0);
}

const std::atomic<bool>* WindowStopFlag() { return &gStop; }

int WindowStopSignal() { return gSignal.load(std::memory_order_relaxed); }

}  // namespace kv
