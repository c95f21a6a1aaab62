#include "batch/output_naming.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>

#include "support/midi_builder.h"

using namespace kv;

namespace {


// The temporary stream is closed at the end of the statement, so the file is complete before the
// next line looks for it. An existing file is cut to this one character.
void Touch(const std::string& path) { std::ofstream(path) << "x"; }

// One source path and the three parts expected from it; the extension is given without its dot.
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

// The last dot of the file name separates the extension, so a.b.mid gives a.b and mid. A dot at
// the start belongs to the name, and a dot in a folder name does not count. A file in the root has
// the folder "/", not an empty one.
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

// The raw strings are compared because two paths are equal even when one has a doubled separator,
// which would hide the very mistake looked for here.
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
    // Upper and lower case count as different, so song.MID is free although song.mid exists. This
    // needs a file system that tells them apart.
    EXPECT_EQ(UniqueOutputPath(folder, "song", "MID"), std::filesystem::path(dir.file("song.MID")));
}

TEST(UniqueOutputPathTest, OnlyRegularFilesCountAsTaken) {
    midi_builder::TempDir dir;
    // A folder does not make the name taken, so the plain name is returned although a file cannot
    // be put there. OutputNamer's Commit then fails on it, as the last test shows.
    std::filesystem::create_directory(dir.file("song.mid"));
    EXPECT_FALSE(RegularFileExists(std::filesystem::path(dir.file("song.mid"))));
    EXPECT_EQ(UniqueOutputPath(dir.path(), "song", "mid"), std::filesystem::path(dir.file("song.mid")));
    // A link to a file counts like the file; a dangling link does not.
    Touch(dir.file("target.aiff"));
    // The first argument is the target and the second the link. The check follows the link:
    // tune.aiff leads to a file and is taken, while gone.aiff leads nowhere and is not.
    std::filesystem::create_symlink(dir.file("target.aiff"), dir.file("tune.aiff"));
    std::filesystem::create_symlink(dir.file("missing"), dir.file("gone.aiff"));
    EXPECT_EQ(UniqueOutputPath(dir.path(), "tune", "aiff"), std::filesystem::path(dir.file("tune_1.aiff")));
    EXPECT_EQ(UniqueOutputPath(dir.path(), "gone", "aiff"), std::filesystem::path(dir.file("gone.aiff")));
}

// With the last argument true an existing file is ignored; with false the same call falls back to
// the first free number.
TEST(OutputPathForTest, OverwriteKeepsThePlainName) {
    midi_builder::TempDir dir;
    Touch(dir.file("song.mid"));
    EXPECT_EQ(OutputPathFor(dir.path(), "song", "mid", true), std::filesystem::path(dir.file("song.mid")));
    EXPECT_EQ(OutputPathFor(dir.path(), "song", "mid", false), std::filesystem::path(dir.file("song_1.mid")));
}

}  // namespace

#include <thread>
#include <vector>

#include "batch/safe_output.h"

