#include "batch/convert_audio.h"

#include <algorithm>
#include <cerrno>
#include <memory>

#include "audio/aiff_output.h"
#include "audio/audio_tags.h"
#include "audio/loudness.h"
#include "audio/midi_render.h"
#include "audio/mp3_sink.h"
#include "audio/output_verify.h"
#include "audio/render_spool.h"
#include "audio/sndfile_sink.h"
#include "batch/file_work.h"
#include "batch/output_naming.h"
#include "batch/parallel_run.h"
#include "batch/run_steps.h"
#include "batch/safe_output.h"
#include "batch/song_engine.h"
#include "batch/synth_pool.h"
#include "platform/file_access.h"

namespace kv {

namespace {

constexpr const char* kTempMidiPrefix = "zwx";

void Fail(FileWork& work, FileResult result, std::string detail = {}) {
    work.outcome.result = result;
    work.outcome.detail = std::move(detail);
}

// A result that cannot be made (no folder, no room, no permission) costs its own entry only,
// whatever its format.
void FailOutput(FileWork& work, FileResult result, std::string detail = {}) { Fail(work, result, std::move(detail)); }

// False (with the work's failure set) when the render did not complete.
bool Rendered(FileWork& work, const RenderResult& render) {
    if (render.end == RenderEnd::Stopped) {
        Fail(work, FileResult::RenderStopped);
        work.end = RunEnd::RenderStopped;
        return false;
    }
    if (render.end == RenderEnd::Failed) {
        Fail(work, FileResult::RenderFailed, render.reason);
        return false;
    }
    // Every render keeps at least a moment of its tail; none at all is no sound to write.
    if (render.frames == 0) {
        Fail(work, FileResult::RenderFailed, "no audio data");
        return false;
    }
    return true;
}

// The progress display's title while a format renders; MP3 renders as AIFF always did.
std::string RenderTitle(OutputFormat format) {
    switch (format) {
    case OutputFormat::Wav: return "Rendering to WAV";
    case OutputFormat::Flac: return "Rendering to FLAC";
    case OutputFormat::Ogg: return "Rendering to Ogg Vorbis";
    case OutputFormat::Opus: return "Rendering to Opus";
    default: return "Rendering to AIFF";
    }
}

// AIFF is written by its own writer, but in float through libsndfile (as AIFF-C).
bool FloatAiff(OutputFormat format, const AudioSettings& audio) {
    return format == OutputFormat::Aiff && audio.depth == PcmDepth::Float32;
}

SndfileSettings SndfileSettingsFor(OutputFormat format, const AudioSettings& audio) {
    SndfileSettings s;
    s.depth = audio.depth;
    s.vorbisQuality = VorbisQualityFor(audio.quality);
    s.opusKbps = OpusKbpsFor(audio.quality);
    switch (format) {
    case OutputFormat::Flac: s.container = SndfileContainer::Flac; break;
    case OutputFormat::Ogg: s.container = SndfileContainer::OggVorbis; break;
    case OutputFormat::Opus: s.container = SndfileContainer::Opus; break;
    case OutputFormat::Aiff: s.container = SndfileContainer::Aiff; break;
    default: s.container = SndfileContainer::Wav; break;
    }
    // FLAC holds no float: the deepest it has.
    if (!SndfileTakesDepth(s.container, s.depth)) s.depth = PcmDepth::Bits24;
    return s;
}

// What a finished render lost in the result. A normalised render (or one brought to a loudness,
// under its true-peak ceiling) is scaled below full scale and
// a float file keeps every sample, so neither clips; every other format holds the samples
// beyond full scale there (MP3, Ogg and Opus when they are decoded).
RenderLoss LossOf(const RenderResult& render, OutputFormat format, const AudioSettings& audio) {
    RenderLoss loss;
    const double rate = audio.sampleRate;
    loss.stolenNotes = render.stats.stolenNotes;
    loss.stolenFromSeconds = double(render.stats.firstStolenFrame) / rate;
    const bool floatFile =
        audio.depth == PcmDepth::Float32 && (format == OutputFormat::Wav || format == OutputFormat::Aiff);
    if (!audio.normalise && !audio.loudness && !floatFile) {
        loss.clippedSamples = render.stats.overSamples;
        loss.clippedFromSeconds = double(render.stats.firstOverFrame) / rate;
    }
    return loss;
}

// The file a format writes into the pending result, and the read-back check of what it wrote.
class ResultFile {
public:
    ResultFile(OutputFormat format, const PendingOutput& pending, const AudioSettings& audio, const AudioTags& tags)
        : m_path(pending.path()) {
        if (format == OutputFormat::Aiff && !FloatAiff(format, audio)) {
            m_sink = std::make_unique<AiffWriter>(m_path, tags);
        } else if (format == OutputFormat::Mp3) {
            auto mp3 = std::make_unique<Mp3Sink>(pending.folder(), pending.name(), audio.mp3, tags);
            m_mp3 = mp3.get();
            m_sink = std::move(mp3);
        } else {
            auto sndfile = std::make_unique<SndfileSink>(m_path, SndfileSettingsFor(format, audio), tags);
            m_sndfile = sndfile.get();
            m_sink = std::move(sndfile);
        }
    }

