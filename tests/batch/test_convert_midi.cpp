/*
 * Runs batches of MIDI files through the shared converter and checks the files on disk, the
 * outcome of each source and what the host was shown. A test writes songs into a temporary folder,
 * passes their paths to Convert and compares the summary, the outcomes and the folder listings.
 * ScriptedHost plays the user: it records progress and questions, and gives the answers a test has
 * queued. The converter and its engine outlive a single test, so a test that changes an engine
 * setting has to put it back before it can return.
 */
#include "batch/converter.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>

#include "batch_test_support.h"
#include "support/file_size_limit.h"
#include "batch/song_engine.h"
#include "engine/engine.h"

using namespace kv;

namespace {

using namespace batch_test;
namespace fs = std::filesystem;

// The variable exists for its initialiser, which registers the environment before main runs.
// GoogleTest takes ownership of the environment, so nothing here may delete it.
[[maybe_unused]] ::testing::Environment* const gEngine = ::testing::AddGlobalTestEnvironment(new ConverterEnvironment);

// Both questions are compared as whole strings, so a change of wording in the converter, even of
// the line break, has to be made here too.
constexpr const char* kOverwriteQuestion = "This will overwrite the original files.\nDo you really want to continue?";
constexpr const char* kCancelQuestion = "Do you really want to cancel?";

// Joins the two ways a run reports: the summary is Run's return value, while the outcomes arrive
// one by one through its callback.
struct RunRecord {
    BatchSummary summary;
    std::vector<FileOutcome> outcomes;
};

// One file after the other, as the progress and question sequences here expect; several at
// once are tested in test_parallel_run.cpp.
RunRecord Convert(const std::vector<std::string>& sources, const BatchOptions& options, ScriptedHost& host,
                  kv::OutputFormat format = kv::OutputFormat::Midi1) {
    const std::vector<fs::path> paths(sources.begin(), sources.end());
    // The caller's options are const, so a copy takes the job count. It overrides whatever count
    // the test had set.
    BatchOptions oneAtATime = options;
    oneAtATime.jobs = 1;
    RunRecord run;
    // The callback appends to a local by reference, which holds because run outlives the call.
    // With one job the outcomes arrive in list order, and the tests rely on that when they index
    // them.
    run.summary = ConverterEnvironment::converter->Run(format, paths, oneAtATime, host,
                                                       [&](const FileOutcome& o) { run.outcomes.push_back(o); });
    return run;
}

// Leaves the other options at their defaults: results get a number when the name is taken, and
// overwriting has to be switched on by the test.
BatchOptions IntoFolder(const std::string& folder) {
    BatchOptions o;
    o.saveFolder = folder;
    return o;
}

// GoogleTest builds a new fixture for each test, so both folders start empty and the host starts
// without records. Tests that count the questions or updates of one run among several give that
// run a host of its own.
class ConvertMidiTest : public ::testing::Test {
protected:
    midi_builder::TempDir m_in;
    midi_builder::TempDir m_out;
    ScriptedHost m_host;
};

TEST_F(ConvertMidiTest, WritesEachFormatWithItsTitle) {
    struct Case {
        kv::OutputFormat output;
        const char* title;
        int format;  // of the written file: the two-channel song is split for format 1
    };
    for (const Case& c : {Case{kv::OutputFormat::Midi0, "Converting to format 0", 0},
                          Case{kv::OutputFormat::Midi1, "Converting to format 1", 1}}) {
        SCOPED_TRACE(c.title);
        // Each case needs an empty folder: in a shared one the second result would find song.mid
        // taken and be written as song_1.mid.
        midi_builder::TempDir out;
        ScriptedHost host;
        WriteBytes(m_in.file("song.mid"), TwoChannelSong());
        const RunRecord run = Convert({m_in.file("song.mid")}, IntoFolder(out.path()), host, c.output);
        ASSERT_EQ(host.opened.size(), 1u);
        EXPECT_EQ(host.opened[0].title, c.title);
        EXPECT_EQ(host.opened[0].message, "");
        // The progress maximum is the number of files in the list, here one.
        EXPECT_EQ(host.opened[0].maximum, 1);
        EXPECT_TRUE(host.opened[0].canAbort);
        // One entry: one update, with the value 0.
        EXPECT_EQ(host.updates, (std::vector<ScriptedHost::Update>{{c.title, 0, "song.mid"}}));
        EXPECT_EQ(host.open, 0);
        EXPECT_TRUE(host.questions.empty());
        ASSERT_EQ(run.outcomes.size(), 1u);
        EXPECT_EQ(run.outcomes[0].result, FileResult::Converted);
        EXPECT_EQ(run.outcomes[0].output, W(out.file("song.mid")));
        EXPECT_EQ(HeaderOf(out.file("song.mid")), std::make_pair(c.format, 192));
        EXPECT_EQ(Names(out.path()), std::set<std::string>{"song.mid"});
        EXPECT_EQ(run.summary.end, RunEnd::Completed);
        EXPECT_EQ(run.summary.converted, 1u);
    }
}

TEST_F(ConvertMidiTest, NamesResultsInOneSaveFolder) {
    // The subfolder allows two sources with the same file name, which then compete for one name in
    // the save folder.
    fs::create_directory(m_in.file("other"));
    WriteBytes(m_in.file("song.mid"), TwoChannelSong());
    WriteBytes(m_in.file("other/song.mid"), TwoChannelSong());
    WriteBytes(m_in.file("Karaoke.KAR"), TwoChannelSong());
    const RunRecord run = Convert({m_in.file("song.mid"), m_in.file("other/song.mid"), m_in.file("Karaoke.KAR")},
                            IntoFolder(m_out.path()), m_host);
    // The first song.mid takes the plain name and the second becomes song_1.mid. Karaoke.KAR meets
    // no rival and keeps its name, including the upper-case extension.
    EXPECT_EQ(Names(m_out.path()), (std::set<std::string>{"song.mid", "song_1.mid", "Karaoke.KAR"}));
    ASSERT_EQ(run.outcomes.size(), 3u);
    EXPECT_EQ(run.outcomes[1].output, W(m_out.file("song_1.mid")));
    // The index is the source's position in the list, counted from 0, so the third file has 2.
    EXPECT_EQ(run.outcomes[2].index, 2u);
    EXPECT_EQ(HeaderOf(m_out.file("Karaoke.KAR")).second, 192);
    EXPECT_EQ(m_host.updates.size(), 3u);
    EXPECT_EQ(m_host.updates[2], (ScriptedHost::Update{"Converting to format 1", 2, "Karaoke.KAR"}));
}

TEST_F(ConvertMidiTest, NumbersResultsBesideTheirSources) {
    const Bytes source = TwoChannelSong();
    WriteBytes(m_in.file("song.mid"), source);
    BatchOptions options;
    options.saveInSourceFolder = true;
    options.saveFolder = W(m_out.path());  // not used
    // The source itself occupies song.mid, so the first run writes song_1.mid. The second run
    // finds both names taken and writes song_2.mid.
    Convert({m_in.file("song.mid")}, options, m_host);
    Convert({m_in.file("song.mid")}, options, m_host);
    EXPECT_EQ(Names(m_in.path()), (std::set<std::string>{"song.mid", "song_1.mid", "song_2.mid"}));
    EXPECT_EQ(midi_builder::readFileBytes(m_in.file("song.mid")), source);
    EXPECT_TRUE(Names(m_out.path()).empty());
    EXPECT_TRUE(m_host.questions.empty());
}

TEST_F(ConvertMidiTest, ReplacesSourcesAfterOneQuestion) {
    // The reference: the same song converted into a fresh folder.
    WriteBytes(m_in.file("ref.mid"), TwoChannelSong(96, 4000));
    Convert({m_in.file("ref.mid")}, IntoFolder(m_out.path()), m_host);
    const Bytes expected = midi_builder::readFileBytes(m_out.file("ref.mid"));
    // Stops the test here, because an empty reference would let sources that were wiped to nothing
    // pass the comparisons below.
    ASSERT_FALSE(expected.empty());

    // A folder apart from ref.mid, so that the final listing shows just the two sources and would
    // reveal a leftover temporary or numbered file.
    midi_builder::TempDir work;
    WriteBytes(work.file("a.mid"), TwoChannelSong(96, 4000));
    WriteBytes(work.file("b.mid"), TwoChannelSong(96, 4000));
    BatchOptions options;
    options.saveInSourceFolder = true;
    options.overwriteFiles = true;
    ScriptedHost host;
    const RunRecord run = Convert({work.file("a.mid"), work.file("b.mid")}, options, host);
    // Two files, yet one question: it covers the whole batch. No answer is queued, and the run
    // still converts both files, so an unscripted question counts as yes.
    EXPECT_EQ(host.questions, std::vector<std::string>{kOverwriteQuestion});
    EXPECT_EQ(run.summary.converted, 2u);
    // Each source now holds exactly its converted content: nothing of the longer original stays.
    EXPECT_EQ(midi_builder::readFileBytes(work.file("a.mid")), expected);
    EXPECT_EQ(midi_builder::readFileBytes(work.file("b.mid")), expected);
    EXPECT_EQ(Names(work.path()), (std::set<std::string>{"a.mid", "b.mid"}));
}

TEST_F(ConvertMidiTest, NoToTheOverwriteQuestionTouchesNothing) {
    const Bytes source = TwoChannelSong();
    WriteBytes(m_in.file("a.mid"), source);
    BatchOptions options;
    options.saveInSourceFolder = true;
    options.overwriteFiles = true;
    m_host.answers = {false};
    const RunRecord run = Convert({m_in.file("a.mid")}, options, m_host);
    EXPECT_EQ(run.summary.end, RunEnd::Declined);
    EXPECT_TRUE(run.outcomes.empty());
    // The question comes before the progress display, so a refusal means that no progress was ever
    // opened.
    EXPECT_TRUE(m_host.opened.empty());
    EXPECT_EQ(midi_builder::readFileBytes(m_in.file("a.mid")), source);
    EXPECT_EQ(Names(m_in.path()), std::set<std::string>{"a.mid"});
}

TEST_F(ConvertMidiTest, OverwriteInASaveFolderAsksNothing) {
    WriteBytes(m_in.file("a.mid"), TwoChannelSong());
    // The old file is longer than the new result. If its tail survived the overwrite, the size
    // would stay at 5000 and the last check would fail.
    WriteBytes(m_out.file("a.mid"), Bytes(5000, 0x11));
    BatchOptions options = IntoFolder(m_out.path());
    // Overwriting alone does not bring up the question; it takes overwriting together with saving
    // in the source folder, where the originals are at stake.
    options.overwriteFiles = true;
    Convert({m_in.file("a.mid")}, options, m_host);
    EXPECT_TRUE(m_host.questions.empty());
    EXPECT_EQ(Names(m_out.path()), std::set<std::string>{"a.mid"});
    EXPECT_EQ(HeaderOf(m_out.file("a.mid")), std::make_pair(1, 192));
    EXPECT_LT(fs::file_size(m_out.file("a.mid")), 5000u);
}

TEST_F(ConvertMidiTest, BadFilesAreSkippedAndTheRunGoesOn) {
    WriteBytes(m_in.file("good.mid"), TwoChannelSong());
    WriteBytes(m_in.file("format2.mid"), Format2Song());
    WriteBytes(m_in.file("text.mid"), midi_builder::bytesOf("just some text, no header"));
    fs::create_directory(m_in.file("folder.mid"));
    // A valid file whose only track holds nothing but its end.
    WriteBytes(m_in.file("empty.mid"), midi_builder::bytesOf(std::string("MThd\0\0\0\6\0\0\0\1\0\x60"
                                                                        "MTrk\0\0\0\4\0\xff\x2f\0", 26)));
    // The order matters: the expected results below are matched to this list by position. gone.mid
    // is never written, and good.mid comes last to show that the five failures before it did not
    // stop the run.
    const std::vector<std::string> list{m_in.file("gone.mid"),   m_in.file("format2.mid"), m_in.file("text.mid"),
                                        m_in.file("folder.mid"), m_in.file("empty.mid"),   m_in.file("good.mid")};
    struct Case {
        bool probe;
        std::vector<FileResult> results;
    };
    // Without probing, the format 2 song and the plain text fail alike as UnreadableMidi. Probing
    // tells them apart as UnsupportedFormat and NotStandardMidi. The other four results are the
    // same either way.
    for (const Case& c :
         {Case{false, {FileResult::SourceNotFound, FileResult::UnreadableMidi, FileResult::UnreadableMidi,
                       FileResult::NotStandardMidi, FileResult::EmptySong, FileResult::Converted}},
          Case{true, {FileResult::SourceNotFound, FileResult::UnsupportedFormat, FileResult::NotStandardMidi,
                      FileResult::NotStandardMidi, FileResult::EmptySong, FileResult::Converted}}}) {
        SCOPED_TRACE(c.probe ? "probing" : "not probing");
        midi_builder::TempDir out;
        ScriptedHost host;
        BatchOptions options = IntoFolder(out.path());
        options.probeSources = c.probe;
        const RunRecord run = Convert(list, options, host);
        std::vector<FileResult> results;
        for (const auto& o : run.outcomes) results.push_back(o.result);
        EXPECT_EQ(results, c.results);
        EXPECT_EQ(Names(out.path()), std::set<std::string>{"good.mid"});
        // Failed files advance the progress too, so there are six updates for six sources.
        EXPECT_EQ(host.updates.size(), list.size());
        EXPECT_EQ(run.summary.failed, 5u);
        EXPECT_EQ(run.summary.end, RunEnd::Completed);
    }
}

TEST_F(ConvertMidiTest, FoldersThatTakeNoResultFailEachFile) {
    WriteBytes(m_in.file("a.mid"), TwoChannelSong());
    WriteBytes(m_in.file("b.mid"), TwoChannelSong());
    struct Case {
        std::string folder;
        FileResult result;
    };
    // /proc takes no file, not even from root.
    for (const Case& c : {Case{m_out.file("vanished"), FileResult::OutputFolderNotFound},
                          Case{"/proc", FileResult::WriteFailed}, Case{"", FileResult::OutputFolderNotFound}}) {
        SCOPED_TRACE(c.folder);
        ScriptedHost host;
        const RunRecord run = Convert({m_in.file("a.mid"), m_in.file("b.mid")}, IntoFolder(c.folder), host);
        ASSERT_EQ(run.outcomes.size(), 2u);
        EXPECT_EQ(run.outcomes[0].result, c.result);
        EXPECT_EQ(run.outcomes[1].result, c.result);
        // The second file is still attempted after the folder has failed the first.
        EXPECT_EQ(host.updates.size(), 2u);
    }
    EXPECT_EQ(Names(m_in.path()), (std::set<std::string>{"a.mid", "b.mid"}));
    // The vanished folder would lie inside this one, so an empty listing also shows that a missing
    // save folder is not created.
    EXPECT_TRUE(Names(m_out.path()).empty());
}

TEST_F(ConvertMidiTest, CancelAsksAndEndsAfterTheCurrentFileOnlyOnYes) {
    std::vector<std::string> list;
    for (const char* name : {"a.mid", "b.mid", "c.mid", "d.mid"}) {
        WriteBytes(m_in.file(name), TwoChannelSong());
        list.push_back(m_in.file(name));
    }
    // The host asks to stop at progress values 0 and 1, the first and second file. The first
    // answer is no, so the run resumes and reaches b.mid; the second is yes. b.mid is still
    // finished, while c.mid and d.mid are not begun.
    m_host.stopAt = {0, 1};
    m_host.answers = {false, true};
    const RunRecord run = Convert(list, IntoFolder(m_out.path()), m_host);
    EXPECT_EQ(m_host.questions, (std::vector<std::string>{kCancelQuestion, kCancelQuestion}));
    EXPECT_EQ(m_host.resumes, 1);
    EXPECT_EQ(run.summary.end, RunEnd::Cancelled);
    EXPECT_EQ(m_host.updates.size(), 2u);
    EXPECT_EQ(Names(m_out.path()), (std::set<std::string>{"a.mid", "b.mid"}));
    EXPECT_EQ(m_host.open, 0);
}

// A write that fails part-way (here: the file size limit, as a full disk would) must neither
// leave a partial result nor cost the file it was to replace.
TEST_F(ConvertMidiTest, AFailedWriteLosesNothingAndLeavesNothing) {
    midi_builder::LargeSongOptions big;
    big.notesPerChannel = 300;
    const Bytes source = midi_builder::largeSong(big);
    WriteBytes(m_in.file("big.mid"), source);
    // Serves as the older result in the second case and keeps the plain name occupied in the
    // third, which would therefore write big_1.mid.
    WriteBytes(m_out.file("big.mid"), Bytes(100, 0x22));
    struct Case {
        const char* name;
        BatchOptions options;
        std::string folder;
    };
    BatchOptions inPlace;
    inPlace.saveInSourceFolder = true;
    inPlace.overwriteFiles = true;
    BatchOptions replace = IntoFolder(m_out.path());
    replace.overwriteFiles = true;
    for (const Case& c : {Case{"source replaced by its result", inPlace, m_in.path()},
                          Case{"older result replaced", replace, m_out.path()},
                          Case{"numbered result", IntoFolder(m_out.path()), m_out.path()}}) {
        SCOPED_TRACE(c.name);
        // Comparing the listing before and after catches a leftover temporary file under whatever
        // name it has.
        const std::set<std::string> before = Names(c.folder);
        EXPECT_TRUE(HoldsUnderFileSizeLimit(4096, [&] {
            ScriptedHost host;
            const RunRecord run = Convert({m_in.file("big.mid")}, c.options, host);
            // True for exactly one outcome that is a failed write, so a conversion that succeeds,
            // or reports nothing, fails the check.
            return run.outcomes.size() == 1 && run.outcomes[0].result == FileResult::WriteFailed;
        })) << "the write did not fail";
        EXPECT_EQ(Names(c.folder), before);
        EXPECT_EQ(midi_builder::readFileBytes(m_in.file("big.mid")), source);
        EXPECT_EQ(midi_builder::readFileBytes(m_out.file("big.mid")), Bytes(100, 0x22));
    }
    // Without the limit the same conversion works and is larger than the limit was.
    const RunRecord run = Convert({m_in.file("big.mid")}, IntoFolder(m_out.path()), m_host);
    ASSERT_EQ(run.outcomes.size(), 1u);
    EXPECT_EQ(run.outcomes[0].result, FileResult::Converted);
    // Exceeding 4096 bytes shows that the limit, and not the song, caused the failures above.
    EXPECT_GT(fs::file_size(m_out.file("big_1.mid")), 4096u);
}

}  // namespace

