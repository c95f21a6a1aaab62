// korvanto-batch run as a script runs it: arguments in, lines on standard error, an exit status.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <algorithm>
#include <map>
#include <sstream>
#include <memory>
#include <thread>

#include "batch/batch_test_support.h"

namespace {

using namespace batch_test;
namespace fs = std::filesystem;

struct Result {
    int exit = -1;
    std::string err;
    std::string out;
};

// The tool where any user may run it: a build folder under a private home (root's, mode 0700)
// is closed to the user nobody, so the tool is copied out of it for as long as the tests run.
class StagedTool {
public:
    static const std::string& Path() {
        static StagedTool staged;
        return staged.m_path;
    }

private:
    StagedTool() {
        m_path = KV_BATCH_TOOL;
        if (EveryoneMayRun(m_path)) return;
        std::string folder = (midi_builder::tempRoot() / "kvtool-XXXXXX").string();
        if (!::mkdtemp(folder.data())) return;
        m_folder = folder;
        const fs::path copy = fs::path(folder) / "korvanto-batch";
        std::error_code ec;
        fs::copy_file(KV_BATCH_TOOL, copy, ec);
        if (ec || ::chmod(folder.c_str(), 0755) != 0 || ::chmod(copy.c_str(), 0755) != 0) return;
        m_path = copy.string();
    }
    ~StagedTool() {
        std::error_code ec;
        if (!m_folder.empty()) fs::remove_all(m_folder, ec);
    }
    // Every folder on the way may be searched by others, and the file run by them.
    static bool EveryoneMayRun(const fs::path& file) {
        struct stat st {};
        if (::stat(file.c_str(), &st) != 0 || !(st.st_mode & S_IXOTH)) return false;
        for (fs::path at = file.parent_path(); !at.empty(); at = at.parent_path()) {
            if (::stat(at.c_str(), &st) != 0 || !(st.st_mode & S_IXOTH)) return false;
            if (at == at.root_path()) break;
        }
        return true;
    }
    std::string m_path;
    std::string m_folder;
};

class Tool {
public:
    // Starts the tool in folder cwd with TMPDIR set to tmp.
    // Runs in the child before the tool starts; false ends the child with kNotPrepared.
    using Prepare = std::function<bool()>;
    static constexpr int kNotPrepared = 97;

