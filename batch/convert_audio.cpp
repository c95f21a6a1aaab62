#include "batch/convert_audio.h"

#include <cerrno>
#include <chrono>

#include "audio/aiff_output.h"
#include "audio/midi_render.h"
#include "audio/mp3_sink.h"
#include "audio/pcm_spool.h"
#include "audio/render_synth.h"
#include "batch/file_work.h"
#include "batch/output_naming.h"
#include "batch/parallel_run.h"
#include "batch/run_steps.h"
#include "batch/safe_output.h"
#include "batch/song_engine.h"
#include "batch/synth_pool.h"

namespace kv {

namespace {

constexpr const char* kTempMidiPrefix = "zwx";

void Fail(FileWork& work, FileResult result, std::string detail = {}) {
    work.outcome.result = result;
    work.outcome.detail = std::move(detail);
}

// An MP3 file that cannot be made (no folder, no room, no permission) ends the run, as a failed
// encoding does; a missing AIFF result only costs its own entry.
void FailOutput(FileWork& work, FileResult result, std::string detail = {}) {
    Fail(work, result, std::move(detail));
    if (work.failedCommitEndsRun) work.end = RunEnd::EncodingStopped;
}

// False (with the work's failure set) when the render did not complete.
bool Rendered(FileWork& work, Status status) {
    if (status == kNoErr) return true;
    if (status == kProgressProcAborted) {
        Fail(work, FileResult::RenderStopped);
        work.end = RunEnd::RenderStopped;
        return false;
    }
    Fail(work, FileResult::RenderFailed, RenderStatusText(status));
    return false;
}

class AudioFileConverter final : public FileConverter {
public:
    // soundFont: the SoundFont the process-wide synthesiser has loaded; empty when none is
    // usable (every render then fails as the synthesiser would). namer: for the name an
    // encoding shows, when its display is seen at all.
    AudioFileConverter(SongEngine& engine, OutputFormat format, const BatchOptions& options, std::string soundFont,
                       SynthPool& synths, OutputNamer* namer)
        : m_engine(engine), m_format(format), m_options(options), m_soundFont(std::move(soundFont)),
          m_synth(synths), m_namer(namer) {}

    FileWork Convert(const std::filesystem::path& source, ProgressHost& host) override {
        FileWork work;
        work.outcome.source = source;
        const ResultPlace place = ResultPlaceFor(source, std::string(Extension(m_format)), m_options);
        work.folder = place.folder;
        work.baseName = place.baseName;
        work.extension = place.extension;
        work.overwrite = m_options.overwriteFiles;
        work.failedCommitEndsRun = m_format == OutputFormat::Mp3;
        if (m_options.skipExisting && ResultExists(source, place, m_options)) {
            work.outcome.result = FileResult::ResultExists;
            work.outcome.output = place.plain;
            return work;
        }

        FileResult why = FileResult::Converted;
        std::string detail;
        std::optional<TempFile> midi = MakeTempMidiCopy(m_engine, source, m_options.probeSources, &why, &detail);
        if (!midi) {
            Fail(work, why, detail);
            return work;
        }
        if (!OutputFolderExists(place.folder)) {
            FailOutput(work, FileResult::OutputFolderNotFound);
            return work;
        }
        // Results are written under a pending name beside their final place: an older result
        // that is to be replaced stays until the new one is complete.
        std::optional<PendingOutput> result = PendingOutput::Begin(place.folder.native(), "." + place.extension);
        if (!result) {
            FailOutput(work, FileResult::WriteFailed, ErrnoText(errno));
            return work;
        }
        const bool done = m_format == OutputFormat::Mp3 ? RenderMp3(work, *midi, *result, place, host)
                                                         : RenderAiff(work, *midi, *result, host);
        if (done) work.pending = std::move(result);
        return work;
    }

private:
    // Renders the temporary copy into sink, on a synthesiser of this converter's own (taken
    // from the pool on first use).
    Status Render(const TempFile& midi, PcmSink& sink, ProgressHost& host, const std::string& shownName) {
        if (m_soundFont.empty()) return kRenderNotReadyErr;
        Status status = kNoErr;
        RenderSynth* synth = m_synth.Get(m_soundFont, &status);
        if (!synth) return status == kMemFullErr ? kMemFullErr : kRenderNotReadyErr;
        return synth->RenderFile(midi.path(), sink, &host, shownName);
    }

    // The sound goes straight into the pending result.
    bool RenderAiff(FileWork& work, const TempFile& midi, PendingOutput& result, ProgressHost& host) {
        AiffWriter aiff(result.path());
        return Rendered(work, Render(midi, aiff, host, MessageText(work.outcome.source.filename())));
    }

