/*
 * Checks the account a batch run gives of itself, from the probe of a source file to the line that
 * ends up in a saved report. Hand-made outcomes go into a RunReport through Add, Finish closes it
 * with the run's summary, and the tests then read its counts, reasons and clean state. Other tests
 * drive the real converter over small MIDI files built in temporary folders and look at the order
 * of callbacks, the messages and the files left behind. The tests that need an engine share the
 * one inside the environment's converter, so alert sinks and collectors are put on it in a scope
 * and taken off again when that scope ends.
 */
#include "batch/run_report.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

#include "batch/converter.h"
#include "batch/song_engine.h"
#include "batch_test_support.h"
#include "engine/midi_reader.h"
#include "engine/midi_writer.h"

using namespace kv;

namespace {

using namespace batch_test;
namespace fs = std::filesystem;

// GoogleTest must know the environment before the tests start running, and the initialiser of this
// global does that before main. The framework takes ownership of the object, so nothing here
// deletes it; the pointer exists only to have something to initialise.
[[maybe_unused]] ::testing::Environment* const gConverter = ::testing::AddGlobalTestEnvironment(new ConverterEnvironment);

// This is the converter's own engine, not a second one, so a collector installed on it also hears
// what the engine says during a converter Run.
Engine& TheEngine() { return ConverterEnvironment::converter->engine().engine(); }

// Only a converted outcome gets an output path, made by adding ".out" to the source: "/a.mid"
// gives "/a.mid.out". Cause, attempted path, repairs and losses keep their defaults, and a test
// that needs them sets them afterwards.
FileOutcome Outcome(const std::wstring& source, FileResult result, std::string detail = {}) {
    FileOutcome o;
    o.source = source;
    o.result = result;
    o.failure.detail = std::move(detail);
    if (result == FileResult::Converted) o.output = source + L".out";
    return o;
}

TEST(RunReport, EveryResultFallsIntoOneGroup) {
    // Skipped is kept for sources that are not something to convert, by kind or by format. A MIDI
    // file that is damaged or empty counts as Failed, and Unfinished is neither, because the run
    // ended before the file was done. A new FileResult needs its own row here, since the loop
    // checks only what the table lists.
    const std::pair<FileResult, OutcomeGroup> cases[] = {
        {FileResult::Converted, OutcomeGroup::Converted},
        {FileResult::SourceNotFound, OutcomeGroup::Failed},
        {FileResult::SourceUnreadable, OutcomeGroup::Failed},
        {FileResult::NotStandardMidi, OutcomeGroup::Skipped},
        {FileResult::UnsupportedFormat, OutcomeGroup::Skipped},
        {FileResult::UnreadableMidi, OutcomeGroup::Failed},
        {FileResult::EmptySong, OutcomeGroup::Failed},
        {FileResult::OutputFolderNotFound, OutcomeGroup::Failed},
        {FileResult::WriteFailed, OutcomeGroup::Failed},
        {FileResult::TempFileFailed, OutcomeGroup::Failed},
        {FileResult::RenderFailed, OutcomeGroup::Failed},
        {FileResult::Unfinished, OutcomeGroup::NotReached},
        {FileResult::EncodingFailed, OutcomeGroup::Failed},
    };
    for (const auto& [result, group] : cases) EXPECT_EQ(GroupOf(result), group) << DescribeFileResult(result);
}

// Each failure in the words the summary and the command line both use.
TEST(RunReport, EveryReasonNamesItsCauseAndThePathItTried) {
    // A known cause replaces the system's text: DiskFull says "the disk is full" and drops the
    // detail. With cause Other the detail is quoted in brackets, and a RenderFailed with no cause
    // uses the detail as the whole reason. An attempted path is added as "(writing ...)", except
    // for a missing save folder, which is named by the bare path, and a full temporary folder,
    // where the path becomes part of the sentence.
    struct Case {
        FileResult result;
        FileCause cause;
        const char* detail;
        const char* attempted;
        const char* said;
    } cases[] = {
        {FileResult::SourceNotFound, FileCause::NotFound, "", "", "file not found"},
        {FileResult::SourceUnreadable, FileCause::PermissionDenied, "", "", "permission denied"},
        {FileResult::SourceUnreadable, FileCause::SymlinkLoop, "", "", "too many levels of symbolic links"},
        {FileResult::NotStandardMidi, FileCause::NotAFile, "", "", "not a file"},
        {FileResult::NotStandardMidi, FileCause::None, "", "", "not a Standard MIDI File"},
        {FileResult::WriteFailed, FileCause::DiskFull, "No space left on device", "/out/a.mid",
         "the disk is full (writing /out/a.mid)"},
        {FileResult::WriteFailed, FileCause::ReadOnly, "Read-only file system", "/out/a.mid",
         "the save folder is read-only (writing /out/a.mid)"},
        {FileResult::WriteFailed, FileCause::PermissionDenied, "Permission denied", "/out/a.aiff",
         "the save folder is read-only (permission denied) (writing /out/a.aiff)"},
        {FileResult::WriteFailed, FileCause::TooLarge, "File too large", "/out/a.mid",
         "the file is larger than the system allows (writing /out/a.mid)"},
        {FileResult::WriteFailed, FileCause::Other, "Input/output error", "/out/a.mid",
         "the result could not be written (Input/output error) (writing /out/a.mid)"},
        {FileResult::OutputFolderNotFound, FileCause::None, "", "/gone", "the save folder does not exist (/gone)"},
        {FileResult::TempFileFailed, FileCause::DiskFull, "No space left on device", "",
         "no temporary file could be created (the disk is full)"},
        {FileResult::RenderFailed, FileCause::None, "the song is longer than 3 hours", "",
         "the song is longer than 3 hours"},
        {FileResult::RenderFailed, FileCause::None, "the disk is full", "/out/a.aiff",
         "the disk is full (writing /out/a.aiff)"},
        {FileResult::UnreadableMidi, FileCause::None, "", "", "the MIDI file could not be read"},
        {FileResult::WriteFailed, FileCause::WriteProtected, "", "/in/a.mid",
         "the original is write-protected (writing /in/a.mid)"},
        {FileResult::WriteFailed, FileCause::NameTooLong, "File name too long", "/out/a.aiff",
         "the name is too long (writing /out/a.aiff)"},
        {FileResult::SourceUnreadable, FileCause::NameTooLong, "", "", "the name is too long"},
        // The temporary folder filled up, not the save folder: it is named.
        {FileResult::RenderFailed, FileCause::TempFolderFull, "the disk is full", "/tmp",
         "the temporary folder (/tmp) is full"},
        {FileResult::TempFileFailed, FileCause::TempFolderFull, "No space left on device", "/var/tmp",
         "the temporary folder (/var/tmp) is full"},
    };
    for (const Case& c : cases) {
        FileOutcome o = Outcome(L"/in/a.mid", c.result, c.detail);
        o.failure.cause = c.cause;
        o.attempted = c.attempted;
        EXPECT_EQ(ReasonText(o), c.said);
    }
    // The probe gives the declared format as its code.
    FileOutcome formatTwo = Outcome(L"/in/a.mid", FileResult::UnsupportedFormat);
    formatTwo.failure.libraryCode = 2;
    EXPECT_EQ(ReasonText(formatTwo), "format 2 files are not supported");
    EXPECT_EQ(CauseOfErrno(ENOSPC), FileCause::DiskFull);
    // A user's used-up quota (EDQUOT) is told as a full disk, just like ENOSPC. EROFS and EACCES
    // stay separate causes even though both sentences call the save folder read-only, because the
    // second adds "(permission denied)".
    EXPECT_EQ(CauseOfErrno(EDQUOT), FileCause::DiskFull);
    EXPECT_EQ(CauseOfErrno(EROFS), FileCause::ReadOnly);
    EXPECT_EQ(CauseOfErrno(EACCES), FileCause::PermissionDenied);
    EXPECT_EQ(CauseOfErrno(ELOOP), FileCause::SymlinkLoop);
}

// The probe as the window's list and both runs see a source, also as a user without root's
// power over permissions (in a child, so this process keeps its own).
TEST(SourceProbe, SaysWhatEachSourceIs) {
    midi_builder::TempDir in;
    // The child process probes as another user, who needs search permission on this folder to
    // reach the files in it. Without it the rows would report the folder's permissions instead of
    // what each source is.
    fs::permissions(in.path(), fs::perms::all);
    WriteBytes(in.file("f0.mid"), TwoChannelSong());
    WriteBytes(in.file("f2.mid"), Format2Song());
    // A division with its top bit set counts time in SMPTE frames: 0xE7 is -25 as a signed byte,
    // so 25 frames a second, and 0x28 is 40 ticks a frame, which makes 1000 ticks a second
    // whatever the tempo.
    WriteBytes(in.file("smpte.mid"), TwoChannelSong(0xE728));
    WriteBytes(in.file("text.mid"), midi_builder::bytesOf("no header here at all"));
    WriteBytes(in.file("secret.mid"), TwoChannelSong());
    // Readable by its owner alone, so the probe is refused only once the child has given up the
    // identity that created the file.
    fs::permissions(in.file("secret.mid"), fs::perms::owner_read | fs::perms::owner_write);
    // The first argument is the target and the second the new link: "a" points to "b" and the next
    // line points "b" back to "a". Following either one never arrives, which the system reports as
    // ELOOP.
    fs::create_symlink(in.file("b"), in.file("a"));
    fs::create_symlink(in.file("a"), in.file("b"));
    // A plain open of a pipe for reading waits until somebody opens it for writing, and nobody
    // does here. A probe that opened it that way would hang this test instead of answering
    // NotAFile.
    ASSERT_EQ(::mkfifo(in.file("pipe.mid").c_str(), 0666), 0);
    struct Case {
        const char* name;
        FileResult result;
        FileCause cause;
    } cases[] = {
        {"f0.mid", FileResult::Converted, FileCause::None},
        {"f2.mid", FileResult::UnsupportedFormat, FileCause::None},
        {"smpte.mid", FileResult::Converted, FileCause::None},  // converted by the clock
        {"text.mid", FileResult::NotStandardMidi, FileCause::None},
        {"secret.mid", FileResult::SourceUnreadable, FileCause::PermissionDenied},
        {"a", FileResult::SourceUnreadable, FileCause::SymlinkLoop},
        {"pipe.mid", FileResult::NotStandardMidi, FileCause::NotAFile},
        {"gone.mid", FileResult::SourceNotFound, FileCause::NotFound},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each row gets its own child, because giving up the user id cannot be undone in the
        // process that did it. The child leaves through _exit, so the destructor of the temporary
        // folder does not run there and remove the files the remaining rows need.
        const pid_t child = fork();
        if (child == 0) {
            // The group has to change first: once the user id is given up, the process no longer
            // has the right to change its group. Switching to these ids takes privilege, so
            // without it the child ends with 255 and the row does not get the status it expects.
            if (::setresgid(65534, 65534, 65534) != 0 || ::setresuid(65534, 65534, 65534) != 0) _exit(255);
            const kv::SourceProbe probe = kv::ProbeSource(in.file(c.name));
            // An exit status carries only eight bits, so the result takes the upper four and the
            // cause the lower four. Result 3 with cause 5 would come back as 3 * 16 + 5 = 53. Both
            // enums must stay below 16 for the pair to survive.
            _exit(int(probe.result) * 16 + int(probe.failure.cause));
        }
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        // A child killed by a signal has no exit status to decode, so this has to hold before
        // WEXITSTATUS means anything.
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), int(c.result) * 16 + int(c.cause));
    }
    // The exit status has no room for the format number, so it is checked here in the parent.
    EXPECT_EQ(kv::ProbeSource(in.file("f2.mid")).format, 2);
}

