#include "batch/source_tree.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <string>

#include "support/midi_builder.h"

using namespace kv;

namespace {

namespace fs = std::filesystem;

TEST(SourceTree, MidiNamesInAnyLetterCase) {
    // Only the last path component counts, so "/x.mid/a" fails, and ".mid" fails because nothing
    // stands before the dot.
    const std::pair<const char*, bool> cases[] = {
        {"a.mid", true},   {"A.MID", true},     {"a.Midi", true},   {"a.kar", true}, {"a.RMI", true},
        {"a.mid.txt", false}, {"a.mi", false},  {"amid", false},    {".mid", false}, {"a.midx", false},
        {"a.", false},     {"/x.mid/a", false}, {"/x/y.kar", true},
    };
    for (const auto& [name, midi] : cases) EXPECT_EQ(HasMidiFileName(name), midi) << name;
}

TEST(SourceTree, EveryMidiFileAtAnyDepthInPathOrderWithoutFollowingFolderLinks) {
    midi_builder::TempDir dir;
    const fs::path root = dir.path();
    for (const char* name : {"z.mid", "b/deep/er/x.kar", "b/A.MID", "a-b/c.midi", "a/notes.txt", "a/y.rmi"}) {
        fs::create_directories((root / name).parent_path());
        std::ofstream(root / name) << "x";
    }
    fs::create_directories(root / "folder.mid");  // a folder with a MIDI name is not a file
    fs::create_symlink(root / "z.mid", root / "a" / "link.mid");
    fs::create_symlink(root, root / "a" / "loop");  // would never end if followed
    fs::create_symlink(root / "gone.mid", root / "a" / "dangling.mid");

    using Found = std::vector<SourceTreeEntry>;
    const Found expected = {{root / "a" / "link.mid"}, {root / "a" / "y.rmi"}, {root / "a-b" / "c.midi"},
                            {root / "b" / "A.MID"},     {root / "b" / "deep" / "er" / "x.kar"},
                            {root / "z.mid"}};
    EXPECT_EQ(WalkSourceTree(root), expected);
    EXPECT_EQ(WalkSourceTree(root / "b"), (Found{{root / "b" / "A.MID"}, {root / "b" / "deep" / "er" / "x.kar"}}));
    EXPECT_TRUE(WalkSourceTree(root / "z.mid").empty()) << "a file is not a folder";
    EXPECT_TRUE(WalkSourceTree(root / "missing").empty());
}

// Makes a chain of levels folders named "d" under root (deeper than a path may be long), with
// a MIDI file in the first and in the last; the path of the last one.
std::string DeepTree(const std::string& root, int levels) {
    int fd = ::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    std::string path = root;
    for (int i = 0; i < levels && fd >= 0; ++i) {
        ::mkdirat(fd, "d", 0755);
        const int next = ::openat(fd, "d", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        ::close(fd);
        fd = next;
        path += "/d";
        if (i == 0) ::close(::open((path + "/top.mid").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644));
    }
    EXPECT_GE(fd, 0);
    ::close(::openat(fd, "deep.mid", O_WRONLY | O_CREAT | O_CLOEXEC, 0644));
    ::close(fd);
    return path + "/deep.mid";
}

// 5,000 levels under a limit of 64 descriptors: every file is found, also those whose path is
// longer than a path may be.
TEST(SourceTree, ADeepTreeIsWalkedWithFewDescriptors) {
    midi_builder::TempDir dir;
    const std::string deep = DeepTree(dir.path(), 5000);
    ASSERT_GT(deep.size(), std::size_t(PATH_MAX));
    rlimit old {};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &old), 0);
    rlimit low = old;
    low.rlim_cur = 64;
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &low), 0);
    const std::vector<SourceTreeEntry> found = WalkSourceTree(dir.path());
    ::setrlimit(RLIMIT_NOFILE, &old);
    // In path order: the folder "d" comes before "top.mid" beside it.
    EXPECT_EQ(found, (std::vector<SourceTreeEntry>{{fs::path(deep), 0}, {fs::path(dir.path() + "/d/top.mid"), 0}}));
    EXPECT_EQ(std::system(("rm -rf " + dir.path() + "/d").c_str()), 0);
}

// A folder that cannot be read is a find of its own, with its reason, in its place; the walk
// goes on past it. Only a user without root's power over permissions meets one.
TEST(SourceTree, AFolderThatCannotBeReadIsFoundWithItsReason) {
    midi_builder::TempDir dir;
    const fs::path root = dir.path();
    for (const char* name : {"a.mid", "locked/b.mid", "listed/c.mid", "z/y.mid"}) {
        fs::create_directories((root / name).parent_path());
        std::ofstream(root / name) << "x";
    }
    fs::permissions(root, fs::perms::all);
    fs::permissions(root / "locked", fs::perms::none);
    // Readable but not searchable: its names can be listed, its files not looked at.
    fs::permissions(root / "listed", fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
    int pipeFds[2];
    ASSERT_EQ(::pipe(pipeFds), 0);
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(pipeFds[0]);
        if (::setresgid(65534, 65534, 65534) != 0 || ::setresuid(65534, 65534, 65534) != 0) _exit(3);
        std::string text;
        for (const SourceTreeEntry& e : WalkSourceTree(root)) text += e.path.string() + " " + std::to_string(e.error) + "\n";
        const bool wrote = ::write(pipeFds[1], text.data(), text.size()) == ssize_t(text.size());
        _exit(wrote ? 0 : 4);
    }
    ::close(pipeFds[1]);
    std::string text;
    char buffer[4096];
    for (ssize_t n; (n = ::read(pipeFds[0], buffer, sizeof buffer)) > 0;) text.append(buffer, std::size_t(n));
    ::close(pipeFds[0]);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    fs::permissions(root / "locked", fs::perms::owner_all);
    fs::permissions(root / "listed", fs::perms::owner_all);
    if (WIFEXITED(status) && WEXITSTATUS(status) == 3) GTEST_SKIP() << "cannot become user nobody";
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    std::string expected;
    for (const auto& [name, error] : std::vector<std::pair<fs::path, int>>{
             {"a.mid", 0}, {"listed", EACCES}, {"locked", EACCES}, {fs::path("z") / "y.mid", 0}}) {
        expected += (root / name).string();
        expected += ' ';
        expected += std::to_string(error);
        expected += '\n';
    }
    EXPECT_EQ(text, expected);
}

}  // namespace