    // stdinPath: what the tool reads on standard input (empty: /dev/null); logs go to
    // logFolder/NAME.stderr.txt and .stdout.txt.
    Tool(const std::vector<std::string>& args, const std::string& cwd, const std::string& tmp,
         const std::string& logFolder, const std::string& stdinPath = {}, const std::string& name = "tool",
         const Prepare& prepare = {}) {
        m_errPath = logFolder + "/" + name + ".stderr.txt";
        m_outPath = logFolder + "/" + name + ".stdout.txt";
        std::vector<std::string> argv{StagedTool::Path()};
        argv.insert(argv.end(), args.begin(), args.end());
        m_pid = fork();
        if (m_pid == 0) {
            const int err = ::open(m_errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            const int out = ::open(m_outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            const int in = ::open(stdinPath.empty() ? "/dev/null" : stdinPath.c_str(), O_RDONLY);
            if (err < 0 || out < 0 || in < 0 || ::chdir(cwd.c_str()) != 0) _exit(99);
            dup2(err, 2);
            dup2(out, 1);
            dup2(in, 0);
            ::setenv("TMPDIR", tmp.c_str(), 1);
            if (prepare && !prepare()) _exit(kNotPrepared);
            std::vector<char*> raw;
            for (auto& a : argv) raw.push_back(a.data());
            raw.push_back(nullptr);
            execv(raw[0], raw.data());
            _exit(98);
        }
    }
    // Never kill(-1, ...): a failed fork must not signal every process of the machine.
    void Signal(int sig) const {
        if (m_pid > 0) ::kill(m_pid, sig);
    }
    Result Wait() {
        Result r;
        int status = 0;
        if (m_pid > 0 && waitpid(m_pid, &status, 0) == m_pid && WIFEXITED(status)) r.exit = WEXITSTATUS(status);
        m_pid = -1;  // reaped: its number may now be another process's
        const Bytes e = midi_builder::readFileBytes(m_errPath);
        const Bytes o = midi_builder::readFileBytes(m_outPath);
        r.err.assign(e.begin(), e.end());
        r.out.assign(o.begin(), o.end());
        return r;
    }

private:
    pid_t m_pid = -1;
    std::string m_errPath;
    std::string m_outPath;
};

class CliRunTest : public ::testing::Test {
protected:
    Result Invoke(const std::vector<std::string>& args, const std::string& cwd = {}, const Tool::Prepare& prepare = {}) {
        return Tool(args, cwd.empty() ? m_in.path() : cwd, m_tmp.path(), m_log.path(), {}, "tool", prepare).Wait();
    }
    void TearDown() override {
        EXPECT_TRUE(Names(m_tmp.path()).empty()) << "a temporary file was left behind";
    }
    midi_builder::TempDir m_in;
    midi_builder::TempDir m_out;
    midi_builder::TempDir m_tmp;
    midi_builder::TempDir m_log;
};

TEST_F(CliRunTest, HelpVersionAndUsageErrors) {
    Result r = Invoke({"--version"});
    EXPECT_EQ(r.exit, 0);
    EXPECT_EQ(r.out.substr(0, r.out.find('\n') + 1), "korvanto-batch 1.0.2\n");
    r = Invoke({"--help"});
    EXPECT_EQ(r.exit, 0);
    EXPECT_EQ(r.out.rfind("Usage: korvanto-batch -f FORMAT", 0), 0u);
    for (const char* part : {"midi0, midi1, aiff, mp3, wav, flac, ogg or opus", "--rate HZ", "--gain LEVEL", "--normalise",
                             "--no-reverb", "--no-chorus", "--mp3 MODE", "--quality Q", "--bits BITS", "--soundfont FILE"})
        EXPECT_NE(r.out.find(part), std::string::npos) << part;
    WriteBytes(m_in.file("a.mid"), TwoChannelSong());
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{}, {"a.mid"}, {"-f", "wma", "a.mid"}, {"-f", "midi1"},
          {"-f", "wav", "--rate", "32000", "a.mid"}, {"-f", "mp3", "--mp3", "v10", "a.mid"},
          {"-f", "midi1", "-s", "-o", "x", "a.mid"},
          {"-f", "midi1", "-o", m_in.file("a.mid") + "/under-a-file", "a.mid"},
          {"-f", "aiff", "--soundfont", m_in.file("none.sf2"), "a.mid"}, {"-f", "midi1", "-q", "-v", "a.mid"},
          {"-f", "midi1", "--nonsense", "a.mid"}}) {
        r = Invoke(args);
        EXPECT_EQ(r.exit, 2) << r.err;
        EXPECT_NE(r.err.find("korvanto-batch: "), std::string::npos);
    }
    EXPECT_EQ(Names(m_in.path()), std::set<std::string>{"a.mid"});
}

// First line of a command's standard output.
std::string FirstLineOf(const std::string& command) {
    std::string line;
    if (FILE* pipe = popen((command + " 2>/dev/null").c_str(), "r")) {
        char buffer[256];
        if (fgets(buffer, sizeof buffer, pipe)) line = buffer;
        pclose(pipe);
    }
    return line;
}

// --version names the libraries found at run time; the fluidsynth and lame commands report
// the versions of the same shared libraries.
TEST_F(CliRunTest, VersionNamesTheSynthesiserAndTheEncoderFound) {
    const Result r = Invoke({"--version"});
    ASSERT_EQ(r.exit, 0);
    std::vector<std::string> lines;
    for (std::size_t at = 0, end; (end = r.out.find('\n', at)) != std::string::npos; at = end + 1)
        lines.push_back(r.out.substr(at, end - at));
    ASSERT_EQ(lines.size(), 3u) << r.out;
    EXPECT_EQ(lines[0], "korvanto-batch 1.0.2");

    const std::string synth = FirstLineOf("fluidsynth --version");  // "FluidSynth runtime version 2.3.1"
    const std::string synthVersion = synth.substr(synth.rfind(' ') + 1);
    ASSERT_FALSE(synthVersion.empty()) << synth;
    EXPECT_EQ(lines[1] + "\n", "FluidSynth " + synthVersion);

    const std::string lame = FirstLineOf("lame --version");  // "LAME 64bits version 3.100 (http://...)"
    const std::size_t at = lame.find(" version ");
    ASSERT_NE(at, std::string::npos) << lame;
    const std::string lameVersion = lame.substr(at + 9, lame.find(' ', at + 9) - at - 9);
    EXPECT_EQ(lines[2], "LAME " + lameVersion);
}

TEST_F(CliRunTest, ReportsEveryFileAndFailsWhenOneFails) {
    WriteBytes(m_in.file("good.mid"), TwoChannelSong());
    WriteBytes(m_in.file("notes.txt"), midi_builder::bytesOf("not a MIDI file at all"));
    WriteBytes(m_in.file("format2.mid"), Format2Song());
    const Result r = Invoke({"-f", "midi0", "-o", m_out.path(), "good.mid", "notes.txt", "format2.mid", "gone.mid"});
    EXPECT_EQ(r.exit, 1);
    EXPECT_EQ(r.err, m_in.file("good.mid") + " -> " + m_out.file("good.mid") + "\n" + m_in.file("notes.txt") +
                         ": not a Standard MIDI File\n" + m_in.file("format2.mid") +
                         ": format 2 files are not supported\n" + m_in.file("gone.mid") +
                         ": file not found\n1 converted, 1 failed, 2 skipped\n");
    EXPECT_EQ(Names(m_out.path()), std::set<std::string>{"good.mid"});
    EXPECT_EQ(HeaderOf(m_out.file("good.mid")), std::make_pair(0, 192));
}

TEST_F(CliRunTest, VerboseTellsWhatWasRepairedUnderTheFilesLine) {
    midi_builder::TrackBuilder t;
    t.noteOff(0, 0, 50)                                 // ends no note
        .noteOn(0, 0, 60).noteOn(0, 0, 60)              // the same note twice at one instant
        .noteOff(10, 0, 60).noteOff(0, 0, 60)
        .noteOn(5, 1, 62)                               // never ends
        .noteOn(0, 2, 64).noteOn(5, 2, 64).noteOff(5, 2, 64)  // struck again while it sounds
        .sysex(0, {0x41, 0x90, 0xF7})                   // a data byte above 7F
        .endOfTrack();
    WriteBytes(m_in.file("worn.mid"), midi_builder::FileBuilder(0, 96).track(t).build());
    WriteBytes(m_in.file("good.mid"), TwoChannelSong());
    const Result r = Invoke({"-f", "midi1", "-v", "-o", m_out.path(), "worn.mid", "good.mid"});
    EXPECT_EQ(r.exit, 0);
    EXPECT_EQ(r.err, m_in.file("worn.mid") + " -> " + m_out.file("worn.mid") + "\n" +
                         "    ended 1 note where its key was struck again\n"
                         "    merged 1 doubled note (its key struck twice at one instant)\n"
                         "    closed 1 hanging note (it had no note-off)\n"
                         "    removed 2 note-offs that ended no note\n"
                         "    left out 1 system exclusive message with data bytes above 7F\n" +
                         m_in.file("good.mid") + " -> " + m_out.file("good.mid") + "\n" +
                         "2 converted, 0 failed, 0 skipped\n");
    // Without -v only the files' lines.
    const Result plain = Invoke({"-f", "midi1", "-w", "-o", m_out.path(), "worn.mid"});
    EXPECT_EQ(plain.err, m_in.file("worn.mid") + " -> " + m_out.file("worn.mid") + "\n" +
                             "1 converted, 0 failed, 0 skipped\n");
}

TEST_F(CliRunTest, VerboseTellsWhatAFileThatOtherReadersTakeLacks) {
    midi_builder::TrackBuilder t;
    t.noteOn(0, 0, 60).noteOff(96, 0, 60).sysex(0, {0x43, 0x10});  // cut off by the chunk's end
    // Two tracks promised and a chunk of an unknown type in front of the one present.
    WriteBytes(m_in.file("short.mid"), midi_builder::FileBuilder(1, 96)
                                           .rawChunk(midi_builder::chunk("XFIH", Bytes(4, 0)))
                                           .track(t)
                                           .declaredTracks(2)
                                           .build());
    // A file that ends inside its second track, in the note-off of its note.
    Bytes cut = midi_builder::FileBuilder(1, 96).track(t).track(midi_builder::TrackBuilder().noteOn(0, 1, 50).noteOff(96, 1, 50).endOfTrack()).build();
    cut.resize(cut.size() - 5);
    WriteBytes(m_in.file("cut.mid"), cut);
    const Result r = Invoke({"-f", "midi1", "-v", "-o", m_out.path(), "short.mid", "cut.mid"});
    EXPECT_EQ(r.exit, 0);
    EXPECT_EQ(r.err, m_in.file("short.mid") + " -> " + m_out.file("short.mid") + "\n" +
                         "    closed 1 system exclusive message cut off by the end of its track (with F7)\n"
                         "    skipped 1 chunk of an unknown type\n"
                         "    the header declares 2 tracks; the file holds 1\n" +
                         m_in.file("cut.mid") + " -> " + m_out.file("cut.mid") + "\n" +
                         "    closed 1 hanging note (it had no note-off)\n"
                         "    left out 1 event cut off by the end of its track\n"
                         "    closed 1 system exclusive message cut off by the end of its track (with F7)\n"
                         "    the file ends inside track 2: the rest is missing\n"
                         "2 converted, 0 failed, 0 skipped\n");
}

TEST_F(CliRunTest, EngineMessagesAreTheFilesReasonInPlainWords) {
    WriteBytes(m_in.file("empty.mid"), midi_builder::FileBuilder(1, 96).declaredTracks(1).build());
    const Result r = Invoke({"-f", "midi1", "-o", m_out.path(), "empty.mid"});
    EXPECT_EQ(r.exit, 1);
    // The reader's reason in the window's words, on the file's own line.
    EXPECT_EQ(r.err, m_in.file("empty.mid") +
                         ": a track is missing where the header promises one (the file is cut short or damaged)\n"
                         "0 converted, 1 failed, 0 skipped\n");
    EXPECT_TRUE(Names(m_out.path()).empty());
}

// A file the reader gives up on keeps its own account: the next file, refused before it is
// read, has no repairs of its own and is given none (lines, report, -j 1 and -j 4 alike).
TEST_F(CliRunTest, EachFileHasItsOwnAccountAfterAFileThatCouldNotBeRead) {
    midi_builder::TrackBuilder t;
    t.noteOff(0, 0, 50).noteOn(0, 0, 60).noteOn(0, 0, 60).noteOff(10, 0, 60).noteOff(0, 0, 60).endOfTrack();
    // Two tracks promised, and where the second should begin no chunk at all: read as far as
    // that, repairs counted, then refused.
    WriteBytes(m_in.file("cut.mid"), midi_builder::FileBuilder(1, 96)
                                         .declaredTracks(2)
                                         .track(t)
                                         .rawChunk(midi_builder::chunk(std::string_view("\x01\x02\x03\x04", 4), Bytes(4, 0)))
                                         .build());
    WriteBytes(m_in.file("format2.mid"), Format2Song());
    const std::string cutReason = "a track is missing where the header promises one (the file is cut short or damaged)";
    for (const char* jobs : {"1", "4"}) {
        SCOPED_TRACE(jobs);
        const Result r =
            Invoke({"-f", "midi0", "-v", "-j", jobs, "-o", m_out.path(), "--report", "-", "cut.mid", "format2.mid"});
        EXPECT_EQ(r.exit, 1);
        const std::string afterFormat2 = r.err.substr(r.err.find(m_in.file("format2.mid") + ": "));
        EXPECT_EQ(afterFormat2, m_in.file("format2.mid") + ": format 2 files are not supported\n"
                                                             "0 converted, 1 failed, 1 skipped\n");
        EXPECT_EQ(r.err.rfind(m_in.file("cut.mid") + ": " + cutReason + "\n", 0), 0u) << r.err;
        const std::size_t second = r.out.find('\n') + 1;
        ASSERT_GT(second, 0u) << r.out;
        EXPECT_NE(r.out.find("\"reason\": \"" + cutReason + "\""), std::string::npos) << r.out;
        EXPECT_NE(r.out.find("\"repairs\": [", second), std::string::npos);
        EXPECT_EQ(r.out.substr(r.out.find("\"repairs\": [", second)).rfind("\"repairs\": []", 0), 0u)
            << "format2.mid was handed the repairs of cut.mid:\n" << r.out;
    }
}

// Habits of the command line: format names in any letter case, -- before a file named like an
// option, skipped files that are no failure, sound options that a MIDI run cannot use.
TEST_F(CliRunTest, CommandLineHabits) {
    WriteBytes(m_in.file("-w.mid"), TwoChannelSong());
    WriteBytes(m_in.file("format2.mid"), Format2Song());
    struct Case {
        std::vector<std::string> args;
        int exit;
        const char* said;  // a part of standard error
    } cases[] = {
        {{"-f", "MIDI0", "--", "-w.mid"}, 0, " -> "},
        {{"-f", "Midi1", "-w", "--", "-w.mid"}, 0, "1 converted, 0 failed, 0 skipped"},
        {{"-f", "midi0", "-w.mid"}, 2, "unknown option -. (in -w.mid); put -- before files whose names begin with -"},
        {{"-f", "midi0", "--bogus", "x.mid"}, 2, "unknown option --bogus\n"},
        {{"-f", "midi1", "format2.mid"}, 0, "0 converted, 0 failed, 1 skipped"},
        {{"-f", "midi1", "-w", "--rate", "48000", "--no-reverb", "--", "-w.mid"}, 0,
         "korvanto-batch: --rate, --no-reverb have no effect on MIDI output (sound options are for audio formats)\n"},
        {{"-f", "midi1", "format2.mid", "gone.mid"}, 1, "0 converted, 1 failed, 1 skipped"},
    };
    for (const Case& c : cases) {
        std::vector<std::string> args{"-o", m_out.path()};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const Result r = Invoke(args);
        EXPECT_EQ(r.exit, c.exit) << r.err;
        EXPECT_NE(r.err.find(c.said), std::string::npos) << r.err;
    }
    EXPECT_EQ(Names(m_out.path()), (std::set<std::string>{"-w.mid"}));
    EXPECT_EQ(HeaderOf(m_out.file("-w.mid")).first, 1);
    // --soundfont alone is no warning: a script may name it for every format.
    const Result quiet = Invoke({"-f", "midi1", "-w", "-o", m_out.path(), "--soundfont", "/nowhere.sf2", "--", "-w.mid"});
    EXPECT_EQ(quiet.err.find("no effect"), std::string::npos) << quiet.err;
}

TEST_F(CliRunTest, NamesLikeTheWindowAndWritesToTheCurrentFolder) {
    WriteBytes(m_in.file("a.mid"), TwoChannelSong());
    fs::create_directory(m_in.file("sub"));
    // Default: the current folder, numbered names.
    Result r = Invoke({"-f", "midi1", "-q", "./a.mid", "a.mid"});
    EXPECT_EQ(r.exit, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(Names(m_in.path()), (std::set<std::string>{"a.mid", "a_1.mid", "a_2.mid", "sub"}));
    // -s -w: the source is replaced by its result without a question.
    r = Invoke({"-f", "midi1", "-s", "-w", "../a.mid"}, m_in.file("sub"));
    EXPECT_EQ(r.exit, 0);
    EXPECT_EQ(midi_builder::readFileBytes(m_in.file("a.mid")), midi_builder::readFileBytes(m_in.file("a_1.mid")));
    EXPECT_EQ(Names(m_in.file("sub")), std::set<std::string>{});
}

TEST_F(CliRunTest, RendersAiffWithAChosenSoundFont) {
    WriteBytes(m_in.file("a.mid"), TwoChannelSong());
    const Result r = Invoke({"-f", "aiff", "--soundfont", "/usr/share/sounds/sf2/TimGM6mb.sf2", "-o", m_out.path(), "a.mid"});
    EXPECT_EQ(r.exit, 0) << r.err;
    EXPECT_EQ(Names(m_out.path()), std::set<std::string>{"a.aiff"});
    const Bytes b = midi_builder::readFileBytes(m_out.file("a.aiff"));
    ASSERT_GT(b.size(), 12u);
    EXPECT_EQ(std::string(b.begin() + 8, b.begin() + 12), "AIFF");
}

// The sound options reach the result: a 24-bit FLAC file at 48000 Hz, normalised to -1 dBFS,
// as sox reads it.
TEST_F(CliRunTest, SoundOptionsShapeTheResult) {
    if (std::system("command -v soxi >/dev/null 2>&1") != 0) GTEST_SKIP() << "sox not installed";
    WriteBytes(m_in.file("a.mid"), TwoChannelSong());
    const Result r = Invoke({"-f", "flac", "--soundfont", "/usr/share/sounds/sf2/TimGM6mb.sf2", "--rate", "48000",
                             "--bits", "24", "--normalise", "-o", m_out.path(), "a.mid"});
    EXPECT_EQ(r.exit, 0) << r.err;
    ASSERT_EQ(Names(m_out.path()), std::set<std::string>{"a.flac"});
    const std::string file = "'" + m_out.file("a.flac") + "'";
    auto shell = [](const std::string& cmd) {
        std::string out;
        if (FILE* p = ::popen(cmd.c_str(), "r")) {
            char buf[256];
            while (std::fgets(buf, sizeof buf, p)) out += buf;
            ::pclose(p);
        }
        return out;
    };
    EXPECT_EQ(shell("soxi -r " + file), "48000\n");
    EXPECT_EQ(shell("soxi -b " + file), "24\n");
    EXPECT_EQ(shell("soxi -c " + file), "2\n");
    // sox's stat prints the peak as "Maximum amplitude"; -1 dBFS is 0.891.
    const std::string stats = shell("sox " + file + " -n stat 2>&1");
    const auto at = stats.find("Maximum amplitude:");
    ASSERT_NE(at, std::string::npos) << stats;
    EXPECT_NEAR(std::stod(stats.substr(at + 18)), 0.891, 0.011);
}

// What a render lost shows under -v and in the report, with its advice, and the run still
// converts the file; without -v only the file's line is there.
TEST_F(CliRunTest, ClippedSamplesShowUnderVerboseAndInTheReport) {
    WriteBytes(m_in.file("a.mid"), TwoChannelSong());
    const std::string report = m_out.file("r.jsonl");
    const Result r = Invoke({"-f", "wav", "--soundfont", "/usr/share/sounds/sf2/TimGM6mb.sf2", "--gain", "10", "-v",
                             "--report", report, "-o", m_out.path(), "a.mid"});
    EXPECT_EQ(r.exit, 0) << r.err;
    const std::size_t at = r.err.find(" samples clipped, from 0:0");
    ASSERT_NE(at, std::string::npos) << r.err;
    EXPECT_NE(r.err.find("on: lower the level (gain) or normalise\n", at), std::string::npos) << r.err;
    const Bytes json = midi_builder::readFileBytes(report);
    const std::string line(json.begin(), json.end());
    EXPECT_NE(line.find("\"losses\": [\""), std::string::npos) << line;
    EXPECT_NE(line.find("samples clipped"), std::string::npos) << line;
    const Result quiet = Invoke({"-f", "wav", "--soundfont", "/usr/share/sounds/sf2/TimGM6mb.sf2", "--gain", "10",
                                 "-w", "-o", m_out.path(), "a.mid"});
    EXPECT_EQ(quiet.exit, 0) << quiet.err;
    EXPECT_EQ(quiet.err.find("clipped"), std::string::npos) << quiet.err;
}

// The report gives each audio result the synthesiser mode it was rendered in: the one the song's
// own messages set (a reset, or a GS rhythm part alone), else "default"; split by instrument
// too. A MIDI result, or an audio file that failed, has no mode; the other fields keep their
// order. -v says the same with "rendered as a GS file".
TEST_F(CliRunTest, TheReportNamesTheModeEachAudioResultWasRenderedIn) {
    const char* const font = "/usr/share/sounds/sf2/TimGM6mb.sf2";
    if (!fs::exists(font)) GTEST_SKIP() << "Debian's small SoundFont is needed";
    struct Case {
        const char* name;
        Bytes sysex;  // without F0; empty: none
        const char* mode;
        const char* line;  // under -v; empty: none
    };
    const std::vector<Case> cases{
        {"gs.mid", {0x41, 0x10, 0x42, 0x12, 0x40, 0x00, 0x7F, 0x00, 0x41, 0xF7}, "GS", "rendered as a GS file"},
        {"xg.mid", {0x43, 0x10, 0x4C, 0x00, 0x00, 0x7E, 0x00, 0xF7}, "XG", "rendered as an XG file"},
        {"gm2.mid", {0x7E, 0x7F, 0x09, 0x03, 0xF7}, "GM2", "rendered as a GM2 file"},
        {"gm.mid", {0x7E, 0x7F, 0x09, 0x01, 0xF7}, "GM", "rendered as a GM file"},
        // Part 2 (channel 2) made a drum part: the synthesiser reads the song as GS does.
        {"rhythm.mid", {0x41, 0x10, 0x42, 0x12, 0x40, 0x12, 0x15, 0x02, 0x17, 0xF7}, "GS", "rendered as a GS file"},
        {"plain.mid", {}, "default", ""},
    };
    std::vector<std::string> args{"-f", "wav", "--soundfont", font, "-v", "-o", m_out.path(), "--report",
                                  m_log.file("modes.jsonl")};
    std::string expected = "[";
    for (const Case& c : cases) {
        midi_builder::TrackBuilder t;
        if (!c.sysex.empty()) t.sysex(0, c.sysex);
        t.program(0, 0, 0).noteOn(0, 0, 60, 100).noteOff(96, 0, 60).endOfTrack(0);
        midi_builder::FileBuilder file(0, 96);
        file.track(t);
        WriteBytes(m_in.file(c.name), file.build());
        args.push_back(c.name);
        expected += std::string(expected.size() > 1 ? ", " : "") + "\"" + c.mode + "\"";
    }
    expected += "]";
    args.push_back("gone.mid");
    const Result r = Invoke(args);
    EXPECT_EQ(r.exit, 1) << r.err;
    for (const Case& c : cases) {
        const std::size_t at = r.err.find(std::string(c.name) + " -> ");
        ASSERT_NE(at, std::string::npos) << r.err;
        const std::string block = r.err.substr(at, r.err.find(" -> ", at + 4) - at);
        EXPECT_EQ(block.find("rendered as"), *c.line ? block.find(std::string("    ") + c.line + "\n") : std::string::npos)
            << block;
    }
    // The mode of a GS song split by instrument, and of the MIDI result of the same song.
    midi_builder::TempDir stems;
    const Result split = Invoke({"-f", "wav", "--stems", "--soundfont", font, "-o", stems.path(), "--report",
                                 m_log.file("stems.jsonl"), "gs.mid"});
    EXPECT_EQ(split.exit, 0) << split.err;
    midi_builder::TempDir midi;
    const Result smf = Invoke({"-f", "midi1", "-o", midi.path(), "--report", m_log.file("midi.jsonl"), "gs.mid"});
    EXPECT_EQ(smf.exit, 0) << smf.err;
    const std::string check = m_log.file("modes.py");
    std::ofstream(check) << R"(import json, sys
def rows(p): return [json.loads(l) for l in open(p, encoding="utf-8")]
audio, stems, midi = rows(sys.argv[1]), rows(sys.argv[2]), rows(sys.argv[3])
order = ["source", "output", "result", "reason", "repairs", "losses", "soundfonts", "mode", "seconds"]
assert [r["mode"] for r in audio[:-1]] == json.loads(sys.argv[4]), audio
assert all(list(r) == order and r["result"] == "converted" for r in audio[:-1]), audio
assert audio[-1]["result"] == "source-not-found" and "mode" not in audio[-1], audio[-1]
assert list(stems[0]) == order[:-1] + ["stems", "seconds"] and stems[0]["mode"] == "GS", stems
assert "mode" not in midi[0] and midi[0]["result"] == "converted", midi
)";
    EXPECT_EQ(std::system(("python3 " + check + " " + m_log.file("modes.jsonl") + " " + m_log.file("stems.jsonl") +
                           " " + m_log.file("midi.jsonl") + " '" + expected + "'")
                              .c_str()),
              0);
}

TEST_F(CliRunTest, RecursionMirrorsTheTreeUnderAnOutputFolderThatIsMadeWhenMissing) {
    const fs::path tree = fs::path(m_in.path()) / "tree";
    for (const char* name : {"top.mid", "a/one.MID", "a/b/two.kar", "c/three.midi", "c/notes.txt"}) {
        fs::create_directories((tree / name).parent_path());
        WriteBytes((tree / name).string(), TwoChannelSong());
    }
    fs::create_directories(tree / "empty");
    const fs::path out = fs::path(m_out.path()) / "new" / "out";
    const Result r = Invoke({"-f", "midi0", "-r", "-o", out.string(), "tree"});
    EXPECT_EQ(r.exit, 0) << r.err;
    std::set<std::string> made;
    for (const auto& e : fs::recursive_directory_iterator(out))
        if (e.is_regular_file()) made.insert(fs::relative(e.path(), out).string());
    EXPECT_EQ(made, (std::set<std::string>{"top.mid", "a/one.MID", "a/b/two.kar", "c/three.midi"}));
    EXPECT_FALSE(fs::exists(out / "empty")) << "only folders that receive a result are made";
    EXPECT_EQ(HeaderOf((out / "a" / "b" / "two.kar").string()), std::make_pair(0, 192));
    // The files of a folder in path order, each reported, then the counts.
    EXPECT_EQ(r.err.substr(0, r.err.find(" -> ")), (tree / "a" / "b" / "two.kar").string());
    EXPECT_NE(r.err.find("\n4 converted, 0 failed, 0 skipped\n"), std::string::npos) << r.err;

    // Without -r a folder is not a MIDI file.
    const Result flat = Invoke({"-f", "midi0", "-o", out.string(), "tree"});
    EXPECT_EQ(flat.exit, 0) << "skipped, not failed";
    EXPECT_NE(flat.err.find("0 converted, 0 failed, 1 skipped"), std::string::npos) << flat.err;
    EXPECT_NE(flat.err.find(tree.string() + ": "), std::string::npos) << flat.err;

    // A tree without MIDI files has nothing to convert.
    const Result none = Invoke({"-f", "midi0", "-r", "-o", out.string(), "tree/empty"});
    EXPECT_EQ(none.exit, 1);
    EXPECT_NE(none.err.find("no MIDI files"), std::string::npos) << none.err;
}

// Names of what a folder holds that are hidden (pending results) and that are not.
std::pair<std::set<std::string>, std::set<std::string>> HiddenAndShown(const std::string& folder) {
    std::set<std::string> hidden, shown;
    for (const auto& n : Names(folder)) (n.front() == '.' ? hidden : shown).insert(n);
    return {hidden, shown};
}

// An interrupt ends the run at its next check; nothing temporary stays behind.
TEST_F(CliRunTest, InterruptsEndTheRunAndCleanUp) {
    struct Case {
        const char* format;
        int signal;
        int exit;
        int files;
    };
    // A closed terminal (SIGHUP) ends the run the same way.
    for (const Case& c :
         {Case{"midi1", SIGINT, 130, 3000}, Case{"aiff", SIGTERM, 143, 200}, Case{"mp3", SIGHUP, 129, 200}}) {
        SCOPED_TRACE(c.format);
        midi_builder::TempDir out;
        WriteBytes(m_in.file("a.mid"), TwoChannelSong());
        std::vector<std::string> args{"-f", c.format, "--soundfont", "/usr/share/sounds/sf2/TimGM6mb.sf2", "-o", out.path()};
        for (int i = 0; i < c.files; ++i) args.push_back("a.mid");
        Tool tool(args, m_in.path(), m_tmp.path(), m_log.path());
        // Wait for the first finished result (not a file still being written), then interrupt.
        auto results = [&] {
            std::size_t n = 0;
            for (const auto& name : Names(out.path())) n += name.front() != '.';
            return n;
        };
        for (int i = 0; i < 3000 && results() == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
        tool.Signal(c.signal);
        const Result r = tool.Wait();
        EXPECT_EQ(r.exit, c.exit) << r.err;
        EXPECT_NE(r.err.find("interrupted"), std::string::npos);
        std::size_t hidden = 0;
        const auto names = Names(out.path());
        for (const auto& n : names) hidden += n.front() == '.';
        EXPECT_EQ(hidden, 0u);
        EXPECT_GE(names.size(), 1u);
        EXPECT_LT(names.size(), std::size_t(c.files));
    }
}

// In the child: from here on without root's power over permissions, as user nobody.
bool AsNobody() { return ::setresgid(65534, 65534, 65534) == 0 && ::setresuid(65534, 65534, 65534) == 0; }

// In the child: a small tmpfs of its own over folder (gone with the child); false where mounts
// are not allowed.
bool SmallDiskAt(const std::string& folder, bool readOnly) {
    return ::unshare(CLONE_NEWNS) == 0 && ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0 &&
           ::mount("tmpfs", folder.c_str(), "tmpfs", readOnly ? MS_RDONLY : 0, "size=4k") == 0;
}

// A short song whose MIDI result takes far more than a page (any sound does).
Bytes LongSong() {
    midi_builder::TrackBuilder t;
    for (int i = 0; i < 2000; ++i) t.noteOn(0, 0, 60).noteOff(1, 0, 60);
    t.endOfTrack();
    return midi_builder::FileBuilder(0, 96).track(t).build();
}

// A song of a note a beat (0.5 s each).
Bytes BeatSong(int beats) {
    midi_builder::TrackBuilder t;
    t.tempo(0, 500000).program(0, 0, 0);
    for (int i = 0; i < beats; ++i) t.noteOn(i == 0 ? 0 : 48, 0, 60 + i % 12, 100).noteOff(48, 0, 60 + i % 12);
    t.endOfTrack();
    return midi_builder::FileBuilder(0, 96).track(t).build();
}

// Every source the file system or the header refuses says why in its own words; a time-code
// file is converted among them.
TEST_F(CliRunTest, EachRefusedSourceNamesItsRealCause) {
    WriteBytes(m_in.file("good.mid"), TwoChannelSong());
    WriteBytes(m_in.file("secret.mid"), TwoChannelSong());
    fs::permissions(m_in.file("secret.mid"), fs::perms::owner_read | fs::perms::owner_write);
    WriteBytes(m_in.file("format2.mid"), Format2Song());
    WriteBytes(m_in.file("smpte.mid"), TwoChannelSong(0xE728));
    fs::create_symlink(m_in.file("loop-b.mid"), m_in.file("loop-a.mid"));
    fs::create_symlink(m_in.file("loop-a.mid"), m_in.file("loop-b.mid"));
    fs::create_directory(m_in.file("folder.mid"));
    // Nobody may read the sources' folder and write into the output folder.
    fs::permissions(m_in.path(), fs::perms::all);
    fs::permissions(m_out.path(), fs::perms::all);
    struct Case {
        const char* file;
        const char* said;  // after "PATH: "; nullptr: converted
    } cases[] = {
        {"good.mid", nullptr},
        {"secret.mid", "permission denied"},
        {"format2.mid", "format 2 files are not supported"},
        {"smpte.mid", nullptr},  // converted by the clock
        {"loop-a.mid", "too many levels of symbolic links"},
        {"folder.mid", "not a file"},
        {"gone.mid", "file not found"},
    };
    std::vector<std::string> args{"-f", "midi1", "-o", m_out.path()};
    std::string expected;
    for (const Case& c : cases) {
        args.push_back(c.file);
        expected += m_in.file(c.file) + (c.said ? ": " + std::string(c.said) : " -> " + m_out.file(c.file)) + "\n";
    }
    const Result r = Invoke(args, {}, AsNobody);
    EXPECT_EQ(r.exit, 1);
    EXPECT_EQ(r.err, expected + "2 converted, 3 failed, 2 skipped\n");
    EXPECT_EQ(Names(m_out.path()), (std::set<std::string>{"good.mid", "smpte.mid"}));
}

// A result that cannot be written says why and names the path it tried, for every format.
TEST_F(CliRunTest, AResultThatCannotBeWrittenSaysWhyAndWhere) {
    WriteBytes(m_in.file("long.mid"), LongSong());
    WriteBytes(m_in.file("a.mid"), TwoChannelSong());
    const std::string out = m_out.path();
    struct Case {
        const char* name;
        const char* format;
        const char* source;
        Tool::Prepare prepare;
        const char* said;
        const char* ending;  // the closing lines after the counts
    } cases[] = {
        {"full disk, MIDI", "midi0", "long.mid", [&] { return SmallDiskAt(out, false); }, "the disk is full", ""},
        {"full disk, AIFF", "aiff", "a.mid", [&] { return SmallDiskAt(out, false); }, "the disk is full", ""},
        {"full disk, MP3", "mp3", "a.mid", [&] { return SmallDiskAt(out, false); }, "the disk is full", ""},
        {"read-only file system", "midi1", "a.mid", [&] { return SmallDiskAt(out, true); },
         "the save folder is read-only", ""},
        {"no permission", "midi1", "a.mid",
         [&] { return ::chmod(out.c_str(), 0555) == 0 && AsNobody(); },
         "the save folder is read-only (permission denied)", ""},
        {"no permission, AIFF", "aiff", "a.mid",
         [&] { return ::chmod(out.c_str(), 0555) == 0 && AsNobody(); },
         "the save folder is read-only (permission denied)", ""},
    };
    fs::permissions(m_in.path(), fs::perms::all);
    fs::permissions(m_tmp.path(), fs::perms::all);
    fs::permissions(m_log.path(), fs::perms::all);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string extension = std::string(c.format).starts_with("midi") ? "mid" : c.format;
        const std::string target = out + "/" + fs::path(c.source).stem().string() + "." + extension;
        const Result r = Invoke({"-f", c.format, "--soundfont", "/usr/share/sounds/sf2/TimGM6mb.sf2", "-o", out,
                                 c.source},
                                {}, c.prepare);
        fs::permissions(out, fs::perms::owner_all);
        if (r.exit == Tool::kNotPrepared) GTEST_SKIP() << "no mounts here";
        EXPECT_EQ(r.exit, 1);
        EXPECT_EQ(r.err, m_in.file(c.source) + ": " + c.said + " (writing " + target + ")\n" +
                             "0 converted, 1 failed, 0 skipped\n" + c.ending);
        EXPECT_TRUE(Names(out).empty());
    }
}

// A song the synthesiser will not render for its length says so, for both audio formats.
TEST_F(CliRunTest, ASongOverThreeHoursIsRefusedForItsLength) {
    midi_builder::TrackBuilder t;
    // The slowest tempo, about 16.8 s a beat: 70,000 ticks at 96 a beat are about 3.4 hours.
    t.tempo(0, 0xFFFFFF).noteOn(0, 0, 60).noteOff(70000, 0, 60).endOfTrack();
    WriteBytes(m_in.file("long.mid"), midi_builder::FileBuilder(0, 96).track(t).build());
    for (const char* format : {"aiff", "mp3"}) {
        SCOPED_TRACE(format);
        const Result r =
            Invoke({"-f", format, "--soundfont", "/usr/share/sounds/sf2/TimGM6mb.sf2", "-o", m_out.path(), "long.mid"});
        EXPECT_EQ(r.exit, 1);
        EXPECT_EQ(r.err, m_in.file("long.mid") + ": the song is longer than 3 hours\n0 converted, 1 failed, 0 skipped\n");
        EXPECT_TRUE(Names(m_out.path()).empty());
    }
}

// An MP3 that cannot be made fails its own file, as every other format does: a batch over a
// read-only folder and a writable one converts the writable one, one worker or several.
TEST_F(CliRunTest, AnMp3ThatCannotBeMadeFailsOnlyItsFile) {
    const std::string ro = m_in.file("ro"), rw = m_in.file("rw");
    fs::create_directory(ro);
    fs::create_directory(rw);
    WriteBytes(ro + "/a.mid", TwoChannelSong());
    WriteBytes(rw + "/b.mid", TwoChannelSong());
    fs::permissions(m_in.path(), fs::perms::all);
    fs::permissions(rw, fs::perms::all);
    fs::permissions(m_tmp.path(), fs::perms::all);
    for (const char* jobs : {"1", "2"}) {
        SCOPED_TRACE(jobs);
        const Result r = Invoke({"-f", "mp3", "--soundfont", "/usr/share/sounds/sf2/TimGM6mb.sf2", "-s", "-j", jobs,
                                 "ro/a.mid", "rw/b.mid", "ro/a.mid"},
                                {}, [&] { return ::chmod(ro.c_str(), 0555) == 0 && AsNobody(); });
        fs::permissions(ro, fs::perms::owner_all);
        const std::string refused =
            ro + "/a.mid: the save folder is read-only (permission denied) (writing " + ro + "/a.mp3)\n";
        EXPECT_EQ(r.exit, 1);
        EXPECT_EQ(r.err, refused + rw + "/b.mid -> " + rw + "/b.mp3\n" + refused + "1 converted, 2 failed, 0 skipped\n");
        EXPECT_EQ(Names(ro), std::set<std::string>{"a.mid"});
        EXPECT_EQ(Names(rw), (std::set<std::string>{"b.mid", "b.mp3"}));
        fs::remove(rw + "/b.mp3");
    }
    // A full disk fails each MP3 by its own reason, one after the other.
    const std::string out = m_out.path();
    const Result full = Invoke({"-f", "mp3", "--soundfont", "/usr/share/sounds/sf2/TimGM6mb.sf2", "-j", "1", "-o", out,
                                "rw/b.mid", "rw/b.mid"},
                               {}, [&] { return SmallDiskAt(out, false); });
    if (full.exit == Tool::kNotPrepared) GTEST_SKIP() << "no mounts here";
    const std::string noRoom = rw + "/b.mid: the disk is full (writing " + out + "/b.mp3)\n";
    EXPECT_EQ(full.exit, 1);
    EXPECT_EQ(full.err, noRoom + noRoom + "0 converted, 2 failed, 0 skipped\n");
}

// The lines and results of -j 1 and -j 8 are the same, failures and numbered names included.
TEST_F(CliRunTest, SeveralFilesAtOnceGiveTheLinesAndBytesOfOneAfterTheOther) {
    fs::create_directory(m_in.file("b"));
    WriteBytes(m_in.file("song.mid"), BeatSong(40));
    WriteBytes(m_in.file("b/song.mid"), BeatSong(3));
    WriteBytes(m_in.file("tune.kar"), TwoChannelSong());
    WriteBytes(m_in.file("format2.mid"), Format2Song());
    WriteBytes(m_in.file("empty.mid"), midi_builder::FileBuilder(1, 96).declaredTracks(1).build());
    for (const char* format : {"midi0", "aiff"}) {
        SCOPED_TRACE(format);
        std::map<std::string, std::string> lines;
        std::map<std::string, std::map<std::string, Bytes>> files;
        for (const std::string jobs : {"1", "8"}) {
            midi_builder::TempDir out;
            const Result r = Invoke({"-j", jobs, "-f", format, "--soundfont", "/usr/share/sounds/sf2/TimGM6mb.sf2", "-o",
                                     out.path(), "song.mid", "format2.mid", "b/song.mid", "empty.mid", "gone.mid", "tune.kar",
                                     "song.mid"});
            EXPECT_EQ(r.exit, 1) << r.err;
            std::string err = r.err;
            for (std::size_t at; (at = err.find(out.path())) != std::string::npos;) err.replace(at, out.path().size(), "OUT");
            lines[jobs] = err;
            for (const auto& n : Names(out.path())) files[jobs][n] = midi_builder::readFileBytes(out.file(n));
        }
        EXPECT_EQ(lines["1"], lines["8"]);
        EXPECT_EQ(files["1"], files["8"]);
        EXPECT_EQ(files["8"].size(), 4u);
        EXPECT_NE(lines["8"].find(m_in.file("empty.mid") + ": a track is missing where the header promises one"),
                  std::string::npos) << lines["8"];
    }
}

// SIGTERM in the middle of an audio run of eight workers: every worker stops, the files done
// before stay, nothing temporary or pending does, and the exit status says SIGTERM.
TEST_F(CliRunTest, SigtermInTheMiddleOfAParallelAudioRun) {
    for (const char* format : {"aiff", "mp3"}) {
        SCOPED_TRACE(format);
        midi_builder::TempDir out;
        WriteBytes(m_in.file("short.mid"), BeatSong(4));
        WriteBytes(m_in.file("long.mid"), BeatSong(240));
        std::vector<std::string> args{"-j", "8", "-f", format, "--soundfont", "/usr/share/sounds/sf2/TimGM6mb.sf2", "-o",
                                      out.path(), "short.mid"};
        for (int i = 0; i < 24; ++i) args.push_back("long.mid");
        Tool tool(args, m_in.path(), m_tmp.path(), m_log.path());
        for (int i = 0; i < 6000 && HiddenAndShown(out.path()).second.empty(); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        // By now every worker is in the middle of a render and has its pending file.
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        tool.Signal(SIGTERM);
        const Result r = tool.Wait();
        if (r.exit == 2 && r.err.find("LAME") != std::string::npos) continue;  // no MP3 here
        EXPECT_EQ(r.exit, 143) << r.err;
        EXPECT_NE(r.err.find("interrupted"), std::string::npos) << r.err;
        const auto [hidden, shown] = HiddenAndShown(out.path());
        EXPECT_TRUE(hidden.empty()) << *hidden.begin();
        EXPECT_GE(shown.size(), 1u);
        EXPECT_LT(shown.size(), 25u);
        EXPECT_TRUE(Names(m_tmp.path()).empty());
    }
}

// --report: one JSON object per source, in the sources' order, that matches the files made.
TEST_F(CliRunTest, TheReportParsesAndMatchesTheFiles) {
    WriteBytes(m_in.file("a.mid"), TwoChannelSong());
    WriteBytes(m_in.file("format2.mid"), Format2Song());
    WriteBytes(m_out.file("a.mid"), Bytes(4, 1));
    const std::string report = m_log.file("report.jsonl");
    const Result r = Invoke({"-j", "4", "-f", "midi1", "-o", m_out.path(), "--report", report, "a.mid", "format2.mid",
                             "gone.mid", "a.mid", "a.mid"});
    EXPECT_EQ(r.exit, 1) << r.err;
    // An independent reader: Python's json module, and the files the report names.
    const std::string check = m_log.file("check.py");
    std::ofstream(check) << R"(import json, os, sys
report, out, src = sys.argv[1], sys.argv[2], sys.argv[3]
rows = [json.loads(line) for line in open(report, encoding="utf-8")]
assert [r["source"] for r in rows] == [os.path.join(src, n) for n in ("a.mid", "format2.mid", "gone.mid", "a.mid", "a.mid")], rows
assert [r["result"] for r in rows] == ["converted", "unsupported-format", "source-not-found", "converted", "converted"], rows
for r in rows:
    assert set(r) == {"source", "output", "result", "reason", "repairs", "losses", "soundfonts", "seconds"}, r
    assert isinstance(r["seconds"], float) and r["seconds"] >= 0 and r["repairs"] == [] and r["losses"] == [], r
    assert r["soundfonts"] == [], r  # MIDI results are rendered with none
    assert (r["output"] is None) == (r["result"] != "converted") and (r["reason"] is None) == (r["result"] == "converted"), r
made = sorted(r["output"] for r in rows if r["output"])
assert made == sorted(os.path.join(out, n) for n in ("a_1.mid", "a_2.mid", "a_3.mid")), made
assert sorted(os.listdir(out)) == ["a.mid", "a_1.mid", "a_2.mid", "a_3.mid"]
assert all(open(p, "rb").read(4) == b"MThd" for p in made)
)";
    const std::string command = "python3 " + check + " " + report + " " + m_out.path() + " " + m_in.path();
    EXPECT_EQ(std::system(command.c_str()), 0);
}

// A list on standard input, NUL-separated: names with spaces and new lines come through.
TEST_F(CliRunTest, FilesFromStandardInputTakesAnyName) {
    const std::vector<std::string> names{"two words.mid", "line\nbreak.mid", " lead.kar", "plain.mid"};
    std::string list;
    for (const auto& n : names) {
        WriteBytes(m_in.file(n), TwoChannelSong());
        list += n;
        list += '\0';
    }
    list += std::string("gone.mid") + '\0';
    const std::string listFile = m_log.file("list");
    {
        std::ofstream(listFile, std::ios::binary) << list;
    }
    Tool tool({"-q", "-j", "3", "-f", "midi0", "-o", m_out.path(), "--files-from", "-", "-0"}, m_in.path(), m_tmp.path(),
              m_log.path(), listFile);
    const Result r = tool.Wait();
    EXPECT_EQ(r.exit, 1) << r.err;
    EXPECT_EQ(r.err, m_in.file("gone.mid") + ": file not found\n");
    EXPECT_EQ(Names(m_out.path()), (std::set<std::string>{"two words.mid", "line\nbreak.mid", " lead.kar", "plain.mid"}));
    // One per line, the same list names other files: a new line ends a name.
    {
        std::ofstream(listFile, std::ios::binary) << "plain.mid\n\ntwo words.mid\n";
    }
    midi_builder::TempDir out;
    const Result lines = Tool({"-f", "midi1", "-o", out.path(), "--files-from", listFile}, m_in.path(), m_tmp.path(),
                              m_log.path()).Wait();
    EXPECT_EQ(lines.exit, 0) << lines.err;
    EXPECT_EQ(Names(out.path()), (std::set<std::string>{"plain.mid", "two words.mid"}));
}

// Runs that write into one folder at the same time never fail a file on a name.
TEST_F(CliRunTest, ConcurrentRunsIntoOneFolderNeverFailOnAName) {
    WriteBytes(m_in.file("song.mid"), TwoChannelSong());
    constexpr int kRuns = 8;
    constexpr int kFiles = 20;
    std::vector<std::string> args{"-q", "-j", "2", "-f", "midi1", "-o", m_out.path()};
    for (int i = 0; i < kFiles; ++i) args.push_back("song.mid");
    std::vector<std::unique_ptr<Tool>> tools;
    for (int i = 0; i < kRuns; ++i)
        tools.push_back(std::make_unique<Tool>(args, m_in.path(), m_tmp.path(), m_log.path(), "", "run" + std::to_string(i)));
    for (auto& tool : tools) {
        const Result r = tool->Wait();
        EXPECT_EQ(r.exit, 0) << r.err;
    }
    std::set<std::string> expected{"song.mid"};
    for (int n = 1; n < kRuns * kFiles; ++n) expected.insert("song_" + std::to_string(n) + ".mid");
    EXPECT_EQ(Names(m_out.path()), expected);
}

// Results wait for their sync with their files open: a parallel run keeps within the files
// the process may open, and converts every source even when it may open few.
TEST_F(CliRunTest, AParallelRunWithFewOpenFilesAllowedConvertsEverySource) {
    WriteBytes(m_in.file("song.mid"), TwoChannelSong());
    constexpr int kFiles = 400;
    std::vector<std::string> args{"-q", "-j", "16", "-f", "midi0", "-o", m_out.path()};
    for (int i = 0; i < kFiles; ++i) args.push_back("song.mid");
    const Result r = Invoke(args, {}, [] {
        const rlimit few{64, 64};
        return ::setrlimit(RLIMIT_NOFILE, &few) == 0;
    });
    EXPECT_EQ(r.exit, 0) << r.err;
    EXPECT_EQ(r.err, "");
    std::set<std::string> expected{"song.mid"};
    for (int n = 1; n < kFiles; ++n) expected.insert("song_" + std::to_string(n) + ".mid");
    EXPECT_EQ(Names(m_out.path()), expected);
}

// --skip-existing leaves what is there: a second run makes nothing and succeeds.
TEST_F(CliRunTest, SkipExistingLeavesResultsThatAreThere) {
    WriteBytes(m_in.file("a.mid"), TwoChannelSong());
    WriteBytes(m_in.file("b.mid"), TwoChannelSong());
    Result r = Invoke({"-f", "midi1", "-o", m_out.path(), "a.mid"});
    ASSERT_EQ(r.exit, 0) << r.err;
    r = Invoke({"-f", "midi1", "--skip-existing", "-o", m_out.path(), "a.mid", "b.mid"});
    EXPECT_EQ(r.exit, 0) << r.err;
    EXPECT_EQ(r.err, m_in.file("a.mid") + ": its result is there already (" + m_out.file("a.mid") + ")\n" +
                         m_in.file("b.mid") + " -> " + m_out.file("b.mid") + "\n1 converted, 0 failed, 1 skipped\n");
    EXPECT_EQ(Names(m_out.path()), (std::set<std::string>{"a.mid", "b.mid"}));
}

// Every format the tool writes; an MP3 run needs LAME, which a machine may not have.
const std::vector<std::string>& EveryFormat() {
    static const std::vector<std::string> formats{"midi0", "midi1", "aiff", "wav", "flac", "ogg", "opus", "mp3"};
    return formats;
}

bool NoLame(const Result& r) { return r.exit == 2 && r.err.find("LAME") != std::string::npos; }

// What a run under a limit must always be: it ended by itself, every source has its line (its
// result, or "not enough memory"), the counts add up, and nothing pending is left.
void ExpectEveryFileConvertedOrOutOfMemory(const Result& r, const std::string& out, int files) {
    EXPECT_TRUE(r.exit == 0 || r.exit == 1) << "exit " << r.exit << "\n" << r.err;
    int converted = 0;
    int outOfMemory = 0;
    std::istringstream lines(r.err);
    for (std::string line; std::getline(lines, line);) {
        if (line.find(" -> ") != std::string::npos) ++converted;
        if (line.ends_with(": there is not enough memory for this song")) ++outOfMemory;
    }
    EXPECT_EQ(converted + outOfMemory, files) << r.err;
    EXPECT_NE(r.err.find(std::to_string(converted) + " converted, " + std::to_string(outOfMemory) + " failed"),
              std::string::npos)
        << r.err;
    const auto [hidden, shown] = HiddenAndShown(out);
    EXPECT_TRUE(hidden.empty()) << *hidden.begin();
    EXPECT_EQ(shown.size(), std::size_t(converted));
}

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kSanitized = true;  // the sanitizers reserve far more address space than any limit here
#else
constexpr bool kSanitized = false;
#endif

// Under a limit on the address space, from one in which nothing fits up to one in which
// everything does: in every format, each file converts or fails for want of memory, the run
// ends by itself and leaves nothing behind. Between the two ends the run has fewer workers
// than asked for, or files that failed.
TEST_F(CliRunTest, AMemoryLimitFailsFilesNeverTheRun) {
    if (kSanitized) GTEST_SKIP() << "a sanitized tool cannot start under an address-space limit";
    constexpr int kFiles = 6;
    WriteBytes(m_in.file("song.mid"), BeatSong(16));
    for (const std::string& format : EveryFormat()) {
        SCOPED_TRACE(format);
        bool limited = false;  // some run had fewer workers or failed files
        bool whole = false;    // some run converted every file
        for (rlim_t mib = 64; mib <= 8192 && !whole; mib = mib * 3 / 2) {
            SCOPED_TRACE(std::to_string(mib) + " MiB");
            midi_builder::TempDir out;
            std::vector<std::string> args{"-j", "4", "-f", format, "--soundfont", "/usr/share/sounds/sf2/TimGM6mb.sf2",
                                          "-o", out.path()};
            for (int i = 0; i < kFiles; ++i) args.push_back("song.mid");
            const Result r = Invoke(args, {}, [mib] {
                const rlimit limit{mib << 20, mib << 20};
                return ::setrlimit(RLIMIT_AS, &limit) == 0;
            });
            if (NoLame(r)) break;
            // Too little to start the engine or the synthesiser at all: said, and nothing made.
            if (r.exit == 1 && r.err.find(" -> ") == std::string::npos &&
                r.err.find("not enough memory") == std::string::npos) {
                EXPECT_TRUE(Names(out.path()).empty()) << r.err;
                continue;
            }
            ExpectEveryFileConvertedOrOutOfMemory(r, out.path(), kFiles);
            whole = r.exit == 0 && r.err.find("at a time") == std::string::npos;
            limited = limited || r.exit == 1 || r.err.find("at a time") != std::string::npos;
        }
        EXPECT_TRUE(whole);
        EXPECT_TRUE(limited);
    }
}

// Under a limit on the processes of the user (the worker threads count), in every format: the
// run goes on with the threads it gets, down to none but its own, and says so once.
TEST_F(CliRunTest, AThreadLimitLeavesFewerWorkers) {
    constexpr int kFiles = 6;
    WriteBytes(m_in.file("song.mid"), BeatSong(8));
    fs::permissions(m_in.path(), fs::perms::all);
    fs::permissions(m_tmp.path(), fs::perms::all);
    for (const std::string& format : EveryFormat()) {
        for (const rlim_t processes : {rlim_t(1), rlim_t(3)}) {
            SCOPED_TRACE(format + ", " + std::to_string(processes) + " processes");
            midi_builder::TempDir out;
            fs::permissions(out.path(), fs::perms::all);
            std::vector<std::string> args{"-j", "4", "-f", format, "--soundfont", "/usr/share/sounds/sf2/TimGM6mb.sf2",
                                          "-o", out.path()};
            for (int i = 0; i < kFiles; ++i) args.push_back("song.mid");
            const Result r = Invoke(args, {}, [processes] {
                // The leak checker needs a thread of its own at the exit, which the limit refuses.
                if (kSanitized) {
                    const char* given = std::getenv("ASAN_OPTIONS");
                    const std::string options = std::string(given ? given : "") + ":detect_leaks=0";
                    ::setenv("ASAN_OPTIONS", options.c_str(), 1);
                }
                const rlimit limit{processes, processes};
                return AsNobody() && ::setrlimit(RLIMIT_NPROC, &limit) == 0;
            });
            if (r.exit == Tool::kNotPrepared) GTEST_SKIP() << "cannot run the tool as nobody here";
            if (NoLame(r)) break;
            EXPECT_EQ(r.exit, 0) << r.err;
            ExpectEveryFileConvertedOrOutOfMemory(r, out.path(), kFiles);
            const std::string said = "korvanto-batch: The system allows no more threads for 4 files at a time: converting ";
            const auto at = r.err.find(said);
            EXPECT_NE(at, std::string::npos) << r.err;
            EXPECT_EQ(r.err.find(said, at + 1), std::string::npos) << "said once: " << r.err;
            if (processes == 1) {
                EXPECT_NE(r.err.find(said + "1 at a time."), std::string::npos) << r.err;
            }
        }
    }
}

// The reader of the report goes away (--report - into head): the run ends as on SIGTERM, with
// the exit status of SIGPIPE, and no pending file or temporary copy stays.
TEST_F(CliRunTest, AClosedReportPipeEndsTheRunAndCleansUp) {
    WriteBytes(m_in.file("song.mid"), BeatSong(40));
    for (const char* format : {"midi1", "aiff"}) {
        SCOPED_TRACE(format);
        midi_builder::TempDir out;
        std::vector<std::string> args{StagedTool::Path(), "-j", "4", "-f", format, "--report", "-", "--soundfont",
                                      "/usr/share/sounds/sf2/TimGM6mb.sf2", "-o", out.path()};
        for (int i = 0; i < (std::string(format) == "midi1" ? 3000 : 200); ++i) args.push_back("song.mid");
        int report[2];
        ASSERT_EQ(::pipe(report), 0);
        const std::string errPath = m_log.file("pipe.stderr.txt");
        const pid_t pid = fork();
        if (pid == 0) {
            const int err = ::open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            if (err < 0 || ::chdir(m_in.path().c_str()) != 0) _exit(99);
            dup2(report[1], 1);
            dup2(err, 2);
            ::close(report[0]);
            ::setenv("TMPDIR", m_tmp.path().c_str(), 1);
            std::signal(SIGPIPE, SIG_DFL);
            std::vector<char*> raw;
            for (auto& a : args) raw.push_back(a.data());
            raw.push_back(nullptr);
            execv(raw[0], raw.data());
            _exit(98);
        }
        ::close(report[1]);
        // Like head -n 1: the first line, then the pipe is closed.
        std::string first;
        char c = 0;
        while (::read(report[0], &c, 1) == 1 && c != '\n') first += c;
        ::close(report[0]);
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        const Bytes e = midi_builder::readFileBytes(errPath);
        const std::string err(e.begin(), e.end());
        EXPECT_NE(first.find("\"result\": \"converted\""), std::string::npos) << first;
        ASSERT_TRUE(WIFEXITED(status)) << "killed by signal " << WTERMSIG(status);
        EXPECT_EQ(WEXITSTATUS(status), 141) << err;
        EXPECT_NE(err.find("interrupted"), std::string::npos) << err;
        const auto [hidden, shown] = HiddenAndShown(out.path());
        EXPECT_TRUE(hidden.empty()) << *hidden.begin();
        EXPECT_GE(shown.size(), 1u);
        EXPECT_TRUE(Names(m_tmp.path()).empty());
    }
}

// Names holding a newline, an escape sequence and bytes that are not UTF-8: each line on
// standard error stays one line with the name escaped and no escape reaching the terminal, and
// the report (read by Python's json module) names each file exactly.
TEST_F(CliRunTest, HostileNamesArePrintedEscapedAndReportedExactly) {
    const std::vector<std::string> names{"new\nline.mid", "red\033[31m.mid", "latin\xE9\xFF.mid", "plain.mid"};
    const std::vector<std::string> shown{"new\\nline.mid", "red\\033[31m.mid", "latin\\351\\377.mid", "plain.mid"};
    for (const auto& n : names) WriteBytes(m_in.file(n), TwoChannelSong());
    const std::string report = m_log.file("report.jsonl");
    for (const std::string jobs : {"1", "3"}) {
        SCOPED_TRACE(jobs);
        midi_builder::TempDir out;
        std::vector<std::string> args{"-j", jobs, "-f", "midi1", "-o", out.path(), "--report", report};
        args.insert(args.end(), names.begin(), names.end());
        args.push_back("gone\n\033]0;title\a.mid");
        const Result r = Invoke(args);
        EXPECT_EQ(r.exit, 1) << r.err;
        EXPECT_EQ(r.err.find('\033'), std::string::npos) << r.err;
        EXPECT_EQ(r.err.find('\a'), std::string::npos) << r.err;
        std::vector<std::string> lines;
        std::istringstream in(r.err);
        for (std::string line; std::getline(in, line);) lines.push_back(line);
        ASSERT_EQ(lines.size(), names.size() + 2) << r.err;
        for (std::size_t i = 0; i < names.size(); ++i)
            EXPECT_EQ(lines[i], m_in.file(shown[i]) + " -> " + out.file(shown[i])) << r.err;
        EXPECT_EQ(lines[names.size()], m_in.file("gone\\n\\033]0;title\\007.mid") + ": file not found");
        EXPECT_EQ(Names(out.path()), std::set<std::string>(names.begin(), names.end()));

        const std::string check = m_log.file("names.py");
        std::ofstream(check) << R"(import json, os, sys
report, src, out = sys.argv[1], os.fsencode(sys.argv[2]), os.fsencode(sys.argv[3])
rows = [json.loads(line) for line in open(report, encoding="utf-8")]
def name(row, key):
    if key + "_bytes" in row:
        return bytes.fromhex(row[key + "_bytes"])
    return os.fsencode(row[key])
made = sorted(os.listdir(out))
assert sorted(os.path.basename(name(r, "output")) for r in rows if r["output"]) == made, (rows, made)
for r in rows:
    assert os.path.exists(name(r, "source")) == (r["result"] == "converted"), r
    if r["output"]:
        assert os.path.dirname(name(r, "output")) == out and open(name(r, "output"), "rb").read(4) == b"MThd", r
bad = [r for r in rows if "source_bytes" in r]
assert len(bad) == 1 and bad[0]["source_bytes"] == (src + b"/latin\xe9\xff.mid").hex(), bad
assert "output_bytes" in bad[0] and all("source_bytes" not in r for r in rows if r is not bad[0]), rows
)";
        EXPECT_EQ(std::system(("python3 " + check + " " + report + " " + m_in.path() + " " + out.path()).c_str()), 0);
    }
}

