#include "batch/convert_audio.h"

#include <algorithm>
#include <sys/stat.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <memory>

#include "audio/aiff_output.h"
#include "audio/audio_tags.h"
#include "audio/loudness.h"
#include "audio/midi_render.h"
#include "audio/mp3_sink.h"
#include "audio/output_verify.h"
#include "audio/render_spool.h"
#include "audio/sndfile_sink.h"
#include "audio/soundfont.h"
#include "batch/file_work.h"
#include "batch/output_naming.h"
#include "batch/parallel_run.h"
#include "batch/run_steps.h"
#include "batch/safe_output.h"
#include "batch/song_engine.h"
#include "batch/synth_pool.h"
#include "batch/temp_files.h"
#include "engine/engine_alert.h"
#include "engine/midi_writer.h"
#include "platform/file_access.h"
#include "platform/mac_roman.h"

namespace kv {

namespace {

// Older runs wrote the render's copy of a song as a file of this prefix in the temporary
// folder; one that a killed run left there is still swept.
constexpr const char* kTempMidiPrefix = "zwx";

// While it lives, the engine's refusal of a song with more tracks than a format 1 file holds is
// noted instead of shown (the render then plays a format 0 copy); with quiet set, every message
// is kept back, as when a source is read a second time. Other messages go where they went.
class CopyAlertWatch {
public:
    CopyAlertWatch(SongEngine& engine, bool quiet) : m_engine(engine) {
        m_previous = engine.SetAlertSink([this, quiet](const EngineAlert& alert, std::int32_t style) {
            const bool tooManyTracks = alert.cause == EngineCause::TooManyTracks;
            if (tooManyTracks) m_tooManyTracks = true;
            if (quiet || tooManyTracks) return -1;
            if (m_previous) return m_previous(alert, style);
            std::fprintf(stderr, "Korvanto: %s\n", MacRomanToUtf8(alert.message).c_str());
            return -1;
        });
    }
    ~CopyAlertWatch() { m_engine.SetAlertSink(std::move(m_previous)); }
    CopyAlertWatch(const CopyAlertWatch&) = delete;
    CopyAlertWatch& operator=(const CopyAlertWatch&) = delete;

