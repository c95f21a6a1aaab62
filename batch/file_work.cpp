/*
 * Handles the steps around a file's conversion: where the result goes, whether it is there or
 * being made, how long the work took, and the move to its final name. ConvertTimed fills a
 * FileWork and RunLedger::Commit uses it up, so a file that counts as Converted after the first
 * can still become WriteFailed in the second. The ledger updates a shared summary and its namer's
 * numbering without a lock, so commits must come one at a time.
 */
#include "batch/file_work.h"

#include <sched.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <new>

#include "batch/run_steps.h"
#include "batch/song_engine.h"
#include "batch/temp_files.h"
#include "engine/engine_alert.h"

namespace kv {

namespace {

// Compares device and inode, so two spellings of a path, a symbolic link or a hard link count as
// the same file. If either path cannot be examined, the answer is false.
bool SameFile(const std::filesystem::path& a, const std::filesystem::path& b) {
    struct stat sa {}, sb {};
    return ::stat(a.c_str(), &sa) == 0 && ::stat(b.c_str(), &sb) == 0 && sa.st_dev == sb.st_dev &&
           sa.st_ino == sb.st_ino;
}

}  // namespace

FileWork ConvertTimed(FileConverter& converter, const std::filesystem::path& source, ProgressHost& host) {
    const auto start = std::chrono::steady_clock::now();
    FileWork work;
    try {
        work = converter.Convert(source, host);
    } catch (const std::bad_alloc&) {
        // What the conversion held (its pending result, its temporary copy) went with the
        // unwinding; the file fails alone and the run goes on.
        work = FileWork{};
        // The fresh FileWork has lost its source, so it is set again; its end stays Completed,
        // which lets the run go on.
        work.outcome.source = source;
        work.outcome.result = FileResult::OutOfMemory;
    }
    work.outcome.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    return work;
}

StopFlagScope::StopFlagScope(SongEngine& engine, const std::atomic<bool>* flag) : m_engine(engine) {
    m_engine.engine().setStopFlag(flag);
}

// Sets null, not the flag that was there before, so two scopes on one engine must not overlap.
StopFlagScope::~StopFlagScope() { m_engine.engine().setStopFlag(nullptr); }

ResultPlace ResultPlaceFor(const std::filesystem::path& source, const std::string& extension,
                           const BatchOptions& options) {
    const SourceParts parts = SplitSourcePath(source);
    ResultPlace place;
    place.folder = OutputFolderFor(parts, options);
    place.baseName = parts.baseName;
    place.extension = extension.empty() ? parts.extension : extension;
    // The dot is added even when the extension is empty, just as OutputNamer does it, so that both
    // arrive at the same name.
    place.plain = JoinPath(place.folder, place.baseName + '.' + place.extension);
    return place;
}

bool ResultExists(const std::filesystem::path& source, const ResultPlace& place, const BatchOptions& options) {
    if (!RegularFileExists(place.plain)) return false;
    if (!SameFile(place.plain, source)) return true;
    if (options.overwriteFiles) return false;  // the source is to be replaced by its result
    // For song.mid converted beside itself, song.mid is the source, so song_1.mid decides. Higher
    // numbers are not looked at.
    return RegularFileExists(JoinPath(place.folder, place.baseName + "_1." + place.extension));
}

bool ResultExistsOrIsMade(const std::filesystem::path& source, const ResultPlace& place, const BatchOptions& options,
                          std::optional<ResultClaim>* claim) {
    if (ResultExists(source, place, options)) return true;
    // A relative folder gets no claim: the result counts as free and *claim is left alone.
    if (!place.folder.is_absolute()) return false;
    if (ResultClaim::Take(place.folder.native(), place.baseName + '.' + place.extension, claim) ==
        ResultClaim::Outcome::Elsewhere)
        return true;
    // The other run may have finished between the look and the claim.
    return ResultExists(source, place, options);
}

void RunLedger::Sweep(const std::filesystem::path& folder) {
    SweepFolderOnce(folder.native());
}

RunEnd RunLedger::Commit(FileWork& work, std::size_t index) {
    // The notes come first, so the messages about a file are shown before its outcome is reported.
    for (const EngineNote& note : work.notes)
        engineAlert(m_engine.engine().messages(), note.alert, note.style);
    if (work.engineQuit) m_engine.engine().requestQuit();

    FileOutcome& outcome = work.outcome;
    outcome.index = index;
    RunEnd end = work.end;
    if (outcome.result == FileResult::Converted && work.pending) {
        Sweep(work.folder);
        Failure failure;
        if (!m_namer.Commit(*work.pending, work.folder, work.baseName, work.extension, work.overwrite, &outcome.output,
                            &failure)) {
            outcome.result = FileResult::WriteFailed;
            outcome.failure = failure;
            if (OutputNamer::NamesTheResult(failure))
                outcome.attempted = JoinPath(work.folder, work.baseName + '.' + work.extension);
            work.pending.reset();
        }
    }
    // A mix that could not be moved has changed the result by now, so its stems are not moved
    // either.
    if (outcome.result == FileResult::Converted && !work.stems.empty()) CommitStems(work);
    // Counted after the moves, since they can still turn Converted into WriteFailed.
    if (outcome.result == FileResult::Converted)
        ++m_summary.converted;
    else if (outcome.result == FileResult::ResultExists)
        ++m_summary.skipped;
    else if (outcome.result == FileResult::Unfinished)
        ++m_summary.unfinished;
    else
        ++m_summary.failed;
    if (m_onFile) m_onFile(outcome);
    // Replaces only Completed; a run already ending for another reason keeps that reason.
    if (end == RunEnd::Completed && m_engine.QuitRequested()) end = RunEnd::EngineFailed;
    return end;
}

void RunLedger::CommitStems(FileWork& work) {
    FileOutcome& outcome = work.outcome;
    Sweep(work.stemFolder);
    for (StemWork& stem : work.stems) {
        std::filesystem::path written;
        Failure failure;
        if (!m_namer.Commit(stem.pending, work.stemFolder, stem.baseName, work.extension, work.overwrite, &written,
                            &failure)) {
            outcome.result = FileResult::WriteFailed;
            outcome.failure = failure;
            if (OutputNamer::NamesTheResult(failure))
                outcome.attempted = JoinPath(work.stemFolder, stem.baseName + '.' + work.extension);
            break;
        }
        outcome.stems.push_back(written);
    }
    // Without a mix, the result is the folder of stems.
    if (!work.pending && outcome.output.empty()) outcome.output = work.stemFolder;
    // Also drops the pending stems that were not moved because an earlier one failed.
    work.stems.clear();
}

unsigned UsableProcessors() {
    // The affinity mask comes first because the process may be confined to some processors: 4
    // allowed out of 16 gives 4.
    cpu_set_t set;
    CPU_ZERO(&set);
    if (::sched_getaffinity(0, sizeof set, &set) == 0) {
        const int n = CPU_COUNT(&set);
        if (n > 0) return unsigned(n);
    }
    // Taken when the mask cannot be read, for example on a machine with more processors than
    // cpu_set_t has room for.
    const long online = ::sysconf(_SC_NPROCESSORS_ONLN);
    return online > 0 ? unsigned(online) : 1u;
}

}  // namespace kv
