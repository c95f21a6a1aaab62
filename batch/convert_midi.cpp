/*
 * Turns each source into a MIDI result in two stages: the song is read whole into an engine, then
 * written to a pending file that travels back inside a FileWork. The entry point settles the
 * overwrite question and the number of jobs, then picks a plain loop or the parallel runner. Both
 * use the same converter class, so a file is treated alike on either path. Converting a file only
 * prepares its result; in the loop the ledger's commit follows, file by file.
 */
#include "batch/convert_midi.h"

#include <cerrno>

#include "batch/file_work.h"
#include "batch/output_naming.h"
#include "batch/parallel_run.h"
#include "batch/run_steps.h"
#include "batch/safe_output.h"
#include "batch/song_engine.h"

namespace kv {

namespace {

constexpr const char* kOverwriteQuestion = "This will overwrite the original files.\nDo you really want to continue?";
constexpr const char* kCancelQuestion = "Do you really want to cancel?";

// Keeps references to the engine and the options, so both must outlive it. The engine holds the
// song between Read and Write, so one engine must not serve two conversions at once.
class MidiFileConverter final : public FileConverter {
public:
    MidiFileConverter(SongEngine& engine, bool format0, const BatchOptions& options)
        : m_engine(engine), m_format0(format0), m_options(options) {}

