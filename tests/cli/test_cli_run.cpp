// korvanto-batch run as a script runs it: arguments in, lines on standard error, an exit status.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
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

class Tool {
public:
    // Starts the tool in folder cwd with TMPDIR set to tmp.
    // stdinPath: what the tool reads on standard input (empty: /dev/null); logs go to
    // logFolder/NAME.stderr.txt and .stdout.txt.
    Tool(const std::vector<std::string>& args, const std::string& cwd, const std::string& tmp,
         const std::string& logFolder, const std::string& stdinPath = {}, const std::string& name = "tool") {
        m_errPath = logFolder + "/" + name + ".stderr.txt";
        m_outPath = logFolder + "/" + name + ".stdout.txt";
        std::vector<std::string> argv{KV_BATCH_TOOL};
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

// A song of a note a beat (0.5 s each).
Bytes BeatSong(int beats) {
    midi_builder::TrackBuilder t;
    t.tempo(0, 500000).program(0, 0, 0);
    for (int i = 0; i < beats; ++i) t.noteOn(i == 0 ? 0 : 48, 0, 60 + i % 12, 100).noteOff(48, 0, 60 + i % 12);
    t.endOfTrack();
    return midi_builder::FileBuilder(0, 96).track(t).build();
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
        EXPECT_NE(lines["8"].find("Korvanto: Invalid MIDI file! Missing MTrk header.\n" + m_in.file("empty.mid")),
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
    assert set(r) == {"source", "output", "result", "reason", "repairs", "seconds"}, r
    assert isinstance(r["seconds"], float) and r["seconds"] >= 0 and r["repairs"] == [], r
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

// --skip-existing leaves what is there: a second run makes nothing and succeeds.
TEST_F(CliRunTest, SkipExistingLeavesResultsThatAreThere) {
    WriteBytes(m_in.file("a.mid"), TwoChannelSong());
    WriteBytes(m_in.file("b.mid"), TwoChannelSong());
    Result r = Invoke({"-f", "midi1", "-o", m_out.path(), "a.mid"});
    ASSERT_EQ(r.exit, 0) << r.err;
    r = Invoke({"-f", "midi1", "--skip-existing", "-o", m_out.path(), "a.mid", "b.mid"});
    EXPECT_EQ(r.exit, 0) << r.err;
    EXPECT_EQ(r.err, m_in.file("a.mid") + ": skipped: the result exists (" + m_out.file("a.mid") + ")\n" + m_in.file("b.mid") +
                         " -> " + m_out.file("b.mid") + "\n");
    EXPECT_EQ(Names(m_out.path()), (std::set<std::string>{"a.mid", "b.mid"}));
}

}  // namespace
