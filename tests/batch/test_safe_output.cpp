#include "batch/safe_output.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/xattr.h>

#include <cctype>
#include <csignal>
#include <optional>
#include <ctime>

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
    Put(target, "old content that is longer than the new one");
    ::chmod(target.c_str(), 0600);
    auto pending = PendingOutput::Begin(dir.path(), ".mid");
    ASSERT_TRUE(pending);
    Put(pending->path(), "new");
    ASSERT_TRUE(pending->Commit(target, true));
    EXPECT_EQ(Get(target), "new");
    // The old file's permissions stay with its name: a private file stays private.
    EXPECT_EQ(ModeOf(target), 0600u);
    EXPECT_EQ(Names(dir.path()), std::set<std::string>{"song.mid"});
    EXPECT_TRUE(pending->name().empty());
}

// Why a pending result could not be made or moved comes back as the failure, with its errno.
TEST(PendingOutputTest, AFailedBeginOrCommitSaysWhy) {
    midi_builder::TempDir dir;
    Failure failure;
    EXPECT_FALSE(PendingOutput::Begin(dir.file("gone"), ".mid", &failure));
    EXPECT_EQ(failure, Failure::FromErrno(ENOENT));
    Put(dir.file("song.mid"), "keep");
    auto pending = PendingOutput::Begin(dir.path(), ".mid", &failure);
    ASSERT_TRUE(pending);
    EXPECT_FALSE(pending->Commit(dir.file("song.mid"), false, &failure));
    EXPECT_EQ(failure, Failure::FromErrno(EEXIST));
    std::filesystem::create_directory(dir.file("folder.mid"));
    EXPECT_FALSE(pending->Commit(dir.file("folder.mid"), true, &failure));
    EXPECT_EQ(failure.cause, FailureCause::NotAFile) << failure.detail;
    EXPECT_EQ(Get(dir.file("song.mid")), "keep");
    // A pending file that is gone has nothing to sync.
    pending->Discard();
    failure = {};
    EXPECT_FALSE(pending->Sync(&failure));
    EXPECT_EQ(failure, Failure::FromErrno(ENOENT));
}

TEST(PendingOutputTest, CommitWithoutReplaceLeavesAnExistingFileAlone) {
    midi_builder::TempDir dir;
    const std::string target = dir.file("song.mid");
    Put(target, "keep");
    auto pending = PendingOutput::Begin(dir.path(), ".mid");
    ASSERT_TRUE(pending);
    Put(pending->path(), "new");
    Failure failure;
    EXPECT_FALSE(pending->Commit(target, false, &failure));
    EXPECT_EQ(failure, Failure::FromErrno(EEXIST));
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
    EXPECT_EQ(TemporaryFolder(), "/tmp");
    ::setenv("TMPDIR", (m_dir.path() + "/gone").c_str(), 1);
    EXPECT_EQ(TemporaryFolder(), "/tmp");
    // Why a temporary file could not be made comes back as the failure.
    Failure failure;
    EXPECT_TRUE(CreateUniqueFile(m_dir.path() + "/gone", "zwx", ".mid", &failure).empty());
    EXPECT_EQ(failure, Failure::FromErrno(ENOENT));
    EXPECT_TRUE(CreateUniqueFile(m_dir.path(), "a/b", "", &failure).empty());
    EXPECT_EQ(failure, Failure::FromErrno(EINVAL));
    ::setenv("TMPDIR", m_dir.path().c_str(), 1);
    failure = {};
    EXPECT_FALSE(TempFile::Create(std::string(300, 'z'), ".mid", &failure));
    EXPECT_EQ(failure, Failure::FromErrno(ENAMETOOLONG));
    EXPECT_TRUE(Names(m_dir.path()).empty());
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

// Sets a file's modification time this many seconds back.
void Age(const std::string& path, long seconds) {
    timespec times[2];
    ::clock_gettime(CLOCK_REALTIME, &times[0]);
    times[0].tv_sec -= seconds;
    times[1] = times[0];
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
}

TEST(PendingOutputTest, PendingAndTemporaryNamesCarryTheirOwnerAndWhereItRuns) {
    midi_builder::TempDir dir;
    const std::string pid = ".kv-" + std::to_string(getpid());
    auto pending = PendingOutput::Begin(dir.path(), ".aiff");
    ASSERT_TRUE(pending);
    const std::string& name = pending->name();
    EXPECT_TRUE(name.starts_with(OwnedPrefix(".kv-"))) << name;
    EXPECT_TRUE(name.ends_with(".aiff"));
    // An older run judges ".kv-" + number + "-" by the number alone: it must not see one here.
    ASSERT_TRUE(name.starts_with(pid)) << name;
    EXPECT_EQ(name[pid.size()], '@') << name;
    char host[256] = {};
    ASSERT_EQ(::gethostname(host, sizeof host - 1), 0);
    std::string shown;
    for (const char* c = host; *c && shown.size() < 64; ++c) shown += std::isalnum((unsigned char)*c) || *c == '-' || *c == '_' ? *c : '_';
    EXPECT_EQ(name.substr(pid.size() + 1, shown.size() + 1), shown + "+") << name;
}

// A file is held live from its creation on: a second look at it cannot take its lock.
TEST(PendingOutputTest, APendingFileIsHeldLiveUntilItIsCommitted) {
    midi_builder::TempDir dir;
    auto pending = PendingOutput::Begin(dir.path(), ".mid");
    ASSERT_TRUE(pending);
    const auto lockable = [&](const std::string& path) {
        const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) return false;
        const bool free = ::flock(fd, LOCK_EX | LOCK_NB) == 0;
        ::close(fd);
        return free;
    };
    const std::string path = pending->path();
    EXPECT_FALSE(lockable(path));
    Put(path, "data");
    ASSERT_TRUE(pending->Sync());
    EXPECT_FALSE(lockable(path)) << "synced, waiting for its turn: still live";
    ASSERT_TRUE(pending->Commit(dir.file("song.mid"), false));
    EXPECT_TRUE(lockable(dir.file("song.mid")));
}

