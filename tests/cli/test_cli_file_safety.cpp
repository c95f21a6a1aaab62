// korvanto-batch and the files around a run: other runs writing into the same folder (also from
// other PID namespaces), what killed runs left, a full disk, and what an overwrite keeps.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "batch/batch_test_support.h"

namespace {

using namespace batch_test;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr const char* kSoundFont = "/usr/share/sounds/sf2/TimGM6mb.sf2";

struct Result {
    int exit = -1;
    std::string err;
};

// The tool (or a command that runs it, argv[0] given) started in a process group of its own,
// so that the group can be stopped and continued as one.
class ToolRun {
public:
    using Prepare = std::function<bool()>;
    static constexpr int kNotPrepared = 97;

    ToolRun(std::vector<std::string> argv, const std::string& cwd, const std::string& tmp, const std::string& errPath,
        const Prepare& prepare = {})
        : m_errPath(errPath) {
        m_pid = ::fork();
        if (m_pid == 0) {
            ::setpgid(0, 0);
            const int err = ::open(m_errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
            const int in = ::open("/dev/null", O_RDONLY);
            if (err < 0 || in < 0 || ::chdir(cwd.c_str()) != 0) _exit(99);
            ::dup2(err, 2);
            ::dup2(err, 1);
            ::dup2(in, 0);
            ::setenv("TMPDIR", tmp.c_str(), 1);
            if (prepare && !prepare()) _exit(kNotPrepared);
            std::vector<char*> raw;
            for (auto& a : argv) raw.push_back(a.data());
            raw.push_back(nullptr);
            ::execvp(raw[0], raw.data());
            _exit(98);
        }
        ::setpgid(m_pid, m_pid);
    }
    ~ToolRun() {
        if (m_pid > 0) {
            ::kill(-m_pid, SIGKILL);
            ::waitpid(m_pid, nullptr, 0);
        }
    }
    void Group(int sig) const {
        if (m_pid > 0) ::kill(-m_pid, sig);
    }
    Result Wait() {
        Result r;
        int status = 0;
        if (m_pid > 0 && ::waitpid(m_pid, &status, 0) == m_pid && WIFEXITED(status)) r.exit = WEXITSTATUS(status);
        m_pid = -1;
        const Bytes e = midi_builder::readFileBytes(m_errPath);
        r.err.assign(e.begin(), e.end());
        return r;
    }

private:
    pid_t m_pid = -1;
    std::string m_errPath;
};

std::vector<std::string> ToolArgs(std::vector<std::string> args) {
    args.insert(args.begin(), KV_BATCH_TOOL);
    return args;
}

// A song of a note a beat (0.5 s each).
Bytes BeatSong(int beats) {
    midi_builder::TrackBuilder t;
    t.tempo(0, 500000).program(0, 0, 0);
    for (int i = 0; i < beats; ++i) t.noteOn(i == 0 ? 0 : 48, 0, 60 + i % 12, 100).noteOff(48, 0, 60 + i % 12);
    t.endOfTrack();
    return midi_builder::FileBuilder(0, 96).track(t).build();
}

std::set<std::string> Hidden(const std::string& folder) {
    std::set<std::string> hidden;
    for (const auto& n : Names(folder))
        if (n.front() == '.') hidden.insert(n);
    return hidden;
}

std::int64_t SizeOf(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 ? std::int64_t(st.st_size) : -1;
}

// Waits until pred holds, at most limit; true when it did.
bool WaitFor(const std::function<bool()>& pred, std::chrono::milliseconds limit = 20s) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!pred()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(1ms);
    }
    return true;
}

// The first pending result in folder, or "".
std::string PendingIn(const std::string& folder) {
    for (const auto& n : Hidden(folder))
        if (n.starts_with(".kv-") && !n.starts_with(".kv-claim~")) return n;
    return {};
}