    bool TooManyTracks() const { return m_tooManyTracks; }

private:
    SongEngine& m_engine;
    EngineAlertSink m_previous;
    bool m_tooManyTracks = false;
};

void Fail(FileWork& work, FileResult result, std::string detail = {}) {
    work.outcome.result = result;
    work.outcome.failure.detail = std::move(detail);
}

// A result that cannot be made (no folder, no room, no permission) costs its own entry only,
// whatever its format.
void FailOutput(FileWork& work, FileResult result, std::string detail = {}) { Fail(work, result, std::move(detail)); }

// False (with the work's failure set) when the render did not complete.
bool Rendered(FileWork& work, const RenderResult& render) {
    if (render.end == RenderEnd::Stopped) {
        // The file is left unfinished; the stop is how the run ends, not the file's failure.
        work.outcome.result = FileResult::Unfinished;
        work.end = RunEnd::RenderStopped;
        return false;
    }
    if (render.end == RenderEnd::Failed && render.outOfMemory) {
        Fail(work, FileResult::OutOfMemory);
        return false;
    }
    if (render.end == RenderEnd::Failed) {
        work.outcome.result = FileResult::RenderFailed;
        work.outcome.failure = render.failure;
        work.outcome.failure.detail = render.reason;
        return false;
    }
    // Every render keeps at least a moment of its tail; none at all is no sound to write.
    if (render.frames == 0) {
        Fail(work, FileResult::RenderFailed, "no audio data");
        return false;
    }
    return true;
}

// The progress display's title while a format renders.
std::string RenderTitle(OutputFormat format) { return std::string(FactsOf(format).renderTitle); }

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
    if (render.stats.ports > kMaxRenderPorts) loss.sharedPorts = render.stats.ports - kMaxRenderPorts;
    const bool floatFile =
        audio.depth == PcmDepth::Float32 && HoldsFloat(format);
    if (!audio.normalise && !audio.loudness && !floatFile) {
        loss.clippedSamples = render.stats.overSamples;
        loss.clippedFromSeconds = double(render.stats.firstOverFrame) / rate;
    }
    return loss;
}

// A stem can pass full scale where the mix does not (its channels cancel there in the mix):
// its samples beyond it, once scaled by gain, count with the render's own, from the earliest.
void CountStemClipping(const RenderSpool& stem, float gain, double rate, RenderLoss& loss) {
    if (!(stem.Peak() * gain > 1.0f)) return;
    std::uint64_t frame = 0, over = 0, first = 0;
    stem.Replay(gain, [&](std::span<const float> samples) {
        for (std::size_t i = 0; i < samples.size(); ++i) {
            if (std::fabs(samples[i]) > 1.0f && over++ == 0) first = frame + i / kRenderChannels;
        }
        frame += samples.size() / kRenderChannels;
        return AudioFileResult{};
    });
    if (over == 0) return;
    const double from = double(first) / rate;
    if (loss.clippedSamples == 0 || from < loss.clippedFromSeconds) loss.clippedFromSeconds = from;
    loss.clippedSamples += over;
}

// The file a format writes into the pending result, through the pending file's own descriptor,
// and the read-back check of what it wrote, through the same descriptor.
class ResultFile {
public:
    ResultFile(OutputFormat format, const PendingOutput& pending, const AudioSettings& audio, const AudioTags& tags,
               LameLoader& lame)
        : m_fd(pending.descriptor()) {
        if (format == OutputFormat::Aiff && !FloatAiff(format, audio)) {
            m_sink = std::make_unique<AiffWriter>(m_fd, tags);
        } else if (format == OutputFormat::Mp3) {
            auto mp3 = std::make_unique<Mp3Sink>(lame, m_fd, audio.mp3, tags);
            m_mp3 = mp3.get();
            m_sink = std::move(mp3);
        } else {
            auto sndfile = std::make_unique<SndfileSink>(m_fd, SndfileSettingsFor(format, audio), tags);
            m_sndfile = sndfile.get();
            m_sink = std::move(sndfile);
        }
    }

    PcmSink& sink() { return *m_sink; }

    // Reads the finished file back from its start with an independent decoder and compares it
    // with the frames rendered into it (at format's channels and rate).
    VerifyResult Verify(std::uint64_t frames, const PcmFormat& format) const {
        if (m_mp3) return VerifyMp3File(m_fd, m_mp3->ExpectedFor(frames), m_mp3->LengthTolerance());
        if (m_sndfile) return VerifySoundFile(m_fd, m_sndfile->ExpectedFor(frames), m_sndfile->LengthTolerance());
        return VerifySoundFile(m_fd, ExpectedSound{frames, format.channels, format.sampleRate}, kExactLength);
    }

private:
    int m_fd;  // the pending result's, open while it lives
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

// A stem's spool may hold this much before it moves to the temporary folder: a song has up to
// sixteen of them at once.
constexpr std::size_t kStemMemoryBytes = std::size_t(8) << 20;

// The stems of a split render: one spool per MIDI channel, made when the channel's first note
// sounds. Before it the channel holds no sound (FluidSynth's reverb keeps an offset against
// denormals of some 3e-8, below half a step of 24 bits), and is spooled as zeros from there.
class StemSpools final : public ChannelSinks {
public:
    StemSpools(const ChannelSplit& split, std::filesystem::path folder) : m_split(split), m_folder(std::move(folder)) {}

    Status Begin(const PcmFormat&, int channels) override {
        m_spools.clear();
        m_spools.resize(std::size_t(channels));
        m_frames = 0;
        return kNoErr;
    }