    PcmSink& sink() { return *m_sink; }

    // Opens the finished file again with an independent decoder and compares it with the
    // frames rendered into it (at format's channels and rate).
    VerifyResult Verify(std::uint64_t frames, const PcmFormat& format) const {
        if (m_mp3) return VerifyMp3File(m_path, m_mp3->ExpectedFor(frames), m_mp3->LengthTolerance());
        if (m_sndfile) return VerifySoundFile(m_path, m_sndfile->ExpectedFor(frames), m_sndfile->LengthTolerance());
        return VerifySoundFile(m_path, ExpectedSound{frames, format.channels, format.sampleRate}, kExactLength);
    }

private:
    std::string m_path;
    std::unique_ptr<PcmSink> m_sink;
    Mp3Sink* m_mp3 = nullptr;          // m_sink, when it is one
    SndfileSink* m_sndfile = nullptr;  // m_sink, when it is one
};

// The gain that brings a spooled render to target LUFS under the true-peak ceiling, measured on
// the render itself; none when the spool cannot be read back.
std::optional<float> LoudnessGain(const RenderSpool& spool, const PcmFormat& format, double target) {
    LoudnessMeter meter(format.channels, format.sampleRate, PeakKind::True);
    if (!meter.Valid()) return std::nullopt;
    const AudioFileResult read = spool.Replay(1.0f, [&](std::span<const float> samples) -> AudioFileResult {
        meter.Add(samples.data(), samples.size() / format.channels);
        return {};
    });
    if (!read.ok()) return std::nullopt;
    return GainForLoudness(meter.Result(), meter.Peak(), target);
}

// Feeds a spooled render, scaled by gain, through a file sink in one pass without a display.
// Empty on success, else why not.
std::string WriteSpool(const RenderSpool& spool, const PcmFormat& format, float gain, PcmSink& sink) {
    auto reason = [&sink](Status s) {
        const std::string own = sink.FailureReason();
        return own.empty() ? RenderStatusText(s) : own;
    };
    if (const Status s = sink.Begin(format); s != kNoErr) return reason(s);
    Status failed = kNoErr;
    const AudioFileResult replayed = spool.Replay(gain, [&](std::span<const float> samples) -> AudioFileResult {
        failed = sink.Write(samples.data(), samples.size() / format.channels);
        return failed == kNoErr ? AudioFileResult{} : AudioFileResult::Failure(AudioFileError::Io);
    });
    if (failed != kNoErr) return reason(failed);
    // The spool's own temporary file failed to read back.
    if (!replayed.ok()) return replayed.Reason();
    if (const Status s = sink.Finish(); s != kNoErr) return reason(s);
    return {};
}

struct FileJob {
    OutputFormat format;
    TempFile& midi;
    PendingOutput& result;
    const ResultPlace& place;
    const BatchOptions& options;
    ProgressHost& host;
    std::string title;
    std::string copyright;  // the song's copyright notice, as the result's copyright and artist
};

class AudioFileConverter final : public FileConverter {
public:
    // synths: where a worker's own synthesiser comes from; null for a run one file after the
    // other, which renders on the process's synthesiser. namer: for the name an encoding shows,
    // when its display is seen at all.
    AudioFileConverter(SongEngine& engine, OutputFormat format, const BatchOptions& options, SynthPool* synths,
                       std::string soundFont, OutputNamer* namer)
        : m_engine(engine), m_format(format), m_options(options), m_soundFont(std::move(soundFont)),
          m_namer(namer) {
        if (synths) m_synth.emplace(*synths);
    }

