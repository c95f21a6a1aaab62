#pragma once
// MP3 results: a PCM sink that encodes with LAME at 128 kbit/s constant bit rate as the sound
// comes in, and the MP3 pass of a batch result, which feeds a spooled render through it under
// its own progress display.
#include <memory>
#include <string>

#include "audio/mp3_encoder.h"
#include "audio/pcm_sink.h"
#include "audio/pcm_spool.h"
#include "platform/progress.h"

class Mp3Sink final : public kv::PcmSink {
public:
    // Writes the file name (which may exist already) in the existing folder.
    Mp3Sink(std::string folder, std::string name);

    // Binds LAME, opens the file and sets the encoder up; fails when any of it fails.
    Status Begin(const kv::PcmFormat& format) override;
    Status Write(const std::int16_t* interleaved, std::size_t frames) override;
    // Flushes the encoder and writes every byte still waiting. Forcing the file to the disk
    // is left to the owner.
    Status Finish() override;

private:
    std::string m_folder;
    std::string m_name;
    std::unique_ptr<Mp3Encoder> m_encoder;
};

// Any failure of the encoder or of its file.
constexpr Status kMp3EncodingErr = -2060;

namespace kv {

// Encodes the spooled sound into mp3 in slices of 50000 samples under a "Converting to MP3"
// display named displayName. Cancelling asks first; No goes on. True when the batch is to go
// on with its next file; false when the encoder failed or the user confirmed the cancel.
bool EncodeSpoolToMp3(PcmSpool& spool, PcmSink& mp3, ProgressHost& host, const std::string& displayName);

}  // namespace kv