TEST(RunReport, CountsEveryFileOnceIncludingThoseNeverReached) {
    // The report is told of seven files but receives only five outcomes. The gap of two is what
    // Finish has to account for.
    RunReport report(7);
    report.Add(Outcome(L"/a.mid", FileResult::Converted));
    report.Add(Outcome(L"/b.mid", FileResult::WriteFailed, "Permission denied"));
    FileOutcome formatTwo = Outcome(L"/c.mid", FileResult::UnsupportedFormat);
    formatTwo.failure.libraryCode = 2;  // the declared format
    report.Add(formatTwo);
    report.Add(Outcome(L"/d.mid", FileResult::Converted));
    report.Add(Outcome(L"/e.mid", FileResult::Unfinished));
    BatchSummary summary;
    summary.end = RunEnd::RenderStopped;
    report.Finish(summary, true);

    EXPECT_EQ(report.converted(), 2u);
    EXPECT_EQ(report.failed(), 1u);
    EXPECT_EQ(report.skipped(), 1u);
    EXPECT_EQ(report.notReached(), 3u) << "the stopped file and the two after it";
    // 2 + 1 + 1 + 3 = 7: one Unfinished outcome and the two files never added make up the three
    // not reached, so no file is lost or counted twice.
    EXPECT_EQ(report.converted() + report.failed() + report.skipped() + report.notReached(), report.total());
    EXPECT_EQ(report.CountsLine(), "2 converted, 1 failed, 1 skipped, 3 not reached");
    EXPECT_EQ(report.end(), RunEnd::RenderStopped);
    EXPECT_FALSE(report.AllClean());
    // Only added outcomes have an entry here; files that were never added exist as a count alone.
    // The assertion also guards the indexing below.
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
    // A default summary stands for a run that came to its end. Since nothing was left over, the
    // counts line below drops its "not reached" part.
    report.Finish({}, false);
    EXPECT_TRUE(report.AllClean());
    EXPECT_EQ(report.CountsLine(), "2 converted, 0 failed, 0 skipped");

    RunReport noted(1);
    noted.Add(Outcome(L"/a.mid", FileResult::Converted), {"only the first 64 tracks were read"});
    noted.Finish({}, false);
    EXPECT_FALSE(noted.AllClean()) << "a message about a converted file is worth showing";
    EXPECT_TRUE(noted.files()[0].Noteworthy());

    // Repairs travel inside the outcome, unlike the messages handed to Add beside it, but they too
    // keep a converted file from counting as clean.
    FileOutcome repaired = Outcome(L"/r.mid", FileResult::Converted);
    repaired.repairs = {"closed 3 hanging notes"};
    RunReport withRepairs(1);
    withRepairs.Add(repaired);
    withRepairs.Finish({}, false);
    EXPECT_FALSE(withRepairs.AllClean());
    EXPECT_EQ(withRepairs.files()[0].repairs, repaired.repairs);
}

