#pragma once
// Holds a finished float render until its peak is known, so that it can be scaled to a set
// peak level on its way to the writer. Short renders stay in memory; past a memory budget the
// spool moves to a nameless temporary file, which the system removes however the run ends.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <span>
#include <vector>

#include "audio/audio_file_result.h"
#include "audio/pcm_sink.h"

namespace kv {

// The level "normalise" scales a render's highest peak to.
constexpr double kNormalisePeakDbfs = -1.0;
// A render quieter than this is raised by at most this much (+60 dB), so that near silence
// does not become loud noise.
constexpr double kMaxNormaliseGain = 1000.0;

// Largest magnitude of the samples; NaN counts as silence.
float PeakOf(std::span<const float> samples);
// The factor that takes peak to targetDbfs: 1 for silence, at most kMaxNormaliseGain.
// peak x gain never exceeds the target, so no sample of a scaled render reaches full scale.
float GainForPeak(float peak, double targetDbfs = kNormalisePeakDbfs);
void ApplyGain(std::span<float> samples, float gain);
// Full scale is 32767, as libsndfile scales; rounded to nearest, held within range; NaN is 0.
void FloatToPcm16(std::span<const float> in, std::int16_t* out);

// The system's temporary folder ($TMPDIR, else /tmp); never throws.
std::filesystem::path DefaultSpillFolder();

class RenderSpool {
public:
    static constexpr std::size_t kDefaultMemoryBytes = std::size_t(64) << 20;
    static constexpr std::size_t kReplayBlockFrames = 4096;

    // spillFolder: where the temporary file goes once memoryBytes is used up.
    explicit RenderSpool(unsigned channels, std::size_t memoryBytes = kDefaultMemoryBytes,
                         std::filesystem::path spillFolder = DefaultSpillFolder());
    ~RenderSpool();
    RenderSpool(const RenderSpool&) = delete;
    RenderSpool& operator=(const RenderSpool&) = delete;

    // Interleaved whole frames. A failure of the temporary file (a full disk) is kept: every
    // later call gives it again.
    AudioFileResult Append(std::span<const float> frames);

    float Peak() const { return m_peak; }
    std::uint64_t Frames() const { return m_frames; }
    unsigned channels() const { return m_channels; }
    bool Spilled() const { return m_fd >= 0; }

    // Hands the whole render to sink in blocks of at most kReplayBlockFrames frames, each
    // multiplied by gain; stops at the first failure, the sink's or the spool's own. The
    // spool keeps its content and may be replayed again.
    // blockFrames sets the largest block (kReplayBlockFrames when 0).
    using Sink = std::function<AudioFileResult(std::span<const float> frames)>;
    AudioFileResult Replay(float gain, const Sink& sink, std::size_t blockFrames = 0) const;

private:
    AudioFileResult Spill();
    AudioFileResult WriteOut(const float* data, std::size_t samples);

    unsigned m_channels;
    std::size_t m_memorySamples;
    std::filesystem::path m_spillFolder;
    std::vector<float> m_memory;  // the whole render, or the part not yet in the file
    int m_fd = -1;
    std::uint64_t m_fileBytes = 0;
    std::uint64_t m_frames = 0;
    float m_peak = 0;
    AudioFileResult m_failure;
};

// A render's way into a spool: keeps the format the render began with.
class SpoolSink final : public kv::PcmSink {
public:
    explicit SpoolSink(RenderSpool& spool) : m_spool(spool) {}
    Status Begin(const kv::PcmFormat& format) override;
    Status Write(const float* interleaved, std::size_t frames) override;
    Status Finish() override { return kNoErr; }
    std::string FailureReason() const override { return m_failure.ok() ? std::string() : m_failure.Reason(); }
    Failure FileFailure() const override { return m_failure.AsFailure(); }

    const kv::PcmFormat& Format() const { return m_format; }

private:
    RenderSpool& m_spool;
    kv::PcmFormat m_format;
    AudioFileResult m_failure;
};

}  // namespace kv