// A list read from a pipe, one name at a time: with several workers each name is converted as
// soon as it is read, before the next one is written.
TEST_F(CliRunTest, NamesFromAPipeAreConvertedAsTheyCome) {
    WriteBytes(m_in.file("song.mid"), TwoChannelSong());
    const std::string fifo = m_log.file("names");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const std::string report = m_log.file("report.jsonl");
    Tool tool({"-j", "4", "-f", "midi1", "-o", m_out.path(), "--report", report, "--files-from", "-"}, m_in.path(),
              m_tmp.path(), m_log.path(), fifo);
    const int names = ::open(fifo.c_str(), O_WRONLY);
    ASSERT_GE(names, 0);
    constexpr int kNames = 5;
    auto reported = [&] {
        const Bytes b = midi_builder::readFileBytes(report);
        return std::count(b.begin(), b.end(), '\n');
    };
    for (int i = 0; i < kNames; ++i) {
        const std::string line = "song.mid\n";
        ASSERT_EQ(::write(names, line.data(), line.size()), ssize_t(line.size()));
        // The name's line in the report comes while the list is still open; a run that waited
        // for more names would give it only at the list's end.
        for (int wait = 0; wait < 2000 && reported() <= i; ++wait)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        EXPECT_EQ(reported(), i + 1) << "name " << i;
    }
    ::close(names);
    const Result r = tool.Wait();
    EXPECT_EQ(r.exit, 0) << r.err;
    EXPECT_EQ(Names(m_out.path()).size(), std::size_t(kNames));
}

}  // namespace