TEST(RunReport, AnEncodingCancelledByTheUserIsNotAFailure) {
    // Only Finish learns whether the user cancelled, so the same EncodingFailed outcome is judged
    // there. Not cancelled, it is 1 failed and 2 - 1 = 1 not reached; cancelled, it joins the file
    // that was never added, giving 0 failed and 2 not reached.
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
    // These look for a telling fragment rather than the full sentence, so the wording around it
    // may change freely.
    EXPECT_NE(PlainEngineMessage({EngineCause::MissingTrackHeader, kMissingTrackHeaderMessage}).find("track is missing"),
              std::string::npos);
    EXPECT_NE(PlainEngineMessage({EngineCause::TooManyTracks, kTooManyTracksMessage}).find("65535"), std::string::npos);
    EXPECT_NE(PlainEngineMessage({EngineCause::SongTooLong, kSongTooLongMessage}).find("too long"), std::string::npos);
    // The byte 0x8E is é in Mac Roman, and the same letter is the two bytes C3 A9 in UTF-8.
    EXPECT_EQ(PlainEngineMessage(std::string("Caf\x8e")), "Caf\xc3\xa9") << "Mac Roman text comes out as UTF-8";
}

// A refusal names its file in Mac Roman, where a name in another script is lost: its reason is
// said without the name, which the file's own line gives, whatever the name holds.
TEST(EngineMessages, ARefusalSaysWhyWithoutTheName) {
    midi_builder::TempDir in;
    // The first name is in a script Mac Roman cannot hold. The second contains a quote followed by
    // a colon and a space, so a reason found by searching for such a mark after the name would
    // begin too early.
    struct Case {
        const char* name;
        Bytes bytes;
        const char* said;
    } cases[] = {
        {"\xe6\x9b\xb2.mid", midi_builder::FileBuilder(0, 0).track(midi_builder::TrackBuilder().noteOn(0, 0, 60).endOfTrack()).build(),
         "its time division is 0 ticks per quarter note"},
        {"a \": b.mid", midi_builder::FileBuilder(2, 96).track(midi_builder::TrackBuilder().noteOn(0, 0, 60).endOfTrack()).build(),
         "it is a MIDI file of format 2, a set of separate patterns; only formats 0 and 1 can be converted"},
    };
    Engine& engine = TheEngine();
    for (const Case& c : cases) {
        WriteBytes(in.file(c.name), c.bytes);
        std::vector<EngineAlert> alerts;
        {
            // The sink lives only for this one read, and it copies the alert, since the checks
            // come after the sink is gone.
            ScopedEngineAlertSink sink(engine, [&](const EngineAlert& alert, std::int32_t) {
                alerts.push_back(alert);
                return -1;
            });
            EXPECT_FALSE(engine.readMidiFile(FileRef{in.file(c.name)}));
        }
        // The cause of the failure stays on the engine after the read has returned and the sink
        // has been removed.
        EXPECT_EQ(engine.lastFailure().cause, EngineCause::Refused) << c.name;
        ASSERT_EQ(alerts.size(), 1u) << c.name;
        EXPECT_EQ(alerts[0].cause, EngineCause::Refused);
        EXPECT_EQ(PlainEngineMessage(alerts[0]), c.said);
    }
}

