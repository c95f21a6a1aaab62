#pragma once
// Window tests run on a virtual screen of their own (run_with_display.sh starts Xvfb), so that
// tests running side by side never share a pointer, a keyboard focus or a window stack.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <vector>

inline void EnsureDisplay(int argc, char** argv) {
    if (std::getenv("KV_PRIVATE_DISPLAY") != nullptr) return;
    std::vector<char*> args;
    args.push_back(const_cast<char*>(KV_GUI_TEST_RUNNER));
    for (int i = 0; i < argc; ++i) args.push_back(argv[i]);
    args.push_back(nullptr);
    execv(KV_GUI_TEST_RUNNER, args.data());
    std::perror("cannot start " KV_GUI_TEST_RUNNER);
}