namespace {

// Four instruments (channels 1, 4, 10 drums, 13) and two channels with a program but no note.
Bytes FourInstrumentSong() {
    midi_builder::TrackBuilder conductor;
    conductor.tempo(0, 500000).endOfTrack(0);
    midi_builder::FileBuilder file(1, 96);
    file.track(conductor);
    const struct { int channel, program, key; } parts[] = {{0, 0, 60}, {3, 40, 67}, {9, 0, 36}, {12, 56, 72}};
    for (const auto& p : parts) {
        midi_builder::TrackBuilder t;
        t.program(0, p.channel, p.program).control(0, p.channel, 91, 100).control(0, p.channel, 93, 90);
        for (int i = 0; i < 4; ++i) t.noteOn(i == 0 ? 0 : 48, p.channel, p.key + i, 100).noteOff(48, p.channel, p.key + i);
        t.endOfTrack(0);
        file.track(t);
    }
    midi_builder::TrackBuilder quiet;
    quiet.program(0, 1, 20).control(0, 1, 7, 100).program(0, 5, 30).endOfTrack(384);
    file.track(quiet);
    return file.build();
}

// Sums 24-bit WAV stems with Python's wave module and compares them with the mix: the same
// rate, channels and length, and within one step per stem.
const char* const kSumCheck = R"(import wave, sys
def read(p):
    w = wave.open(p)
    assert w.getsampwidth() == 3, p
    d = w.readframes(w.getnframes())
    return w.getframerate(), w.getnchannels(), [int.from_bytes(d[i:i + 3], "little", signed=True) for i in range(0, len(d), 3)]
mix = read(sys.argv[1])
stems = [read(p) for p in sys.argv[2:]]
assert stems, "no stems"
for s in stems:
    assert s[:2] == mix[:2] and len(s[2]) == len(mix[2]), (s[:2], len(s[2]), mix[:2], len(mix[2]))
worst = max(abs(sum(s[2][i] for s in stems) - mix[2][i]) for i in range(len(mix[2])))
assert worst <= len(stems), worst
assert max(abs(x) for x in mix[2]) > 1000
)";