    FileWork Convert(const std::filesystem::path& source, ProgressHost& host) override {
        FileWork work;
        work.outcome.source = source;
        const ResultPlace place = ResultPlaceFor(source, std::string(Extension(m_format)), m_options);
        work.folder = place.folder;
        work.baseName = place.baseName;
        work.extension = place.extension;
        work.overwrite = m_options.overwriteFiles;
        if (m_options.skipExisting && ResultExistsOrIsMade(source, place, m_options, &work.claim)) {
            work.outcome.result = FileResult::ResultExists;
            work.outcome.output = place.plain;
            return work;
        }

        // A result name the folder cannot take fails before the render.
        if (NameTooLongFor(place.folder, place.baseName + '.' + place.extension)) {
            FailWrite(work.outcome, ENAMETOOLONG, place.plain);
            return work;
        }
        FileResult why = FileResult::Converted;
        std::string detail;
        std::string sequenceName;
        std::optional<TempFile> midi = MakeTempMidiCopy(m_engine, source, m_options.probeSources, &why, &detail,
                                                        &sequenceName, &work.outcome.cause);
        work.outcome.repairs = m_engine.RepairLines();
        if (!midi) {
            Fail(work, why, detail);
            if (work.outcome.cause == FileCause::TempFolderFull) work.outcome.attempted = TemporaryFolder();
            return work;
        }
        if (!OutputFolderExists(place.folder)) {
            FailOutput(work, FileResult::OutputFolderNotFound);
            work.outcome.attempted = place.folder;
            return work;
        }
        // Results are written under a pending name beside their final place: an older result
        // that is to be replaced stays until the new one is complete.
        std::optional<PendingOutput> result = PendingOutput::Begin(place.folder.native(), "." + place.extension);
        if (!result) {
            const int err = errno;
            FailOutput(work, FileResult::WriteFailed);
            FailWrite(work.outcome, err, Target(place));
            return work;
        }
        FileJob job{m_format, *midi, *result, place, m_options, host, SongTitle(sequenceName, source),
                    SongCopyright(midi->path())};
        if (RenderIntoResult(work, job)) work.pending = std::move(result);
        return work;
    }

private:
    // The name the result would take now, for a report of a write that failed.
    std::filesystem::path Target(const ResultPlace& place) const {
        return OutputPathFor(place.folder, place.baseName, place.extension, m_options.overwriteFiles);
    }

    // Renders the temporary copy into sink: on the process's synthesiser, or on this worker's
    // own (taken from the pool on first use).
    RenderResult Render(const TempFile& midi, PcmSink& sink, ProgressHost& host, const RenderLabel& label) {
        if (!m_synth) return RenderSongFile(midi.path(), sink, host, label, m_options.audio);
        std::string why = RenderStatusText(kRenderNotReadyErr);
        Synthesizer* synth = m_soundFont.empty() ? nullptr : m_synth->Get(m_soundFont, &why);
        if (!synth) {
            RenderResult failed;
            failed.end = RenderEnd::Failed;
            failed.reason = why;
            return failed;
        }
        return RenderSongFile(*synth, midi.path(), sink, host, label, m_options.audio);
    }