TEST(EngineMessages, TheCollectorTakesThemWhileItLivesAndThenGivesTheSinkBack) {
    std::vector<std::string> outside;
    Engine& engine = TheEngine();
    // This outer sink answers 7 while the collector answers -1, so the return value shows which of
    // the two was asked. It must outlive the collector, which puts it back when it ends.
    ScopedEngineAlertSink before(engine, [&](const std::string& m, std::int32_t) {
        outside.push_back(m);
        return 7;
    });
    {
        EngineMessageCollector collector(engine);
        engineAlert(engine.messages(), {EngineCause::TooManyTracks, kTooManyTracksMessage}, 3);
        EXPECT_EQ(engineAlert(engine.messages(), 0, "Go on?", nullptr, 0x20), -1) << "a question is not answered Yes";
        // Take hands over the messages in the order they came and empties the collector, which the
        // second Take confirms. A run relies on this to keep one file's messages from showing up
        // under the next.
        const std::vector<std::string> taken = collector.Take();
        ASSERT_EQ(taken.size(), 2u);
        EXPECT_EQ(taken[0], PlainEngineMessage({EngineCause::TooManyTracks, kTooManyTracksMessage}));
        EXPECT_EQ(taken[1], "Go on?");
        EXPECT_TRUE(collector.Take().empty());
    }
    EXPECT_TRUE(outside.empty());
    // The collector has ended here, so the alert reaches the outer sink again, this time raised
    // through the engine's state rather than its messages.
    engineAlert(engine.state(), 0, "after", nullptr, 3);
    EXPECT_EQ(outside, std::vector<std::string>{"after"});
}