std::string CorpusSong(const char* relative) {
#ifdef KV_MIDI_CORPUS_DIR
    const std::string path = std::string(KV_MIDI_CORPUS_DIR) + "/" + relative;
    if (fs::is_regular_file(path)) return path;
#endif
    (void)relative;
    return {};
}


}  // namespace

// One render of each song gives its mix and one stem per sounding channel, named after the
// channel and its instrument in the song's own folder; the stems add up to the mix. Channels
// with a program but no note make no file. The fixture and two corpus songs.
TEST_F(CliRunTest, StemsAddUpToTheMixAndSilentChannelsMakeNoFile) {
    WriteBytes(m_in.file("four.mid"), FourInstrumentSong());
    struct Song {
        std::string path, base;
        std::set<std::string> stems;
    };
    std::vector<Song> songs{{m_in.file("four.mid"), "four",
                             {"four - 01 Ac Gr Piano.wav", "four - 04 Violin.wav", "four - 10 Drums.wav",
                              "four - 13 Trumpet.wav"}}};
    const std::string chord = CorpusSong("pianobooster/usr/share/doc/pianobooster/courses/BeginnerCourse/05-ChordOfFMajor.mid");
    const std::string updown = CorpusSong("pianobooster/usr/share/doc/pianobooster/courses/BeginnerCourse/03-UpAndDown.mid");
    // The channels with notes and their programs, as midicsv reads the songs: 3 (0), 10, 16 (24);
    // 4 (0), 10, 13 (49), 14 (24), 15 (32), 16 (24). Channel 3 of the second has a program and
    // no note.
    if (!chord.empty())
        songs.push_back({chord, "05-ChordOfFMajor",
                         {"05-ChordOfFMajor - 03 Ac Gr Piano.wav", "05-ChordOfFMajor - 10 Drums.wav",
                          "05-ChordOfFMajor - 16 Ac Guit Nyl.wav"}});
    if (!updown.empty())
        songs.push_back({updown, "03-UpAndDown",
                         {"03-UpAndDown - 04 Ac Gr Piano.wav", "03-UpAndDown - 10 Drums.wav",
                          "03-UpAndDown - 13 String Ens 2.wav", "03-UpAndDown - 14 Ac Guit Nyl.wav",
                          "03-UpAndDown - 15 Ac Bass.wav", "03-UpAndDown - 16 Ac Guit Nyl.wav"}});
    std::vector<std::string> args{"-f", "wav", "--bits", "24", "--stems=mix", "--soundfont",
                                  "/usr/share/sounds/sf2/TimGM6mb.sf2", "-o", m_out.path(), "--report",
                                  m_log.file("report.jsonl")};
    for (const Song& s : songs) args.push_back(s.path);
    const Result r = Invoke(args);
    ASSERT_EQ(r.exit, 0) << r.err;
    const std::string check = m_log.file("sum.py");
    std::ofstream(check) << kSumCheck;
    std::set<std::string> top;
    for (const Song& s : songs) {
        top.insert(s.base + ".wav");
        top.insert(s.base);
        EXPECT_EQ(Names(m_out.file(s.base)), s.stems) << s.base;
        std::string command = "python3 " + check + " '" + m_out.file(s.base + ".wav") + "'";
        for (const auto& stem : s.stems) command += " '" + m_out.file(s.base) + "/" + stem + "'";
        EXPECT_EQ(std::system(command.c_str()), 0) << s.base;
        // The file's line lists its stems under the mix.
        for (const auto& stem : s.stems) EXPECT_NE(r.err.find("    " + m_out.file(s.base) + "/" + stem + "\n"), std::string::npos) << r.err;
    }
    EXPECT_EQ(Names(m_out.path()), top);
    // The report: the mix as the output, the stems in channel order.
    const std::string report = m_log.file("check.py");
    std::ofstream(report) << R"(import json, sys
rows = [json.loads(l) for l in open(sys.argv[1], encoding="utf-8")]
for r in rows:
    assert r["result"] == "converted" and r["output"].endswith(".wav"), r
    base = r["output"][:-4]
    assert r["stems"] == sorted(r["stems"]) and all(s.startswith(base + "/") for s in r["stems"]), r
)";
    EXPECT_EQ(std::system(("python3 " + report + " " + m_log.file("report.jsonl")).c_str()), 0);

    // The mix is the song as a run without stems renders it (within a step of rounding): each
    // channel's effects units ran all along, as the one unit of the plain render does.
    midi_builder::TempDir plain;
    std::vector<std::string> plainArgs{"-f", "wav", "--bits", "24", "--soundfont", "/usr/share/sounds/sf2/TimGM6mb.sf2",
                                       "-o", plain.path()};
    for (const Song& s : songs) plainArgs.push_back(s.path);
    ASSERT_EQ(Invoke(plainArgs).exit, 0);
    for (const Song& s : songs) {
        const std::string command = "python3 " + check + " '" + plain.file(s.base + ".wav") + "' '" +
                                    m_out.file(s.base + ".wav") + "'";
        EXPECT_EQ(std::system(command.c_str()), 0) << s.base << ": the mix is not the plain render";
    }

    // Normalised, one gain (the mix's) scales every stem: they still add up to the mix.
    midi_builder::TempDir normalised;
    const Result n = Invoke({"-f", "wav", "--bits", "24", "--stems=mix", "--normalise", "--soundfont",
                             "/usr/share/sounds/sf2/TimGM6mb.sf2", "-o", normalised.path(), "four.mid"});
    ASSERT_EQ(n.exit, 0) << n.err;
    std::string command = "python3 " + check + " '" + normalised.file("four.wav") + "'";
    for (const auto& stem : songs[0].stems) command += " '" + normalised.file("four") + "/" + stem + "'";
    EXPECT_EQ(std::system(command.c_str()), 0);

    // Brought to a loudness, likewise: the mix measures it (ffmpeg's EBU R128 meter), and the
    // stems, scaled by the mix's gain, still add up to it.
    if (FirstLineOf("command -v ffmpeg").empty()) GTEST_SKIP() << "ffmpeg not installed";
    midi_builder::TempDir loud;
    const Result l = Invoke({"-f", "wav", "--bits", "24", "--stems=mix", "--loudness", "-20", "--soundfont",
                             "/usr/share/sounds/sf2/TimGM6mb.sf2", "-o", loud.path(), "four.mid"});
    ASSERT_EQ(l.exit, 0) << l.err;
    command = "python3 " + check + " '" + loud.file("four.wav") + "'";
    for (const auto& stem : songs[0].stems) command += " '" + loud.file("four") + "/" + stem + "'";
    EXPECT_EQ(std::system(command.c_str()), 0);
    const std::string measured = FirstLineOf("ffmpeg -hide_banner -nostats -i '" + loud.file("four.wav") +
                                             "' -af ebur128 -f null - 2>&1 | awk '/^ +I:/ {v=$2} END {print v}'");
    ASSERT_FALSE(measured.empty());
    EXPECT_NEAR(std::stod(measured), -20.0, 0.5);
}