// A small tmpfs mounted over folder for as long as it lives; mounted() false where this
// process may not mount.
class SmallDisk {
public:
    SmallDisk(const std::string& folder, const std::string& size) : m_folder(folder) {
        m_mounted = ::mount("tmpfs", folder.c_str(), "tmpfs", 0, ("size=" + size).c_str()) == 0;
    }
    ~SmallDisk() {
        if (m_mounted) ::umount2(m_folder.c_str(), MNT_DETACH);
    }
    bool mounted() const { return m_mounted; }

private:
    std::string m_folder;
    bool m_mounted = false;
};

// In the child: as user nobody, without root's power over permissions.
bool AsNobody() { return ::setresgid(65534, 65534, 65534) == 0 && ::setresuid(65534, 65534, 65534) == 0; }

// A copy of the tool that every user may run: the build folder may be closed to others (a
// clone in root's home).
const std::string& ToolForEveryone() {
    static midi_builder::TempDir folder;
    static const std::string tool = [] {
        const std::string path = folder.file("korvanto-batch");
        fs::copy_file(KV_BATCH_TOOL, path, fs::copy_options::overwrite_existing);
        fs::permissions(folder.path(), fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                           fs::perms::others_read | fs::perms::others_exec);
        fs::permissions(path, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                  fs::perms::others_read | fs::perms::others_exec);
        return path;
    }();
    return tool;
}

class FileSafetyTest : public ::testing::Test {
protected:
    Result Invoke(const std::vector<std::string>& args, const ToolRun::Prepare& prepare = {}) {
        return ToolRun(ToolArgs(args), m_in.path(), m_tmp.path(), m_log.file("tool.txt"), prepare).Wait();
    }
    // As user nobody, from a copy of the tool that nobody may run.
    Result InvokeAsNobody(const std::vector<std::string>& args) {
        std::vector<std::string> argv{ToolForEveryone()};
        argv.insert(argv.end(), args.begin(), args.end());
        return ToolRun(argv, m_in.path(), m_tmp.path(), m_log.file("tool.txt"), AsNobody).Wait();
    }
    void TearDown() override { EXPECT_TRUE(Names(m_tmp.path()).empty()) << "a temporary file was left behind"; }
    midi_builder::TempDir m_in;
    midi_builder::TempDir m_out;
    midi_builder::TempDir m_tmp;
    midi_builder::TempDir m_log;
};

// Two runs in two PID namespaces write into one folder: a process number in the one names
// nothing (or another process) in the other, and neither removes the other's live result.
TEST_F(FileSafetyTest, RunsInTwoPidNamespacesLeaveEachOthersLiveResults) {
    if (::geteuid() != 0) GTEST_SKIP() << "a new PID namespace needs root";
    WriteBytes(m_in.file("long.mid"), BeatSong(600));
    WriteBytes(m_in.file("b.mid"), TwoChannelSong());
    fs::permissions(m_tmp.path(), fs::perms::all);
    const std::string out = m_out.path();
    // The first run's tool is process 2 of its namespace; in the second's, process 2 is gone
    // and the tool is 3. An owner judged by its number alone would be taken for gone.
    auto inNamespace = [&](std::vector<std::string> args, bool second) {
        const std::string script = std::string(second ? ": & wait; " : "") + "\"$0\" \"$@\"; exit $?";
        std::vector<std::string> argv{"unshare", "--pid", "--fork", "sh", "-c", script, KV_BATCH_TOOL};
        argv.insert(argv.end(), args.begin(), args.end());
        return argv;
    };
    ToolRun a(inNamespace({"-f", "aiff", "-j", "1", "--soundfont", kSoundFont, "-o", out, "long.mid"}, false), m_in.path(),
              m_tmp.path(), m_log.file("a.txt"));
    ASSERT_TRUE(WaitFor([&] { return !PendingIn(out).empty(); })) << "no pending result appeared";
    a.Group(SIGSTOP);
    const std::string live = PendingIn(out);
    ASSERT_TRUE(live.starts_with(".kv-2@")) << live;
    ToolRun b(inNamespace({"-f", "midi0", "-o", out, "b.mid"}, true), m_in.path(), m_tmp.path(), m_log.file("b.txt"));
    const Result rb = b.Wait();
    if (rb.exit == 1 && rb.err.find("unshare") != std::string::npos) {
        a.Group(SIGCONT);
        a.Wait();
        GTEST_SKIP() << "no PID namespaces here: " << rb.err;
    }
    EXPECT_EQ(rb.exit, 0) << rb.err;
    EXPECT_TRUE(fs::exists(m_out.file(live))) << "the other namespace's live result was removed";
    a.Group(SIGCONT);
    const Result ra = a.Wait();
    EXPECT_EQ(ra.exit, 0) << ra.err;
    EXPECT_EQ(Names(out), (std::set<std::string>{"long.aiff", "b.mid"}));
}