// A real run: each engine message lands with the file it is about, and the run goes on.
TEST(EngineMessages, ARunCollectsEachMessageWithItsFile) {
    midi_builder::TempDir in, out;
    const std::string good = in.file("good.mid"), missing = in.file("missing-track.mid"),
                      cut = in.file("cut.mid"), after = in.file("after.mid");
    WriteBytes(good, TwoChannelSong());
    // Bytes that are no chunk where the first track should begin.
    Bytes noChunk = TwoChannelSong();
    // The header chunk is 4 bytes of type, 4 of length and 6 of data, so index 14 is the first
    // letter of the "MTrk" that opens the first track.
    noChunk[14] = 0x01;
    WriteBytes(missing, noChunk);
    // A track holding a byte that no event starts with.
    WriteBytes(cut, midi_builder::FileBuilder(0, 96)
                        .track(midi_builder::TrackBuilder().noteOn(0, 0, 60).raw({0x00, 0xF4, 0x00}).endOfTrack())
                        .build());
    WriteBytes(after, TwoChannelSong());

    BatchOptions options;
    options.saveFolder = out.path();
    ScriptedHost host;
    // Installed before Run so that nothing the engine says during the run goes elsewhere.
    EngineMessageCollector collector(TheEngine());
    RunReport report(4);
    // The callback drains the collector as each outcome arrives, so whatever the engine has said
    // since the previous outcome is stored with this file.
    const BatchSummary summary =
        ConverterEnvironment::converter->Run(kv::OutputFormat::Midi1, {good, missing, cut, after}, options, host,
                                             [&](const FileOutcome& o) { report.Add(o, collector.Take()); });
    report.Finish(summary, false);

    EXPECT_EQ(summary.end, RunEnd::Completed);
    ASSERT_EQ(report.files().size(), 4u);
    EXPECT_TRUE(report.files()[0].messages.empty());
    EXPECT_EQ(report.files()[1].reason, PlainEngineMessage({EngineCause::MissingTrackHeader, kMissingTrackHeaderMessage}))
        << "the reader's own words say why it gave up";
    // The engine's message has become the reason, so it is not listed a second time among the
    // messages.
    EXPECT_TRUE(report.files()[1].messages.empty());
    EXPECT_EQ(report.files()[1].group, OutcomeGroup::Failed);
    // Here a delta time of 0x00 is followed by 0xF4, a status byte that MIDI leaves undefined. The
    // reason is the general wording for UnreadableMidi.
    EXPECT_EQ(report.files()[2].reason, DescribeFileResult(FileResult::UnreadableMidi));
    EXPECT_EQ(report.files()[2].group, OutcomeGroup::Failed);
    EXPECT_EQ(report.files()[3].group, OutcomeGroup::Converted) << "the run went on";
    EXPECT_EQ(report.CountsLine(), "2 converted, 2 failed, 0 skipped");
    // The failed files leave nothing in the save folder, not even a partial result.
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
    // The index counts positions in the list given to Run and matches the index in the outcome, so
    // a listener can pair a start with its end.
    options.onFileStart = [&](std::size_t i) { events.push_back("start " + std::to_string(i)); };
    ScriptedHost host;
    ConverterEnvironment::converter->Run(kv::OutputFormat::Midi0, sources, options, host,
                                         [&](const FileOutcome& o) { events.push_back("done " + std::to_string(o.index)); });
    // Starts and ends alternate strictly: a file is finished and handed over before the next one
    // is announced.
    EXPECT_EQ(events, (std::vector<std::string>{"start 0", "done 0", "start 1", "done 1", "start 2", "done 2"}));
}

