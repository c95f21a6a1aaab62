/*
 * Redirects the environment for exactly as long as the object lives. The environment belongs to
 * the whole process, so objects whose lifetimes overlap must be destroyed in reverse order.
 */
#pragma once
// A user account of its own for one test: HOME and XDG_CONFIG_HOME point into a fresh
// temporary folder (no ~/.config yet) and are put back afterwards.
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include <gtest/gtest.h>

class TempHome {
public:
    TempHome() {
        // mkdtemp writes the final name into this array, so it must be writable, and the result is
        // copied into m_root before the array goes.
        char pattern[] = "/tmp/kv-home-XXXXXX";
        const char* made = mkdtemp(pattern);
        EXPECT_NE(made, nullptr);
        m_root = made != nullptr ? made : "/tmp";
        m_home = m_root / "home";
        std::filesystem::create_directories(m_home);
        Save("HOME", m_oldHome);
        Save("XDG_CONFIG_HOME", m_oldXdg);
        setenv("HOME", m_home.c_str(), 1);
        // With this unset, configuration lookup falls back to .config under HOME, the path
        // FrameTest::ConfigFile builds.
        unsetenv("XDG_CONFIG_HOME");
    }
    ~TempHome() {
        Restore("HOME", m_oldHome);
        Restore("XDG_CONFIG_HOME", m_oldXdg);
        std::error_code ignored;
        std::filesystem::remove_all(m_root, ignored);
    }
    // A copy would restore the variables and remove the folder while the other object still used
    // them.
    TempHome(const TempHome&) = delete;
    TempHome& operator=(const TempHome&) = delete;

    const std::filesystem::path& home() const { return m_home; }
    const std::filesystem::path& root() const { return m_root; }

    // A missing file reads as an empty string.
    static std::string ReadAll(const std::filesystem::path& file) {
        std::ifstream in(file, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    static void WriteAll(const std::filesystem::path& file, const std::string& text) {
        std::filesystem::create_directories(file.parent_path());
        std::ofstream(file, std::ios::binary) << text;
    }

private:
    static void Save(const char* name, std::optional<std::string>& slot) {
        // An unset variable leaves the slot empty, so Restore unsets it again instead of setting
        // it to an empty value.
        if (const char* v = std::getenv(name)) slot = v;
    }
    static void Restore(const char* name, const std::optional<std::string>& slot) {
        if (slot) setenv(name, slot->c_str(), 1);
        else unsetenv(name);
    }
    std::filesystem::path m_root, m_home;
    std::optional<std::string> m_oldHome, m_oldXdg;
};
