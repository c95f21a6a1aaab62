// Several files at once: the results, their names, the reports and how a run ends are those of
// one file after the other; a stop ends every worker and leaves nothing temporary behind.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <thread>

#include "audio/midi_render.h"
#include "batch/converter.h"
#include "batch/song_engine.h"
#include "batch_test_support.h"
#include "engine/engine.h"

using namespace kv;

namespace {

using namespace batch_test;
namespace fs = std::filesystem;

constexpr const char* kSmallSoundFont = "/usr/share/sounds/sf2/TimGM6mb.sf2";
constexpr unsigned kManyJobs = 8;

class AudioEnvironment : public ConverterEnvironment {
public:
    AudioEnvironment() : ConverterEnvironment({true, kSmallSoundFont, true, {}, {}, {}}) {}
    void SetUp() override {
        ConverterEnvironment::SetUp();
        ASSERT_TRUE(start.synthesizerReady);
        mp3 = start.mp3Available;
    }
    static inline bool mp3 = false;
};

[[maybe_unused]] ::testing::Environment* const gEnv = ::testing::AddGlobalTestEnvironment(new AudioEnvironment);

kv::Converter& TheConverter() { return *AudioEnvironment::converter; }

// A piano line of one note a beat (0.5 s), so a song's length is chosen in beats.
Bytes BeatSong(int beats, int program = 0) {
    midi_builder::TrackBuilder t;
    t.tempo(0, 500000).program(0, 0, program);
    for (int i = 0; i < beats; ++i) t.noteOn(i == 0 ? 0 : 48, 0, 60 + i % 12, 100).noteOff(48, 0, 60 + i % 12);
    t.endOfTrack();
    return midi_builder::FileBuilder(0, 96).track(t).build();
}

// What a run did, in terms that do not depend on where its output folder is.
struct RunLog {
    BatchSummary summary;
    std::vector<FileOutcome> outcomes;
    std::vector<std::string> events;  // engine messages and reports, in the order they came
};

struct Scene {
    midi_builder::TempDir tmp;
    midi_builder::TempDir in;
    midi_builder::TempDir out;
    std::vector<fs::path> sources;
};

RunLog Convert(kv::OutputFormat format, const std::vector<fs::path>& sources, BatchOptions options, unsigned jobs,
            ProgressHost& host) {
    options.jobs = jobs;
    RunLog run;
    ScopedEngineAlertSink alerts(TheConverter().engine().engine(), [&run](const std::string& message, std::int32_t) {
        run.events.push_back("engine: " + message);
        return -1;
    });
    run.summary = TheConverter().Run(format, sources, options, host, [&run](const FileOutcome& o) {
        run.outcomes.push_back(o);
        run.events.push_back("file " + std::to_string(o.index) + ": " + DescribeFileResult(o.result));
    });
    return run;
}

std::map<std::string, Bytes> Contents(const std::string& folder) {
    std::map<std::string, Bytes> files;
    for (const auto& name : Names(folder)) files[name] = midi_builder::readFileBytes(folder + "/" + name);
    return files;
}

// Every temporary name stays in TMPDIR for the test.
class TmpDirScope {
public:
    explicit TmpDirScope(const std::string& dir) {
        if (const char* old = std::getenv("TMPDIR")) m_old = old;
        ::setenv("TMPDIR", dir.c_str(), 1);
    }
    ~TmpDirScope() {
        if (m_old)
            ::setenv("TMPDIR", m_old->c_str(), 1);
        else
            ::unsetenv("TMPDIR");
    }

private:
    std::optional<std::string> m_old;
};

// A mixed set: a long song first (so that the short ones finish before it), three sources of
// one name from different folders (numbered results, one name already taken), a .kar, a
// format 2 file, a text file and a missing one.
void MixedSet(Scene& s, int longBeats) {
    fs::create_directories(s.in.file("a"));
    fs::create_directories(s.in.file("b"));
    WriteBytes(s.in.file("long.mid"), BeatSong(longBeats));
    WriteBytes(s.in.file("song.mid"), TwoChannelSong());
    WriteBytes(s.in.file("a/song.mid"), BeatSong(3, 40));
    WriteBytes(s.in.file("b/song.mid"), BeatSong(2, 24));
    WriteBytes(s.in.file("tune.kar"), TwoChannelSong(120));
    WriteBytes(s.in.file("format2.mid"), Format2Song());
    WriteBytes(s.in.file("text.mid"), midi_builder::bytesOf("no header here"));
    WriteBytes(s.out.file("song.mid"), Bytes(7, 0x11));
    WriteBytes(s.out.file("song.aiff"), Bytes(7, 0x11));
    WriteBytes(s.out.file("song.mp3"), Bytes(7, 0x11));
    for (const char* name : {"long.mid", "song.mid", "format2.mid", "a/song.mid", "gone.mid", "tune.kar", "text.mid",
                             "b/song.mid", "song.mid"})
        s.sources.push_back(s.in.file(name));
}

TEST(ParallelRun, ResultsNamesAndReportsAreThoseOfOneAfterTheOther) {
    std::vector<kv::OutputFormat> formats{kv::OutputFormat::Midi0, kv::OutputFormat::Midi1, kv::OutputFormat::Aiff};
    if (AudioEnvironment::mp3) formats.push_back(kv::OutputFormat::Mp3);
    for (const kv::OutputFormat format : formats) {
        SCOPED_TRACE(kv::CommandLineName(format));
        std::map<unsigned, std::map<std::string, Bytes>> results;
        std::map<unsigned, std::vector<std::string>> reports;
        for (const unsigned jobs : {1u, kManyJobs}) {
            Scene s;
            TmpDirScope tmp(s.tmp.path());
            MixedSet(s, kv::IsAudio(format) ? 12 : 400);
            BatchOptions options;
            options.saveFolder = s.out.path();
            options.probeSources = true;
            ScriptedHost host;
            const RunLog run = Convert(format, s.sources, options, jobs, host);
            EXPECT_EQ(run.summary.end, RunEnd::Completed);
            ASSERT_EQ(run.outcomes.size(), s.sources.size());
            for (std::size_t i = 0; i < run.outcomes.size(); ++i) {
                const FileOutcome& o = run.outcomes[i];
                EXPECT_EQ(o.index, i);
                EXPECT_EQ(o.source, s.sources[i]);
                std::string line = std::string(DescribeFileResult(o.result)) + " " + o.failure.detail + " -> " +
                                   (o.output.empty() ? std::string("-") : o.output.filename().string());
                if (!o.output.empty()) {
                    EXPECT_EQ(o.output.parent_path(), fs::path(s.out.path()));
                }
                reports[jobs].push_back(line);
            }
            EXPECT_EQ(run.summary.converted, 6u);
            EXPECT_EQ(run.summary.failed, 3u);
            results[jobs] = Contents(s.out.path());
            EXPECT_TRUE(Names(s.tmp.path()).empty()) << "a temporary file was left behind";
        }
        EXPECT_EQ(reports[1], reports[kManyJobs]);
        EXPECT_EQ(results[1], results[kManyJobs]) << "the results differ";
        // Three results named song after the one that was there: numbered in the sources' order.
        const std::string ext = kv::IsAudio(format) ? std::string(kv::Extension(format)) : "mid";
        for (const char* name : {"song_1.", "song_2.", "song_3.", "long.", "tune."}) {
            const std::string file = name + (std::string(name) == "tune." && !kv::IsAudio(format) ? "kar" : ext);
            EXPECT_EQ(results[1].count(file), 1u) << file;
        }
        EXPECT_EQ(reports[1][3], reports[1][3].substr(0, reports[1][3].find(" -> ")) + " -> song_2." + ext);
    }
}

// A SoundFont chosen but not yet loaded (the window's, before its first render) is loaded by
// the workers themselves. One they cannot load fails every file as one after the other does,
// and is then known to be unusable, as a failed load of the process's own would make it.
TEST(ParallelRun, WorkersLoadAChosenSoundFontAndAnUnusableOneFailsAsOneAfterTheOther) {
    midi_builder::TempDir fonts;
    const std::string good = fonts.file("copy.sf2");
    fs::copy_file(kSmallSoundFont, good);
    const std::string broken = fonts.file("broken.sf2");
    WriteBytes(broken, midi_builder::bytesOf("RIFF....not a SoundFont at all"));
    // Chosen while the synthesiser is stopped: looked at, not loaded.
    auto choose = [](const std::string& path) {
        TheConverter().render().Stop();
        ASSERT_EQ(TheConverter().render().SetSoundFont(path), kNoErr);
        ASSERT_EQ(TheConverter().render().Start(), kNoErr);
        ASSERT_EQ(TheConverter().render().Issue(), SoundFontIssue::None);
    };
    std::map<unsigned, std::vector<std::string>> reasons;
    for (const unsigned jobs : {1u, kManyJobs}) {
        SCOPED_TRACE(jobs);
        for (const std::string& font : {good, broken}) {
            SCOPED_TRACE(font);
            Scene s;
            TmpDirScope tmp(s.tmp.path());
            for (int i = 0; i < 4; ++i) {
                WriteBytes(s.in.file("s" + std::to_string(i) + ".mid"), BeatSong(2));
                s.sources.push_back(s.in.file("s" + std::to_string(i) + ".mid"));
            }
            choose(font);
            BatchOptions options;
            options.saveFolder = s.out.path();
            ScriptedHost host;
            const RunLog run = Convert(kv::OutputFormat::Aiff, s.sources, options, jobs, host);
            ASSERT_EQ(run.outcomes.size(), 4u);
            if (font == good) {
                EXPECT_EQ(run.summary.converted, 4u);
                EXPECT_EQ(TheConverter().render().Issue(), SoundFontIssue::None);
                continue;
            }
            EXPECT_EQ(run.summary.converted, 0u);
            for (const FileOutcome& o : run.outcomes) {
                EXPECT_EQ(o.result, FileResult::RenderFailed);
                reasons[jobs].push_back(o.failure.detail);
            }
            EXPECT_EQ(TheConverter().render().Issue(), SoundFontIssue::NotLoadable);
            EXPECT_TRUE(Names(s.out.path()).empty());
        }
    }
    EXPECT_EQ(reasons[1], reasons[kManyJobs]);
    ASSERT_FALSE(reasons[1].empty());
    EXPECT_NE(reasons[1][0], "");
    // Back to the test program's SoundFont, loaded.
    TheConverter().render().Stop();
    ASSERT_EQ(TheConverter().render().Start(), kNoErr);
    ASSERT_EQ(TheConverter().render().SetSoundFont(kSmallSoundFont), kNoErr);
}

// Songs that bring their own SoundFont render with it first, at once as one after the other;
// one whose own font cannot be read fails alone, by that font's name, and the run goes on.
TEST(ParallelRun, SongsOwnSoundFontsRenderAsOneAfterTheOtherAndABrokenOneFailsItsSongOnly) {
    const char* const big = "/usr/share/sounds/sf2/FluidR3_GM.sf2";
    if (!fs::exists(big)) GTEST_SKIP() << "no FluidR3_GM";
    std::map<unsigned, std::map<std::string, Bytes>> results;
    std::map<unsigned, std::vector<std::string>> lines;
    for (const unsigned jobs : {1u, kManyJobs}) {
        SCOPED_TRACE(jobs);
        Scene s;
        TmpDirScope tmp(s.tmp.path());
        for (const char* folder : {"plain", "own", "bad"}) {
            fs::create_directories(s.in.file(folder));
            WriteBytes(s.in.file(std::string(folder) + "/song.mid"), TwoChannelSong());
        }
        fs::create_symlink(big, s.in.file("own/song.sf2"));
        WriteBytes(s.in.file("bad/bank.sf2"), midi_builder::bytesOf("RIFF....not a SoundFont at all"));
        for (const char* name : {"own/song.mid", "plain/song.mid", "bad/song.mid", "own/song.mid", "plain/song.mid"})
            s.sources.push_back(s.in.file(name));
        BatchOptions options;
        options.saveFolder = s.out.path();
        ScriptedHost host;
        const RunLog run = Convert(kv::OutputFormat::Wav, s.sources, options, jobs, host);
        ASSERT_EQ(run.outcomes.size(), 5u);
        EXPECT_EQ(run.summary.converted, 4u);
        EXPECT_EQ(run.summary.end, RunEnd::Completed);
        for (const FileOutcome& o : run.outcomes) {
            std::string line = DescribeFileResult(o.result) + std::string(" ") + o.failure.detail + " [";
            for (const std::string& font : o.soundFonts) line += font + ";";
            line += "]";
            for (std::size_t at; (at = line.find(s.in.path())) != std::string::npos;) line.replace(at, s.in.path().size(), "IN");
            lines[jobs].push_back(line);
        }
        EXPECT_EQ(run.outcomes[2].result, FileResult::RenderFailed);
        EXPECT_NE(run.outcomes[2].failure.detail.find("bad/bank.sf2"), std::string::npos) << run.outcomes[2].failure.detail;
        EXPECT_EQ(run.outcomes[0].soundFonts, (std::vector<std::string>{s.in.file("own/song.sf2"), kSmallSoundFont}));
        EXPECT_EQ(run.outcomes[1].soundFonts, std::vector<std::string>{kSmallSoundFont});
        results[jobs] = Contents(s.out.path());
    }
    EXPECT_EQ(lines[1], lines[kManyJobs]);
    EXPECT_EQ(results[1], results[kManyJobs]);
    ASSERT_EQ(results[1].size(), 4u);
    // The song's own font sounds other than the run's.
    EXPECT_NE(results[1]["song.wav"], results[1]["song_1.wav"]);
    EXPECT_EQ(results[1]["song.wav"], results[1]["song_2.wav"]);
}

// A source that an earlier result creates or replaces is read once that result is in place,
// as it would be one after the other.
TEST(ParallelRun, ASourceThatAnEarlierResultWritesIsReadAfterIt) {
    for (const bool overwrite : {false, true}) {
        SCOPED_TRACE(overwrite ? "overwriting" : "numbering");
        std::map<unsigned, std::map<std::string, Bytes>> results;
        std::map<unsigned, std::vector<FileResult>> kinds;
        for (const unsigned jobs : {1u, kManyJobs}) {
            Scene s;
            TmpDirScope tmp(s.tmp.path());
            WriteBytes(s.in.file("a.mid"), TwoChannelSong(96, 3000));
            // Overwriting: the result of the first replaces the second source before it is
            // read. Numbering: the second source does not exist until the first result is made.
            if (overwrite) WriteBytes(s.out.file("a.mid"), BeatSong(4));
            for (int i = 0; i < 12; ++i) {
                WriteBytes(s.in.file("x" + std::to_string(i) + ".mid"), TwoChannelSong());
                s.sources.push_back(s.in.file("x" + std::to_string(i) + ".mid"));
            }
            s.sources.insert(s.sources.begin(), fs::path(s.in.file("a.mid")));
            s.sources.push_back(s.out.file("a.mid"));
            BatchOptions options;
            options.saveFolder = s.out.path();
            options.overwriteFiles = overwrite;
            ScriptedHost host;
            const RunLog run = Convert(kv::OutputFormat::Midi0, s.sources, options, jobs, host);
            for (const auto& o : run.outcomes) kinds[jobs].push_back(o.result);
            results[jobs] = Contents(s.out.path());
        }
        EXPECT_EQ(kinds[1], kinds[kManyJobs]);
        EXPECT_EQ(kinds[1].back(), FileResult::Converted);
        EXPECT_EQ(results[1], results[kManyJobs]);
    }
}

// Skipping sees the results that earlier files of the same run made.
TEST(ParallelRun, SkippingExistingResultsCountsEarlierFilesOfTheRun) {
    std::map<unsigned, std::vector<std::string>> reports;
    for (const unsigned jobs : {1u, kManyJobs}) {
        Scene s;
        fs::create_directories(s.in.file("a"));
        WriteBytes(s.in.file("one.mid"), TwoChannelSong());
        WriteBytes(s.in.file("a/one.mid"), TwoChannelSong());
        WriteBytes(s.in.file("two.mid"), TwoChannelSong());
        WriteBytes(s.out.file("two.mid"), Bytes(3, 1));
        BatchOptions options;
        options.saveFolder = s.out.path();
        options.skipExisting = true;
        ScriptedHost host;
        const RunLog run = Convert(kv::OutputFormat::Midi1, {s.in.file("one.mid"), s.in.file("two.mid"), s.in.file("a/one.mid")},
                                options, jobs, host);
        for (const auto& o : run.outcomes) reports[jobs].push_back(DescribeFileResult(o.result));
        EXPECT_EQ(run.summary.skipped, 2u);
        EXPECT_EQ(Names(s.out.path()), (std::set<std::string>{"one.mid", "two.mid"}));
        EXPECT_EQ(midi_builder::readFileBytes(s.out.file("two.mid")), Bytes(3, 1));
    }
    EXPECT_EQ(reports[1], (std::vector<std::string>{"converted", "skipped: the result exists", "skipped: the result exists"}));
    EXPECT_EQ(reports[1], reports[kManyJobs]);
}

// A song too big for memory fails alone, one after the other and at once alike: its message
// comes just before its report, and the files after it are converted.
TEST(ParallelRun, ASongTooBigForMemoryFailsAloneAndTheRunGoesOn) {
    Scene s;
    midi_builder::LargeSongOptions big;
    big.notesPerChannel = 2000;
    WriteBytes(s.in.file("big.mid"), midi_builder::largeSong(big));
    for (int i = 0; i < 10; ++i) WriteBytes(s.in.file("s" + std::to_string(i) + ".mid"), TwoChannelSong());
    for (int i = 0; i < 10; ++i) {
        if (i == 3) s.sources.push_back(s.in.file("big.mid"));
        s.sources.push_back(s.in.file("s" + std::to_string(i) + ".mid"));
    }
    Engine& engine = TheConverter().engine().engine();
    engine.setPoolChunkLimit(1);
    std::map<unsigned, std::vector<std::string>> events;
    for (const unsigned jobs : {1u, kManyJobs}) {
        SCOPED_TRACE(jobs);
        midi_builder::TempDir out;
        BatchOptions options;
        options.saveFolder = out.path();
        ScriptedHost host;
        const RunLog run = Convert(kv::OutputFormat::Midi0, s.sources, options, jobs, host);
        EXPECT_FALSE(engine.quitRequested()) << "nobody is asked to quit";
        EXPECT_EQ(run.summary.end, RunEnd::Completed);
        EXPECT_EQ(run.summary.converted, 10u);
        EXPECT_EQ(run.summary.failed, 1u);
        ASSERT_EQ(run.outcomes.size(), 11u);
        EXPECT_EQ(run.outcomes[3].result, FileResult::OutOfMemory);
        events[jobs] = run.events;
        std::set<std::string> made;
        for (int i = 0; i < 10; ++i) made.insert("s" + std::to_string(i) + ".mid");
        EXPECT_EQ(Names(out.path()), made);
    }
    engine.setPoolChunkLimit(999);
    EXPECT_EQ(events[1], events[kManyJobs]);
    const std::vector<std::string>& e = events[1];
    ASSERT_GE(e.size(), 5u);
    EXPECT_EQ(std::vector<std::string>(e.begin() + 3, e.begin() + 5),
              (std::vector<std::string>{"engine: Fatal error! Out of memory!",
                                        "file 3: " + std::string(DescribeFileResult(FileResult::OutOfMemory))}));
}

// The window's stop button during a MIDI run asks; No goes on, Yes ends the run with the files
// before the stop in place and nothing half made.
TEST(ParallelRun, ACancelAsksAndOnlyYesEndsTheRun) {
    for (const bool yes : {false, true}) {
        SCOPED_TRACE(yes ? "Yes" : "No");
        Scene s;
        midi_builder::LargeSongOptions options;
        // Enough work that the run is still going at the display's second update.
        options.notesPerChannel = 400;
        WriteBytes(s.in.file("song.mid"), midi_builder::largeSong(options));
        for (int i = 0; i < 120; ++i) s.sources.push_back(s.in.file("song.mid"));
        BatchOptions batch;
        batch.saveFolder = s.out.path();
        ScriptedHost host;
        host.stopAt = {2};
        host.answers = {yes};
        const RunLog run = Convert(kv::OutputFormat::Midi1, s.sources, batch, kManyJobs, host);
        EXPECT_EQ(host.questions, std::vector<std::string>{"Do you really want to cancel?"});
        ASSERT_EQ(host.opened.size(), 1u);
        EXPECT_EQ(host.opened[0].title, "Converting to format 1");
        EXPECT_EQ(host.opened[0].maximum, 120);
        EXPECT_EQ(run.summary.end, yes ? RunEnd::Cancelled : RunEnd::Completed);
        if (yes) EXPECT_LT(run.outcomes.size(), s.sources.size());
        else EXPECT_EQ(host.resumes, 1);
        std::set<std::string> reported;
        for (std::size_t i = 0; i < run.outcomes.size(); ++i) {
            EXPECT_EQ(run.outcomes[i].index, i);
            EXPECT_EQ(run.outcomes[i].result, FileResult::Converted);
            reported.insert(run.outcomes[i].output.filename().string());
        }
        EXPECT_EQ(Names(s.out.path()), reported) << "a result that was not reported, or a pending file";
        // The display counts files in order.
        int last = -1;
        for (const auto& u : host.updates) {
            EXPECT_GE(u.value, last);
            last = u.value;
        }
    }
}

// A stop (Ctrl-C, SIGTERM, the window's stop) in the middle of an audio run ends every worker:
// the files before the stop are kept, no temporary or pending file stays.
TEST(ParallelRun, AStopInTheMiddleOfAnAudioRunEndsEveryWorkerAndCleansUp) {
    for (const kv::OutputFormat format : {kv::OutputFormat::Aiff, kv::OutputFormat::Mp3}) {
        if (format == kv::OutputFormat::Mp3 && !AudioEnvironment::mp3) continue;
        SCOPED_TRACE(kv::CommandLineName(format));
        Scene s;
        TmpDirScope tmp(s.tmp.path());
        constexpr int kFiles = 32;
        WriteBytes(s.in.file("first.mid"), BeatSong(8));
        WriteBytes(s.in.file("long.mid"), BeatSong(120));
        s.sources.push_back(s.in.file("first.mid"));
        for (int i = 1; i < kFiles; ++i) s.sources.push_back(s.in.file("long.mid"));
        std::atomic<bool> stop{false};
        BatchOptions options;
        options.saveFolder = s.out.path();
        options.stopFlag = &stop;
        // The stop comes once the first result is in place.
        std::thread stopper([&] {
            for (int i = 0; i < 6000 && !stop; ++i) {
                if (Names(s.out.path()).count("first." + std::string(kv::Extension(format)))) break;
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            }
            stop = true;
        });
        ScriptedHost host;
        const RunLog run = Convert(format, s.sources, options, kManyJobs, host);
        stopper.join();
        EXPECT_EQ(run.summary.end, RunEnd::RenderStopped);
        ASSERT_GE(run.outcomes.size(), 1u);
        EXPECT_LT(run.outcomes.size(), std::size_t(kFiles));
        std::set<std::string> made;
        for (const auto& o : run.outcomes) {
            if (o.result == FileResult::Converted) made.insert(o.output.filename().string());
            else EXPECT_EQ(&o, &run.outcomes.back()) << "only the file the stop caught fails";
        }
        EXPECT_EQ(Names(s.out.path()), made);
        EXPECT_TRUE(Names(s.tmp.path()).empty()) << "a temporary file was left behind";
        // One display for the whole run, its share going up.
        ASSERT_EQ(host.opened.size(), 1u);
        EXPECT_EQ(host.opened[0].title, format == kv::OutputFormat::Mp3 ? "Rendering to MP3" : "Rendering to AIFF");
        int last = 0;
        for (const auto& u : host.updates) {
            EXPECT_GE(u.value, last);
            EXPECT_LE(u.value, host.opened[0].maximum);
            last = u.value;
        }
    }
}

}  // namespace
