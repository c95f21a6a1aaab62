/*
 * Checks that output reaches its final name only when complete, and that temporary files do not
 * outlive their use. A pending output is created in the target folder, filled through its path,
 * and then either committed to a name or removed by Discard or destruction. Temporary files follow
 * the same ownership but live in the system's temporary folder. The process number in a pending
 * file's name lets RemoveOrphans tell what a dead run left from what a live one still needs.
 */
#include "batch/safe_output.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <set>
#include <vector>

#include "batch/temp_files.h"
#include "support/midi_builder.h"

using namespace kv;

namespace {

namespace fs = std::filesystem;

// Hidden files are listed as well, so a pending file left behind makes a comparison fail.
std::set<std::string> Names(const std::string& folder) {
    std::set<std::string> names;
    for (const auto& e : fs::directory_iterator(folder)) names.insert(e.path().filename().string());
    return names;
}

// The stream is a temporary that closes at the end of the statement, so the text is on file when
// the function returns. Opening also empties a file that already exists.
void Put(const std::string& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

std::string Get(const std::string& path) {
    const auto bytes = midi_builder::readFileBytes(path);
    return std::string(bytes.begin(), bytes.end());
}

mode_t ModeOf(const std::string& path) {
    struct stat st {};
    EXPECT_EQ(::stat(path.c_str(), &st), 0);
    return st.st_mode & 0777;
}

// The mask can only be read by setting it, so the second call puts the old value back. It belongs
// to the whole process, so for a moment other threads would see 022 too.
mode_t Umask() {
    const mode_t m = ::umask(022);
    ::umask(m);
    return m;
}

TEST(PendingOutputTest, StartsAsAnEmptyHiddenFileWithTheUsualPermissions) {
    midi_builder::TempDir dir;
    auto pending = PendingOutput::Begin(dir.path(), ".mid");
    ASSERT_TRUE(pending);
    EXPECT_EQ(pending->folder(), dir.path());
    EXPECT_EQ(pending->name().front(), '.');
    EXPECT_TRUE(pending->name().ends_with(".mid"));
    EXPECT_EQ(pending->Size(), 0);
    // A mask of 022 gives 0644. Files made by mkstemp start as 0600, which would shut other users
    // out of the finished song.
    EXPECT_EQ(ModeOf(pending->path()), 0666 & ~Umask());
    // Two pending files never share a name.
    auto other = PendingOutput::Begin(dir.path(), ".mid");
    ASSERT_TRUE(other);
    EXPECT_NE(other->name(), pending->name());
}

TEST(PendingOutputTest, CommitReplacesTheOldFileInOneStep) {
    midi_builder::TempDir dir;
    const std::string target = dir.file("song.mid");
    // Longer than the replacement, so that writing over it without cutting it off would leave a
    // visible tail.
    Put(target, "old content that is longer than the new one");
    ::chmod(target.c_str(), 0600);
    auto pending = PendingOutput::Begin(dir.path(), ".mid");
    ASSERT_TRUE(pending);
    Put(pending->path(), "new");
    ASSERT_TRUE(pending->Commit(target, true));
    EXPECT_EQ(Get(target), "new");
    // Like a file written afresh: nothing of the old one, not even its permissions.
    EXPECT_EQ(ModeOf(target), 0666 & ~Umask());
    EXPECT_EQ(Names(dir.path()), std::set<std::string>{"song.mid"});
    // After a commit the object owns no file, so its destructor cannot remove the finished one.
    EXPECT_TRUE(pending->name().empty());
}

TEST(PendingOutputTest, CommitWithoutReplaceLeavesAnExistingFileAlone) {
    midi_builder::TempDir dir;
    const std::string target = dir.file("song.mid");
    Put(target, "keep");
    auto pending = PendingOutput::Begin(dir.path(), ".mid");
    ASSERT_TRUE(pending);
    Put(pending->path(), "new");
    EXPECT_FALSE(pending->Commit(target, false));
    // errno is part of the result, telling a name already taken from other failures. It has to be
    // read before another call can change it.
    EXPECT_EQ(errno, EEXIST);
    EXPECT_EQ(Get(target), "keep");
    // Still pending: a free name takes it.
    ASSERT_TRUE(pending->Commit(dir.file("song_1.mid"), false));
    EXPECT_EQ(Get(dir.file("song_1.mid")), "new");
    EXPECT_EQ(Names(dir.path()), (std::set<std::string>{"song.mid", "song_1.mid"}));
}

TEST(PendingOutputTest, ACommitOntoAFolderFailsAndKeepsTheFolder) {
    midi_builder::TempDir dir;
    fs::create_directory(dir.file("song.mid"));
    auto pending = PendingOutput::Begin(dir.path(), ".mid");
    ASSERT_TRUE(pending);
    // Permission to replace covers files only; a folder of that name still makes the commit fail.
    EXPECT_FALSE(pending->Commit(dir.file("song.mid"), true));
    EXPECT_TRUE(fs::is_directory(dir.file("song.mid")));
    // The failed commit left the temporary file with its owner, so it must be destroyed before the
    // folder is listed.
    pending.reset();
    EXPECT_EQ(Names(dir.path()), std::set<std::string>{"song.mid"});
}

TEST(PendingOutputTest, DiscardAndDestructionRemoveTheTemporaryFile) {
    midi_builder::TempDir dir;
    {
        auto pending = PendingOutput::Begin(dir.path(), ".aiff");
        ASSERT_TRUE(pending);
        Put(pending->path(), "partial");
        // The move hands the file over and leaves the source without a name. Both objects end with
        // this block, but only the new owner has a file to remove.
        PendingOutput moved = std::move(*pending);
        EXPECT_TRUE(pending->name().empty());
        EXPECT_EQ(moved.Size(), 7);
    }
    EXPECT_TRUE(Names(dir.path()).empty());
    auto pending = PendingOutput::Begin(dir.path(), ".mp3");
    ASSERT_TRUE(pending);
    pending->Discard();
    // Without a file the size is -1, which keeps it apart from an empty file's 0, and a commit is
    // refused.
    EXPECT_EQ(pending->Size(), -1);
    EXPECT_FALSE(pending->Commit(dir.file("x.mp3"), true));
    EXPECT_TRUE(Names(dir.path()).empty());
}

TEST(PendingOutputTest, FoldersThatTakeNoFileFail) {
    midi_builder::TempDir dir;
    Put(dir.file("plain"), "x");
    // /proc takes no new file, not even from root.
    for (const std::string& folder : {dir.file("missing"), dir.file("plain"), std::string("/proc"), std::string()})
        EXPECT_FALSE(PendingOutput::Begin(folder, ".mid")) << folder;
}

// Points TMPDIR at a folder of its own, so each test can compare the exact contents. The
// environment belongs to the process, so the old value is restored for the tests that follow.
class TempFileTest : public ::testing::Test {
protected:
    void SetUp() override {
        const char* old = std::getenv("TMPDIR");
        // Tells a variable that was unset from one that was set but empty; TearDown has to restore
        // the two differently.
        m_hadOld = old != nullptr;
        // Copied at once, because the pointer from getenv may no longer hold after the setenv that
        // follows.
        if (old) m_old = old;
        ::setenv("TMPDIR", m_dir.path().c_str(), 1);
    }
    void TearDown() override {
        if (m_hadOld)
            ::setenv("TMPDIR", m_old.c_str(), 1);
        else
            ::unsetenv("TMPDIR");
    }
    midi_builder::TempDir m_dir;
    std::string m_old;
    bool m_hadOld = false;
};

TEST_F(TempFileTest, LivesInTheTemporaryFolderWithItsPrefixAndSuffix) {
    EXPECT_EQ(TemporaryFolder(), m_dir.path());
    auto midi = TempFile::Create("zwx", ".mid");
    auto aiff = TempFile::Create("q4z");
    ASSERT_TRUE(midi && aiff);
    const std::string midiName = fs::path(midi->path()).filename().string();
    const std::string aiffName = fs::path(aiff->path()).filename().string();
    EXPECT_TRUE(midiName.starts_with("zwx") && midiName.ends_with(".mid")) << midiName;
    EXPECT_TRUE(aiffName.starts_with("q4z")) << aiffName;
    // With no suffix given, none is made up: the name has no dot at all.
    EXPECT_EQ(aiffName.find('.'), std::string::npos);
    EXPECT_EQ(Names(m_dir.path()), (std::set<std::string>{midiName, aiffName}));
    midi->Remove();
    EXPECT_EQ(Names(m_dir.path()), std::set<std::string>{aiffName});
    aiff.reset();
    EXPECT_TRUE(Names(m_dir.path()).empty());
}

TEST_F(TempFileTest, ReleaseKeepsTheFileAndMoveHandsOverOwnership) {
    std::string kept;
    {
        auto a = TempFile::Create("zwx", ".mid");
        ASSERT_TRUE(a);
        TempFile b;
        b = std::move(*a);
        EXPECT_TRUE(a->empty());
        // Release gives up ownership and returns the path, so the end of the block leaves the file
        // in place and the caller must remove it.
        kept = b.Release();
    }
    EXPECT_TRUE(fs::exists(kept));
    fs::remove(kept);
}

TEST_F(TempFileTest, AnUnusableTemporaryFolderFallsBackOrFails) {
    ::setenv("TMPDIR", "relative/path", 1);
    // A relative path would depend on the current folder, so it is passed over for /tmp, just like
    // a folder that does not exist.
    EXPECT_EQ(TemporaryFolder(), "/tmp");
    ::setenv("TMPDIR", (m_dir.path() + "/gone").c_str(), 1);
    EXPECT_EQ(TemporaryFolder(), "/tmp");
    // At this level nothing falls back: an empty path is the sign of failure. The slash in the
    // next prefix would lead into a subfolder that is not there.
    EXPECT_TRUE(CreateUniqueFile(m_dir.path() + "/gone", "zwx", ".mid").empty());
    EXPECT_TRUE(CreateUniqueFile(m_dir.path(), "a/b", "").empty());
}

}  // namespace

#include <sys/wait.h>
#include <unistd.h>

namespace {

// A process number that belonged to a process that is gone now.
pid_t GonePid() {
    const pid_t child = fork();
    if (child == 0) _exit(0);
    int status = 0;
    // Waiting also clears the ended child from the process table; until then its number would
    // still count as in use. The tests rely on the number not being given out again while they
    // run.
    waitpid(child, &status, 0);
    return child;
}

TEST(PendingOutputTest, PendingAndTemporaryNamesCarryTheirOwner) {
    midi_builder::TempDir dir;
    const std::string owned = ".kv-" + std::to_string(getpid()) + "-";
    auto pending = PendingOutput::Begin(dir.path(), ".aiff");
    ASSERT_TRUE(pending);
    EXPECT_TRUE(pending->name().starts_with(owned)) << pending->name();
    EXPECT_TRUE(pending->name().ends_with(".aiff"));
}

// What a killed run left goes with the next run that looks; files of live processes, and
// names of any other form, stay.
TEST(RemoveOrphansTest, RemovesOnlyFilesWhoseOwnerIsGone) {
    midi_builder::TempDir dir;
    const std::string gone = std::to_string(GonePid());
    const std::string self = std::to_string(getpid());
    // Only the two ".kv-" names with the dead number followed by a dash qualify, along with the
    // ".kvrender-" one under its own prefix. Process 1 is alive though it may belong to another
    // user, "Ab3dE5" is no number, and "x" right after the number breaks the form.
    for (const std::string& name : std::vector<std::string>{".kv-" + gone + "-a1B2c3.mid", ".kv-" + gone + "-x9.aiff", ".kv-" + self + "-Q1w2E3.mid",
                                    ".kv-1-Z9y8X7.mid", ".kv-Ab3dE5.mid", ".kv-" + gone + "x.mid", "song.mid",
                                    ".kvrender-" + gone + "-3.part"})
        Put(dir.file(name), "x");
    // Its name fits and its owner is gone, but it is a folder, so it is neither removed nor
    // counted.
    fs::create_directory(dir.file(".kv-" + gone + "-folder"));
    EXPECT_EQ(RemoveOrphans(dir.path(), ".kv-"), 2u);
    EXPECT_EQ(RemoveOrphans(dir.path(), ".kvrender-"), 1u);
    EXPECT_EQ(Names(dir.path()), (std::set<std::string>{".kv-" + self + "-Q1w2E3.mid", ".kv-1-Z9y8X7.mid", ".kv-Ab3dE5.mid",
                                                        ".kv-" + gone + "x.mid", "song.mid", ".kv-" + gone + "-folder"}));
    // A folder that cannot be listed counts as having nothing to remove.
    EXPECT_EQ(RemoveOrphans(dir.file("missing"), ".kv-"), 0u);
}

}  // namespace
