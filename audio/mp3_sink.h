#pragma once
// MP3 results: a PCM sink that encodes with LAME as the sound comes in (constant bit rate up to
// 320 kbit/s or variable bit rate by quality, an ID3v2 tag with the title and the program's
// name, and the LAME info frame that gives players the exact length), and the MP3 pass of a
// batch result, which feeds a spooled render through it under its own progress display.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "audio/loudness.h"
#include "audio/mp3_encoder.h"
#include "audio/mp3_options.h"
#include "audio/output_verify.h"
#include "audio/pcm_sink.h"
#include "audio/render_spool.h"
#include "platform/progress.h"

namespace kv {

class Mp3Sink final : public kv::PcmSink {
public:
    // Writes the file name (which may exist already) in the existing folder.
    Mp3Sink(std::string folder, std::string name, Mp3Settings settings = {}, AudioTags tags = {});

    // Binds LAME, opens the file and sets the encoder up; fails when any of it fails. A LAME
    // without the entry points for the settings still makes the plain 128 kbit/s file; one
    // that cannot tag makes it without tags.
    Status Begin(const kv::PcmFormat& format) override;
    Status Write(const float* interleaved, std::size_t frames) override;
    // Flushes the encoder, writes every byte still waiting, puts the info frame in place and
    // the full tags (TagLib's ID3v2.3, with ReplayGain from the sound encoded) in front.
    // Forcing the file to the disk is left to the owner.
    Status Finish() override;
    std::string FailureReason() const override { return m_failure; }

    // The shape the finished file must have for renderedFrames frames at the rate given to
    // Begin (LAME halves 88200 and 96000 Hz), and how far its length may stray: exact with an
    // info frame, else by LAME's delay and padding.
    ExpectedSound ExpectedFor(std::uint64_t renderedFrames) const;
    std::uint64_t LengthTolerance() const;

private:
    Status Fail(std::string reason);

    std::string m_folder;
    std::string m_name;
    Mp3Settings m_settings;
    AudioTags m_tags;
    LameFunctions m_lame;  // the loader's table as the encoder was opened
    kv::PcmFormat m_format;
    std::unique_ptr<Mp3Encoder> m_encoder;
    std::vector<std::int16_t> m_pcm;
    std::string m_failure;
    bool m_infoFrame = false;
    std::optional<LoudnessMeter> m_meter;  // of the sound encoded, for its ReplayGain
};

// Any failure of the encoder or of its file.
constexpr Status kMp3EncodingErr = -2060;

// Encodes the spooled sound (format: its channels and rate), multiplied by gain, into mp3 in
// slices of 50000 samples under a "Converting to MP3" display named displayName. Cancelling
// asks first; No goes on. True when the batch is to go on with its next file; false when the
// encoder failed or the user confirmed the cancel.
bool EncodeSpoolToMp3(const RenderSpool& spool, const PcmFormat& format, float gain, PcmSink& mp3, ProgressHost& host,
                      const std::string& displayName);

}  // namespace kv
