#include "batch/convert_audio.h"

#include <cerrno>

#include "audio/aiff_to_mp3.h"
#include "audio/midi_render.h"
#include "batch/output_naming.h"
#include "batch/run_steps.h"
#include "batch/safe_output.h"
#include "engine/engine.h"
#include "platform/paths.h"
#include "platform/status.h"

namespace {

constexpr const char* kTempMidiPrefix = "zwx";
constexpr const char* kTempAiffPrefix = "q4z";


// Passes everything on, but shows the name the result will have instead of the pending name
// that the encoder writes to.
class NamedProgressHost final : public ProgressHost {
public:
    NamedProgressHost(ProgressHost& host, std::string message) : m_host(host), m_message(std::move(message)) {}
    std::unique_ptr<ProgressDisplay> OpenProgress(const ProgressRequest& request) override {
        ProgressRequest named = request;
        named.message = m_message;
        return m_host.OpenProgress(named);
    }
    bool AskYesNo(const std::string& text, const std::string& caption) override {
        return m_host.AskYesNo(text, caption);
    }
    void ShowMessage(const std::string& text, const std::string& caption) override {
        m_host.ShowMessage(text, caption);
    }

private:
    ProgressHost& m_host;
    std::string m_message;
};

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
void Finish(AudioStep& step, PendingOutput& pending, const std::wstring& folder, const std::wstring& baseName,
            bool mp3, bool overwrite) {
    std::string detail;
    if (CommitResult(pending, folder, baseName, mp3 ? L"mp3" : L"aiff", overwrite, &step.outcome.output, &detail))
        step.outcome.result = FileResult::Converted;
    else
        FailOutput(step, mp3, FileResult::WriteFailed, detail);
}

AudioStep ConvertOne(Engine& engine, const std::wstring& source, const BatchOptions& options, ProgressHost& host) {
    AudioStep step;
    step.outcome.source = source;
    const SourceParts parts = SplitSourcePath(source);
    const std::wstring folder = OutputFolderFor(parts, options);
    const bool mp3 = options.processType == 3;

    FileResult why = FileResult::Converted;
    std::string detail;
    std::optional<TempFile> midi = MakeTempMidiCopy(engine, source, options.probeSources, &why, &detail);
    step.outcome.repairs = engine.lastReport();
    if (!midi) {
        Fail(step, why, detail);
        return step;
    }
    FileRef folderRef;
    if (!PathToFileRef(folder, &folderRef)) {
        FailOutput(step, mp3, FileResult::OutputFolderNotFound);
        return step;
    }
    // Audio results are written under a pending name beside their final place: an older
    // result that is to be replaced stays until the new one is complete.
    std::optional<PendingOutput> result = PendingOutput::Begin(folderRef.path, mp3 ? ".mp3" : ".aiff");
    if (!result) {
        FailOutput(step, mp3, FileResult::WriteFailed, ErrnoText(errno));
        return step;
    }
    std::optional<TempFile> aiff;
    if (mp3) {
        aiff = TempFile::Create(kTempAiffPrefix);
        if (!aiff) {
            Fail(step, FileResult::TempFileFailed, ErrnoText(errno));
            return step;
        }
    }

    // The render's progress display names the source, not the temporary copy.
    const Status status = RenderMidiToAiff(midi->path(), mp3 ? aiff->path() : result->path(), host,
                                           MessageText(FileNameOf(source)));
    midi->Remove();
    if (status == kProgressProcAborted) {
        Fail(step, FileResult::RenderStopped);
        step.end = RunEnd::RenderStopped;
        return step;
    }
    if (status != kNoErr) {
        Fail(step, FileResult::RenderFailed, RenderStatusText(status));
        return step;
    }
    if (!mp3) {
        Finish(step, *result, folder, parts.baseName, false, options.overwriteFiles);
        return step;
    }

    const std::wstring mp3Folder = FromPlatformString(folderRef.path == "/" ? "/" : folderRef.path + "/");
    NamedProgressHost named(host, MessageText(FileNameOf(OutputPathFor(folder, parts.baseName, L"mp3",
                                                                        options.overwriteFiles))));
    const bool goOn = TranscodeAiffToMp3(named, FromPlatformString(aiff->path()), mp3Folder,
                                         FromPlatformString(result->name()));
    aiff->Remove();
    if (!goOn) {
        Fail(step, FileResult::EncodingFailed);
        step.end = RunEnd::EncodingStopped;
        return step;
    }
    // The encoder goes on without writing anything when the rendered file cannot be read.
    if (result->Size() <= 0) {
        Fail(step, FileResult::RenderFailed, "no audio data");
        return step;
    }
    Finish(step, *result, folder, parts.baseName, true, options.overwriteFiles);
    return step;
}

}  // namespace

std::optional<TempFile> MakeTempMidiCopy(Engine& engine, const std::wstring& source, bool probeFirst, FileResult* why,
                                         std::string* detail) {
    FileResult read = ReadSourceIntoSong(engine, source, probeFirst, detail);
    if (read != FileResult::Converted) {
        if (why) *why = read;
        return std::nullopt;
    }
    std::optional<TempFile> copy = TempFile::Create(kTempMidiPrefix, ".mid");
    if (!copy) {
        if (why) *why = FileResult::TempFileFailed;
        if (detail) *detail = ErrnoText(errno);
        return std::nullopt;
    }
    const auto slash = copy->path().rfind('/');
    const std::string folder = slash == 0 ? std::string("/") : copy->path().substr(0, slash);
    FileRef folderRef;
    if (PlatformPathToFileRef(folder, &folderRef) != kNoErr ||
        !engine.reshapeAndWriteMidiFile(folderRef, copy->path().substr(slash + 1), MidiLayout::format1)) {
        if (why) *why = FileResult::WriteFailed;
        return std::nullopt;
    }
    if (why) *why = FileResult::Converted;
    return copy;
}

BatchSummary ConvertListToAudio(Engine& engine, const std::vector<std::wstring>& sources, const BatchOptions& options,
                                ProgressHost& host, const FileOutcomeSink& onFile) {
    BatchSummary summary;
    for (std::size_t i = 0; i < sources.size(); ++i) {
        PauseBeforeFile(options.pauseMs);
        AudioStep step = ConvertOne(engine, sources[i], options, host);
        step.outcome.index = i;
        ++(step.outcome.result == FileResult::Converted ? summary.converted : summary.failed);
        if (onFile) onFile(step.outcome);
        if (step.end == RunEnd::Completed && engine.quitRequested()) step.end = RunEnd::EngineFailed;
        if (step.end != RunEnd::Completed) {
            summary.end = step.end;
            break;
        }
    }
    return summary;
}
