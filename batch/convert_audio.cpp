#include "batch/convert_audio.h"

#include <cerrno>
#include <memory>

#include "audio/aiff_output.h"
#include "audio/audio_tags.h"
#include "audio/midi_render.h"
#include "audio/mp3_sink.h"
#include "audio/output_verify.h"
#include "audio/render_spool.h"
#include "audio/sndfile_sink.h"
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
// encoding does; any other missing result only costs its own entry.
void FailOutput(AudioStep& step, bool mp3, FileResult result, std::string detail = {}) {
    Fail(step, result, std::move(detail));
    if (mp3) step.end = RunEnd::EncodingStopped;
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
    // Every render keeps at least a moment of its tail; none at all is no sound to write.
    if (render.frames == 0) {
        Fail(step, FileResult::RenderFailed, "no audio data");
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

SndfileSettings SndfileSettingsFor(OutputFormat format, const AudioSettings& audio) {
    SndfileSettings s;
    s.depth = audio.depth;
    s.vorbisQuality = VorbisQualityFor(audio.quality);
    s.opusKbps = OpusKbpsFor(audio.quality);
    switch (format) {
    case OutputFormat::Flac: s.container = SndfileContainer::kFlac; break;
    case OutputFormat::Ogg: s.container = SndfileContainer::kOggVorbis; break;
    case OutputFormat::Opus: s.container = SndfileContainer::kOpus; break;
    default: s.container = SndfileContainer::kWav; break;
    }
    return s;
}

// The file a format writes into the pending result, and the read-back check of what it wrote.
class ResultFile {
public:
    ResultFile(OutputFormat format, const PendingOutput& pending, const AudioSettings& audio, const AudioTags& tags)
        : m_path(pending.path()) {
        if (format == OutputFormat::Aiff) {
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
        return failed == kNoErr ? AudioFileResult{} : AudioFileResult::Failure(AudioFileError::kIo);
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
    const SourceParts& parts;
    const std::filesystem::path& folder;
    const BatchOptions& options;
    ProgressHost& host;
    std::string title;
};

// Renders the source into the pending result: straight into the file, or (for MP3, which
// encodes in a pass of its own with its own display, and for a normalised render, whose gain
// is known only at its end) through a spool. Then reads the result back and commits it.
void RenderIntoResult(AudioStep& step, FileJob& job) {
    const AudioSettings& audio = job.options.audio;
    const bool mp3 = job.format == OutputFormat::Mp3;
    ResultFile file(job.format, job.result, audio, AudioTags{job.title});
    const RenderLabel label{RenderTitle(job.format), MessageText(step.outcome.source.filename())};
    const std::string extension(Extension(job.format));
    const std::filesystem::path target =
        OutputPathFor(job.folder, job.parts.baseName, extension, job.options.overwriteFiles);

    std::uint64_t frames = 0;
    PcmFormat format;
    if (!mp3 && !audio.normalise) {
        const RenderResult render = RenderSongFile(job.midi.path(), file.sink(), job.host, label, audio);
        if (!Rendered(step, render)) {
            if (render.outputFailed) step.outcome.attempted = target;
            return;
        }
        frames = render.frames;
        format = PcmFormat{kRenderChannels, audio.sampleRate};
    } else {
        RenderSpool spool(kRenderChannels, RenderSpool::kDefaultMemoryBytes, TemporaryFolder());
        SpoolSink spoolSink(spool);
        const RenderResult render = RenderSongFile(job.midi.path(), spoolSink, job.host, label, audio);
        job.midi.Remove();
        if (!Rendered(step, render)) return;
        frames = spool.Frames();
        format = spoolSink.Format();
        const float gain = audio.normalise ? GainForPeak(spool.Peak()) : 1.0f;
        if (mp3) {
            // The encoding names the result it makes, not the pending file it writes to meanwhile.
            const std::string shownName = MessageText(target.filename());
            ClearLastFileError();
            if (!EncodeSpoolToMp3(spool, format, gain, file.sink(), job.host, shownName)) {
                Fail(step, FileResult::EncodingFailed, file.sink().FailureReason());
                // A write that failed (a full disk) is the reason, not the encoder.
                if (const int err = LastFileError(); err != 0) FailWrite(step.outcome, err, target);
                step.end = RunEnd::EncodingStopped;
                return;
            }
        } else if (const std::string why = WriteSpool(spool, format, gain, file.sink()); !why.empty()) {
            Fail(step, FileResult::WriteFailed, why);
            step.outcome.attempted = target;
            return;
        }
    }

    // What was written must read back as what was rendered; otherwise the result is dropped
    // and an older one stays.
    if (const VerifyResult check = file.Verify(frames, format); !check.ok()) {
        Fail(step, FileResult::WriteFailed, check.Reason());
        return;
    }
    std::string detail;
    if (CommitResult(job.result, job.folder, job.parts.baseName, extension, job.options.overwriteFiles,
                     &step.outcome.output, &detail)) {
        step.outcome.result = FileResult::Converted;
        return;
    }
    const int err = errno;
    FailOutput(step, mp3, FileResult::WriteFailed);
    FailWrite(step.outcome, err, target);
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
    std::string sequenceName;
    std::optional<TempFile> midi = MakeTempMidiCopy(engine, source, options.probeSources, &why, &detail,
                                                    &sequenceName, &step.outcome.cause);
    step.outcome.repairs = engine.RepairLines();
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
    FileJob job{format, *midi, *result, parts, folder, options, host, SongTitle(sequenceName, source)};
    RenderIntoResult(step, job);
    return step;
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