namespace {

// Stands in for a conversion that has just ended: the text is written to the pending file and the
// stream closed before the caller commits it. The result is empty if Begin fails, so callers test
// it first.
std::optional<PendingOutput> Finished(const std::string& folder, const std::string& text) {
    std::optional<PendingOutput> pending = PendingOutput::Begin(folder, ".mid");
    if (pending) std::ofstream(pending->path()) << text;
    return pending;
}

// The namer hands out what UniqueOutputPath would, one result after the other: gaps are
// filled, the numbering goes on from where it stands.
TEST(OutputNamerTest, NamesAsTheFirstFreeNameWould) {
    midi_builder::TempDir dir;
    Touch(dir.file("song_1.mid"));
    Touch(dir.file("song_3.mid"));
    Touch(dir.file("tune.mid"));
    // One namer serves both base names, which shows that it counts them separately: song ends at 5
    // while tune is at 2.
    OutputNamer namer;
    std::vector<std::string> got;
    for (const char* base : {"song", "song", "tune", "song", "song", "tune"}) {
        auto pending = Finished(dir.path(), base);
        ASSERT_TRUE(pending);
        // Peek must agree with a fresh search of the folder and must not use up the number, since
        // the Commit below has to get that same name. For song the existing 1 and 3 are passed
        // over, giving the plain name, then 2, 4 and 5.
        EXPECT_EQ(namer.Peek(dir.path(), base, "mid"), UniqueOutputPath(dir.path(), base, "mid"));
        std::filesystem::path written;
        ASSERT_TRUE(namer.Commit(*pending, dir.path(), base, "mid", false, &written, nullptr));
        got.push_back(written.filename().string());
    }
    EXPECT_EQ(got, (std::vector<std::string>{"song.mid", "song_2.mid", "tune_1.mid", "song_4.mid", "song_5.mid",
                                             "tune_2.mid"}));
}

// Runs that write into one folder at the same time each take the next free number when
// another took the one they found: no result fails on a name, none is lost.
TEST(OutputNamerTest, NamesTakenByAnotherRunArePassedOver) {
    midi_builder::TempDir dir;
    constexpr int kRuns = 8;
    constexpr int kResults = 40;
    // One element per thread, so the threads need no lock; the counts are read after the joins.
    std::vector<int> failures(kRuns, 0);
    std::vector<std::thread> runs;
    for (int r = 0; r < kRuns; ++r) {
        // r is captured by value because the loop changes it while the threads are running.
        runs.emplace_back([&, r] {
            OutputNamer namer;  // each run has its own
            for (int i = 0; i < kResults; ++i) {
                // The text is different for every result, such as 3/17, so that a replaced result
                // can be noticed later.
                auto pending = Finished(dir.path(), std::to_string(r) + "/" + std::to_string(i));
                if (!pending || !namer.Commit(*pending, dir.path(), "song", "mid", false, nullptr, nullptr)) ++failures[r];
            }
        });
    }
    for (auto& t : runs) t.join();
    EXPECT_EQ(failures, std::vector<int>(kRuns, 0));
    std::set<std::string> expected{"song.mid"};
    // 8 runs of 40 results make 320 files: the plain name and the numbers 1 to 319, without a gap.
    for (int n = 1; n < kRuns * kResults; ++n) expected.insert("song_" + std::to_string(n) + ".mid");
    std::set<std::string> names;
    std::set<std::string> contents;
    for (const auto& e : std::filesystem::directory_iterator(dir.path())) {
        names.insert(e.path().filename().string());
        std::ifstream in(e.path());
        std::string text;
        in >> text;
        contents.insert(text);
    }
    EXPECT_EQ(names, expected);
    // If one result had replaced another, fewer than 320 different texts would be left.
    EXPECT_EQ(contents.size(), std::size_t(kRuns * kResults)) << "a result was replaced";
}

// A folder or a dangling link at the name is no file that took it: the result fails there,
// as it always did, instead of taking another number.
TEST(OutputNamerTest, SomethingOtherThanAFileAtTheNameFailsTheResult) {
    midi_builder::TempDir dir;
    std::filesystem::create_directory(dir.file("song.mid"));
    std::filesystem::create_symlink(dir.file("missing"), dir.file("gone.mid"));
    OutputNamer namer;
    for (const char* base : {"song", "gone"}) {
        auto pending = Finished(dir.path(), base);
        ASSERT_TRUE(pending);
        Failure failure;
        EXPECT_FALSE(namer.Commit(*pending, dir.path(), base, "mid", false, nullptr, &failure));
        EXPECT_FALSE(failure.detail.empty());
    }
}

// The folder's own limit decides, as creating the file would: the longest name fits, one byte
// more does not, and the check agrees with what the file system does.
TEST(NameTooLongForTest, TheFoldersOwnLimitDecides) {
    midi_builder::TempDir dir;
    for (const std::size_t length : {std::size_t(1), std::size_t(255), std::size_t(256), std::size_t(4000)}) {
        const std::string name(length, 'n');
        const bool tooLong = NameTooLongFor(dir.path(), name);
        const int fd = ::open(dir.file(name).c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
        EXPECT_EQ(tooLong, fd < 0 && errno == ENAMETOOLONG) << length;
        if (fd >= 0) ::close(fd);
    }
    EXPECT_FALSE(NameTooLongFor(dir.file("missing"), "a.aiff")) << "a missing folder is another failure";
}

}  // namespace

// A stem is named after the song, its channel counted from 1 (with the port past the first
// sixteen) and the General MIDI name of its program, or Drums.
TEST(StemNames, ChannelPortAndInstrument) {
    const struct {
        int channel;
        bool drums;
        int program;
        const char* name;
    } cases[] = {
        {0, false, 0, "song - 01 Ac Gr Piano"},  {9, true, 0, "song - 10 Drums"},
        {15, false, 127, "song - 16 Gunshot"},   {16, false, 24, "song - 2-01 Ac Guit Nyl"},
        {25, true, 48, "song - 2-10 Drums"},     {47, false, 40, "song - 3-16 Violin"},
    };
    for (const auto& c : cases) EXPECT_EQ(kv::StemBaseName("song", c.channel, c.drums, c.program), c.name);
}