    // Renders the source into the pending result: straight into the file, or (for MP3, which
    // encodes in a pass of its own with its own display, and for a normalised render or one
    // brought to a loudness, whose gain is known only at its end) through a spool. Then reads the result back. True when
    // the result is complete and waits to be moved into place.
    bool RenderIntoResult(FileWork& work, FileJob& job) {
        const AudioSettings& audio = job.options.audio;
        const bool mp3 = job.format == OutputFormat::Mp3;
        AudioTags tags{job.title};
        tags.copyright = job.copyright;
        tags.artist = job.copyright.empty() ? std::string() : ArtistFromCopyright(job.copyright);
        ResultFile file(job.format, job.result, audio, tags);
        const RenderLabel label{RenderTitle(job.format), MessageText(work.outcome.source.filename())};

        std::uint64_t frames = 0;
        PcmFormat format;
        if (!mp3 && !audio.normalise && !audio.loudness) {
            const RenderResult render = Render(job.midi, file.sink(), job.host, label);
            if (!Rendered(work, render)) {
                if (render.outputFailed) work.outcome.attempted = Target(job.place);
                return false;
            }
            frames = render.frames;
            format = PcmFormat{kRenderChannels, audio.sampleRate};
            work.outcome.renderLoss = LossOf(render, job.format, audio);
        } else {
            RenderSpool spool(kRenderChannels, RenderSpool::kDefaultMemoryBytes, TemporaryFolder());
            SpoolSink spoolSink(spool);
            const RenderResult render = Render(job.midi, spoolSink, job.host, label);
            job.midi.Remove();
            if (!Rendered(work, render)) {
                // The spool writes only into the temporary folder: that is what filled up.
                if (spoolSink.FailureReason() == AudioFileResult::Failure(AudioFileError::DiskFull).Reason()) {
                    work.outcome.cause = FileCause::TempFolderFull;
                    work.outcome.attempted = TemporaryFolder();
                }
                return false;
            }
            frames = spool.Frames();
            format = spoolSink.Format();
            work.outcome.renderLoss = LossOf(render, job.format, audio);
            float gain = audio.normalise ? GainForPeak(spool.Peak()) : 1.0f;
            if (audio.loudness) {
                const std::optional<float> toLoudness = LoudnessGain(spool, format, *audio.loudness);
                if (!toLoudness) {
                    Fail(work, FileResult::RenderFailed, "the render's loudness could not be measured");
                    return false;
                }
                gain = *toLoudness;
            }
            if (mp3) {
                // The encoding names the result it makes, not the pending file it writes to meanwhile.
                const std::filesystem::path shown =
                    m_namer && !job.options.overwriteFiles
                        ? m_namer->Peek(job.place.folder, job.place.baseName, job.place.extension)
                        : (job.options.overwriteFiles ? job.place.plain : Target(job.place));
                ClearLastFileError();
                if (!EncodeSpoolToMp3(spool, format, gain, file.sink(), job.host, MessageText(shown.filename()))) {
                    Fail(work, FileResult::EncodingFailed, file.sink().FailureReason());
                    // A write that failed (a full disk, a read-only folder) is the reason, not the
                    // encoder, and it fails this file only; a failed or cancelled encoding ends the run.
                    if (const int err = LastFileError(); err != 0)
                        FailWrite(work.outcome, err, Target(job.place));
                    else
                        work.end = RunEnd::EncodingStopped;
                    return false;
                }
            } else if (const std::string why = WriteSpool(spool, format, gain, file.sink()); !why.empty()) {
                Fail(work, FileResult::WriteFailed, why);
                work.outcome.attempted = Target(job.place);
                return false;
            }
        }

        // What was written must read back as what was rendered; otherwise the result is dropped
        // and an older one stays.
        if (const VerifyResult check = file.Verify(frames, format); !check.ok()) {
            Fail(work, FileResult::WriteFailed, check.Reason());
            return false;
        }
        return true;
    }