// A sweep removes only what is provably stale: nobody holds it live, and its owner is a gone
// process of this host and namespace, or nothing touched it for a day. Files of other hosts
// or namespaces, and older runs' files (named by a process number only), that are younger stay.
TEST(RemoveOrphansTest, RemovesOnlyProvablyStaleFiles) {
    midi_builder::TempDir dir;
    const std::string gone = std::to_string(GonePid());
    const std::string self = std::to_string(getpid());
    const std::string here = OwnedPrefix("").substr(self.size());  // "@host+place~"
    const std::string elsewhere = "@otherhost+4026531836_0badf00d~";
    constexpr long kDay = 24 * 60 * 60 + 60;
    struct Case {
        std::string name;
        long age;     // seconds since its last change
        bool held;    // someone holds it live
        bool stays;
    };
    const std::vector<Case> cases{
        {".kv-" + gone + here + "a1B2c3.mid", 0, false, false},         // a killed run of this host
        {".kv-" + gone + here + "held00.mid", kDay, true, true},         // held: live whatever its age
        {".kv-" + self + here + "Q1w2E3.mid", kDay, false, true},        // this process's own
        {".kv-1" + here + "Z9y8X7.mid", 0, false, true},                 // its owner lives
        {".kv-1" + here + "Z9y8X8.mid", kDay, false, false},             // ... but it is a day old
        {".kv-" + gone + elsewhere + "b1B2c3.mid", 0, false, true},      // another host's or namespace's
        {".kv-" + gone + elsewhere + "b1B2c4.mid", kDay, false, false},  // ... a day old
        {".kv-" + gone + "-x9.aiff", 0, false, true},                    // an older run's, maybe elsewhere
        {".kv-" + gone + "-x8.aiff", kDay, false, false},
        {".kv-" + gone + "@nohost.mid", kDay, false, true},              // no end to where it ran
        {".kv-Ab3dE5.mid", kDay, false, true},
        {".kv-" + gone + "x.mid", kDay, false, true},
        {"song.mid", kDay, false, true},
    };
    std::vector<UniqueFd> locks;
    std::set<std::string> staying;
    for (const Case& c : cases) {
        Put(dir.file(c.name), "x");
        if (c.age) Age(dir.file(c.name), c.age);
        if (c.held) {
            locks.emplace_back(::open(dir.file(c.name).c_str(), O_RDONLY | O_CLOEXEC));
            ASSERT_EQ(::flock(locks.back().get(), LOCK_EX | LOCK_NB), 0);
        }
        if (c.stays) staying.insert(c.name);
    }
    fs::create_directory(dir.file(".kv-" + gone + "-folder"));
    staying.insert(".kv-" + gone + "-folder");
    Put(dir.file(".kvrender-" + gone + "-3.part"), "x");
    Age(dir.file(".kvrender-" + gone + "-3.part"), kDay);
    EXPECT_EQ(RemoveOrphans(dir.path(), ".kv-"), 4u);
    EXPECT_EQ(RemoveOrphans(dir.path(), ".kvrender-"), 1u);
    EXPECT_EQ(Names(dir.path()), staying);
    EXPECT_EQ(RemoveOrphans(dir.file("missing"), ".kv-"), 0u);
}