// Killed runs leave their pending results; with them and other data the disk is full. The next
// run removes them before it writes, so it has room; the next audio run removes an older run's
// temporary copy too.
TEST_F(FileSafetyTest, ARunIntoAFullFolderFirstRemovesWhatKilledRunsLeft) {
    // Room enough that the three renders cannot fill it between two looks of a busy machine
    // (a run that fills it fails and removes its pending result before it can be killed).
    SmallDisk disk(m_out.path(), "256m");
    if (!disk.mounted()) GTEST_SKIP() << "this process may not mount a small disk (not root)";
    WriteBytes(m_in.file("long.mid"), BeatSong(600));
    WriteBytes(m_in.file("a.mid"), TwoChannelSong());
    const std::string out = m_out.path();
    // Three at once: each holds its own pending result live, so none sweeps another's.
    std::vector<std::unique_ptr<ToolRun>> killed;
    for (int i = 0; i < 3; ++i)
        killed.push_back(std::make_unique<ToolRun>(
            ToolArgs({"-f", "aiff", "-j", "1", "--soundfont", kSoundFont, "-o", out, "long.mid"}), m_in.path(),
            m_tmp.path(), m_log.file("killed" + std::to_string(i) + ".txt")));
    // Killed once their results hold some of the sound, before the disk is full.
    const bool grew = WaitFor([&] {
        std::int64_t bytes = 0;
        for (const auto& n : Hidden(out)) bytes += std::max<std::int64_t>(0, SizeOf(m_out.file(n)));
        return Hidden(out).size() == 3 && bytes >= 400 * 1024;
    });
    for (auto& run : killed) run->Group(SIGKILL);
    for (auto& run : killed) run->Wait();
    ASSERT_TRUE(grew) << "the pending results did not grow";
    ASSERT_EQ(Hidden(out).size(), 3u);
    // Renders keep their copy of the song in memory; an older run's copy, left two days ago, is
    // still in the temporary folder.
    const std::string oldCopy = m_tmp.file("zwx4321-Ab3xYz.mid");
    WriteBytes(oldCopy, TwoChannelSong());
    fs::last_write_time(oldCopy, fs::file_time_type::clock::now() - std::chrono::hours(48));
    EXPECT_EQ(Names(m_tmp.path()), std::set<std::string>{"zwx4321-Ab3xYz.mid"}) << "the killed runs left nothing there";
    // Whatever room is left goes to a file of someone else's.
    {
        std::FILE* filler = std::fopen(m_out.file("filler").c_str(), "wb");
        ASSERT_NE(filler, nullptr);
        const std::vector<char> block(1 << 20, 'x');
        while (std::fwrite(block.data(), 1, block.size(), filler) == block.size() && std::fflush(filler) == 0) {
        }
        std::fclose(filler);
    }
    {
        const int fd = ::open(m_out.file("full-check").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
        ASSERT_GE(fd, 0);
        EXPECT_EQ(::write(fd, "x", 1), -1) << "the disk is not full";
        ::close(fd);
        fs::remove(m_out.file("full-check"));
    }

    const Result midi = Invoke({"-f", "midi0", "-o", out, "a.mid"});
    EXPECT_EQ(midi.exit, 0) << midi.err;
    EXPECT_TRUE(Hidden(out).empty());
    fs::remove(m_out.file("filler"));
    const Result audio = Invoke({"-f", "wav", "--soundfont", kSoundFont, "-o", out, "a.mid"});
    EXPECT_EQ(audio.exit, 0) << audio.err;
    EXPECT_EQ(Names(out), (std::set<std::string>{"a.mid", "a.wav"}));
    // TearDown: the temporary folder is empty again.
}

// With --skip-existing a result that another run is making counts as there already: two
// overlapping runs over the same file make it once.
TEST_F(FileSafetyTest, SkipExistingLeavesAResultThatAnotherRunIsMaking) {
    WriteBytes(m_in.file("long.mid"), BeatSong(600));
    const std::string out = m_out.path();
    const std::vector<std::string> args{"-f", "aiff", "-j", "1", "--skip-existing", "--soundfont", kSoundFont,
                                        "-o", out, "long.mid"};
    ToolRun first(ToolArgs(args), m_in.path(), m_tmp.path(), m_log.file("first.txt"));
    ASSERT_TRUE(WaitFor([&] { return !PendingIn(out).empty(); }));
    first.Group(SIGSTOP);
    const Result second = Invoke(args);
    EXPECT_EQ(second.exit, 0) << second.err;
    EXPECT_EQ(second.err, m_in.file("long.mid") + ": its result is there already (" + out +
                              "/long.aiff)\n0 converted, 0 failed, 1 skipped\n");
    first.Group(SIGCONT);
    const Result r = first.Wait();
    EXPECT_EQ(r.exit, 0) << r.err;
    EXPECT_EQ(Names(out), std::set<std::string>{"long.aiff"});
}

// What a command prints, or "" when it fails.
std::string Output(const std::string& command) {
    std::string text;
    if (FILE* pipe = ::popen((command + " 2>/dev/null").c_str(), "r")) {
        char buffer[512];
        while (std::fgets(buffer, sizeof buffer, pipe)) text += buffer;
        if (::pclose(pipe) != 0) return {};
    }
    return text;
}

struct Meta {
    mode_t mode = 0;
    uid_t uid = 0;
    gid_t gid = 0;
};

Meta MetaOf(const std::string& path) {
    struct stat st {};
    EXPECT_EQ(::stat(path.c_str(), &st), 0);
    return {st.st_mode & 07777, st.st_uid, st.st_gid};
}

// An overwrite keeps what the user set on the file: its mode, owner and group, its extended
// attributes and its ACL, as root and as the file's owner. A hard link to the old file keeps
// the old bytes.
TEST_F(FileSafetyTest, AnOverwriteKeepsModeOwnerAttributesAndAcl) {
    if (::geteuid() != 0) GTEST_SKIP() << "files of another user need root";
    if (Output("command -v setfacl").empty() || Output("command -v getfattr").empty())
        GTEST_SKIP() << "setfacl and getfattr (packages acl and attr) are not installed";
    const std::string song = m_in.file("song.mid");
    struct Case {
        const char* name;
        bool asOwner;
    };
    for (const Case& c : {Case{"as root", false}, Case{"as its owner", true}}) {
        SCOPED_TRACE(c.name);
        WriteBytes(song, TwoChannelSong(96, 500));
        const Bytes before = midi_builder::readFileBytes(song);
        ASSERT_EQ(::chown(m_in.path().c_str(), 65534, 65534), 0);
        ASSERT_EQ(::chown(song.c_str(), 65534, 65534), 0);
        ASSERT_EQ(::chmod(song.c_str(), 0640), 0);
        if (::setxattr(song.c_str(), "user.origin", "studio", 6, 0) != 0)
            GTEST_SKIP() << "no user attributes on this file system";
        ASSERT_FALSE(Output("setfacl -m u:0:r " + song + " && echo set").empty()) << "no ACLs here";
        const std::string aclBefore = Output("getfacl -cp " + song);
        ASSERT_NE(aclBefore.find("user:root:r--"), std::string::npos) << aclBefore;
        const Meta metaBefore = MetaOf(song);
        fs::create_hard_link(song, m_out.file("link.mid"));

        const std::vector<std::string> args{"-f", "midi1", "-s", "-w", "song.mid"};
        const Result r = c.asOwner ? InvokeAsNobody(args) : Invoke(args);
        EXPECT_EQ(r.exit, 0) << r.err;
        EXPECT_NE(midi_builder::readFileBytes(song), before) << "the song was not converted";
        const Meta after = MetaOf(song);
        EXPECT_EQ(after.mode, metaBefore.mode);
        EXPECT_EQ(after.uid, 65534u);
        EXPECT_EQ(after.gid, 65534u);
        EXPECT_EQ(Output("getfattr --only-values -n user.origin " + song), "studio");
        EXPECT_EQ(Output("getfacl -cp " + song), aclBefore);
        EXPECT_EQ(midi_builder::readFileBytes(m_out.file("link.mid")), before) << "the link keeps the old bytes";
        fs::remove(m_out.file("link.mid"));
        fs::remove(song);
    }
    EXPECT_EQ(Names(m_in.path()), std::set<std::string>{});
}

// An original that nobody may write is not replaced, also by root; the run goes on.
TEST_F(FileSafetyTest, AWriteProtectedOriginalIsNotReplaced) {
    WriteBytes(m_in.file("locked.mid"), TwoChannelSong(96, 500));
    WriteBytes(m_in.file("open.mid"), TwoChannelSong(96, 500));
    const Bytes before = midi_builder::readFileBytes(m_in.file("locked.mid"));
    ASSERT_EQ(::chmod(m_in.file("locked.mid").c_str(), 0444), 0);
    const Result r = Invoke({"-f", "midi1", "-s", "-w", "locked.mid", "open.mid"});
    EXPECT_EQ(r.exit, 1);
    EXPECT_EQ(r.err, m_in.file("locked.mid") + ": the original is write-protected (writing " + m_in.file("locked.mid") +
                         ")\n" + m_in.file("open.mid") + " -> " + m_in.file("open.mid") +
                         "\n1 converted, 1 failed, 0 skipped\n");
    EXPECT_EQ(midi_builder::readFileBytes(m_in.file("locked.mid")), before);
    EXPECT_EQ(MetaOf(m_in.file("locked.mid")).mode, 0444u);
    EXPECT_EQ(Names(m_in.path()), (std::set<std::string>{"locked.mid", "open.mid"}));
}

// A spooled render that fills the temporary folder says so and names it: the save folder had
// room.
TEST_F(FileSafetyTest, AFullTemporaryFolderIsNamedAsTheCause) {
    WriteBytes(m_in.file("long.mid"), BeatSong(500));
    const std::string tmp = m_tmp.path();
    const Result r = Invoke({"-f", "aiff", "--normalise", "--soundfont", kSoundFont, "-o", m_out.path(), "long.mid"},
                            [&] {
                                return ::unshare(CLONE_NEWNS) == 0 &&
                                       ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0 &&
                                       ::mount("tmpfs", tmp.c_str(), "tmpfs", 0, "size=1m") == 0;
                            });
    if (r.exit == ToolRun::kNotPrepared) GTEST_SKIP() << "this process may not mount a small disk (not root)";
    EXPECT_EQ(r.exit, 1);
    EXPECT_EQ(r.err, m_in.file("long.mid") + ": the temporary folder (" + tmp + ") is full\n0 converted, 1 failed, 0 skipped\n");
    EXPECT_TRUE(Names(m_out.path()).empty());
}

// A name longer than the file system takes says so, and a path longer than the system takes is
// no missing folder.
TEST_F(FileSafetyTest, NamesAndPathsTooLongSaySo) {
    const std::string base(251, 'n');  // base.mid fits, base.aiff does not
    WriteBytes(m_in.file(base + ".mid"), TwoChannelSong());
    const Result name = Invoke({"-f", "aiff", "--soundfont", kSoundFont, "-o", m_out.path(), base + ".mid"});
    EXPECT_EQ(name.exit, 1);
    EXPECT_EQ(name.err, m_in.file(base + ".mid") + ": the name is too long (writing " + m_out.file(base + ".aiff") +
                            ")\n0 converted, 1 failed, 0 skipped\n");

    // A tree whose results, below a longer output folder, pass the length of a path.
    std::string deep = m_in.file("t");
    const std::string part(200, 'd');
    while (deep.size() < 3900) deep += "/" + part;
    fs::create_directories(deep);
    WriteBytes(deep + "/a.mid", TwoChannelSong());
    const std::string longOut = m_out.file(std::string(240, 'o'));
    fs::create_directory(longOut);
    const Result path = Invoke({"-f", "midi0", "-r", "-o", longOut, "t"});
    EXPECT_EQ(path.exit, 1);
    EXPECT_NE(path.err.find(": the name is too long (writing "), std::string::npos) << path.err.substr(0, 300);
    EXPECT_EQ(path.err.find("does not exist"), std::string::npos) << path.err.substr(0, 300);
}

// -r over a tree with a folder that cannot be read: that folder fails with its name and
// reason, in its place, and the rest is converted.
TEST_F(FileSafetyTest, AnUnreadableSubFolderFailsWithItsNameAndReason) {
    const std::string tree = m_in.file("tree");
    for (const char* name : {"a.mid", "locked/b.mid", "z.mid"}) {
        fs::create_directories(fs::path(tree + "/" + name).parent_path());
        WriteBytes(tree + "/" + name, TwoChannelSong());
    }
    for (const std::string& folder : {m_in.path(), tree, m_out.path(), m_tmp.path()}) fs::permissions(folder, fs::perms::all);
    fs::permissions(tree + "/locked", fs::perms::none);
    const Result r = InvokeAsNobody({"-f", "midi0", "-r", "-o", m_out.path(), "tree"});
    fs::permissions(tree + "/locked", fs::perms::owner_all);
    EXPECT_EQ(r.exit, 1);
    EXPECT_EQ(r.err, tree + "/a.mid -> " + m_out.file("a.mid") + "\n" + tree + "/locked: permission denied\n" + tree +
                         "/z.mid -> " + m_out.file("z.mid") + "\n2 converted, 1 failed, 0 skipped\n");
}

// A tree 5,000 folders deep under a limit of 64 descriptors is walked to its end: the file at
// its top converts, and the one at its bottom, whose path is longer than the system takes,
// says so.
TEST_F(FileSafetyTest, AVeryDeepTreeIsWalkedUnderALowDescriptorLimit) {
    const std::string tree = m_in.file("t");
    fs::create_directory(tree);
    WriteBytes(tree + "/top.mid", TwoChannelSong());
    int fd = ::open(tree.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    for (int i = 0; i < 5000 && fd >= 0; ++i) {
        ::mkdirat(fd, "d", 0755);
        const int next = ::openat(fd, "d", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        ::close(fd);
        fd = next;
    }
    ASSERT_GE(fd, 0);
    const Bytes song = TwoChannelSong();
    const int deep = ::openat(fd, "deep.mid", O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    ASSERT_EQ(::write(deep, song.data(), song.size()), ssize_t(song.size()));
    ::close(deep);
    ::close(fd);
    std::string deepPath = tree;
    for (int i = 0; i < 5000; ++i) deepPath += "/d";
    deepPath += "/deep.mid";
    const Result r = Invoke({"-f", "midi0", "-r", "-o", m_out.path(), "t"}, [] {
        const rlimit low{64, 64};
        return ::setrlimit(RLIMIT_NOFILE, &low) == 0;
    });
    EXPECT_EQ(r.exit, 1);
    EXPECT_EQ(r.err, deepPath + ": the name is too long\n" + tree + "/top.mid -> " + m_out.file("top.mid") +
                         "\n1 converted, 1 failed, 0 skipped\n");
    EXPECT_EQ(std::system(("rm -rf " + tree + " " + m_out.file("d")).c_str()), 0);
}

}  // namespace
