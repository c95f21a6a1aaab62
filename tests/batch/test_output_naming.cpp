#include "batch/output_naming.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "support/midi_builder.h"

namespace {


void Touch(const std::string& path) { std::ofstream(path) << "x"; }

struct SplitCase {
    const char* path;
    const char* folder;
    const char* base;
    const char* ext;
};

class SplitSourcePathTest : public ::testing::TestWithParam<SplitCase> {};

TEST_P(SplitSourcePathTest, SplitsLikeTheToolkit) {
    const SplitCase& c = GetParam();
    const SourceParts parts = SplitSourcePath(c.path);
    EXPECT_EQ(parts.folder, std::filesystem::path(c.folder));
    EXPECT_EQ(parts.baseName, c.base);
    EXPECT_EQ(parts.extension, c.ext);
}

INSTANTIATE_TEST_SUITE_P(
    Paths, SplitSourcePathTest,
    ::testing::Values(SplitCase{"/music/song.mid", "/music", "song", "mid"},
                      SplitCase{"/music/Song.KAR", "/music", "Song", "KAR"},
                      SplitCase{"/music/a.b.mid", "/music", "a.b", "mid"},
                      SplitCase{"/music/.hidden", "/music", ".hidden", ""},
                      SplitCase{"/music/.hidden.mid", "/music", ".hidden", "mid"},
                      SplitCase{"/music/noext", "/music", "noext", ""},
                      SplitCase{"/song.mid", "/", "song", "mid"},
                      SplitCase{"/my.folder/song", "/my.folder", "song", ""},
                      SplitCase{"/m\u00fcsik/\u6b4c.mid", "/m\u00fcsik", "\u6b4c", "mid"}));

TEST(JoinPathTest, JoinsWithOneSeparator) {
    EXPECT_EQ(JoinPath("/a/b", "c.mid").native(), "/a/b/c.mid");
    EXPECT_EQ(JoinPath("/", "c.mid").native(), "/c.mid");
    EXPECT_EQ(JoinPath("/a/b/", "c.mid").native(), "/a/b/c.mid");
}

TEST(UniqueOutputPathTest, TakesTheFirstFreeNumber) {
    midi_builder::TempDir dir;
    const std::filesystem::path folder = dir.path();
    EXPECT_EQ(UniqueOutputPath(folder, "song", "mid"), std::filesystem::path(dir.file("song.mid")));
    Touch(dir.file("song.mid"));
    EXPECT_EQ(UniqueOutputPath(folder, "song", "mid"), std::filesystem::path(dir.file("song_1.mid")));
    Touch(dir.file("song_1.mid"));
    Touch(dir.file("song_3.mid"));
    // A gap is filled; numbers are not continued from the highest.
    EXPECT_EQ(UniqueOutputPath(folder, "song", "mid"), std::filesystem::path(dir.file("song_2.mid")));
    // The extension is part of the name: another extension is free.
    EXPECT_EQ(UniqueOutputPath(folder, "song", "kar"), std::filesystem::path(dir.file("song.kar")));
    EXPECT_EQ(UniqueOutputPath(folder, "song", "MID"), std::filesystem::path(dir.file("song.MID")));
}

TEST(UniqueOutputPathTest, OnlyRegularFilesCountAsTaken) {
    midi_builder::TempDir dir;
    std::filesystem::create_directory(dir.file("song.mid"));
    EXPECT_FALSE(RegularFileExists(std::filesystem::path(dir.file("song.mid"))));
    EXPECT_EQ(UniqueOutputPath(dir.path(), "song", "mid"), std::filesystem::path(dir.file("song.mid")));
    // A link to a file counts like the file; a dangling link does not.
    Touch(dir.file("target.aiff"));
    std::filesystem::create_symlink(dir.file("target.aiff"), dir.file("tune.aiff"));
    std::filesystem::create_symlink(dir.file("missing"), dir.file("gone.aiff"));
    EXPECT_EQ(UniqueOutputPath(dir.path(), "tune", "aiff"), std::filesystem::path(dir.file("tune_1.aiff")));
    EXPECT_EQ(UniqueOutputPath(dir.path(), "gone", "aiff"), std::filesystem::path(dir.file("gone.aiff")));
}

TEST(OutputPathForTest, OverwriteKeepsThePlainName) {
    midi_builder::TempDir dir;
    Touch(dir.file("song.mid"));
    EXPECT_EQ(OutputPathFor(dir.path(), "song", "mid", true), std::filesystem::path(dir.file("song.mid")));
    EXPECT_EQ(OutputPathFor(dir.path(), "song", "mid", false), std::filesystem::path(dir.file("song_1.mid")));
}

}  // namespace
