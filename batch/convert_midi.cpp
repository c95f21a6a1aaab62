#include "batch/convert_midi.h"

#include <cerrno>

#include "batch/output_naming.h"
#include "batch/run_steps.h"
#include "batch/safe_output.h"
#include "batch/song_engine.h"

namespace kv {

namespace {

constexpr const char* kOverwriteQuestion = "This will overwrite the original files.\nDo you really want to continue?";
constexpr const char* kCancelQuestion = "Do you really want to cancel?";

FileOutcome ConvertOne(SongEngine& engine, bool format0, const std::filesystem::path& source,
                       const SourceParts& parts, const BatchOptions& options) {
    FileOutcome outcome;
    outcome.source = source;
    outcome.result = engine.Read(source, options.probeSources, &outcome.detail, &outcome.cause);
    outcome.repairs = engine.RepairLines();
    if (outcome.result != FileResult::Converted) return outcome;

    const std::filesystem::path folder = OutputFolderFor(parts, options);
    if (!OutputFolderExists(folder)) {
        outcome.result = FileResult::OutputFolderNotFound;
        outcome.attempted = folder;
        return outcome;
    }
    // The result's name, for a report of a write that failed.
    auto target = [&] { return OutputPathFor(folder, parts.baseName, parts.extension, options.overwriteFiles); };
    // The song is in memory now, so even a source that its own result replaces is safe: the
    // result goes to a new file, and the old one is replaced only once that is complete.
    std::optional<PendingOutput> pending = PendingOutput::Begin(folder.native(), "." + parts.extension);
    if (!pending) {
        const int err = errno;
        FailWrite(outcome, err, target());
        return outcome;
    }
    const bool written = engine.Write(folder, pending->name(), format0);
    outcome.repairs = engine.RepairLines();
    if (!written) {
        FailWrite(outcome, engine.LastWriteError(), target());
        return outcome;
    }
    if (!CommitResult(*pending, folder, parts.baseName, parts.extension, options.overwriteFiles,
                      &outcome.output, &outcome.detail)) {
        const int err = errno;
        FailWrite(outcome, err, target());
    }
    return outcome;
}

}  // namespace

BatchSummary ConvertListToMidi(SongEngine& engine, OutputFormat format,
                               const std::vector<std::filesystem::path>& sources, const BatchOptions& options,
                               ProgressHost& host, const FileOutcomeSink& onFile) {
    BatchSummary summary;
    if (sources.empty()) return summary;
    if (options.saveInSourceFolder && options.overwriteFiles && !host.AskYesNo(kOverwriteQuestion, kBatchCaption)) {
        summary.end = RunEnd::Declined;
        return summary;
    }
    const bool format0 = format == OutputFormat::Midi0;
    const int count = static_cast<int>(sources.size());
    ProgressRequest request;
    request.title = std::string("Converting to format ") + (format0 ? "0" : "1");
    request.maximum = count;
    request.canAbort = true;
    std::unique_ptr<ProgressDisplay> progress = host.OpenProgress(request);

    for (int i = 0; i < count; ++i) {
        if (options.onFileStart) options.onFileStart(std::size_t(i));
        const std::filesystem::path& source = sources[std::size_t(i)];
        const SourceParts parts = SplitSourcePath(source);
        FileOutcome outcome = ConvertOne(engine, format0, source, parts, options);
        outcome.index = std::size_t(i);
        ++(outcome.result == FileResult::Converted ? summary.converted : summary.failed);
        if (onFile) onFile(outcome);
        if (engine.QuitRequested()) {
            summary.end = RunEnd::EngineFailed;
            break;
        }

        if (progress && !progress->Update(i, MessageText(parts.baseName + "." + parts.extension))) {
            if (host.AskYesNo(kCancelQuestion, kBatchCaption)) {
                summary.end = RunEnd::Cancelled;
                break;
            }
            progress->Resume();
        }
    }
    return summary;
}

}  // namespace kv