namespace {

// Running out of event memory ends the run after that file: the program is about to quit.
// A song too big for memory fails alone: the engine holds its reserve again and the next file
// converts.
TEST_F(ConvertMidiTest, ASongTooBigForMemoryFailsAloneAndTheRunGoesOn) {
    midi_builder::LargeSongOptions big;
    big.notesPerChannel = 2000;  // far more events than one pool chunk holds
    big.division = 192;
    // The big song goes first, so that the small one has to convert on an engine that has just run
    // out of memory.
    WriteBytes(m_in.file("big.mid"), midi_builder::largeSong(big));
    WriteBytes(m_in.file("small.mid"), TwoChannelSong());
    Engine& engine = ConverterEnvironment::converter->engine().engine();
    engine.setPoolChunkLimit(1);
    const RunRecord run = Convert({m_in.file("big.mid"), m_in.file("small.mid")}, IntoFolder(m_out.path()), m_host);
    // Lifted before the checks, because a failing ASSERT returns from the test and would leave the
    // shared engine limited for later tests.
    engine.setPoolChunkLimit(999);
    EXPECT_FALSE(engine.quitRequested());
    EXPECT_TRUE(engine.emergencyReserveHeld());
    EXPECT_EQ(run.summary.end, RunEnd::Completed);
    ASSERT_EQ(run.outcomes.size(), 2u);
    EXPECT_EQ(run.outcomes[0].result, FileResult::OutOfMemory);
    EXPECT_EQ(run.outcomes[1].result, FileResult::Converted);
    EXPECT_EQ(Names(m_out.path()), std::set<std::string>{"small.mid"});
}

}  // namespace