// Stems without the mix, in every audio format: the result is the song's folder, the stems go
// through the format's writer and its read-back, and a second run numbers its stems as it
// numbers any result (or replaces them with -w).
TEST_F(CliRunTest, StemsInEveryFormatAreNumberedAndReplacedLikeResults) {
    WriteBytes(m_in.file("four.mid"), FourInstrumentSong());
    const bool lame = !FirstLineOf("lame --version").empty();
    for (const std::string format : {"wav", "aiff", "flac", "ogg", "opus", "mp3"}) {
        if (format == "mp3" && !lame) continue;
        const std::string out = m_out.file(format);
        const std::vector<std::string> args{"-f", format, "--stems", "--normalise", "-o", out, "--report",
                                            m_log.file(format + ".jsonl"), "four.mid"};
        Result r = Invoke(args);
        ASSERT_EQ(r.exit, 0) << format << r.err;
        const std::set<std::string> stems{"four - 01 Ac Gr Piano." + format, "four - 04 Violin." + format,
                                          "four - 10 Drums." + format, "four - 13 Trumpet." + format};
        EXPECT_EQ(Names(out), std::set<std::string>{"four"}) << format;
        EXPECT_EQ(Names(out + "/four"), stems) << format;
        EXPECT_NE(r.err.find("four.mid -> " + out + "/four\n"), std::string::npos) << r.err;
        const Bytes line = midi_builder::readFileBytes(m_log.file(format + ".jsonl"));
        EXPECT_NE(std::string(line.begin(), line.end()).find("\"output\": \"" + out + "/four\""), std::string::npos);
        // All of one length, as sox reads them (MP3 and Opus: within their codec's padding).
        if (std::system("command -v soxi >/dev/null 2>&1") == 0 && format != "mp3" && format != "opus") {
            std::set<std::string> lengths;
            for (const auto& s : stems) lengths.insert(FirstLineOf("soxi -s '" + out + "/four/" + s + "'"));
            EXPECT_EQ(lengths.size(), 1u) << format;
        }
        r = Invoke(args);
        ASSERT_EQ(r.exit, 0) << r.err;
        std::set<std::string> both = stems;
        for (const auto& s : stems) both.insert(s.substr(0, s.size() - format.size() - 1) + "_1." + format);
        EXPECT_EQ(Names(out + "/four"), both) << format;
        std::vector<std::string> replace = args;
        replace.insert(replace.begin(), "-w");
        r = Invoke(replace);
        ASSERT_EQ(r.exit, 0) << r.err;
        EXPECT_EQ(Names(out + "/four"), both) << format;
    }
    // Stems too loud for the format clip, and the report says so; 32-bit float keeps them.
    for (const std::string bits : {"16", "32f"}) {
        const Result r = Invoke({"-f", "wav", "--bits", bits, "--stems", "--gain", "10", "-w", "-o",
                                 m_out.file("loud" + bits), "--report", m_log.file("loud.jsonl"), "four.mid"});
        ASSERT_EQ(r.exit, 0) << r.err;
        const Bytes line = midi_builder::readFileBytes(m_log.file("loud.jsonl"));
        EXPECT_EQ(std::string(line.begin(), line.end()).find("\"losses\": []") == std::string::npos, bits == "16")
            << std::string(line.begin(), line.end());
    }
    for (const std::vector<std::string>& bad : {std::vector<std::string>{"-f", "wav", "--stems=all", "four.mid"},
                                                {"-f", "midi1", "--stems", "four.mid"}}) {
        const Result r = Invoke(bad);
        EXPECT_EQ(r.exit, 2) << r.err;
    }
}

