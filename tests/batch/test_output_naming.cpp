#include "batch/output_naming.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "support/midi_builder.h"

namespace {

std::wstring W(const std::string& s) { return std::wstring(s.begin(), s.end()); }

void Touch(const std::string& path) { std::ofstream(path) << "x"; }

struct SplitCase {
    const wchar_t* path;
    const wchar_t* folder;
    const wchar_t* base;
    const wchar_t* ext;
};

class SplitSourcePathTest : public ::testing::TestWithParam<SplitCase> {};

TEST_P(SplitSourcePathTest, SplitsLikeTheToolkit) {
    const SplitCase& c = GetParam();
    const SourceParts parts = SplitSourcePath(c.path);
    EXPECT_EQ(parts.folder, c.folder);
    EXPECT_EQ(parts.baseName, c.base);
    EXPECT_EQ(parts.extension, c.ext);
}

INSTANTIATE_TEST_SUITE_P(
    Paths, SplitSourcePathTest,
    ::testing::Values(SplitCase{L"/music/song.mid", L"/music", L"song", L"mid"},
                      SplitCase{L"/music/Song.KAR", L"/music", L"Song", L"KAR"},
                      SplitCase{L"/music/a.b.mid", L"/music", L"a.b", L"mid"},
                      SplitCase{L"/music/.hidden", L"/music", L".hidden", L""},
                      SplitCase{L"/music/.hidden.mid", L"/music", L".hidden", L"mid"},
                      SplitCase{L"/music/noext", L"/music", L"noext", L""},
                      SplitCase{L"/song.mid", L"/", L"song", L"mid"},
                      SplitCase{L"/my.folder/song", L"/my.folder", L"song", L""},
                      SplitCase{L"/m\u00fcsik/\u6b4c.mid", L"/m\u00fcsik", L"\u6b4c", L"mid"}));

TEST(JoinPathTest, JoinsWithOneSeparator) {
    EXPECT_EQ(JoinPath(L"/a/b", L"c.mid"), L"/a/b/c.mid");
    EXPECT_EQ(JoinPath(L"/", L"c.mid"), L"/c.mid");
    EXPECT_EQ(FileNameOf(L"/a/b/c.mid"), L"c.mid");
    EXPECT_EQ(FolderOf(L"/a/b/c.mid"), L"/a/b");
    EXPECT_EQ(FolderOf(L"/c.mid"), L"/");
}

TEST(UniqueOutputPathTest, TakesTheFirstFreeNumber) {
    midi_builder::TempDir dir;
    const std::wstring folder = W(dir.path());
    EXPECT_EQ(UniqueOutputPath(folder, L"song", L"mid"), W(dir.file("song.mid")));
    Touch(dir.file("song.mid"));
    EXPECT_EQ(UniqueOutputPath(folder, L"song", L"mid"), W(dir.file("song_1.mid")));
    Touch(dir.file("song_1.mid"));
    Touch(dir.file("song_3.mid"));
    // A gap is filled; numbers are not continued from the highest.
    EXPECT_EQ(UniqueOutputPath(folder, L"song", L"mid"), W(dir.file("song_2.mid")));
    // The extension is part of the name: another extension is free.
    EXPECT_EQ(UniqueOutputPath(folder, L"song", L"kar"), W(dir.file("song.kar")));
    EXPECT_EQ(UniqueOutputPath(folder, L"song", L"MID"), W(dir.file("song.MID")));
}

TEST(UniqueOutputPathTest, OnlyRegularFilesCountAsTaken) {
    midi_builder::TempDir dir;
    std::filesystem::create_directory(dir.file("song.mid"));
    EXPECT_FALSE(RegularFileExists(W(dir.file("song.mid"))));
    EXPECT_EQ(UniqueOutputPath(W(dir.path()), L"song", L"mid"), W(dir.file("song.mid")));
    // A link to a file counts like the file; a dangling link does not.
    Touch(dir.file("target.aiff"));
    std::filesystem::create_symlink(dir.file("target.aiff"), dir.file("tune.aiff"));
    std::filesystem::create_symlink(dir.file("missing"), dir.file("gone.aiff"));
    EXPECT_EQ(UniqueOutputPath(W(dir.path()), L"tune", L"aiff"), W(dir.file("tune_1.aiff")));
    EXPECT_EQ(UniqueOutputPath(W(dir.path()), L"gone", L"aiff"), W(dir.file("gone.aiff")));
}

TEST(OutputPathForTest, OverwriteKeepsThePlainName) {
    midi_builder::TempDir dir;
    Touch(dir.file("song.mid"));
    EXPECT_EQ(OutputPathFor(W(dir.path()), L"song", L"mid", true), W(dir.file("song.mid")));
    EXPECT_EQ(OutputPathFor(W(dir.path()), L"song", L"mid", false), W(dir.file("song_1.mid")));
}

}  // namespace