// What a render lost is said in the file's account, with its advice, for the summary and the
// command line alike; a render that lost nothing leaves the file clean.
TEST(RunReport, WhatARenderLostIsInTheFilesAccount) {
    struct Case {
        RenderLoss loss;
        std::vector<std::string> lines;
    };
    // The values are notes hit by a lack of voices, the second of the first such note, clipped
    // samples, the second of the first clip, and ports beyond 16. Times are shown in minutes, with
    // hours only when needed: 426.2 is 7 * 60 + 6.2 and reads 7:06.2, while 3725 is 3600 + 2 * 60
    // + 5 and reads 1:02:05.0. A zero count gives no line, and a count of 1 takes the singular.
    const Case cases[] = {
        {{}, {}},
        {{1, 426.2, 0, 0},
         {"the synthesiser ran out of voices: 1 note came while every voice was busy (cut short or left out), "
          "from 7:06.2 on (raise the polyphony)"}},
        {{0, 0, 3700000, 0.04},
         {"3700000 samples clipped, from 0:00.0 on: lower the level (gain) or normalise"}},
        {{253, 62.84, 1, 3725.0},
         {"the synthesiser ran out of voices: 253 notes came while every voice was busy (cut short or left out), "
          "from 1:02.8 on (raise the polyphony)",
          "1 sample clipped, from 1:02:05.0 on: lower the level (gain) or normalise"}},
        {{0, 0, 0, 0, 1}, {"1 MIDI port past the synthesiser's 16 shared the channels of the first 16 (a part on port n plays on port n mod 16)"}},
        {{0, 0, 0, 0, 112}, {"112 MIDI ports past the synthesiser's 16 shared the channels of the first 16 (a part on port n plays on port n mod 16)"}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(RenderLossLines(c.loss), c.lines);
        RunReport report(1);
        FileOutcome o = Outcome(L"/music/song.mid", FileResult::Converted);
        o.renderLoss = c.loss;
        report.Add(o, {"an engine message"});
        std::vector<std::string> messages = {"an engine message"};
        // Engine messages come first and the loss lines follow. A loss does not change the group:
        // the file still counts as converted.
        messages.insert(messages.end(), c.lines.begin(), c.lines.end());
        EXPECT_EQ(report.files().at(0).messages, messages);
        EXPECT_EQ(report.files().at(0).group, OutcomeGroup::Converted);
    }
    RunReport clean(1);
    clean.Add(Outcome(L"/music/song.mid", FileResult::Converted));
    clean.Finish({}, false);
    EXPECT_TRUE(clean.AllClean());
    RunReport lossy(1);
    FileOutcome o = Outcome(L"/music/song.mid", FileResult::Converted);
    // One kind of loss is enough to make the report worth showing, even with no time set and no
    // engine message.
    o.renderLoss.clippedSamples = 5;
    lossy.Add(o);
    lossy.Finish({}, false);
    EXPECT_FALSE(lossy.AllClean());
}

}  // namespace

