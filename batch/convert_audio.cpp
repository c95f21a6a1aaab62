#include "batch/convert_audio.h"

#include <cerrno>

#include "audio/aiff_output.h"
#include "audio/midi_render.h"
#include "audio/mp3_sink.h"
#include "audio/pcm_spool.h"
#include "batch/output_naming.h"
#include "batch/run_steps.h"
#include "batch/safe_output.h"
#include "batch/song_engine.h"
#include "platform/file_access.h"

namespace kv {

namespace {

constexpr const char* kTempMidiPrefix = "zwx";

struct AudioStep {
    FileOutcome outcome;
    RunEnd end = RunEnd::Completed;
};

void Fail(AudioStep& step, FileResult result, std::string detail = {}) {
    step.outcome.result = result;
    step.outcome.detail = std::move(detail);
}

// An MP3 file that cannot be made (no folder, no room, no permission) ends the run, as a failed
// encoding does; a missing AIFF result only costs its own entry.
void FailOutput(AudioStep& step, bool mp3, FileResult result, std::string detail = {}) {
    Fail(step, result, std::move(detail));
    if (mp3) step.end = RunEnd::EncodingStopped;
}

// A result finished under its pending name goes to its final name.
void Finish(AudioStep& step, PendingOutput& pending, const std::filesystem::path& folder, const std::string& baseName,
            OutputFormat format, bool overwrite) {
    std::string detail;
    const std::string extension(Extension(format));
    if (CommitResult(pending, folder, baseName, extension, overwrite, &step.outcome.output, &detail)) {
        step.outcome.result = FileResult::Converted;
        return;
    }
    const int err = errno;
    FailOutput(step, format == OutputFormat::Mp3, FileResult::WriteFailed);
    FailWrite(step.outcome, err, OutputPathFor(folder, baseName, extension, overwrite));
}

// False (with the step's failure set) when the render did not complete.
bool Rendered(AudioStep& step, const RenderResult& render) {
    if (render.end == RenderEnd::Stopped) {
        Fail(step, FileResult::RenderStopped);
        step.end = RunEnd::RenderStopped;
        return false;
    }
    if (render.end == RenderEnd::Failed) {
        Fail(step, FileResult::RenderFailed, render.reason);
        return false;
    }
    return true;
}

// The sound goes straight into the pending result.
void RenderAiff(AudioStep& step, const TempFile& midi, PendingOutput& result, const SourceParts& parts,
                const std::filesystem::path& folder, const BatchOptions& options, ProgressHost& host) {
    AiffWriter aiff(result.path());
    const RenderResult render = RenderSongFile(midi.path(), aiff, host, MessageText(step.outcome.source.filename()));
    if (!Rendered(step, render)) {
        if (render.outputFailed)
            step.outcome.attempted = OutputPathFor(folder, parts.baseName, "aiff", options.overwriteFiles);
        return;
    }
    Finish(step, result, folder, parts.baseName, OutputFormat::Aiff, options.overwriteFiles);
}

// The render is spooled, then encoded in a pass of its own with its own progress display.
void RenderMp3(AudioStep& step, TempFile& midi, PendingOutput& result, const SourceParts& parts,
               const std::filesystem::path& folder, const BatchOptions& options, ProgressHost& host) {
    std::unique_ptr<PcmSpool> spool = PcmSpool::Create(TemporaryFolder());
    if (!spool) {
        Fail(step, FileResult::TempFileFailed, ErrnoText(errno));
        return;
    }
    const bool rendered =
        Rendered(step, RenderSongFile(midi.path(), *spool, host, MessageText(step.outcome.source.filename())));
    midi.Remove();
    if (!rendered) return;

    // The encoding names the result it makes, not the pending file it writes to meanwhile.
    const std::string shownName =
        MessageText(OutputPathFor(folder, parts.baseName, "mp3", options.overwriteFiles).filename());
    Mp3Sink mp3(result.folder(), result.name());
    ClearLastFileError();
    if (!EncodeSpoolToMp3(*spool, mp3, host, shownName)) {
        Fail(step, FileResult::EncodingFailed);
        // A write that failed (a full disk) is the reason, not the encoder.
        if (const int err = LastFileError(); err != 0)
            FailWrite(step.outcome, err, OutputPathFor(folder, parts.baseName, "mp3", options.overwriteFiles));
        step.end = RunEnd::EncodingStopped;
        return;
    }
    // A render without a single frame leaves nothing to encode.
    if (result.Size() <= 0) {
        Fail(step, FileResult::RenderFailed, "no audio data");
        return;
    }
    Finish(step, result, folder, parts.baseName, OutputFormat::Mp3, options.overwriteFiles);
}

AudioStep ConvertOne(SongEngine& engine, OutputFormat format, const std::filesystem::path& source,
                     const BatchOptions& options, ProgressHost& host) {
    AudioStep step;
    step.outcome.source = source;
    const SourceParts parts = SplitSourcePath(source);
    const std::filesystem::path folder = OutputFolderFor(parts, options);
    const bool mp3 = format == OutputFormat::Mp3;

    FileResult why = FileResult::Converted;
    std::string detail;
    std::optional<TempFile> midi =
        MakeTempMidiCopy(engine, source, options.probeSources, &why, &detail, &step.outcome.cause);
    if (!midi) {
        Fail(step, why, detail);
        return step;
    }
    if (!OutputFolderExists(folder)) {
        FailOutput(step, mp3, FileResult::OutputFolderNotFound);
        step.outcome.attempted = folder;
        return step;
    }
    // Results are written under a pending name beside their final place: an older result that
    // is to be replaced stays until the new one is complete.
    std::optional<PendingOutput> result = PendingOutput::Begin(folder.native(), "." + std::string(Extension(format)));
    if (!result) {
        const int err = errno;
        FailOutput(step, mp3, FileResult::WriteFailed);
        FailWrite(step.outcome, err,
                  OutputPathFor(folder, parts.baseName, std::string(Extension(format)), options.overwriteFiles));
        return step;
    }
    if (mp3)
        RenderMp3(step, *midi, *result, parts, folder, options, host);
    else
        RenderAiff(step, *midi, *result, parts, folder, options, host);
    return step;
}

}  // namespace

std::optional<TempFile> MakeTempMidiCopy(SongEngine& engine, const std::filesystem::path& source,
                                         bool probeFirst, FileResult* why, std::string* detail, FileCause* cause) {
    FileResult read = engine.Read(source, probeFirst, detail, cause);
    if (read != FileResult::Converted) {
        if (why) *why = read;
        return std::nullopt;
    }
    std::optional<TempFile> copy = TempFile::Create(kTempMidiPrefix, ".mid");
    if (!copy) {
        const int err = errno;
        if (why) *why = FileResult::TempFileFailed;
        if (detail) *detail = ErrnoText(err);
        if (cause) *cause = CauseOfErrno(err);
        return std::nullopt;
    }
    const auto slash = copy->path().rfind('/');
    const std::string folder = slash == 0 ? std::string("/") : copy->path().substr(0, slash);
    if (!engine.Write(folder, copy->path().substr(slash + 1), false)) {
        // The copy lives in the temporary folder: a failure there is not the result's.
        if (why) *why = FileResult::TempFileFailed;
        if (detail) *detail = ErrnoText(engine.LastWriteError());
        if (cause) *cause = CauseOfErrno(engine.LastWriteError());
        return std::nullopt;
    }
    if (why) *why = FileResult::Converted;
    return copy;
}

BatchSummary ConvertListToAudio(SongEngine& engine, OutputFormat format,
                                const std::vector<std::filesystem::path>& sources, const BatchOptions& options,
                                ProgressHost& host, const FileOutcomeSink& onFile) {
    BatchSummary summary;
    for (std::size_t i = 0; i < sources.size(); ++i) {
        if (options.onFileStart) options.onFileStart(i);
        AudioStep step = ConvertOne(engine, format, sources[i], options, host);
        step.outcome.index = i;
        ++(step.outcome.result == FileResult::Converted ? summary.converted : summary.failed);
        if (onFile) onFile(step.outcome);
        if (step.end == RunEnd::Completed && engine.QuitRequested()) step.end = RunEnd::EngineFailed;
        if (step.end != RunEnd::Completed) {
            summary.end = step.end;
            break;
        }
    }
    return summary;
}

}  // namespace kv