// Replacing keeps what the old file had set on it; an original nobody may write stays, and so
// does the pending file for its owner to drop.
TEST(PendingOutputTest, ReplacingKeepsTheOldFilesModeAndAttributesAndSparesAWriteProtectedOne) {
    midi_builder::TempDir dir;
    const std::string target = dir.file("song.mid");
    Put(target, "old");
    ::chmod(target.c_str(), 0640);
    const bool attributes = ::setxattr(target.c_str(), "user.note", "kept", 4, 0) == 0;
    auto pending = PendingOutput::Begin(dir.path(), ".mid");
    ASSERT_TRUE(pending);
    Put(pending->path(), "new");
    ASSERT_TRUE(pending->Commit(target, true));
    EXPECT_FALSE(pending->WriteProtected());
    EXPECT_EQ(Get(target), "new");
    EXPECT_EQ(ModeOf(target), 0640u);
    if (attributes) {
        char value[16] = {};
        EXPECT_EQ(::getxattr(target.c_str(), "user.note", value, sizeof value), 4);
        EXPECT_EQ(std::string(value), "kept");
    }

    ::chmod(target.c_str(), 0444);
    auto refused = PendingOutput::Begin(dir.path(), ".mid");
    ASSERT_TRUE(refused);
    Put(refused->path(), "newer");
    EXPECT_FALSE(refused->Commit(target, true));
    EXPECT_TRUE(refused->WriteProtected());
    EXPECT_EQ(Get(target), "new");
    EXPECT_EQ(Names(dir.path()).size(), 2u) << "the pending file stays with its owner";
    refused.reset();
    EXPECT_EQ(Names(dir.path()), std::set<std::string>{"song.mid"});
}

// A claim is seen by every other holder of the folder (another open of it in this process
// stands in for another run) and goes with its owner; one that a killed run left is taken up.
TEST(ResultClaimTest, AClaimIsSeenByOthersAndGoesWithItsOwner) {
    midi_builder::TempDir dir;
    std::optional<ResultClaim> first, second;
    EXPECT_EQ(ResultClaim::Take(dir.path(), "song.aiff", &first), ResultClaim::Outcome::Ours);
    ASSERT_TRUE(first);
    EXPECT_EQ(ResultClaim::Take(dir.path(), "song.aiff", &second), ResultClaim::Outcome::Elsewhere);
    EXPECT_FALSE(second);
    EXPECT_EQ(ResultClaim::Take(dir.path(), "other.aiff", &second), ResultClaim::Outcome::Ours);
    second.reset();
    first.reset();
    EXPECT_TRUE(Names(dir.path()).empty());
    // Left by a run that is gone: nobody holds it.
    Put(dir.file(".kv-claim~song.aiff"), "");
    EXPECT_EQ(ResultClaim::Take(dir.path(), "song.aiff", &first), ResultClaim::Outcome::Ours);
    first.reset();
    EXPECT_TRUE(Names(dir.path()).empty());
    // A name too long to be a claim's gets a digest.
    EXPECT_EQ(ResultClaim::Take(dir.path(), std::string(250, 'x') + ".aiff", &first), ResultClaim::Outcome::Ours);
    EXPECT_EQ(ResultClaim::Take(dir.path(), std::string(250, 'x') + ".aiff", &second), ResultClaim::Outcome::Elsewhere);
    EXPECT_EQ(ResultClaim::Take(dir.file("missing"), "song.aiff", &second), ResultClaim::Outcome::None);
}

// A run killed while it wrote leaves its pending file; the next pending file in that folder
// removes it first, even though the disk is full by then.
TEST(PendingOutputTest, AFullFolderIsSweptBeforeTheFirstPendingFile) {
    if (::geteuid() != 0) GTEST_SKIP() << "a small disk needs root";
    midi_builder::TempDir dir;
    if (::mount("tmpfs", dir.path().c_str(), "tmpfs", 0, "size=64k") != 0) GTEST_SKIP() << "no mounts here";
    struct Unmount {
        std::string path;
        ~Unmount() { ::umount2(path.c_str(), MNT_DETACH); }
    } unmount{dir.path()};
    const pid_t child = ::fork();
    if (child == 0) {
        auto pending = PendingOutput::Begin(dir.path(), ".aiff");
        if (!pending) _exit(3);
        const std::string block(4096, 'x');
        const int fd = ::open(pending->path().c_str(), O_WRONLY | O_CLOEXEC);
        while (::write(fd, block.data(), block.size()) > 0) {
        }
        ::kill(::getpid(), SIGKILL);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status));
    ASSERT_EQ(Names(dir.path()).size(), 1u);
    NewSweepRound();
    auto pending = PendingOutput::Begin(dir.path(), ".mid");
    ASSERT_TRUE(pending);
    Put(pending->path(), "room again");
    ASSERT_TRUE(pending->Commit(dir.file("song.mid"), false));
    EXPECT_EQ(Names(dir.path()), std::set<std::string>{"song.mid"});
    EXPECT_EQ(Get(dir.file("song.mid")), "room again");
}

}  // namespace