    Status Write(int channel, const float* interleaved, std::size_t frames) override {
        const auto c = std::size_t(channel);
        if (c == 0 && channel < int(m_spools.size())) m_frames += frames;
        std::unique_ptr<RenderSpool>& spool = m_spools[c];
        if (!spool) {
            if (c >= m_split.sounds.size() || !m_split.sounds[c].sounded) return kNoErr;
            spool = std::make_unique<RenderSpool>(kRenderChannels, kStemMemoryBytes, m_folder);
            const std::vector<float> zeros(RenderSpool::kReplayBlockFrames * kRenderChannels, 0.0f);
            for (std::uint64_t left = m_frames - frames; left > 0;) {
                const std::size_t n = std::size_t(std::min<std::uint64_t>(left, RenderSpool::kReplayBlockFrames));
                if (const Status s = Append(*spool, zeros.data(), n); s != kNoErr) return s;
                left -= n;
            }
        }
        return Append(*spool, interleaved, frames);
    }

    // The spool of a channel that sounded; null for a silent one.
    const RenderSpool* Spool(int channel) const {
        return std::size_t(channel) < m_spools.size() ? m_spools[std::size_t(channel)].get() : nullptr;
    }
    int Channels() const { return int(m_spools.size()); }
    const AudioFileResult& Failure() const { return m_failure; }

private:
    Status Append(RenderSpool& spool, const float* interleaved, std::size_t frames) {
        const AudioFileResult r = spool.Append(std::span<const float>(interleaved, frames * kRenderChannels));
        if (r.ok()) return kNoErr;
        m_failure = r;
        return r.error == AudioFileError::DiskFull || r.error == AudioFileError::TooLarge ? kDiskFullErr : kIoErr;
    }

    const ChannelSplit& m_split;
    std::filesystem::path m_folder;
    std::vector<std::unique_ptr<RenderSpool>> m_spools;
    std::uint64_t m_frames = 0;  // frames of every channel so far
    AudioFileResult m_failure;
};

// Takes a render's mix where only its stems are kept.
class DiscardSink final : public PcmSink {
public:
    Status Begin(const PcmFormat& format) override {
        m_format = format;
        return kNoErr;
    }
    Status Write(const float*, std::size_t) override { return kNoErr; }
    Status Finish() override { return kNoErr; }
    const PcmFormat& Format() const { return m_format; }

private:
    PcmFormat m_format;
};

struct FileJob {
    OutputFormat format;
    std::vector<std::uint8_t>& midi;  // the render copy, which the render takes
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
    // other, which renders on the converter's synthesiser, render (songPool serves its songs that
    // bring a SoundFont). namer: for the name an encoding shows, when its display is seen
    // at all. soundFonts: the run's stack (empty when none is usable); songFonts finds the one a
    // song brings, which goes first.
    AudioFileConverter(SongEngine& engine, OutputFormat format, const BatchOptions& options, SynthPool* synths,
                       RenderService* render, SoundFontStack soundFonts, OutputNamer* namer, SynthPool& songPool,
                       SongSoundFonts& songFonts, LameLoader& lame)
        : m_engine(engine), m_format(format), m_options(options), m_soundFonts(std::move(soundFonts)),
          m_namer(namer), m_songFonts(songFonts), m_lame(lame) {
        m_synth.emplace(synths ? *synths : songPool);
        m_render = synths ? nullptr : render;
    }

