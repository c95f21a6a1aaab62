#pragma once
// Runs a block without root's power over file permissions, so that a folder closed to others
// refuses this process as it refuses a user: the effective user is nobody while the object
// lives (the group stays root's, so a folder's group bits count). Nothing changes for other users.
#include <unistd.h>

#include <gtest/gtest.h>

class WithoutRootPowers {
public:
    WithoutRootPowers() : m_wasRoot(::geteuid() == 0) {
        if (m_wasRoot) {
            EXPECT_EQ(::seteuid(65534), 0);
        }
    }
    ~WithoutRootPowers() {
        if (m_wasRoot) {
            EXPECT_EQ(::seteuid(0), 0);
        }
    }
    WithoutRootPowers(const WithoutRootPowers&) = delete;
    WithoutRootPowers& operator=(const WithoutRootPowers&) = delete;

private:
    bool m_wasRoot;
};