    SongEngine& m_engine;
    OutputFormat m_format;
    const BatchOptions& m_options;
    std::string m_soundFont;
    std::optional<PooledSynth> m_synth;
    OutputNamer* m_namer;
};

BatchSummary OneAfterTheOther(SongEngine& engine, OutputFormat format, SourceFeed& sources,
                              const BatchOptions& options, ProgressHost& host, const FileOutcomeSink& onFile) {
    BatchSummary summary;
    RunLedger ledger(engine, summary, onFile);
    AudioFileConverter converter(engine, format, options, nullptr, {}, &ledger.namer());
    StopFlagScope stopScope(engine, options.stopFlag);
    for (std::size_t i = 0;; ++i) {
        const std::optional<std::filesystem::path> source = sources.Next();
        if (!source) break;
        if (options.onFileStart) options.onFileStart(i);
        FileWork work = ConvertTimed(converter, *source, host);
        // A copy that the stop flag broke off is not reported: the run ends before it.
        const bool broken = StopAsked(options.stopFlag) && work.outcome.result != FileResult::Converted &&
                            work.end == RunEnd::Completed;
        if (broken) {
            summary.end = RunEnd::RenderStopped;
            break;
        }
        const RunEnd end = ledger.Commit(work, i);
        if (end == RunEnd::Completed && StopAsked(options.stopFlag)) summary.end = RunEnd::RenderStopped;
        if (end != RunEnd::Completed) summary.end = end;
        if (summary.end != RunEnd::Completed) break;
    }
    return summary;
}

}  // namespace

std::optional<TempFile> MakeTempMidiCopy(SongEngine& engine, const std::filesystem::path& source,
                                         bool probeFirst, FileResult* why, std::string* detail,
                                         std::string* sequenceName, FileCause* cause) {
    FileResult read = engine.Read(source, probeFirst, detail, cause);
    if (read != FileResult::Converted) {
        if (why) *why = read;
        return std::nullopt;
    }
    if (sequenceName) *sequenceName = engine.SequenceName();
    std::optional<TempFile> copy = TempFile::Create(kTempMidiPrefix, ".mid");
    // A full temporary folder is named as such: the result's folder may have room.
    const auto causeIn = [](int err) { return err == ENOSPC || err == EDQUOT ? FileCause::TempFolderFull : CauseOfErrno(err); };
    if (!copy) {
        const int err = errno;
        if (why) *why = FileResult::TempFileFailed;
        if (detail) *detail = ErrnoText(err);
        if (cause) *cause = causeIn(err);
        return std::nullopt;
    }
    const auto slash = copy->path().rfind('/');
    const std::string folder = slash == 0 ? std::string("/") : copy->path().substr(0, slash);
    if (!engine.Write(folder, copy->path().substr(slash + 1), false)) {
        if (engine.LastWriteRanOutOfMemory()) {
            if (why) *why = FileResult::OutOfMemory;
            return std::nullopt;
        }
        // The copy lives in the temporary folder: a failure there is not the result's.
        if (why) *why = FileResult::TempFileFailed;
        if (detail) *detail = ErrnoText(engine.LastWriteError());
        if (cause) *cause = causeIn(engine.LastWriteError());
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
    unsigned jobs = options.jobs == kJobsPerProcessor ? UsableProcessors() : options.jobs;
    if (const auto total = sources.Total()) jobs = unsigned(std::min<std::size_t>(jobs, *total));
    if (jobs <= 1) return OneAfterTheOther(engine, format, sources, options, host, onFile);

    // Every worker loads the SoundFont the process's synthesiser has loaded (FluidSynth keeps
    // one copy of its samples for all of them); none when none is usable, and every render
    // then fails as the process's would.
    const std::string soundFont = LoadCurrentSoundFont() == kNoErr ? CurrentSoundFontPath() : std::string();

    ParallelPlan plan;
    plan.workers = jobs;
    plan.makeConverter = [format, &options, soundFont, &pool](SongEngine& worker) {
        return std::make_unique<AudioFileConverter>(worker, format, options, &pool, soundFont, nullptr);
    };
    plan.extension = std::string(Extension(format));
    plan.title = format == OutputFormat::Mp3 ? "Rendering to MP3" : RenderTitle(format);
    plan.askBeforeCancel = false;
    plan.stopEnd = RunEnd::RenderStopped;
    plan.displaysPerFile = format == OutputFormat::Mp3 ? 2 : 1;
    // The process's synthesiser has the SoundFont loaded: one worker renders on it.
    pool.Lend(soundFont.empty() ? nullptr : ProcessSynthesizer());
    const BatchSummary summary = RunInParallel(engine, sources, options, host, onFile, plan);
    pool.Lend(nullptr);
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