// The window's saved report holds what --report holds: a name that is not UTF-8 by its bytes,
// what a render lost, the SoundFonts and the stems; a file the run never reached says so.
TEST(RunReport, TheWindowsReportLinesAreTheCommandLinesLines) {
    FileOutcome o;
    o.source = "/songs/caf\xE9.mid";  // Latin-1, not UTF-8
    o.output = "/out/caf\xE9.wav";
    o.result = FileResult::Converted;
    o.renderLoss.clippedSamples = 12;
    o.soundFonts = {"/fonts/a.sf2", "/fonts/b.sf2"};
    o.stems = {"/out/caf\xE9/caf\xE9 - 10 Drums.wav"};
    o.seconds = 1.5;
    RunReport report(2);
    report.Add(o);
    // The line is built from the stored entry alone, so it can be written before Finish is called.
    const std::string line = ReportJsonLine(report.files().at(0));
    EXPECT_EQ(line, JsonReportLine(o, o.source.native()));
    // The hex form keeps the name's exact bytes: 2f is the leading slash and e9 the byte that is
    // not valid UTF-8. The closing brace after the seconds shows that they are the last field.
    for (const char* part : {"\"source_bytes\": \"2f736f6e67732f636166e92e6d6964\"", "\"result\": \"converted\"",
                             "\"reason\": null", "\"losses\": [\"12 samples clipped", "\"soundfonts\": [\"/fonts/a.sf2\", \"/fonts/b.sf2\"]",
                             "\"stems\": [", "\"seconds\": 1.500000}"})
        EXPECT_NE(line.find(part), std::string::npos) << part << " in " << line;
    const std::string missed = NotReachedJsonLine("/songs/later.mid");
    // This name is plain ASCII, so the line has no source_bytes, and it has no stems field either.
    // The other lists are written even when empty.
    EXPECT_EQ(missed, "{\"source\": \"/songs/later.mid\", \"output\": null, \"result\": \"not-reached\", \"reason\": "
                      "\"the run ended before it was done\", \"repairs\": [], \"losses\": [], \"soundfonts\": [], "
                      "\"seconds\": 0.000000}");
}