namespace {

const char* const kTimFont = "/usr/share/sounds/sf2/TimGM6mb.sf2";
const char* const kFluidFont = "/usr/share/sounds/sf2/FluidR3_GM.sf2";

// A WAV render of song (in its own folder, under name) with the fonts given; its bytes.
class SoundFontRuns : public CliRunTest {
protected:
    Bytes Render(const std::string& folder, const std::string& name, const std::vector<std::string>& fonts,
                 Result* result = nullptr, const std::vector<std::string>& extra = {}) {
        midi_builder::TempDir out;
        std::vector<std::string> args{"-f", "wav", "-o", out.path()};
        for (const std::string& font : fonts) args.insert(args.end(), {"--soundfont", font});
        args.insert(args.end(), extra.begin(), extra.end());
        args.push_back(folder + "/" + name);
        const Result r = Invoke(args);
        if (result) *result = r;
        EXPECT_EQ(r.exit, 0) << r.err;
        const std::string wav = out.file(fs::path(name).stem().string() + ".wav");
        return fs::exists(wav) ? midi_builder::readFileBytes(wav) : Bytes{};
    }
    // Songs of two GM instruments, which both fonts have, sounding differently in each.
    void SetUp() override {
        if (!fs::exists(kTimFont) || !fs::exists(kFluidFont)) GTEST_SKIP() << "both Debian SoundFonts are needed";
        fs::create_directories(m_in.file("plain"));
        WriteBytes(m_in.file("plain/song.mid"), TwoChannelSong());
    }
};

// The first font named has priority: an instrument comes from the first font that has it, and
// both have every one of the song's, so the stack sounds as its first font alone.
TEST_F(SoundFontRuns, StackedFontsGiveTheFirstNamedPriority) {
    const Bytes tim = Render(m_in.file("plain"), "song.mid", {kTimFont});
    const Bytes fluid = Render(m_in.file("plain"), "song.mid", {kFluidFont});
    ASSERT_FALSE(tim.empty());
    ASSERT_NE(tim, fluid) << "the fonts must sound differently for the order to show";
    EXPECT_EQ(Render(m_in.file("plain"), "song.mid", {kTimFont, kFluidFont}), tim);
    EXPECT_EQ(Render(m_in.file("plain"), "song.mid", {kFluidFont, kTimFont}), fluid);
}

// A song's own SoundFont (a copy of Debian's small one beside it, by the song's name or as the
// only font of its folder) renders it, before the fonts of the run; the lines under -v and the
// report name the fonts each file used, in their order.
TEST_F(SoundFontRuns, ASongsOwnSoundFontRendersItAndTheReportNamesIt) {
    const Bytes tim = Render(m_in.file("plain"), "song.mid", {kTimFont});
    const Bytes fluid = Render(m_in.file("plain"), "song.mid", {kFluidFont});
    ASSERT_NE(tim, fluid);
    struct Case {
        const char* folder;
        std::vector<std::string> fonts;  // put in the folder
        bool own;                        // the song renders with the copy
    };
    for (const Case& c : {Case{"named", {"song.sf2"}, true}, Case{"upper", {"song.SF2"}, true},
                          Case{"only", {"any name.sf2"}, true}, Case{"two", {"one.sf2", "two.sf2"}, false},
                          Case{"named among others", {"song.sf2", "other.sf2"}, true}}) {
        SCOPED_TRACE(c.folder);
        const std::string folder = m_in.file(c.folder);
        fs::create_directories(folder);
        WriteBytes(folder + "/song.mid", TwoChannelSong());
        for (const std::string& font : c.fonts) fs::copy_file(kTimFont, folder + "/" + font);
        Result r;
        const std::string report = m_log.file(std::string(c.folder) + ".jsonl");
        EXPECT_EQ(Render(folder, "song.mid", {kFluidFont}, &r, {"-v", "--report", report}), c.own ? tim : fluid);
        const std::string own = folder + "/" + c.fonts.front();
        const std::string lines = c.own ? "    SoundFont: " + own + "\n    SoundFont: " + kFluidFont + "\n"
                                        : std::string("    SoundFont: ") + kFluidFont + "\n";
        EXPECT_NE(r.err.find("song.wav\n" + lines), std::string::npos) << r.err;
        std::ifstream in(report);
        std::string json((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        const std::string field = c.own ? "\"soundfonts\": [\"" + own + "\", \"" + kFluidFont + "\"]"
                                        : std::string("\"soundfonts\": [\"") + kFluidFont + "\"]";
        EXPECT_NE(json.find(field), std::string::npos) << json;
    }
}

// Several files at once give the bytes of one after the other, with a song's own font among them.
TEST_F(SoundFontRuns, SongsWithTheirOwnFontsRenderTheSameAtOnce) {
    fs::create_directories(m_in.file("own"));
    WriteBytes(m_in.file("own/song.mid"), TwoChannelSong());
    fs::copy_file(kTimFont, m_in.file("own/song.sf2"));
    std::map<std::string, std::map<std::string, Bytes>> files;
    for (const std::string jobs : {"1", "4"}) {
        midi_builder::TempDir out;
        const Result r = Invoke({"-j", jobs, "-f", "wav", "--soundfont", kFluidFont, "-o", out.path(), "plain/song.mid",
                                 "own/song.mid", "plain/song.mid", "own/song.mid"});
        EXPECT_EQ(r.exit, 0) << r.err;
        for (const auto& n : Names(out.path())) files[jobs][n] = midi_builder::readFileBytes(out.file(n));
    }
    EXPECT_EQ(files["1"].size(), 4u);
    EXPECT_EQ(files["1"], files["4"]);
    EXPECT_NE(files["1"]["song.wav"], files["1"]["song_1.wav"]);
    EXPECT_EQ(files["1"]["song.wav"], files["1"]["song_2.wav"]);
}

// A stacked font that cannot serve is named; the run does not start.
TEST_F(SoundFontRuns, AStackedFontThatCannotServeIsNamed) {
    WriteBytes(m_in.file("junk.sf2"), midi_builder::bytesOf("not a SoundFont"));
    const Result r = Invoke({"-f", "wav", "-o", m_out.path(), "--soundfont", kTimFont, "--soundfont", m_in.file("junk.sf2"),
                             "plain/song.mid"});
    EXPECT_EQ(r.exit, 2);
    EXPECT_NE(r.err.find("cannot use the SoundFont \"" + m_in.file("junk.sf2") + "\""), std::string::npos) << r.err;
    EXPECT_TRUE(Names(m_out.path()).empty());
}

}  // namespace
