// Every cause a file can fail for, walked to the words the product says for it: each errno the
// one table knows (and one it does not), each status and error of the audio layer, each engine
// cause and each file result. The texts are those the summary, the command line and the JSON
// report print.
#include "batch/failure_text.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>

#include "audio/audio_file_result.h"
#include "batch/safe_output.h"
#include "batch/song_engine.h"
#include "batch_test_support.h"
#include "support/file_size_limit.h"
#include "audio/midi_render.h"
#include "audio/synthesizer.h"
#include "engine/engine_alert.h"
#include "engine/midi_reader.h"
#include "engine/midi_writer.h"

using namespace kv;

namespace {

FileOutcome Failed(FileResult result, Failure failure, std::filesystem::path attempted = {}) {
    FileOutcome o;
    o.source = "/in/a.mid";
    o.result = result;
    o.failure = std::move(failure);
    o.attempted = std::move(attempted);
    return o;
}

// Each errno to its cause and status, and to what a source that cannot be opened for it, a result
// that cannot be written for it, and an audio file that fails for it are said to be.
TEST(FailureText, EveryErrnoReachesItsWords) {
    struct Case {
        int err;
        FailureCause cause;
        Status status;
        AudioFileError audio;
        const char* source;  // SourceUnreadable
        const char* write;   // WriteFailed writing /out/a.mid
    } cases[] = {
        {ENOENT, FailureCause::NotFound, kFnfErr, AudioFileError::FolderMissing, "file not found",
         "the save folder is gone (writing /out/a.mid)"},
        {ENOTDIR, FailureCause::NotFound, kDirNotFoundErr, AudioFileError::FolderMissing, "file not found",
         "the save folder is gone (writing /out/a.mid)"},
        {EACCES, FailureCause::PermissionDenied, kPermErr, AudioFileError::Permission, "permission denied",
         "the save folder is read-only (permission denied) (writing /out/a.mid)"},
        {EPERM, FailureCause::PermissionDenied, kPermErr, AudioFileError::Permission, "permission denied",
         "the save folder is read-only (permission denied) (writing /out/a.mid)"},
        {ELOOP, FailureCause::SymlinkLoop, kIoErr, AudioFileError::Io, "too many levels of symbolic links",
         "too many levels of symbolic links (writing /out/a.mid)"},
        {EISDIR, FailureCause::NotAFile, kNotAFileErr, AudioFileError::Io, "not a file", "not a file (writing /out/a.mid)"},
        {ENXIO, FailureCause::NotAFile, kNotAFileErr, AudioFileError::Io, "not a file", "not a file (writing /out/a.mid)"},
        {EROFS, FailureCause::ReadOnly, kWriteProtectErr, AudioFileError::ReadOnly, "the file system is read-only",
         "the save folder is read-only (writing /out/a.mid)"},
        {ENOSPC, FailureCause::DiskFull, kDiskFullErr, AudioFileError::DiskFull, "the disk is full",
         "the disk is full (writing /out/a.mid)"},
        {EDQUOT, FailureCause::DiskFull, kDiskFullErr, AudioFileError::DiskFull, "the disk is full",
         "the disk is full (writing /out/a.mid)"},
        {EFBIG, FailureCause::TooLarge, kDiskFullErr, AudioFileError::TooLarge,
         "the file is larger than the system allows", "the file is larger than the system allows (writing /out/a.mid)"},
        {ENAMETOOLONG, FailureCause::NameTooLong, kBadNameErr, AudioFileError::Io, "the name is too long",
         "the name is too long (writing /out/a.mid)"},
        {EILSEQ, FailureCause::Other, kBadNameErr, AudioFileError::Io, "the file could not be opened",
         "the result could not be written (Invalid or incomplete multibyte or wide character) (writing /out/a.mid)"},
        {EEXIST, FailureCause::Other, kDupNameErr, AudioFileError::Io, "the file could not be opened",
         "the result could not be written (File exists) (writing /out/a.mid)"},
        {EBUSY, FailureCause::Other, kFileBusyErr, AudioFileError::Io, "the file could not be opened",
         "the result could not be written (Device or resource busy) (writing /out/a.mid)"},
        {ETXTBSY, FailureCause::Other, kFileBusyErr, AudioFileError::Io, "the file could not be opened",
         "the result could not be written (Text file busy) (writing /out/a.mid)"},
        {EMFILE, FailureCause::Other, kTooManyFilesErr, AudioFileError::Io, "the file could not be opened",
         "the result could not be written (Too many open files) (writing /out/a.mid)"},
        {ENFILE, FailureCause::Other, kTooManyFilesErr, AudioFileError::Io, "the file could not be opened",
         "the result could not be written (Too many open files in system) (writing /out/a.mid)"},
        {EINVAL, FailureCause::Other, kParamErr, AudioFileError::Io, "the file could not be opened",
         "the result could not be written (Invalid argument) (writing /out/a.mid)"},
        {EBADF, FailureCause::Other, kRefNumErr, AudioFileError::Io, "the file could not be opened",
         "the result could not be written (Bad file descriptor) (writing /out/a.mid)"},
        {ENOMEM, FailureCause::Other, kMemFullErr, AudioFileError::Io, "the file could not be opened",
         "the result could not be written (Cannot allocate memory) (writing /out/a.mid)"},
        // An errno the table does not know.
        {EIO, FailureCause::Other, kIoErr, AudioFileError::Io, "the file could not be opened",
         "the result could not be written (Input/output error) (writing /out/a.mid)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::strerror(c.err));
        EXPECT_EQ(CauseOfErrno(c.err), c.cause);
        EXPECT_EQ(StatusFromErrno(c.err), c.status);
        const Failure failure = Failure::FromErrno(c.err);
        EXPECT_EQ(failure, (Failure{c.cause, c.err, std::strerror(c.err)}));
        EXPECT_EQ(AudioFileResult::FromErrno(c.err).error, c.audio);
        // Carried up again, an audio error gives its cause back; one of its own (Io) is Other.
        EXPECT_EQ(AudioFileResult::FromErrno(c.err).AsFailure().cause,
                  c.audio == AudioFileError::Io ? FailureCause::Other : c.cause);
        // A source is said by its cause alone (the file's line names the file).
        EXPECT_EQ(ReasonText(Failed(FileResult::SourceUnreadable, Failure{failure.cause, c.err, {}})), c.source);
        EXPECT_EQ(ReasonText(Failed(FileResult::WriteFailed, failure, "/out/a.mid")), c.write);
    }
    EXPECT_EQ(CauseOfErrno(0), FailureCause::None);
    EXPECT_EQ(StatusFromErrno(0), kNoErr);
    EXPECT_FALSE(Failure::FromErrno(0).failed());
    EXPECT_EQ(AudioFileResult::FromErrno(0).error, AudioFileError::Io) << "a failure was seen";
}

// The causes a run adds to the system's, each in its place.
TEST(FailureText, TheRunsOwnCausesReachTheirWords) {
    EXPECT_EQ(ReasonText(Failed(FileResult::WriteFailed, {FailureCause::WriteProtected, EACCES, {}}, "/in/a.mid")),
              "the original is write-protected (writing /in/a.mid)");
    EXPECT_EQ(ReasonText(Failed(FileResult::TempFileFailed, {FailureCause::TempFolderFull, ENOSPC, {}}, "/tmp")),
              "the temporary folder (/tmp) is full");
    EXPECT_EQ(ReasonText(Failed(FileResult::TempFileFailed, Failure::FromErrno(EACCES))),
              "no temporary file could be created (permission denied)");
    EXPECT_EQ(ReasonText(Failed(FileResult::WriteFailed, {})), "the result could not be written");
    FileOutcome formatTwo = Failed(FileResult::UnsupportedFormat, {});
    formatTwo.failure.libraryCode = 2;
    EXPECT_EQ(ReasonText(formatTwo), "format 2 files are not supported");
    EXPECT_EQ(ReasonText(Failed(FileResult::UnsupportedFormat, {})),
              "the MIDI file format is not supported (only 0 and 1)");
    for (FailureCause cause : {FailureCause::None, FailureCause::Other}) EXPECT_EQ(CauseText(cause), nullptr);
}

// The audio layer says a system cause in the words the reports give it: a render's status and an
// audio file's error that stand for a cause read the one table of them.
TEST(FailureText, TheAudioLayerSaysACauseInTheReportsWords) {
    struct Case {
        FailureCause cause;
        Status status;
        AudioFileError audio;  // None: no error of its own stands for the cause
        const char* said;
    } cases[] = {
        {FailureCause::PermissionDenied, kPermErr, AudioFileError::Permission, "permission denied"},
        {FailureCause::DiskFull, kDiskFullErr, AudioFileError::DiskFull, "the disk is full"},
        {FailureCause::NotAFile, kNotAFileErr, AudioFileError::None, "not a file"},
    };
    for (const Case& c : cases) {
        ASSERT_NE(CauseText(c.cause), nullptr);
        EXPECT_STREQ(CauseText(c.cause), c.said);
        EXPECT_EQ(RenderStatusText(c.status), c.said);
        if (c.audio != AudioFileError::None) EXPECT_EQ(AudioFileResult::Failure(c.audio).Reason(), c.said);
        // And the source that cannot be opened for it.
        EXPECT_EQ(ReasonText(Failed(FileResult::SourceUnreadable, {c.cause, 0, {}})), c.said);
    }
    EXPECT_STREQ(DescribeFileResult(FileResult::SourceNotFound), CauseText(FailureCause::NotFound));
}

// Each file result: its words, its key in the JSON report, and its reason without a cause.
TEST(FailureText, EveryFileResultHasItsWordsAndItsKey) {
    struct Case {
        FileResult result;
        const char* words;
        const char* key;
    } cases[] = {
        {FileResult::Converted, "converted", "converted"},
        {FileResult::SourceNotFound, "file not found", "source-not-found"},
        {FileResult::SourceUnreadable, "the file could not be opened", "source-unreadable"},
        {FileResult::NotStandardMidi, "not a Standard MIDI File", "not-standard-midi"},
        {FileResult::UnsupportedFormat, "the MIDI file format is not supported (only 0 and 1)", "unsupported-format"},
        {FileResult::UnreadableMidi, "the MIDI file could not be read", "unreadable-midi"},
        {FileResult::EmptySong, "the song holds no events", "empty-song"},
        {FileResult::OutputFolderNotFound, "output folder not found", "output-folder-not-found"},
        {FileResult::WriteFailed, "the result could not be written", "write-failed"},
        {FileResult::TempFileFailed, "no temporary file could be created", "temp-file-failed"},
        {FileResult::RenderFailed, "the audio render failed", "render-failed"},
        {FileResult::Unfinished, "the audio render was stopped", "render-stopped"},
        {FileResult::EncodingFailed, "the MP3 encoding failed or was cancelled", "encoding-failed"},
        {FileResult::ResultExists, "skipped: the result exists", "skipped"},
        {FileResult::OutOfMemory, "there is not enough memory for this song", "out-of-memory"},
    };
    for (const Case& c : cases) {
        EXPECT_STREQ(DescribeFileResult(c.result), c.words);
        EXPECT_STREQ(FileResultKey(c.result), c.key);
        if (c.result != FileResult::Converted) EXPECT_EQ(ReasonText(Failed(c.result, {})), c.words);
    }
    EXPECT_EQ(ReasonText(Failed(FileResult::Converted, Failure::FromErrno(ENOSPC))), "");
}

// How a run ends is said apart from its files: the command line's closing line, the window's
// heading.
TEST(FailureText, EveryRunEndHasItsWords) {
    struct Case {
        RunEnd end;
        const char* line;
        const char* heading;
    } cases[] = {
        {RunEnd::Cancelled, "the run was interrupted", "The run was cancelled."},
        {RunEnd::RenderStopped, "the run ended: the audio render was stopped", "The run ended: the audio render was stopped."},
        {RunEnd::EncodingStopped, "the run ended: an MP3 file could not be made",
         "The run ended: an MP3 file could not be made."},
        {RunEnd::EngineFailed, "the run ended: out of memory", "The MIDI engine ran out of memory; Korvanto has to quit."},
    };
    for (const Case& c : cases) {
        EXPECT_STREQ(RunEndText(c.end).line, c.line);
        EXPECT_STREQ(RunEndText(c.end).heading, c.heading);
    }
    for (RunEnd end : {RunEnd::Completed, RunEnd::Declined}) {
        EXPECT_EQ(RunEndText(end).line, nullptr);
        EXPECT_EQ(RunEndText(end).heading, nullptr);
    }
}

// Each engine cause, raised as the engine raises it, in the summary's words.
TEST(FailureText, EveryEngineCauseHasItsWords) {
    struct Case {
        EngineAlert alert;
        const char* said;
    } cases[] = {
        {{EngineCause::OutOfMemory, kOutOfMemoryMessage}, "the MIDI engine ran out of memory"},
        {{EngineCause::Quitting, kQuittingMessage}, "Korvanto has to quit"},
        {{EngineCause::MissingTrackHeader, kMissingTrackHeaderMessage},
         "a track is missing where the header promises one (the file is cut short or damaged)"},
        {{EngineCause::SongTooLong, kSongTooLongMessage}, "the song is too long for the MIDI engine"},
        {{EngineCause::TooManyTracks, kTooManyTracksMessage}, "the song has more tracks than a MIDI file can hold (65535)"},
        {{EngineCause::Unknown, kUnknownFailureMessage}, "an unexpected error in the MIDI engine"},
        {{EngineCause::Refused, "Can't convert \"\x8e.mid\": its time code has 0 ticks per frame.",
          "its time code has 0 ticks per frame."},
         "its time code has 0 ticks per frame"},
        // Without words of their own, the text is said as it is (Mac Roman as UTF-8).
        {{EngineCause::None, "Caf\x8e"}, "Caf\xc3\xa9"},
        {{EngineCause::Stopped, "stopped"}, "stopped"},
        {{EngineCause::FileFailed, "write"}, "write"},
        {{EngineCause::Declined, "no header"}, "no header"},
    };
    for (const Case& c : cases) EXPECT_EQ(PlainEngineMessage(c.alert), c.said) << c.alert.message;
}

// The audio layer's statuses and file errors, in the words a render's failure is reported with.
TEST(FailureText, EveryAudioStatusAndFileErrorHasItsWords) {
    struct StatusCase {
        Status status;
        std::string said;
    } statuses[] = {
        {kNoErr, "rendered"},
        {kFnfErr, "the file does not exist"},
        {kNotAFileErr, "not a file"},
        {kMidiRejectedErr, "not a Standard MIDI File the synthesiser can play"},
        {kSongTooLongErr, "the song is longer than 3 hours"},
        {kRenderNotReadyErr, "no usable SoundFont (or the synthesiser is not running)"},
        {kSoundFontLoadErr, "the synthesiser cannot read the SoundFont"},
        {kAudioSettingsErr, "a sound setting is out of range"},
        {kMemFullErr, "out of memory"},
        {kDirNotFoundErr, "the output folder does not exist"},
        {kPermErr, "permission denied"},
        {kWriteProtectErr, "the output folder is read-only"},
        {kDiskFullErr, "the disk is full"},
        {kProgressProcAborted, "stopped"},
        {kIoErr, "input/output error"},
        {kBadNameErr, "failed with status -37"},
    };
    for (const StatusCase& c : statuses) EXPECT_EQ(RenderStatusText(c.status), c.said) << c.status;

    struct ErrorCase {
        AudioFileResult result;
        const char* said;
        FailureCause cause;
    } errors[] = {
        {AudioFileResult::Failure(AudioFileError::Unsupported, "22 kHz"),
         "the format does not take these sound settings (22 kHz)", FailureCause::Other},
        {AudioFileResult::Failure(AudioFileError::FolderMissing), "the folder does not exist", FailureCause::NotFound},
        {AudioFileResult::Failure(AudioFileError::Permission), "permission denied", FailureCause::PermissionDenied},
        {AudioFileResult::Failure(AudioFileError::ReadOnly), "the disk is read-only", FailureCause::ReadOnly},
        {AudioFileResult::Failure(AudioFileError::DiskFull), "the disk is full", FailureCause::DiskFull},
        {AudioFileResult::Failure(AudioFileError::TooLarge, "4 GB"), "the file is too large (4 GB)", FailureCause::TooLarge},
        {AudioFileResult::Failure(AudioFileError::Io), "the file could not be written", FailureCause::Other},
        {AudioFileResult::FromErrno(EIO), "the file could not be written: Input/output error", FailureCause::Other},
        {AudioFileResult::Failure(AudioFileError::Encoder, "cancelled"), "the encoder failed (cancelled)", FailureCause::Other},
        {AudioFileResult::Failure(AudioFileError::NotOpen), "no file is open for writing", FailureCause::Other},
        {AudioFileResult::Failure(AudioFileError::LibraryMissing), "a library it needs cannot be loaded", FailureCause::Other},
        {AudioFileResult::Failure(AudioFileError::LibraryMissing, "libsndfile.so.1: not found"), "libsndfile.so.1: not found",
         FailureCause::Other},
    };
    for (const ErrorCase& c : errors) {
        EXPECT_EQ(c.result.Reason(), c.said);
        // Carried up as one failure: its cause, its errno, and the same words as its detail.
        EXPECT_EQ(c.result.AsFailure(), (Failure{c.cause, c.result.sysErrno, c.said})) << c.said;
    }
    EXPECT_EQ(AudioFileResult{}.Reason(), "no error");
    EXPECT_FALSE(AudioFileResult{}.AsFailure().failed());
}

// A sink whose disk is full, as the audio sinks say it.
class FullDiskSink final : public PcmSink {
public:
    Status Begin(const PcmFormat&) override { return kNoErr; }
    Status Write(const float*, std::size_t) override {
        m_failure = AudioFileResult::FromErrno(ENOSPC);
        return kDiskFullErr;
    }
    Status Finish() override { return kNoErr; }
    std::string FailureReason() const override { return m_failure.ok() ? std::string() : m_failure.Reason(); }
    Failure FileFailure() const override { return m_failure.AsFailure(); }

private:
    AudioFileResult m_failure;
};

// A render that its sink fails comes up as one failure: the sink's cause and errno, the render's
// status, and the sink's words.
TEST(FailureText, ARenderThatItsSinkFailsCarriesTheSinksCause) {
    RenderService service;
    if (service.Start() != kNoErr || !service.Ready() || service.LoadSoundFonts() != kNoErr)
        GTEST_SKIP() << "no synthesiser or SoundFont here";
    FullDiskSink sink;
    batch_test::ScriptedHost host;
    const RenderResult render = RenderSong(
        *service.Synth(),
        midi_builder::FileBuilder(0, 96).track(midi_builder::TrackBuilder().noteOn(0, 0, 60).noteOff(96, 0, 60).endOfTrack()).build(),
        sink, host, RenderLabel{});
    EXPECT_EQ(render.end, RenderEnd::Failed);
    EXPECT_TRUE(render.outputFailed);
    EXPECT_EQ(render.reason, "the disk is full");
    EXPECT_EQ(render.failure, (Failure{FailureCause::DiskFull, ENOSPC, "the disk is full", kDiskFullErr}));
}

// The engine says why it failed where it fails; nothing is deduced from the state it is left in.
TEST(FailureText, TheEngineSaysWhyItFailed) {
    midi_builder::TempDir dir;
    midi_builder::LargeSongOptions options;
    options.notesPerChannel = 2000;
    batch_test::WriteBytes(dir.file("big.mid"), midi_builder::largeSong(options));
    batch_test::WriteBytes(dir.file("zero.mid"),
                           midi_builder::FileBuilder(0, 0).track(midi_builder::TrackBuilder().noteOn(0, 0, 60).endOfTrack()).build());
    const std::unique_ptr<SongEngine> engine = SongEngine::Start();
    ASSERT_TRUE(engine);
    const ScopedEngineAlertSink quiet(engine->engine(), [](const EngineAlert&, std::int32_t) { return -1; });

    // Out of memory: said by the engine, and its reserve is held again for the next file.
    engine->engine().setPoolChunkLimit(1);
    EXPECT_EQ(engine->Read(dir.file("big.mid"), false), FileResult::OutOfMemory);
    EXPECT_EQ(engine->engine().lastFailure().cause, EngineCause::OutOfMemory);
    EXPECT_TRUE(engine->engine().emergencyReserveHeld());
    engine->engine().setPoolChunkLimit(kMaxChunks);

    // A refusal is a refusal even when the reserve happens not to be held.
    engine->engine().messages().emergencyReserve.reset();
    EXPECT_EQ(engine->Read(dir.file("zero.mid"), false), FileResult::UnreadableMidi);
    EXPECT_EQ(engine->engine().lastFailure().cause, EngineCause::Refused);
    EXPECT_EQ(engine->engine().lastFailure().detail, "its time division is 0 ticks per quarter note.");
    engine->engine().allocateEmergencyReserve();

    // A write the file system refuses: the system's errno comes up through the engine.
    ASSERT_EQ(engine->Read(dir.file("big.mid"), false), FileResult::Converted);
    std::optional<PendingOutput> pending = PendingOutput::Begin(dir.path(), ".mid");
    ASSERT_TRUE(pending);
    {
        FileSizeLimit limit(4096);
        ASSERT_TRUE(limit.ok());
        EXPECT_FALSE(engine->Write(*pending, false));
    }
    EXPECT_EQ(engine->engine().lastFailure().cause, EngineCause::FileFailed);
    EXPECT_EQ(engine->LastWriteFailure(), Failure::FromErrno(EFBIG));
    EXPECT_FALSE(engine->LastWriteRanOutOfMemory());

    // A read that works clears it.
    ASSERT_EQ(engine->Read(dir.file("big.mid"), false), FileResult::Converted);
    EXPECT_FALSE(engine->engine().lastFailure().failed());
}

}  // namespace
