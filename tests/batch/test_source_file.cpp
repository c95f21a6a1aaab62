// A source is opened once and read through that one descriptor; a result is written through the
// descriptor its pending file was created with.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>

#include "batch/safe_output.h"
#include "batch/song_engine.h"
#include "batch/source_file.h"
#include "batch_test_support.h"

using namespace kv;
using namespace batch_test;

namespace {

namespace fs = std::filesystem;

// A song whose name tells which file was read.
Bytes NamedSong(std::string_view name, std::size_t padding = 0) {
    midi_builder::TrackBuilder t;
    t.trackName(0, name).noteOn(0, 0, 60).noteOff(96, 0, 60).endOfTrack();
    Bytes bytes = midi_builder::FileBuilder(0, 96).track(t).build();
    bytes.resize(bytes.size() + padding, 0x55);
    return bytes;
}

// Gives path's name to a new file holding bytes, in one step, as an editor saving it would.
void ReplaceByRename(const std::string& path, const Bytes& bytes) {
    const std::string fresh = path + ".new";
    WriteBytes(fresh, bytes);
    ASSERT_EQ(::rename(fresh.c_str(), path.c_str()), 0);
}

// Past the size that is held in memory: such a source is read from its descriptor.
constexpr std::size_t kStreamedPadding = SourceFile::kWholeReadLimit + 4096;

struct Verdict {
    int probeResult, probeCause, readResult, readCause;
};

// The probe and a read without it, as a user without root's power over permissions (in a
// child, so that this process keeps its own).
Verdict AsNobody(const std::string& path) {
    int channel[2];
    EXPECT_EQ(::pipe(channel), 0);
    const pid_t child = fork();
    if (child == 0) {
        ::close(channel[0]);
        if (::setresgid(65534, 65534, 65534) != 0 || ::setresuid(65534, 65534, 65534) != 0) _exit(255);
        Verdict v{};
        const SourceProbe probe = ProbeSource(path);
        v.probeResult = int(probe.result);
        v.probeCause = int(probe.failure.cause);
        std::unique_ptr<SongEngine> engine = SongEngine::Start();
        if (!engine) _exit(254);
        Failure failure;
        v.readResult = int(engine->Read(path, false, &failure));
        v.readCause = int(failure.cause);
        const bool sent = ::write(channel[1], &v, sizeof v) == ssize_t(sizeof v);
        _exit(sent ? 0 : 253);
    }
    ::close(channel[1]);
    Verdict v{-1, -1, -1, -1};
    EXPECT_EQ(::read(channel[0], &v, sizeof v), ssize_t(sizeof v));
    ::close(channel[0]);
    int status = 0;
    EXPECT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    return v;
}

}  // namespace

