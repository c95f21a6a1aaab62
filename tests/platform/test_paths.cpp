/*
 * Checks how wide strings become UTF-8 platform strings and file references, and how names are
 * looked up in a folder or in the resources folder. Each test works on a small tree holding one
 * song and one resource file, so names that exist and names that don't can be compared. The
 * resources folder is set through an override that outlives a single test, so the fixture resets
 * it.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "platform/paths.h"

using namespace kv;

namespace fs = std::filesystem;

class Paths : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = fs::temp_directory_path() / ("kv_paths_" + std::to_string(::getpid()));
        // The folder name holds only the process id, so tests in one run share it and each has to
        // start by clearing it.
        fs::remove_all(dir_);
        fs::create_directories(dir_ / "res");
        std::ofstream(dir_ / "song.mid") << "x";
        std::ofstream(dir_ / "res" / "KVOHelp.htm") << "<html/>";
    }
    void TearDown() override {
        SetResourcesFolderOverride("");
        fs::remove_all(dir_);
    }
    fs::path dir_;
};

TEST_F(Paths, PathToFileRefOnlyForExistingAbsolutePaths) {
    FileRef ref;
    EXPECT_TRUE(PathToFileRef((dir_ / "song.mid").wstring(), &ref));
    EXPECT_EQ(ref.path, (dir_ / "song.mid").string());
    // The doubled slash and the dot are removed, so two spellings of one path give equal
    // references.
    EXPECT_TRUE(PathToFileRef((dir_.wstring() + L"//./song.mid"), &ref));
    EXPECT_EQ(ref.path, (dir_ / "song.mid").string());
    EXPECT_FALSE(PathToFileRef((dir_ / "nothing.mid").wstring(), &ref));
    EXPECT_FALSE(PathToFileRef(L"song.mid", &ref));
    EXPECT_FALSE(PathToFileRef(L"", &ref));
}

TEST_F(Paths, StringConversionsRoundTripAndRejectInvalid) {
    // The text mixes characters of one, two, three and four UTF-8 bytes.
    const std::wstring text = L"Caf\u00e9 \u266b \U0001F3B5.mid";
    const auto platform = ToPlatformString(text);
    ASSERT_TRUE(platform);
    EXPECT_EQ(*platform, "Caf\xc3\xa9 \xe2\x99\xab \xf0\x9f\x8e\xb5.mid");
    EXPECT_EQ(FromPlatformString(*platform), text);
    // With one wchar_t per character the text has 12 elements and therefore 13 UTF-16 units.
    EXPECT_EQ(Utf16Length(*platform), text.size() + 1);  // the emoji takes two units
    // A lone surrogate and a value above 0x10FFFF have no UTF-8 form, so the conversion gives no
    // result instead of a substitute.
    EXPECT_FALSE(ToPlatformString(std::wstring(1, wchar_t(0xD800))));
    EXPECT_FALSE(ToPlatformString(std::wstring(1, wchar_t(0x110000))));
    // The other direction is lenient and puts U+FFFD in place of the bad byte. The literal is
    // split because b would otherwise be read as part of the hex escape.
    EXPECT_EQ(FromPlatformString("a\xff" "b"), L"a\ufffdb");
}

TEST_F(Paths, NamesAndFolders) {
    FileRef song{(dir_ / "song.mid").string()}, parent;
    PlatformString name;
    EXPECT_EQ(FileRefName(song, &parent, &name), 0);
    EXPECT_EQ(name, "song.mid");
    EXPECT_EQ(parent.path, dir_.string());
    EXPECT_EQ(FileRefName(FileRef{(dir_ / "gone").string()}, nullptr, &name), kFnfErr);

    FileRef folder{dir_.string()}, found;
    EXPECT_EQ(FileRefInFolder(folder, "song.mid", &found), 0);
    EXPECT_EQ(found, song);
    EXPECT_EQ(FileRefInFolder(folder, "other.mid", &found), kFnfErr);
    // The length is judged before the lookup: neither long name exists, yet only the one with 257
    // units is called too long.
    EXPECT_EQ(FileRefInFolder(folder, std::string(257, 'n'), &found), kNameTooLongErr);
    EXPECT_NE(FileRefInFolder(folder, std::string(256, 'n'), &found), kNameTooLongErr);
    // 256 two-byte characters are still 256 UTF-16 units.
    std::string wide;
    // This makes 512 bytes, so a limit counted in bytes would wrongly refuse it.
    for (int i = 0; i < 256; ++i) wide += "\xc3\xa9";
    EXPECT_NE(FileRefInFolder(folder, wide, &found), kNameTooLongErr);
}

TEST_F(Paths, ResourcesAndSpecs) {
    SetResourcesFolderOverride((dir_ / "res").string());
    FileRef ref;
    EXPECT_EQ(ResourceFileRef("KVOHelp.htm", &ref), 0);
    EXPECT_EQ(ref.path, (dir_ / "res" / "KVOHelp.htm").string());
    EXPECT_EQ(ResourceFileRef("History.txt", &ref), kFnfErr);
    FSSpec spec;
    EXPECT_EQ(ResourceFileSpec("KVOHelp.htm", &spec), 0);
    EXPECT_EQ(spec.path, ref.path);
    EXPECT_EQ(ResourceFileSpec("History.txt", &spec), kFnfErr);
    // A missing resources folder is reported for the folder itself, not just for files in it.
    SetResourcesFolderOverride((dir_ / "missing").string());
    EXPECT_EQ(ResourcesFolderRef(&ref), kFnfErr);
}
