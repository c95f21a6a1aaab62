#include <dlfcn.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>

#include "audio/audio_fixtures.h"
#include "audio/lame_loader.h"
#include "audio/mp3_encoder.h"
#include "build_info.h"
#include "platform/paths.h"

using namespace kv;

namespace fs = std::filesystem;

namespace {

// The LAME loader these tests bind through (a converter owns the program's one).
kv::LameLoader& Loader() {
    // Built on first use and kept until the program ends, so a search set by one test would stay
    // in force for the next.
    static kv::LameLoader loader;
    return loader;
}

std::string Fake(const std::string& variant) { return std::string(KV_FAKE_LAME_DIR) + "/" + variant + ".so"; }

// The library that the bound "lame_init" lives in.
std::string BoundLibrary() {
    Dl_info info{};
    const auto init = Loader().Table().init;
    // dladdr turns the address of the bound function into the path of the library that contains
    // it. With nothing bound the result is an empty string.
    if (!init || !dladdr(reinterpret_cast<void*>(init), &info) || !info.dli_fname) return {};
    return info.dli_fname;
}

class LameLoading : public ::testing::Test {
protected:
    void TearDown() override { Loader().SetSearch(DefaultLameSearch()); }
    // A folder holding a copy of the given stand-in under the searched file name.
    std::string FolderWith(const std::string& folder, const std::string& variant) {
        const fs::path dir = dir_ / folder;
        fs::create_directories(dir);
        fs::copy_file(Fake(variant), dir / kLameEncoderFileName, fs::copy_options::overwrite_existing);
        return dir.string();
    }
    kvtest::TempDir dir_;
};

// Init, close and the output sample rate are required. Of bit rate and preset one is enough. A
// library without either VBR function still binds, but as legacy, and one of the two encode
// entries may be absent.
TEST_F(LameLoading, RequiredEitherOrAndLegacyNames) {
    struct {
        const char* variant;
        bool binds;
        bool legacy;
    } cases[] = {
        {"fake_lame_full", true, false},
        {"fake_lame_no_init", false, false},
        {"fake_lame_no_close", false, false},
        {"fake_lame_no_out_samplerate", false, false},  // never called, still required
        {"fake_lame_brate_only", true, false},
        {"fake_lame_preset_only", true, false},
        {"fake_lame_neither", false, false},
        {"fake_lame_no_vbr", true, true},
        {"fake_lame_no_vbr_q", true, true},
        {"fake_lame_no_encode_buffer", true, false},
        {"fake_lame_no_encode_finish", true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.variant);
        Loader().SetSearch({{}, {FolderWith(c.variant, c.variant)}});
        Mp3Encoder encoder{Loader()};
        EXPECT_EQ(Loader().Bind(encoder), c.binds ? 0 : -1);
        EXPECT_EQ(encoder.Bound(), c.binds);
        if (c.binds) {
            EXPECT_EQ(encoder.Legacy(), c.legacy);
            EXPECT_EQ(BoundLibrary(), (dir_ / c.variant / kLameEncoderFileName).string());
        }
        // Unbind also succeeds when the Bind before it failed and there is nothing to release.
        EXPECT_EQ(Loader().Unbind(encoder), 0);
        EXPECT_FALSE(encoder.Bound());
        // Probe gives the same answer as Bind but leaves the encoder unbound.
        EXPECT_EQ(Loader().Probe(encoder), c.binds);
        EXPECT_FALSE(encoder.Bound());
    }
}

TEST_F(LameLoading, NoLibraryAnywhere) {
    // Covers a library name that does not exist, a missing folder, a folder without the file and
    // an empty folder name; each is passed over.
    Loader().SetSearch({{"libkv-no-such-lame.so.0"}, {(dir_ / "missing").string(), dir_.path().string(), ""}});
    Mp3Encoder encoder{Loader()};
    EXPECT_FALSE(Loader().Probe(encoder));
    EXPECT_EQ(Loader().Bind(encoder), -1);
    EXPECT_FALSE(Loader().Available());
}

TEST_F(LameLoading, FoldersAreSearchedInTurnAndTheFirstThatLoadsWins) {
    const std::string first = FolderWith("first", "fake_lame_full");
    // This library loads and has its init function, yet cannot bind, as it has neither the bit
    // rate nor the preset function.
    const std::string second = FolderWith("second", "fake_lame_neither");
    const std::string broken = (dir_ / "broken").string();
    fs::create_directories(broken);
    kvtest::WriteFile(fs::path(broken) / kLameEncoderFileName, "not a library");
    Mp3Encoder encoder{Loader()};

    Loader().SetSearch({{}, {(dir_ / "missing").string(), broken, first, second}});
    // The missing folder and the file that is no library are skipped, and the search goes on to
    // the third folder.
    EXPECT_EQ(Loader().Bind(encoder), 0);
    EXPECT_EQ(BoundLibrary(), first + "/" + kLameEncoderFileName);

    // The first folder's library wins even when it cannot bind.
    Loader().SetSearch({{}, {second, first}});
    // The search ends at the first library that loads. It does not move on to the next folder when
    // a function turns out to be lacking.
    EXPECT_EQ(Loader().Bind(encoder), -1);

    // A library found through the loader's own search comes before the folders.
    Loader().SetSearch({{Fake("fake_lame_no_vbr_q")}, {first}});
    EXPECT_EQ(Loader().Bind(encoder), 0);
    EXPECT_TRUE(encoder.Legacy());
    // ... unless it has no "lame_init".
    Loader().SetSearch({{Fake("fake_lame_no_init")}, {first}});
    // Binding again without an Unbind replaces the earlier library, as the legacy flag and the new
    // path show.
    EXPECT_EQ(Loader().Bind(encoder), 0);
    EXPECT_FALSE(encoder.Legacy());
    EXPECT_EQ(BoundLibrary(), first + "/" + kLameEncoderFileName);
}

TEST_F(LameLoading, BindsTheInstalledLibrary) {
    Loader().SetSearch({{kLameLibraryName}, {}});
    Mp3Encoder encoder{Loader()};
    ASSERT_EQ(Loader().Bind(encoder), 0);
    EXPECT_FALSE(encoder.Legacy());
    EXPECT_NE(BoundLibrary().find("libmp3lame"), std::string::npos) << BoundLibrary();
    // Every entry the real library has is bound.
    EXPECT_NE(Loader().Table().encodeBuffer, nullptr);
    // An encoder binds without this entry too, so a successful Bind alone would not show that it
    // was found.
    EXPECT_NE(Loader().Table().encodeFinish, nullptr);
    EXPECT_NE(Loader().Table().setPreset, nullptr);
    Loader().Unbind(encoder);
    Loader().SetSearch(DefaultLameSearch());
    EXPECT_TRUE(Loader().Available());
}

// The version comes from the library the search finds, as the encoder would bind it.
TEST_F(LameLoading, VersionComesFromTheLibraryTheSearchFinds) {
    Loader().SetSearch({{"libkv-no-such-lame.so.0"}, {(dir_ / "missing").string()}});
    // No value means that no library was found; an empty string, as below, means one was found
    // that cannot tell its version.
    EXPECT_EQ(FoundLameVersion(Loader().Search()), std::nullopt);

    // The stand-ins have no get_lame_version.
    Loader().SetSearch({{}, {FolderWith("fake", "fake_lame_full")}});
    EXPECT_EQ(FoundLameVersion(Loader().Search()), std::string());

    // The installed library, against the version the lame command reports of it
    // ("LAME 64bits version 3.100 (http://lame.sf.net)").
    Loader().SetSearch({{kLameLibraryName}, {}});
    const std::optional<std::string> found = FoundLameVersion(Loader().Search());
    ASSERT_TRUE(found.has_value());
    ASSERT_FALSE(found->empty());
    std::string banner;
    if (FILE* lame = popen("lame --version 2>/dev/null", "r")) {
        char line[256];
        if (fgets(line, sizeof line, lame)) banner = line;
        pclose(lame);
    }
    // The spaces on both sides make the match exact: a found "3.10" would not pass for "3.100".
    // Without the lame command the banner is empty and the check fails.
    EXPECT_NE(banner.find(" version " + *found + " "), std::string::npos) << banner;
}

TEST_F(LameLoading, DefaultFoldersFollowTheDataFolderLayout) {
    const char* oldXdg = std::getenv("XDG_DATA_HOME");
    // Copied at once, because the setenv below may invalidate the text getenv returned. Afterwards
    // the pointer only tells whether the variable was set.
    const std::string savedXdg = oldXdg ? oldXdg : "";
    const char* oldHome = std::getenv("HOME");
    const std::string savedHome = oldHome ? oldHome : "";

    ::setenv("XDG_DATA_HOME", "/xdg/data", 1);
    auto folders = DefaultLameFolders();
    // The checks below index the last two entries, so a shorter list has to stop the test here.
    ASSERT_GE(folders.size(), 3u);
    EXPECT_EQ(folders.front(), KV_INSTALLED_DATADIR);
    EXPECT_NE(std::find(folders.begin(), folders.end(), "/usr/share/korvanto"), folders.end());
    // The user's data folder comes second to last, after the system folders and before the
    // program's own.
    EXPECT_EQ(folders[folders.size() - 2], "/xdg/data/korvanto");
    EXPECT_EQ(folders.back(), ExecutableFolder());

    ::unsetenv("XDG_DATA_HOME");
    ::setenv("HOME", "/home/someone", 1);
    folders = DefaultLameFolders();
    // Without XDG_DATA_HOME the data folder falls back to .local/share under HOME.
    EXPECT_EQ(folders[folders.size() - 2], "/home/someone/.local/share/korvanto");

    // If the variable was unset at the start, the unsetenv above has already restored that.
    if (oldXdg) ::setenv("XDG_DATA_HOME", savedXdg.c_str(), 1);
    if (oldHome) ::setenv("HOME", savedHome.c_str(), 1);
    const auto search = DefaultLameSearch();
    EXPECT_EQ(search.libraries, std::vector<std::string>{"libmp3lame.so.0"});
}

}  // namespace
