#include "batch/convert_midi.h"

#include <cerrno>

#include "batch/output_naming.h"
#include "batch/run_steps.h"
#include "batch/safe_output.h"
#include "engine/engine.h"
#include "platform/paths.h"

namespace {

constexpr const char* kOverwriteQuestion = "This will overwrite the original files.\nDo you really want to continue?";
constexpr const char* kCancelQuestion = "Do you really want to cancel?";

FileOutcome ConvertOne(Engine& engine, const std::wstring& source, const SourceParts& parts, const BatchOptions& options) {
    FileOutcome outcome;
    outcome.source = source;
    outcome.result = ReadSourceIntoSong(engine, source, options.probeSources, &outcome.detail);
    outcome.repairs = engine.lastReport();
    if (outcome.result != FileResult::Converted) return outcome;

    const std::wstring folder = OutputFolderFor(parts, options);
    FileRef folderRef;
    if (!PathToFileRef(folder, &folderRef)) {
        outcome.result = FileResult::OutputFolderNotFound;
        return outcome;
    }
    // The song is in memory now, so even a source that its own result replaces is safe: the
    // result goes to a new file, and the old one is replaced only once that is complete.
    const auto suffix = ToPlatformString(L"." + parts.extension);
    std::optional<PendingOutput> pending;
    if (suffix) pending = PendingOutput::Begin(folderRef.path, *suffix);
    if (!pending) {
        outcome.result = FileResult::WriteFailed;
        outcome.detail = ErrnoText(suffix ? errno : EINVAL);
        return outcome;
    }
    const MidiLayout layout = options.processType == 0 ? MidiLayout::format0 : MidiLayout::format1;
    const bool written = engine.reshapeAndWriteMidiFile(folderRef, pending->name(), layout);
    outcome.repairs = engine.lastReport();
    if (!written) {
        outcome.result = FileResult::WriteFailed;
        return outcome;
    }
    if (!CommitResult(*pending, folder, parts.baseName, parts.extension, options.overwriteFiles,
                      &outcome.output, &outcome.detail))
        outcome.result = FileResult::WriteFailed;
    return outcome;
}

}  // namespace

BatchSummary ConvertListToMidi(Engine& engine, const std::vector<std::wstring>& sources, const BatchOptions& options,
                               ProgressHost& host, const FileOutcomeSink& onFile) {
    BatchSummary summary;
    if (sources.empty()) return summary;
    if (options.saveInSourceFolder && options.overwriteFiles && !host.AskYesNo(kOverwriteQuestion, kBatchCaption)) {
        summary.end = RunEnd::Declined;
        return summary;
    }
    const int count = static_cast<int>(sources.size());
    ProgressRequest request;
    request.title = std::string("Converting to format ") + (options.processType == 0 ? "0" : "1");
    request.maximum = count;
    request.canAbort = true;
    std::unique_ptr<ProgressDisplay> progress = host.OpenProgress(request);

    for (int i = 0; i < count; ++i) {
        PauseBeforeFile(options.pauseMs);
        const std::wstring& source = sources[std::size_t(i)];
        const SourceParts parts = SplitSourcePath(source);
        FileOutcome outcome = ConvertOne(engine, source, parts, options);
        outcome.index = std::size_t(i);
        ++(outcome.result == FileResult::Converted ? summary.converted : summary.failed);
        if (onFile) onFile(outcome);
        if (engine.quitRequested()) {
            summary.end = RunEnd::EngineFailed;
            break;
        }

        if (progress && !progress->Update(i, MessageText(parts.baseName + L"." + parts.extension))) {
            if (host.AskYesNo(kCancelQuestion, kBatchCaption)) {
                summary.end = RunEnd::Cancelled;
                break;
            }
            progress->Resume();
        }
    }
    return summary;
}
