// korvanto-batch run as a script runs it: arguments in, lines on standard error, an exit status.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <filesystem>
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

class Tool {
public:
    // Starts the tool in folder cwd with TMPDIR set to tmp.
    Tool(const std::vector<std::string>& args, const std::string& cwd, const std::string& tmp,
         const std::string& logFolder) {
        m_errPath = logFolder + "/stderr.txt";
        m_outPath = logFolder + "/stdout.txt";
        std::vector<std::string> argv{KV_BATCH_TOOL};
        argv.insert(argv.end(), args.begin(), args.end());
        m_pid = fork();
        if (m_pid == 0) {
            const int err = ::open(m_errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            const int out = ::open(m_outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            const int in = ::open("/dev/null", O_RDONLY);
            if (err < 0 || out < 0 || in < 0 || ::chdir(cwd.c_str()) != 0) _exit(99);
            dup2(err, 2);
            dup2(out, 1);
            dup2(in, 0);
            ::setenv("TMPDIR", tmp.c_str(), 1);
            std::vector<char*> raw;
            for (auto& a : argv) raw.push_back(a.data());
            raw.push_back(nullptr);
            execv(raw[0], raw.data());
            _exit(98);
        }
    }
    void Signal(int sig) const { ::kill(m_pid, sig); }
    Result Wait() {
        Result r;
        int status = 0;
        if (waitpid(m_pid, &status, 0) == m_pid && WIFEXITED(status)) r.exit = WEXITSTATUS(status);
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
    Result Invoke(const std::vector<std::string>& args, const std::string& cwd = {}) {
        return Tool(args, cwd.empty() ? m_in.path() : cwd, m_tmp.path(), m_log.path()).Wait();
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
    EXPECT_EQ(r.out, "korvanto-batch 1.0.2\n");
    r = Invoke({"--help"});
    EXPECT_EQ(r.exit, 0);
    EXPECT_EQ(r.out.rfind("Usage: korvanto-batch -f midi0|midi1|aiff|mp3", 0), 0u);
    WriteBytes(m_in.file("a.mid"), TwoChannelSong());
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{}, {"a.mid"}, {"-f", "wav", "a.mid"}, {"-f", "midi1"}, {"-f", "midi1", "-s", "-o", "x", "a.mid"},
          {"-f", "midi1", "-o", m_in.file("missing"), "a.mid"}, {"-f", "aiff", "--soundfont", m_in.file("none.sf2"), "a.mid"},
          {"-f", "midi1", "--nonsense", "a.mid"}}) {
        r = Invoke(args);
        EXPECT_EQ(r.exit, 2) << r.err;
        EXPECT_NE(r.err.find("korvanto-batch: "), std::string::npos);
    }
    EXPECT_EQ(Names(m_in.path()), std::set<std::string>{"a.mid"});
}

TEST_F(CliRunTest, ReportsEveryFileAndFailsWhenOneFails) {
    WriteBytes(m_in.file("good.mid"), TwoChannelSong());
    WriteBytes(m_in.file("notes.txt"), midi_builder::bytesOf("not a MIDI file at all"));
    WriteBytes(m_in.file("format2.mid"), Format2Song());
    const Result r = Invoke({"-f", "midi0", "-o", m_out.path(), "good.mid", "notes.txt", "format2.mid", "gone.mid"});
    EXPECT_EQ(r.exit, 1);
    EXPECT_EQ(r.err, m_in.file("good.mid") + " -> " + m_out.file("good.mid") + "\n" + m_in.file("notes.txt") +
                         ": not a Standard MIDI File\n" + m_in.file("format2.mid") +
                         ": MIDI file format not supported (only 0 and 1) (format 2)\n" + m_in.file("gone.mid") +
                         ": file not found\n");
    EXPECT_EQ(Names(m_out.path()), std::set<std::string>{"good.mid"});
    EXPECT_EQ(HeaderOf(m_out.file("good.mid")), std::make_pair(0, 192));
}

TEST_F(CliRunTest, VerboseTellsWhatWasRepairedUnderTheFilesLine) {
    midi_builder::TrackBuilder t;
    t.noteOff(0, 0, 50)                                 // ends no note
        .noteOn(0, 0, 60).noteOn(0, 0, 60)              // the same note twice at one instant
        .noteOff(10, 0, 60).noteOff(0, 0, 60)
        .noteOn(5, 1, 62)                               // never ends
        .sysex(0, {0x41, 0x90, 0xF7})                   // a data byte above 7F
        .endOfTrack();
    WriteBytes(m_in.file("worn.mid"), midi_builder::FileBuilder(0, 96).track(t).build());
    WriteBytes(m_in.file("good.mid"), TwoChannelSong());
    const Result r = Invoke({"-f", "midi1", "-v", "-o", m_out.path(), "worn.mid", "good.mid"});
    EXPECT_EQ(r.exit, 0);
    EXPECT_EQ(r.err, m_in.file("worn.mid") + " -> " + m_out.file("worn.mid") + "\n" +
                         "    closed 1 hanging note (it had no note-off)\n"
                         "    removed 1 note-off that ended no note\n"
                         "    removed 1 duplicate sent twice at one instant\n"
                         "    left out 1 system exclusive message with data bytes above 7F\n" +
                         m_in.file("good.mid") + " -> " + m_out.file("good.mid") + "\n");
    // Without -v only the files' lines.
    const Result quiet = Invoke({"-f", "midi1", "-w", "-o", m_out.path(), "worn.mid"});
    EXPECT_EQ(quiet.err, m_in.file("worn.mid") + " -> " + m_out.file("worn.mid") + "\n");
}

TEST_F(CliRunTest, EngineMessagesGoToStandardError) {
    WriteBytes(m_in.file("empty.mid"), midi_builder::FileBuilder(1, 96).declaredTracks(1).build());
    const Result r = Invoke({"-f", "midi1", "-o", m_out.path(), "empty.mid"});
    EXPECT_EQ(r.exit, 1);
    EXPECT_EQ(r.err, "Korvanto: Invalid MIDI file! Missing MTrk header.\n" + m_in.file("empty.mid") +
                         ": the MIDI file could not be read\n");
    EXPECT_TRUE(Names(m_out.path()).empty());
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

}  // namespace