    // Each early return leaves work.pending empty, with the reason in outcome. On success
    // outcome.result is still the Converted that Read returned.
    FileWork Convert(const std::filesystem::path& source, ProgressHost&) override {
        FileWork work;
        FileOutcome& outcome = work.outcome;
        outcome.source = source;
        const ResultPlace place = ResultPlaceFor(source, {}, m_options);
        work.folder = place.folder;
        work.baseName = place.baseName;
        work.extension = place.extension;
        work.overwrite = m_options.overwriteFiles;
        // Comes before the read, so a skipped source costs no parsing. The claim is stored in work
        // and so lasts beyond this call.
        if (m_options.skipExisting && ResultExistsOrIsMade(source, place, m_options, &work.claim)) {
            outcome.result = FileResult::ResultExists;
            outcome.output = place.plain;
            return work;
        }
        outcome.result = m_engine.Read(source, m_options.probeSources, &outcome.failure);
        // Taken here so that a failed read is reported with its repairs too; the list is fetched
        // again after the write.
        outcome.repairs = m_engine.RepairLines();
        if (outcome.result != FileResult::Converted) return work;

        // The result's name, for a report of a write that failed.
        auto target = [&] { return OutputPathFor(place.folder, place.baseName, place.extension, work.overwrite); };
        // The song is in memory now, so even a source that its own result replaces is safe: the
        // result goes to a new file, and the old one is replaced only once that is complete.
        // Creating it is the look at the folder; only a folder that takes no file is looked at again.
        std::optional<PendingOutput> pending;
        Failure refused;
        // A relative folder gets no attempt: pending stays empty and control falls to the folder
        // check below.
        if (place.folder.is_absolute())
            pending = PendingOutput::Begin(place.folder.native(), "." + place.extension, &refused);
        if (!pending) {
            if (!OutputFolderExists(place.folder)) {
                outcome.result = FileResult::OutputFolderNotFound;
                outcome.attempted = place.folder;
            } else {
                FailWrite(outcome, refused, target());
            }
            return work;
        }
        const bool written = m_engine.Write(*pending, m_format0);
        outcome.repairs = m_engine.RepairLines();
        if (!written) {
            // Running out of memory has a result of its own; other write failures carry the
            // system's reason and the intended name.
            if (m_engine.LastWriteRanOutOfMemory())
                outcome.result = FileResult::OutOfMemory;
            else
                FailWrite(outcome, m_engine.LastWriteFailure(), target());
            return work;
        }
        // Written into a file whose name was taken away (its folder removed): the result is lost
        // as a write into the missing folder would be.
        if (!pending->StillNamed()) {
            // The write itself succeeded, so the engine has no failure to pass on; ENOENT supplies
            // the one that fits a vanished folder.
            FailWrite(outcome, ENOENT, target());
            return work;
        }
        pending->StartSync();
        // Ownership moves to work, since the file must outlive this call until the caller commits
        // it.
        work.pending = std::move(pending);
        return work;
    }

private:
    SongEngine& m_engine;
    bool m_format0;
    const BatchOptions& m_options;
};

// For each source the order is convert, commit, show progress, check the stop flag. Cancelling at
// the progress step therefore comes after the current file's commit and only keeps later files
// from starting.
BatchSummary OneAfterTheOther(SongEngine& engine, bool format0, SourceFeed& sources, const BatchOptions& options,
                              ProgressHost& host, const FileOutcomeSink& onFile) {
    BatchSummary summary;
    RunLedger ledger(engine, summary, onFile);
    MidiFileConverter converter(engine, format0, options);
    StopFlagScope stopScope(engine, options.stopFlag);
    const std::optional<std::size_t> total = sources.Total();
    ProgressRequest request;
    request.title = FactsOf(format0 ? OutputFormat::Midi0 : OutputFormat::Midi1).runTitle;
    request.maximum = int(total.value_or(0));
    // A feed of unknown length gives a maximum of 0, so the display must be told not to show a
    // proportion.
    request.indeterminate = !total;
    request.canAbort = true;
    std::unique_ptr<ProgressDisplay> progress = host.OpenProgress(request);

    // The index starts at 0 and is shared by onFileStart, the ledger and the display: three files
    // are 0, 1 and 2.
    for (std::size_t i = 0;; ++i) {
        const std::optional<std::filesystem::path> source = sources.Next();
        if (!source) break;
        if (options.onFileStart) options.onFileStart(i);
        FileWork work = ConvertTimed(converter, *source, host);
        // A conversion that the stop flag broke off is not reported: the run ends before it.
        if (StopAsked(options.stopFlag) && work.outcome.result != FileResult::Converted) {
            summary.end = RunEnd::Cancelled;
            break;
        }
        const RunEnd end = ledger.Commit(work, i);
        if (end != RunEnd::Completed) {
            summary.end = end;
            break;
        }
        const SourceParts parts = SplitSourcePath(*source);
        // A false return is a request to cancel. Answering no resumes the display, and the loop
        // goes on unless the stop flag is set.
        if (progress && !progress->Update(int(i), MessageText(parts.baseName + "." + parts.extension))) {
            if (host.AskYesNo(kCancelQuestion, kBatchCaption)) {
                summary.end = RunEnd::Cancelled;
                break;
            }
            progress->Resume();
        }
        if (StopAsked(options.stopFlag)) {
            summary.end = RunEnd::Cancelled;
            break;
        }
    }
    return summary;
}

}  // namespace

BatchSummary ConvertListToMidi(SongEngine& engine, OutputFormat format, SourceFeed& sources,
                               const BatchOptions& options, ProgressHost& host, const FileOutcomeSink& onFile) {
    // A known empty list ends here, before any question is asked. An unknown total compares
    // unequal to 0 and goes on.
    if (sources.Total() == std::optional<std::size_t>(0)) return {};
    // Asked before the first source is taken from the feed, so declining leaves everything
    // untouched.
    if (options.saveInSourceFolder && options.overwriteFiles && !host.AskYesNo(kOverwriteQuestion, kBatchCaption)) {
        BatchSummary summary;
        summary.end = RunEnd::Declined;
        return summary;
    }
    const bool format0 = format == OutputFormat::Midi0;
    unsigned jobs = options.jobs == kJobsPerProcessor ? UsableProcessors() : options.jobs;
    // No more workers than files: 8 jobs for 3 sources become 3, and a single source takes the
    // plain loop. With an unknown total the number stays as asked.
    if (const auto total = sources.Total()) jobs = unsigned(std::min<std::size_t>(jobs, *total));
    if (jobs <= 1) return OneAfterTheOther(engine, format0, sources, options, host, onFile);

    ParallelPlan plan;
    plan.workers = jobs;
    // Each converter is bound to the engine handed in for its worker. The options are captured by
    // reference, which holds because the plan is used within this call.
    plan.makeConverter = [format0, &options](SongEngine& worker) {
        return std::make_unique<MidiFileConverter>(worker, format0, options);
    };
    plan.title = FactsOf(format).runTitle;
    plan.askBeforeCancel = true;
    plan.stopEnd = RunEnd::Cancelled;
    // Convert ignores its progress host, so no file needs a display of its own.
    plan.displaysPerFile = 0;
    return RunInParallel(engine, sources, options, host, onFile, plan);
}

BatchSummary ConvertListToMidi(SongEngine& engine, OutputFormat format,
                               const std::vector<std::filesystem::path>& sources, const BatchOptions& options,
                               ProgressHost& host, const FileOutcomeSink& onFile) {
    ListFeed feed(sources);
    return ConvertListToMidi(engine, format, feed, options, host, onFile);
}

}  // namespace kv