    FileWork Convert(const std::filesystem::path& source, ProgressHost& host) override {
        FileWork work;
        work.outcome.source = source;
        const ResultPlace place = ResultPlaceFor(source, std::string(Extension(m_format)), m_options);
        work.folder = place.folder;
        work.baseName = place.baseName;
        work.extension = place.extension;
        work.overwrite = m_options.overwriteFiles;
        // Stems alone are there already when the song's folder of stems is.
        if (m_options.skipExisting && m_options.audio.stems == StemMode::Stems) {
            const std::filesystem::path stemFolder = JoinPath(place.folder, place.baseName);
            std::error_code ec;
            if (std::filesystem::is_directory(stemFolder, ec)) {
                work.outcome.result = FileResult::ResultExists;
                work.outcome.output = stemFolder;
                return work;
            }
        } else if (m_options.skipExisting && ResultExistsOrIsMade(source, place, m_options, &work.claim)) {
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
        std::string sequenceName;
        std::optional<std::vector<std::uint8_t>> midi = MakeRenderCopy(m_engine, source, m_options.probeSources, &why,
                                                                       &work.outcome.failure, &sequenceName);
        work.outcome.repairs = m_engine.RepairLines();
        if (!midi) {
            work.outcome.result = why;
            if (work.outcome.failure.cause == FailureCause::TempFolderFull) work.outcome.attempted = TemporaryFolder();
            return work;
        }
        if (!OutputFolderExists(place.folder)) {
            FailOutput(work, FileResult::OutputFolderNotFound);
            work.outcome.attempted = place.folder;
            return work;
        }
        // Results are written under a pending name beside their final place: an older result
        // that is to be replaced stays until the new one is complete.
        Failure refused;
        std::optional<PendingOutput> result = PendingOutput::Begin(place.folder.native(), "." + place.extension, &refused);
        if (!result) {
            FailWrite(work.outcome, refused, Target(place));
            return work;
        }
        FileJob job{m_format, *midi, *result, place, m_options, host, SongTitleOf(sequenceName, source),
                    SongCopyrightIn(*midi)};
        m_stack = StackFor(source);
        const bool made = RenderIntoResult(work, job);
        if (!m_stack.empty()) work.outcome.soundFonts = m_stack;
        // Stems alone leave the pending result unused: it goes when the job does.
        if (made && m_options.audio.stems != StemMode::Stems) work.pending = std::move(result);
        return work;
    }

    bool Prepare() override {
        if (!m_synth || m_soundFonts.empty()) return true;
        std::string why;
        return m_synth->Get(m_soundFonts, &why) != nullptr || !m_synth->FailedForMemory();
    }

private:
    // The name the result would take now, for a report of a write that failed.
    std::filesystem::path Target(const ResultPlace& place) const {
        return OutputPathFor(place.folder, place.baseName, place.extension, m_options.overwriteFiles);
    }

    SoundFontStack StackFor(const std::filesystem::path& source) {
        return SongSoundFontStack(m_soundFonts, m_songFonts, source);
    }

    // Renders the copy (which goes with the render) into sink: on the converter's synthesiser,
    // or on this worker's own (taken from the pool on first use). A run one file after the other
    // renders the run's stack on the converter's synthesiser, and a song with a SoundFont of its
    // own on one from the pool.
    RenderResult Render(std::vector<std::uint8_t>& midi, PcmSink& sink, ProgressHost& host, const RenderLabel& label,
                        ChannelSplit* split = nullptr) {
        if (m_render && m_stack == m_soundFonts)
            return m_render->Render(std::move(midi), sink, host, label, m_options.audio, split);
        std::string why = RenderStatusText(kRenderNotReadyErr);
        Synthesizer* synth = m_stack.empty() ? nullptr : m_synth->Get(m_stack, &why);
        if (!synth) {
            RenderResult failed;
            failed.end = RenderEnd::Failed;
            failed.reason = why;
            failed.outOfMemory = m_synth->FailedForMemory();
            return failed;
        }
        return RenderSong(*synth, std::move(midi), sink, host, label, m_options.audio, split);
    }

    // The name an encoding shows: the result it makes, not the pending file it writes to meanwhile.
    std::string ShownName(const FileJob& job) const {
        const std::filesystem::path shown =
            m_namer && !job.options.overwriteFiles
                ? m_namer->Peek(job.place.folder, job.place.baseName, job.place.extension)
                : (job.options.overwriteFiles ? job.place.plain : Target(job.place));
        return MessageText(shown.filename());
    }

    // An encoding that did not complete. A write that failed (a full disk, a read-only folder)
    // is the reason, not the encoder, and it fails this file only (writing target); a failed or
    // cancelled encoding fails the file, and the run ends apart from it.
    static void EncodingFailed(FileWork& work, std::string reason, int fileError, const std::filesystem::path& target) {
        Fail(work, FileResult::EncodingFailed, std::move(reason));
        if (fileError != 0)
            FailWrite(work.outcome, fileError, target);
        else
            work.end = RunEnd::EncodingStopped;
    }
    void EncodingFailed(FileWork& work, const FileJob& job, std::string reason, int fileError) const {
        EncodingFailed(work, std::move(reason), fileError, Target(job.place));
    }

    // MP3 at the render's own level: the encoder runs beside the synthesiser on the render's
    // blocks, so the file takes about the render's time; the encoding's display shows what is
    // left once the render is over. True when the file is complete (m_encodedFrames frames).
    bool EncodeWhileRendering(FileWork& work, FileJob& job, ResultFile& file, const RenderLabel& label) {
        EncodingThread encoder(file.sink());
        const RenderResult render = Render(job.midi, encoder, job.host, label);
        if (encoder.EncoderFailed()) {
            EncodingFailed(work, job, encoder.FailureReason(), encoder.FileError());
            return false;
        }
        if (!Rendered(work, render)) {
            if (render.outputFailed) work.outcome.attempted = Target(job.place);
            return false;
        }
        work.outcome.renderLoss = LossOf(render, job.format, job.options.audio);
        work.outcome.renderMode = SynthModeName(render.stats.mode);
        if (!encoder.Complete(job.host, ShownName(job))) {
            EncodingFailed(work, job, encoder.FailureReason(), encoder.FileError());
            return false;
        }
        m_encodedFrames = render.frames;
        return true;
    }

    // A result's tags: its title, and the song's copyright with the artist it names.
    static AudioTags TagsOf(const FileJob& job, std::string title) {
        AudioTags tags{std::move(title)};
        tags.copyright = job.copyright;
        tags.artist = job.copyright.empty() ? std::string() : ArtistFromCopyright(job.copyright);
        return tags;
    }

    // Renders the source into the pending result: straight into the file, through an encoder
    // beside the render (MP3), or through a spool (a normalised render or one brought to a
    // loudness, whose gain is known only at its end, and MP3 then encodes in a pass of its own
    // with its own display). Then reads the result back. True when the result is complete and
    // waits to be moved into place.
    bool RenderIntoResult(FileWork& work, FileJob& job) {
        if (job.options.audio.stems != StemMode::Off) return RenderStemsIntoResults(work, job);
        const AudioSettings& audio = job.options.audio;
        const bool mp3 = job.format == OutputFormat::Mp3;
        const AudioTags tags = TagsOf(job, job.title);
        ResultFile file(job.format, job.result, audio, tags, m_lame);
        const RenderLabel label{RenderTitle(job.format), MessageText(work.outcome.source.filename())};

        std::uint64_t frames = 0;
        PcmFormat format;
        if (mp3 && !audio.normalise && !audio.loudness) {
            if (!EncodeWhileRendering(work, job, file, label)) return false;
            frames = m_encodedFrames;
            format = PcmFormat{kRenderChannels, audio.sampleRate};
        } else if (!mp3 && !audio.normalise && !audio.loudness) {
            const RenderResult render = Render(job.midi, file.sink(), job.host, label);
            if (!Rendered(work, render)) {
                if (render.outputFailed) work.outcome.attempted = Target(job.place);
                return false;
            }
            frames = render.frames;
            format = PcmFormat{kRenderChannels, audio.sampleRate};
            work.outcome.renderLoss = LossOf(render, job.format, audio);
            work.outcome.renderMode = SynthModeName(render.stats.mode);
        } else {
            RenderSpool spool(kRenderChannels, RenderSpool::kDefaultMemoryBytes, TemporaryFolder());
            SpoolSink spoolSink(spool);
            const RenderResult render = Render(job.midi, spoolSink, job.host, label);
            if (!Rendered(work, render)) {
                // The spool writes only into the temporary folder: that is what filled up.
                if (spoolSink.FileFailure().cause == FailureCause::DiskFull) {
                    work.outcome.failure.cause = FailureCause::TempFolderFull;
                    work.outcome.attempted = TemporaryFolder();
                }
                return false;
            }
            frames = spool.Frames();
            format = spoolSink.Format();
            work.outcome.renderLoss = LossOf(render, job.format, audio);
            work.outcome.renderMode = SynthModeName(render.stats.mode);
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
                if (!EncodeSpoolToMp3(spool, format, gain, file.sink(), job.host, ShownName(job))) {
                    EncodingFailed(work, job, file.sink().FailureReason(), file.sink().FileFailure().sysErrno);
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

    // Writes a spooled render, scaled by gain, into a result file of the job's format and reads
    // it back; shown names the result in an MP3 encoding's display. False with the work's
    // failure set when it cannot be written.
    bool WriteResult(FileWork& work, FileJob& job, const RenderSpool& spool, const PcmFormat& format, float gain,
                     ResultFile& file, const std::filesystem::path& shown, const std::filesystem::path& target) {
        if (job.format == OutputFormat::Mp3) {
            if (!EncodeSpoolToMp3(spool, format, gain, file.sink(), job.host, MessageText(shown.filename()))) {
                EncodingFailed(work, file.sink().FailureReason(), file.sink().FileFailure().sysErrno, target);
                return false;
            }
        } else if (const std::string why = WriteSpool(spool, format, gain, file.sink()); !why.empty()) {
            Fail(work, FileResult::WriteFailed, why);
            work.outcome.attempted = target;
            return false;
        }
        if (const VerifyResult check = file.Verify(spool.Frames(), format); !check.ok()) {
            Fail(work, FileResult::WriteFailed, check.Reason());
            return false;
        }
        return true;
    }

    // Renders the song once split by MIDI channel: the mix (when asked for) into the pending
    // result, and one stem per channel that sounded a note into the song's own folder of
    // results, each under its pending name. All have the song's length with its tail; one gain
    // (the mix's, when normalising or brought to a loudness) scales them all, so that the stems
    // add up to the mix.
    bool RenderStemsIntoResults(FileWork& work, FileJob& job) {
        const AudioSettings& audio = job.options.audio;
        const bool withMix = audio.stems == StemMode::StemsAndMix;
        // A loudness is the mix's, which is measured even when it is not written.
        const bool spoolMix = withMix || audio.loudness.has_value();
        const RenderLabel label{RenderTitle(job.format), MessageText(work.outcome.source.filename())};
        RenderSpool mixSpool(kRenderChannels, spoolMix ? RenderSpool::kDefaultMemoryBytes : 0, TemporaryFolder());
        SpoolSink mixSink(mixSpool);
        DiscardSink noMix;
        ChannelSplit split;
        StemSpools stems(split, TemporaryFolder());
        split.sinks = &stems;
        PcmSink& mixTarget = spoolMix ? static_cast<PcmSink&>(mixSink) : static_cast<PcmSink&>(noMix);
        const RenderResult render = Render(job.midi, mixTarget, job.host, label, &split);
        if (!Rendered(work, render)) {
            if (mixSink.FileFailure().cause == FailureCause::DiskFull ||
                stems.Failure().error == AudioFileError::DiskFull) {
                work.outcome.failure.cause = FailureCause::TempFolderFull;
                work.outcome.attempted = TemporaryFolder();
            }
            return false;
        }
        work.outcome.renderLoss = LossOf(render, job.format, audio);
        work.outcome.renderMode = SynthModeName(render.stats.mode);
        // Without the mix, only what the stems clip is lost.
        if (!withMix) work.outcome.renderLoss.clippedSamples = 0;
        const PcmFormat format = spoolMix ? mixSink.Format() : noMix.Format();
        float gain = audio.normalise ? GainForPeak(render.stats.peak) : 1.0f;
        if (audio.loudness) {
            const std::optional<float> toLoudness = LoudnessGain(mixSpool, format, *audio.loudness);
            if (!toLoudness) {
                Fail(work, FileResult::RenderFailed, "the render's loudness could not be measured");
                return false;
            }
            gain = *toLoudness;
        }

        if (withMix) {
            ResultFile file(job.format, job.result, audio, TagsOf(job, job.title), m_lame);
            const std::filesystem::path shown =
                m_namer && !job.options.overwriteFiles
                    ? m_namer->Peek(job.place.folder, job.place.baseName, job.place.extension)
                    : (job.options.overwriteFiles ? job.place.plain : Target(job.place));
            if (!WriteResult(work, job, mixSpool, format, gain, file, shown, Target(job.place))) return false;
        }

        work.stemFolder = JoinPath(job.place.folder, job.place.baseName);
        bool any = false;
        for (int c = 0; c < stems.Channels(); ++c) any = any || stems.Spool(c) != nullptr;
        if (!any) {
            // A mix without a note has no stem; without the mix, nothing at all is made.
            if (withMix) return true;
            Fail(work, FileResult::RenderFailed, "no channel sounds a note");
            return false;
        }
        if (::mkdir(work.stemFolder.c_str(), 0777) != 0 && errno != EEXIST) {
            const int err = errno;
            FailOutput(work, FileResult::WriteFailed);
            FailWrite(work.outcome, err, work.stemFolder);
            return false;
        }
        if (std::error_code ec; !std::filesystem::is_directory(work.stemFolder, ec)) {
            FailOutput(work, FileResult::WriteFailed, "a file is in the way of the song's folder of stems");
            work.outcome.attempted = work.stemFolder;
            return false;
        }
        const bool floatFile = audio.depth == PcmDepth::Float32 &&
                               HoldsFloat(job.format);
        for (int c = 0; c < stems.Channels(); ++c) {
            const RenderSpool* spool = stems.Spool(c);
            if (!spool) continue;
            if (!floatFile) CountStemClipping(*spool, gain, audio.sampleRate, work.outcome.renderLoss);
            const ChannelSound& sound = split.sounds[std::size_t(c)];
            const std::string baseName = StemBaseName(job.place.baseName, c, sound.drums, sound.program);
            const std::filesystem::path target =
                OutputPathFor(work.stemFolder, baseName, job.place.extension, job.options.overwriteFiles);
            Failure refused;
            std::optional<PendingOutput> pending =
                PendingOutput::Begin(work.stemFolder.native(), "." + job.place.extension, &refused);
            if (!pending) {
                FailWrite(work.outcome, refused, target);
                return false;
            }
            const std::string instrument = baseName.substr(job.place.baseName.size() + 3);
            ResultFile file(job.format, *pending, audio, TagsOf(job, job.title + " - " + instrument), m_lame);
            if (!WriteResult(work, job, *spool, format, gain, file, target, target)) return false;
            work.stems.push_back(StemWork{std::move(*pending), baseName});
        }
        return true;
    }

    SongEngine& m_engine;
    OutputFormat m_format;
    const BatchOptions& m_options;
    SoundFontStack m_soundFonts;
    std::optional<PooledSynth> m_synth;
    RenderService* m_render = nullptr;  // the converter's, for a run one file after the other
    OutputNamer* m_namer;
    SongSoundFonts& m_songFonts;
    SoundFontStack m_stack;  // the fonts of the file being converted
    LameLoader& m_lame;      // the converter's, for MP3 results
    std::uint64_t m_encodedFrames = 0;  // of the last encoding beside its render
};

BatchSummary OneAfterTheOther(SongEngine& engine, RenderService& render, LameLoader& lame, OutputFormat format,
                              SourceFeed& sources, const BatchOptions& options, ProgressHost& host,
                              const FileOutcomeSink& onFile, SynthPool& pool, SongSoundFonts& songFonts) {
    BatchSummary summary;
    RunLedger ledger(engine, summary, onFile);
    // The converter's synthesiser loads the run's stack with its first render, as it always did.
    const SoundFontStack stack = render.Started() ? render.SoundFontPaths() : SoundFontStack();
    AudioFileConverter converter(engine, format, options, nullptr, &render, stack, &ledger.namer(), pool, songFonts,
                                 lame);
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

std::optional<std::vector<std::uint8_t>> MakeRenderCopy(SongEngine& engine, const std::filesystem::path& source,
                                                        bool probeFirst, FileResult* why, Failure* failure,
                                                        std::string* sequenceName) {
    FileResult read = engine.Read(source, probeFirst, failure);
    if (read != FileResult::Converted) {
        if (why) *why = read;
        return std::nullopt;
    }
    if (sequenceName) *sequenceName = engine.SequenceName();
    std::vector<std::uint8_t> copy;
    bool written = false;
    bool tooManyTracks = false;
    {
        CopyAlertWatch watch(engine, false);
        written = engine.Write(copy, false);
        tooManyTracks = !written && watch.TooManyTracks() && !engine.LastWriteRanOutOfMemory();
    }
    // A song with more tracks than a format 1 file holds plays the same from one merged track.
    if (tooManyTracks) {
        CopyAlertWatch quiet(engine, true);
        written = engine.Read(source, false, nullptr) == FileResult::Converted && engine.Write(copy, true);
        if (!written && !engine.LastWriteRanOutOfMemory() && engine.LastWriteFailure().sysErrno == 0) {
            if (why) *why = FileResult::RenderFailed;
            if (failure) *failure = Failure{FailureCause::None, 0, kTooManyTracksForCopy};
            return std::nullopt;
        }
    }
    if (!written) {
        if (engine.LastWriteRanOutOfMemory()) {
            if (why) *why = FileResult::OutOfMemory;
            return std::nullopt;
        }
        // The song was refused on its way into the copy: not the result's failure.
        if (why) *why = FileResult::TempFileFailed;
        if (failure) *failure = engine.LastWriteFailure();
        return std::nullopt;
    }
    if (why) *why = FileResult::Converted;
    return copy;
}

std::vector<std::string> SongSoundFontStack(std::vector<std::string> runFonts, SongSoundFonts& songFonts,
                                            const std::filesystem::path& song) {
    if (runFonts.empty()) return runFonts;  // no render can be made; the song's own font changes nothing
    const std::string own = songFonts.For(song);
    if (!own.empty() && std::find(runFonts.begin(), runFonts.end(), own) == runFonts.end())
        runFonts.insert(runFonts.begin(), own);
    return runFonts;
}

BatchSummary ConvertListToAudio(SongEngine& engine, RenderService& render, LameLoader& lame, OutputFormat format,
                                SourceFeed& sources, const BatchOptions& options, ProgressHost& host,
                                const FileOutcomeSink& onFile, SynthPool* synths) {
    SynthPool ownPool;
    SynthPool& pool = synths ? *synths : ownPool;
    // Copies that killed runs left in the temporary folder go first.
    RemoveOrphans(TemporaryFolder(), kTempMidiPrefix);
    unsigned jobs = options.jobs == kJobsPerProcessor ? UsableProcessors() : options.jobs;
    if (const auto total = sources.Total()) jobs = unsigned(std::min<std::size_t>(jobs, *total));
    // The SoundFonts that songs bring, each folder looked through once for the run.
    SongSoundFonts songFonts;
    if (jobs <= 1)
        return OneAfterTheOther(engine, render, lame, format, sources, options, host, onFile, pool, songFonts);

    // Every worker loads the SoundFonts the converter's synthesiser has loaded (FluidSynth's
    // sample cache keeps one copy of a file's samples for all of them); none when none is
    // usable, and every render then fails as the process's would. Ones that did not fit in
    // memory here may still fit in a worker's turn: each tries.
    const Status loaded = render.LoadSoundFonts();
    const SoundFontStack soundFonts =
        loaded == kNoErr || loaded == kMemFullErr ? render.SoundFontPaths() : SoundFontStack();

    ParallelPlan plan;
    plan.workers = jobs;
    plan.makeConverter = [format, &options, soundFonts, &pool, &songFonts, &lame](SongEngine& worker) {
        return std::make_unique<AudioFileConverter>(worker, format, options, &pool, nullptr, soundFonts, nullptr,
                                                    pool, songFonts, lame);
    };
    plan.extension = std::string(Extension(format));
    plan.title = FactsOf(format).runTitle;
    plan.askBeforeCancel = false;
    plan.stopEnd = RunEnd::RenderStopped;
    plan.displaysPerFile = format == OutputFormat::Mp3 ? 2 : 1;
    // The converter's synthesiser has the SoundFont loaded: one worker renders on it.
    pool.Lend(soundFonts.empty() ? nullptr : render.Synth());
    const BatchSummary summary = RunInParallel(engine, sources, options, host, onFile, plan);
    pool.Lend(nullptr);
    // One stays ready for the next run; the workers' other copies go.
    pool.Trim(1);
    return summary;
}

}  // namespace kv
