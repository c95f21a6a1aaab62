#include "batch/run_report.h"

#include <gtest/gtest.h>

#include "batch/converter.h"
#include "batch/song_engine.h"
#include "batch_test_support.h"
#include "engine/midi_reader.h"

namespace {

using namespace batch_test;

[[maybe_unused]] ::testing::Environment* const gConverter = ::testing::AddGlobalTestEnvironment(new ConverterEnvironment);

Engine& TheEngine() { return ConverterEnvironment::converter->engine().engine(); }

FileOutcome Outcome(const std::wstring& source, FileResult result, std::string detail = {}) {
    FileOutcome o;
    o.source = source;
    o.result = result;
    o.detail = std::move(detail);
    if (result == FileResult::Converted) o.output = source + L".out";
    return o;
}

TEST(RunReport, EveryResultFallsIntoOneGroup) {
    const std::pair<FileResult, OutcomeGroup> cases[] = {
        {FileResult::Converted, OutcomeGroup::Converted},
        {FileResult::SourceNotFound, OutcomeGroup::Failed},
        {FileResult::NotStandardMidi, OutcomeGroup::Skipped},
        {FileResult::UnsupportedFormat, OutcomeGroup::Skipped},
        {FileResult::UnreadableMidi, OutcomeGroup::Failed},
        {FileResult::EmptySong, OutcomeGroup::Failed},
        {FileResult::OutputFolderNotFound, OutcomeGroup::Failed},
        {FileResult::WriteFailed, OutcomeGroup::Failed},
        {FileResult::TempFileFailed, OutcomeGroup::Failed},
        {FileResult::RenderFailed, OutcomeGroup::Failed},
        {FileResult::RenderStopped, OutcomeGroup::NotReached},
        {FileResult::EncodingFailed, OutcomeGroup::Failed},
    };
    for (const auto& [result, group] : cases) EXPECT_EQ(GroupOf(result), group) << DescribeFileResult(result);
}

TEST(RunReport, CountsEveryFileOnceIncludingThoseNeverReached) {
    RunReport report(7);
    report.Add(Outcome(L"/a.mid", FileResult::Converted));
    report.Add(Outcome(L"/b.mid", FileResult::WriteFailed, "Permission denied"));
    report.Add(Outcome(L"/c.mid", FileResult::UnsupportedFormat, "format 2"));
    report.Add(Outcome(L"/d.mid", FileResult::Converted));
    report.Add(Outcome(L"/e.mid", FileResult::RenderStopped));
    BatchSummary summary;
    summary.end = RunEnd::RenderStopped;
    report.Finish(summary, true);

    EXPECT_EQ(report.converted(), 2u);
    EXPECT_EQ(report.failed(), 1u);
    EXPECT_EQ(report.skipped(), 1u);
    EXPECT_EQ(report.notReached(), 3u) << "the stopped file and the two after it";
    EXPECT_EQ(report.converted() + report.failed() + report.skipped() + report.notReached(), report.total());
    EXPECT_EQ(report.CountsLine(), "2 converted, 1 failed, 1 skipped, 3 not reached");
    EXPECT_EQ(report.end(), RunEnd::RenderStopped);
    EXPECT_FALSE(report.AllClean());
    ASSERT_EQ(report.files().size(), 5u);
    EXPECT_EQ(report.files()[1].reason, "the result could not be written (Permission denied)");
    EXPECT_EQ(report.files()[2].reason, "format 2 files are not supported");
    EXPECT_EQ(report.files()[0].reason, "");
    EXPECT_EQ(report.files()[0].output, L"/a.mid.out");
}

TEST(RunReport, ACompleteRunWithoutProblemsIsClean) {
    RunReport report(2);
    report.Add(Outcome(L"/a.mid", FileResult::Converted));
    report.Add(Outcome(L"/b.mid", FileResult::Converted));
    report.Finish({}, false);
    EXPECT_TRUE(report.AllClean());
    EXPECT_EQ(report.CountsLine(), "2 converted, 0 failed, 0 skipped");

    RunReport noted(1);
    noted.Add(Outcome(L"/a.mid", FileResult::Converted), {"only the first 64 tracks were read"});
    noted.Finish({}, false);
    EXPECT_FALSE(noted.AllClean()) << "a message about a converted file is worth showing";
    EXPECT_TRUE(noted.files()[0].Noteworthy());

    FileOutcome repaired = Outcome(L"/r.mid", FileResult::Converted);
    repaired.repairs = {"closed 3 hanging notes"};
    RunReport withRepairs(1);
    withRepairs.Add(repaired);
    withRepairs.Finish({}, false);
    EXPECT_FALSE(withRepairs.AllClean());
    EXPECT_EQ(withRepairs.files()[0].repairs, repaired.repairs);
}

TEST(RunReport, AnEncodingCancelledByTheUserIsNotAFailure) {
    for (const bool cancelled : {false, true}) {
        RunReport report(2);
        report.Add(Outcome(L"/a.mid", FileResult::EncodingFailed));
        BatchSummary summary;
        summary.end = RunEnd::EncodingStopped;
        report.Finish(summary, cancelled);
        EXPECT_EQ(report.failed(), cancelled ? 0u : 1u);
        EXPECT_EQ(report.notReached(), cancelled ? 2u : 1u);
    }
}

TEST(EngineMessages, KnownMessagesReadInPlainWordsAndOthersAsTheyAre) {
    EXPECT_NE(PlainEngineMessage(kMissingTrackHeaderMessage).find("track is missing"), std::string::npos);
    EXPECT_NE(PlainEngineMessage(kTooManyTracksMessage).find("64 tracks"), std::string::npos);
    EXPECT_NE(PlainEngineMessage(kSongTooLongMessage).find("too long"), std::string::npos);
    EXPECT_EQ(PlainEngineMessage("Caf\x8e"), "Caf\xc3\xa9") << "Mac Roman text comes out as UTF-8";
}

TEST(EngineMessages, TheCollectorTakesThemWhileItLivesAndThenGivesTheSinkBack) {
    std::vector<std::string> outside;
    Engine& engine = TheEngine();
    ScopedEngineAlertSink before(engine, [&](const std::string& m, std::int32_t) {
        outside.push_back(m);
        return 7;
    });
    {
        EngineMessageCollector collector(engine);
        engineAlert(engine.state(), 0, kTooManyTracksMessage, nullptr, 3);
        EXPECT_EQ(engineAlert(engine.state(), 0, "Go on?", nullptr, 0x20), -1) << "a question is not answered Yes";
        const std::vector<std::string> taken = collector.Take();
        ASSERT_EQ(taken.size(), 2u);
        EXPECT_EQ(taken[0], PlainEngineMessage(kTooManyTracksMessage));
        EXPECT_EQ(taken[1], "Go on?");
        EXPECT_TRUE(collector.Take().empty());
    }
    EXPECT_TRUE(outside.empty());
    engineAlert(engine.state(), 0, "after", nullptr, 3);
    EXPECT_EQ(outside, std::vector<std::string>{"after"});
}

// A real run: each engine message lands with the file it is about, and the run goes on.
TEST(EngineMessages, ARunCollectsEachMessageWithItsFile) {
    midi_builder::TempDir in, out;
    const std::string good = in.file("good.mid"), missing = in.file("missing-track.mid"),
                      cut = in.file("cut.mid"), after = in.file("after.mid");
    WriteBytes(good, TwoChannelSong());
    // The header promises two tracks; only one follows.
    Bytes oneOfTwo = TwoChannelSong();
    oneOfTwo[11] = 2;
    WriteBytes(missing, oneOfTwo);
    // The file ends in the middle of its only track.
    Bytes truncated = TwoChannelSong();
    truncated.resize(truncated.size() - 6);
    WriteBytes(cut, truncated);
    WriteBytes(after, TwoChannelSong());

    BatchOptions options;
    options.saveFolder = out.path();
    ScriptedHost host;
    EngineMessageCollector collector(TheEngine());
    RunReport report(4);
    const BatchSummary summary =
        ConverterEnvironment::converter->Run(kv::OutputFormat::Midi1, {good, missing, cut, after}, options, host,
                                             [&](const FileOutcome& o) { report.Add(o, collector.Take()); });
    report.Finish(summary, false);

    EXPECT_EQ(summary.end, RunEnd::Completed);
    ASSERT_EQ(report.files().size(), 4u);
    EXPECT_TRUE(report.files()[0].messages.empty());
    EXPECT_EQ(report.files()[1].reason, PlainEngineMessage(kMissingTrackHeaderMessage))
        << "the reader's own words say why it gave up";
    EXPECT_TRUE(report.files()[1].messages.empty());
    EXPECT_EQ(report.files()[1].group, OutcomeGroup::Failed);
    EXPECT_EQ(report.files()[2].reason, DescribeFileResult(FileResult::UnreadableMidi));
    EXPECT_EQ(report.files()[2].group, OutcomeGroup::Failed);
    EXPECT_EQ(report.files()[3].group, OutcomeGroup::Converted) << "the run went on";
    EXPECT_EQ(report.CountsLine(), "2 converted, 2 failed, 0 skipped");
    EXPECT_EQ(Names(out.path()), (std::set<std::string>{"good.mid", "after.mid"}));
}

TEST(RunStart, EveryFileIsAnnouncedBeforeItIsTakenOn) {
    midi_builder::TempDir in, out;
    std::vector<std::filesystem::path> sources;
    for (const char* name : {"a.mid", "b.mid", "c.mid"}) {
        WriteBytes(in.file(name), TwoChannelSong());
        sources.push_back(in.file(name));
    }
    std::vector<std::string> events;
    BatchOptions options;
    options.saveFolder = out.path();
    options.onFileStart = [&](std::size_t i) { events.push_back("start " + std::to_string(i)); };
    ScriptedHost host;
    ConverterEnvironment::converter->Run(kv::OutputFormat::Midi0, sources, options, host,
                                         [&](const FileOutcome& o) { events.push_back("done " + std::to_string(o.index)); });
    EXPECT_EQ(events, (std::vector<std::string>{"start 0", "done 0", "start 1", "done 1", "start 2", "done 2"}));
}

}  // namespace