// Every kind of item a list may name gets its old answer from the one open: nothing other than
// a plain file is read, and nothing waits (a pipe without a writer, a socket, a device).
TEST(SourceFile, EveryItemThatIsNoReadableFileIsRefusedForItsCause) {
    midi_builder::TempDir in;
    fs::permissions(in.path(), fs::perms::all);
    WriteBytes(in.file("song.mid"), TwoChannelSong());
    WriteBytes(in.file("text.mid"), midi_builder::bytesOf("no header here at all"));
    WriteBytes(in.file("empty.mid"), {});
    WriteBytes(in.file("secret.mid"), TwoChannelSong());
    fs::permissions(in.file("secret.mid"), fs::perms::owner_read | fs::perms::owner_write);
    fs::create_directory(in.file("folder.mid"));
    fs::create_directory(in.file("closed.mid"));
    fs::permissions(in.file("closed.mid"), fs::perms::owner_all);
    fs::create_directory(in.file("locked"));
    WriteBytes(in.file("locked/song.mid"), TwoChannelSong());
    fs::permissions(in.file("locked"), fs::perms::owner_all);
    ASSERT_EQ(::mkfifo(in.file("pipe.mid").c_str(), 0666), 0);
    fs::create_symlink(in.file("missing.mid"), in.file("dangling.mid"));
    fs::create_symlink(in.file("song.mid"), in.file("link.mid"));
    const int sock = ::socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_GE(sock, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string socketPath = in.file("socket.mid");
    ASSERT_LT(socketPath.size(), sizeof address.sun_path);
    std::strcpy(address.sun_path, socketPath.c_str());
    ASSERT_EQ(::bind(sock, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);

    constexpr auto Converted = FileResult::Converted;
    constexpr auto NotFound = FileResult::SourceNotFound;
    constexpr auto Unreadable = FileResult::SourceUnreadable;
    constexpr auto NotMidi = FileResult::NotStandardMidi;
    struct Case {
        std::string path;
        FileResult probe;
        FileResult read;  // without the probe
        FileCause cause;
    } cases[] = {
        {in.file("song.mid"), Converted, Converted, FileCause::None},
        {in.file("link.mid"), Converted, Converted, FileCause::None},
        {in.file("text.mid"), NotMidi, FileResult::UnreadableMidi, FileCause::None},
        {in.file("empty.mid"), NotMidi, FileResult::UnreadableMidi, FileCause::None},
        {in.file("secret.mid"), Unreadable, Unreadable, FileCause::PermissionDenied},
        {in.file("locked/song.mid"), Unreadable, Unreadable, FileCause::PermissionDenied},
        {in.file("folder.mid"), NotMidi, NotMidi, FileCause::NotAFile},
        {in.file("closed.mid"), NotMidi, NotMidi, FileCause::NotAFile},  // a folder it may not open
        {in.file("pipe.mid"), NotMidi, NotMidi, FileCause::NotAFile},
        {socketPath, NotMidi, NotMidi, FileCause::NotAFile},
        {"/dev/null", NotMidi, NotMidi, FileCause::NotAFile},
        {in.file("dangling.mid"), NotFound, NotFound, FileCause::NotFound},
        {in.file("gone.mid"), NotFound, NotFound, FileCause::NotFound},
        {in.file("song.mid/inner.mid"), NotFound, NotFound, FileCause::NotFound},
        {"relative/song.mid", NotFound, NotFound, FileCause::NotFound},
        {"", NotFound, NotFound, FileCause::NotFound},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        const Verdict v = AsNobody(c.path);
        EXPECT_EQ(v.probeResult, int(c.probe));
        EXPECT_EQ(v.probeCause, int(c.cause));
        EXPECT_EQ(v.readResult, int(c.read));
        EXPECT_EQ(v.readCause, int(c.cause));
    }
    ::close(sock);
}

// Something other than a plain file is refused by what its name shows, never opened: opening
// a device can act on it. A pipe's writer, waiting for a reader, is the witness.
TEST(SourceFile, ANamedPipeIsRefusedWithoutBeingOpened) {
    midi_builder::TempDir in;
    const std::string pipe = in.file("pipe.mid");
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0666), 0);
    std::atomic<bool> readerSeen{false};
    std::thread writer([&] {
        const int fd = ::open(pipe.c_str(), O_WRONLY | O_CLOEXEC);  // waits for a reader
        readerSeen = true;
        if (fd >= 0) ::close(fd);
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(200));  // the writer waits by now
    SourceRefusal why;
    EXPECT_FALSE(SourceFile::Open(pipe, &why));
    EXPECT_EQ(why.result, FileResult::NotStandardMidi);
    EXPECT_EQ(why.failure.cause, FileCause::NotAFile);
    EXPECT_EQ(ProbeSource(pipe).result, FileResult::NotStandardMidi);
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_FALSE(readerSeen) << "the pipe was opened";
    // Lets the writer go.
    const int reader = ::open(pipe.c_str(), O_RDONLY | O_CLOEXEC);
    writer.join();
    if (reader >= 0) ::close(reader);
}

// The probe and the read see the file that was opened, whatever the name holds by then: a
// small file is held whole, a large one is read from its descriptor.
TEST(SourceFile, ASourceReplacedAfterItWasOpenedIsReadAsItWas) {
    midi_builder::TempDir in;
    std::unique_ptr<SongEngine> engine = SongEngine::Start();
    ASSERT_TRUE(engine);
    for (const std::size_t padding : {std::size_t(0), kStreamedPadding}) {
        SCOPED_TRACE(padding);
        const std::string path = in.file("song.mid");
        WriteBytes(path, NamedSong("first", padding));
        SourceRefusal refusal;
        const std::optional<SourceFile> source = SourceFile::Open(path, &refusal);
        ASSERT_TRUE(source);
        EXPECT_EQ(source->held(), padding == 0);
        // Another song, then no song at all, under the name.
        ReplaceByRename(path, NamedSong("second"));
        EXPECT_EQ(ProbeSource(*source).result, FileResult::Converted);
        ReplaceByRename(path, midi_builder::bytesOf("no header here at all"));
        Failure detail;
        ASSERT_EQ(engine->Read(*source, true, &detail), FileResult::Converted) << detail.detail;
        EXPECT_EQ(engine->SequenceName(), "first");
        // Read again, the same: every read starts at the file's first byte.
        ASSERT_EQ(engine->Read(*source, false, &detail), FileResult::Converted);
        EXPECT_EQ(engine->SequenceName(), "first");
        // Opened anew, the name's file it is.
        EXPECT_EQ(ProbeSource(path).result, FileResult::NotStandardMidi);
    }
}

// A source too large to hold converts to the same bytes as the same song held whole, and the
// result written through the pending file's own descriptor is the result written into memory.
TEST(SourceFile, LargeAndSmallSourcesWriteTheSameResultThroughEitherWay) {
    midi_builder::TempDir dir;
    WriteBytes(dir.file("small.mid"), TwoChannelSong());
    WriteBytes(dir.file("large.mid"), TwoChannelSong(96, kStreamedPadding));
    std::unique_ptr<SongEngine> engine = SongEngine::Start();
    ASSERT_TRUE(engine);
    std::vector<Bytes> results;
    for (const char* name : {"small.mid", "large.mid"}) {
        for (const bool format0 : {true, false}) {
            SCOPED_TRACE(std::string(name) + (format0 ? " format 0" : " format 1"));
            Failure detail;
            ASSERT_EQ(engine->Read(dir.file(name), true, &detail), FileResult::Converted);
            Bytes inMemory;
            ASSERT_TRUE(engine->Write(inMemory, format0));
            ASSERT_EQ(engine->Read(dir.file(name), true, &detail), FileResult::Converted);
            std::optional<PendingOutput> pending = PendingOutput::Begin(dir.path(), ".mid");
            ASSERT_TRUE(pending);
            ASSERT_TRUE(engine->Write(*pending, format0));
            EXPECT_TRUE(pending->StillNamed());
            ASSERT_TRUE(pending->Commit(dir.file("by-handle.mid"), true));
            EXPECT_EQ(midi_builder::readFileBytes(dir.file("by-handle.mid")), inMemory);
            EXPECT_EQ(HeaderOf(dir.file("by-handle.mid")).first, format0 ? 0 : 1);
            results.push_back(inMemory);
        }
    }
    EXPECT_EQ(results[0], results[2]) << "format 0 of the small and the large source";
    EXPECT_EQ(results[1], results[3]) << "format 1";
}

// The writer cuts off what a file opened elsewhere held behind the song's end.
TEST(SourceFile, AWriteIntoAnOpenLongerFileLeavesNoTail) {
    midi_builder::TempDir dir;
    WriteBytes(dir.file("song.mid"), TwoChannelSong());
    std::unique_ptr<SongEngine> engine = SongEngine::Start();
    ASSERT_TRUE(engine);
    Failure detail;
    ASSERT_EQ(engine->Read(dir.file("song.mid"), false, &detail), FileResult::Converted);
    Bytes expected;
    ASSERT_TRUE(engine->Write(expected, true));

    WriteBytes(dir.file("old.mid"), Bytes(expected.size() * 3, 0xAA));
    UniqueFd fd(::open(dir.file("old.mid").c_str(), O_RDWR | O_CLOEXEC));
    ASSERT_TRUE(fd);
    ASSERT_EQ(engine->Read(dir.file("song.mid"), false, &detail), FileResult::Converted);
    ASSERT_TRUE(engine->engine().reshapeAndWriteMidiFile(FileHandleForDescriptor(fd.get()), MidiLayout::Format0));
    EXPECT_EQ(midi_builder::readFileBytes(dir.file("old.mid")), expected);
    // The descriptor is still open for its owner.
    EXPECT_EQ(::fcntl(fd.get(), F_GETFD), FD_CLOEXEC);
}

// A pending result whose folder is removed while it is written is written into a file nobody
// can reach any more: it says so, and the move into place fails without leaving anything.
TEST(SourceFile, APendingResultWhoseFolderVanishedIsNotTakenForWritten) {
    midi_builder::TempDir dir;
    WriteBytes(dir.file("song.mid"), TwoChannelSong());
    const std::string out = dir.file("out");
    fs::create_directory(out);
    std::unique_ptr<SongEngine> engine = SongEngine::Start();
    ASSERT_TRUE(engine);
    Failure detail;
    ASSERT_EQ(engine->Read(dir.file("song.mid"), false, &detail), FileResult::Converted);
    std::optional<PendingOutput> pending = PendingOutput::Begin(out, ".mid");
    ASSERT_TRUE(pending);
    EXPECT_TRUE(pending->StillNamed());
    fs::remove_all(out);
    ASSERT_TRUE(engine->Write(*pending, true));
    EXPECT_FALSE(pending->StillNamed());
    EXPECT_FALSE(pending->Commit(out + "/song.mid", false));
    EXPECT_EQ(errno, ENOENT);
    EXPECT_FALSE(fs::exists(out));
}
