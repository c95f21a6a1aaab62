#pragma once
// Renders into a WAV, FLAC, Ogg Vorbis or Opus file through libsndfile. The file is open
// already (a batch result's pending file, which its owner syncs and moves into place); the sink
// only fills it. Opus takes 48000 Hz only: sound at any other rate passes through the resampler
// on its way in.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "audio/audio_file_result.h"
#include "audio/audio_tags.h"
#include "audio/output_verify.h"
#include "audio/pcm_sink.h"
#include "audio/resampler.h"
#include "audio/sndfile_writer.h"

namespace kv {

class SndfileSink final : public kv::PcmSink {
public:
    // file: the result's descriptor (read and write), which the caller keeps open for as long
    // as the sink lives; the sink writes through a duplicate of it.
    SndfileSink(int file, SndfileSettings settings, AudioTags tags);
    ~SndfileSink() override;
    SndfileSink(const SndfileSink&) = delete;
    SndfileSink& operator=(const SndfileSink&) = delete;

    Status Begin(const kv::PcmFormat& format) override;
    Status Write(const float* interleaved, std::size_t frames) override;
    // Completes the container and closes the file. Forcing it to the disk is left to the owner.
    Status Finish() override;
    std::string FailureReason() const override;

    const AudioFileResult& Failure() const { return m_failure; }
    // The shape the finished file must have for renderedFrames frames at the rate given to
    // Begin, and how far its length may stray: what a read-back check compares it with.
    ExpectedSound ExpectedFor(std::uint64_t renderedFrames) const;
    std::uint64_t LengthTolerance() const;

private:
    // Keeps the first failure; its status, or kNoErr while there is none.
    Status Note(AudioFileResult result);
    Status WriteOut(const float* interleaved, std::size_t frames);
    void CloseFile();

    int m_file;  // the caller's
    SndfileSettings m_settings;
    AudioTags m_tags;
    int m_fd = -1;
    SndfileWriter m_writer;
    std::optional<Resampler> m_resampler;
    std::vector<float> m_resampled;
    kv::PcmFormat m_format;
    AudioFileResult m_failure;
};

// The libsndfile rate a container writes sound of rate at: 48000 for Opus, else rate itself.
unsigned SndfileRateFor(SndfileContainer container, unsigned rate);
// The rate libsndfile decodes an Opus file at whose header names inputRate as its input rate:
// the lowest of Opus's rates (8, 12, 16, 24, 48 kHz) that is not below it.
unsigned OpusDecodeRateFor(unsigned inputRate);
// The file layer's nearest status for a failed write.
Status StatusForAudioFile(const AudioFileResult& result);

}  // namespace kv