    // The render is spooled, then encoded in a pass of its own with its own progress display.
    bool RenderMp3(FileWork& work, TempFile& midi, PendingOutput& result, const ResultPlace& place, ProgressHost& host) {
        std::unique_ptr<PcmSpool> spool = PcmSpool::Create(TemporaryFolder());
        if (!spool) {
            Fail(work, FileResult::TempFileFailed, ErrnoText(errno));
            return false;
        }
        const bool rendered = Rendered(work, Render(midi, *spool, host, MessageText(work.outcome.source.filename())));
        midi.Remove();
        if (!rendered) return false;

        // The encoding names the result it makes, not the pending file it writes to meanwhile.
        const std::filesystem::path shown = m_options.overwriteFiles || !m_namer
                                                ? place.plain
                                                : m_namer->Peek(place.folder, place.baseName, place.extension);
        Mp3Sink mp3(result.folder(), result.name());
        if (!EncodeSpoolToMp3(*spool, mp3, host, MessageText(shown.filename()))) {
            Fail(work, FileResult::EncodingFailed);
            work.end = RunEnd::EncodingStopped;
            return false;
        }
        // A render without a single frame leaves nothing to encode.
        if (result.Size() <= 0) {
            Fail(work, FileResult::RenderFailed, "no audio data");
            return false;
        }
        return true;
    }

    SongEngine& m_engine;
    OutputFormat m_format;
    const BatchOptions& m_options;
    std::string m_soundFont;
    PooledSynth m_synth;
    OutputNamer* m_namer;
};

bool Asked(const std::atomic<bool>* flag) { return flag && flag->load(std::memory_order_relaxed); }

BatchSummary OneAfterTheOther(SongEngine& engine, OutputFormat format, SourceFeed& sources,
                              const BatchOptions& options, ProgressHost& host, const FileOutcomeSink& onFile,
                              const std::string& soundFont, SynthPool& synths) {
    BatchSummary summary;
    RunLedger ledger(engine, summary, onFile);
    AudioFileConverter converter(engine, format, options, soundFont, synths, &ledger.namer());
    engine.engine().setStopFlag(options.stopFlag);
    for (std::size_t i = 0;; ++i) {
        const std::optional<std::filesystem::path> source = sources.Next();
        if (!source) break;
        PauseBeforeFile(options.pauseMs);
        const auto start = std::chrono::steady_clock::now();
        FileWork work = converter.Convert(*source, host);
        work.outcome.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        // A copy that the stop flag broke off is not reported: the run ends before it.
        const bool broken = Asked(options.stopFlag) && work.outcome.result != FileResult::Converted &&
                            work.end == RunEnd::Completed;
        if (broken) {
            summary.end = RunEnd::RenderStopped;
            break;
        }
        const RunEnd end = ledger.Commit(work, i);
        if (end == RunEnd::Completed && Asked(options.stopFlag)) summary.end = RunEnd::RenderStopped;
        if (end != RunEnd::Completed) summary.end = end;
        if (summary.end != RunEnd::Completed) break;
    }
    engine.engine().setStopFlag(nullptr);
    return summary;
}

// The SoundFont every synthesiser of the run loads: the process-wide synthesiser's, loaded
// now (it keeps FluidSynth's copy of the samples for the others). Empty when none is usable.
std::string RunSoundFont() {
    if (LoadCurrentSoundFont() != kNoErr) return {};
    return CurrentSoundFontPath();
}

}  // namespace

std::optional<TempFile> MakeTempMidiCopy(SongEngine& engine, const std::filesystem::path& source,
                                         bool probeFirst, FileResult* why, std::string* detail) {
    FileResult read = engine.Read(source, probeFirst, detail);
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
    if (!engine.Write(folder, copy->path().substr(slash + 1), false)) {
        if (why) *why = FileResult::WriteFailed;
        return std::nullopt;
    }
    if (why) *why = FileResult::Converted;
    return copy;
}

BatchSummary ConvertListToAudio(SongEngine& engine, OutputFormat format, SourceFeed& sources,
                                const BatchOptions& options, ProgressHost& host, const FileOutcomeSink& onFile,
                                SynthPool* synths) {
    SynthPool ownPool;
    SynthPool& pool = synths ? *synths : ownPool;
    // Copies that killed runs left in the temporary folder go first.
    RemoveOrphans(TemporaryFolder(), kTempMidiPrefix);
    const std::string soundFont = RunSoundFont();
    unsigned jobs = options.jobs == kJobsPerProcessor ? UsableProcessors() : options.jobs;
    if (const auto total = sources.Total()) jobs = unsigned(std::min<std::size_t>(jobs, *total));
    if (jobs <= 1) return OneAfterTheOther(engine, format, sources, options, host, onFile, soundFont, pool);

    ParallelPlan plan;
    plan.workers = jobs;
    plan.makeConverter = [format, &options, soundFont, &pool](SongEngine& worker) {
        return std::make_unique<AudioFileConverter>(worker, format, options, soundFont, pool, nullptr);
    };
    plan.extension = std::string(Extension(format));
    plan.title = "Rendering to " + std::string(format == OutputFormat::Mp3 ? "MP3" : "AIFF");
    plan.askBeforeCancel = false;
    plan.stopEnd = RunEnd::RenderStopped;
    plan.displaysPerFile = format == OutputFormat::Mp3 ? 2 : 1;
    const BatchSummary summary = RunInParallel(engine, sources, options, host, onFile, plan);
    // One stays ready for the next run; the workers' other copies go.
    pool.Trim(1);
    return summary;
}

BatchSummary ConvertListToAudio(SongEngine& engine, OutputFormat format,
                                const std::vector<std::filesystem::path>& sources, const BatchOptions& options,
                                ProgressHost& host, const FileOutcomeSink& onFile, SynthPool* synths) {
    ListFeed feed(sources);
    return ConvertListToAudio(engine, format, feed, options, host, onFile, synths);
}

}  // namespace kv
