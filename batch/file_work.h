#pragma once
// One source's way through a run, in two halves. The conversion may be done by any worker at
// any time; it leaves the result complete under a pending name beside its final place. The
// commit is done by the run in the sources' order: the move to the final name, the report and
// the rules that end a run. So results, names and reports are those of one file after the
// other, however many files are converted at once.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "batch/batch_run.h"
#include "batch/output_naming.h"
#include "batch/safe_output.h"
#include "engine/engine_alert.h"
#include "platform/progress.h"

namespace kv {

class SongEngine;

// An engine message raised while a worker converted the file, shown when the file's turn comes.
struct EngineNote {
    EngineAlert alert;  // its cause, and its text as the engine holds it (Mac Roman)
    std::int32_t style = 0;
};

// One stem of a song split by instrument, complete under its pending name.
struct StemWork {
    PendingOutput pending;
    std::string baseName;  // "song - 10 Drums"
};

struct FileWork {
    // Converted here means: the finished result waits in pending.
    FileOutcome outcome;
    std::optional<PendingOutput> pending;
    // Where the result goes.
    std::filesystem::path folder;
    std::string baseName;
    std::string extension;
    bool overwrite = false;
    // The stems, all bound for stemFolder with the result's extension (the mix, when there is
    // one, waits in pending).
    std::vector<StemWork> stems;
    std::filesystem::path stemFolder;
    // How the run ends with this file, apart from what became of the file (outcome.result):
    // RenderStopped with an Unfinished file, EncodingStopped with a failed encoding.
    RunEnd end = RunEnd::Completed;
    // The run was being stopped while this file was converted, and it did not get through.
    bool stopped = false;
    // What a worker's engine said meanwhile, and whether it ran out of memory.
    std::vector<EngineNote> notes;
    bool engineQuit = false;
    // Tells other runs that this result is being made, until the work is done with.
    std::optional<ResultClaim> claim;
};

// Converts one source at a time; every worker has one of its own.
class FileConverter {
public:
    virtual ~FileConverter() = default;
    // host shows the conversion's own progress (a render, an encoding) and can stop it.
    virtual FileWork Convert(const std::filesystem::path& source, ProgressHost& host) = 0;
    // Takes now what the first file would take (a synthesiser with its SoundFont); false when
    // there is not enough memory for it.
    virtual bool Prepare() { return true; }
};

// Converts source and notes how long it took.
FileWork ConvertTimed(FileConverter& converter, const std::filesystem::path& source, ProgressHost& host);

// True once the run's stop flag (when there is one) is set.
inline bool StopAsked(const std::atomic<bool>* flag) { return flag && flag->load(std::memory_order_relaxed); }

// Points the engine at the run's stop flag for as long as the run lasts.
class StopFlagScope {
public:
    StopFlagScope(SongEngine& engine, const std::atomic<bool>* flag);
    ~StopFlagScope();
    StopFlagScope(const StopFlagScope&) = delete;
    StopFlagScope& operator=(const StopFlagScope&) = delete;

private:
    SongEngine& m_engine;
};

// Where a source's result goes and what it is called, before the numbering.
struct ResultPlace {
    std::filesystem::path folder;
    std::string baseName;
    std::string extension;
    // folder/base.ext: the name that later sources may collide with or read.
    std::filesystem::path plain;
};
// extension: the result's ("aiff"), or empty for a MIDI result, which keeps the source's.
ResultPlace ResultPlaceFor(const std::filesystem::path& source, const std::string& extension,
                           const BatchOptions& options);

// True when the source's result is there already: the plain result name holds a regular file
// other than the source itself. When the plain name is the source (a MIDI result beside it,
// numbered), the first numbered name is looked at instead.
bool ResultExists(const std::filesystem::path& source, const ResultPlace& place, const BatchOptions& options);
// ResultExists, or another run is making the result: it holds the result's claim. Otherwise the
// claim is taken into *claim (where the folder takes one), for other runs to see.
bool ResultExistsOrIsMade(const std::filesystem::path& source, const ResultPlace& place, const BatchOptions& options,
                          std::optional<ResultClaim>* claim);

// The order-keeping half of a run: moves results into place, reports them and counts them.
class RunLedger {
public:
    // A new run: every folder it writes into is swept again before its first result there.
    RunLedger(SongEngine& mainEngine, BatchSummary& summary, const FileOutcomeSink& onFile)
        : m_engine(mainEngine), m_summary(summary), m_onFile(onFile) {
        NewSweepRound();
    }

    // The pending files that killed runs left in folder are removed, once per folder and run.
    void Sweep(const std::filesystem::path& folder);
    // Shows the file's engine messages, moves its result into place and reports it.
    // The run's end after this file: Completed to go on.
    RunEnd Commit(FileWork& work, std::size_t index);

    OutputNamer& namer() { return m_namer; }

private:
    // Moves a split song's stems into their folder, in channel order; the first that fails
    // fails the file (the ones moved stay, and are named in its report).
    void CommitStems(FileWork& work);

    SongEngine& m_engine;
    BatchSummary& m_summary;
    const FileOutcomeSink& m_onFile;
    OutputNamer m_namer;
};

// The processors this process may run on (at least 1).
unsigned UsableProcessors();

}  // namespace kv
