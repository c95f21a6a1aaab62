#pragma once
// 16-bit PCM AIFF files, with the song's title in a NAME chunk, its copyright in AUTH and "(c) "
// chunks, the program's name in an ANNO chunk, and all of them (with ReplayGain) in an ID3 chunk. AiffWriter fills a file that its owner made safe to fill (a batch result's
// pending file).
#include <cstddef>
#include <cstdint>
#include <optional>
#include <sys/types.h>
#include <string>
#include <vector>

#include "audio/audio_tags.h"
#include "audio/loudness.h"
#include "audio/pcm_sink.h"
#include "platform/status.h"

namespace kv {

class AiffWriter final : public kv::PcmSink {
public:
    // Writes through a descriptor the caller keeps open (read and write) for as long as the
    // writer lives: a batch result's pending file, never opened again by name. Its old content
    // is dropped at Begin.
    AiffWriter(int file, AudioTags tags) : m_lent(file), m_tags(std::move(tags)) {}
    ~AiffWriter() override;
    AiffWriter(const AiffWriter&) = delete;
    AiffWriter& operator=(const AiffWriter&) = delete;

    Status Begin(const kv::PcmFormat& format) override;
    Status Write(const float* interleaved, std::size_t frames) override;
    Status Write(const std::int16_t* interleaved, std::size_t frames);
    // Completes the file and closes it. Forcing it to the disk is left to the owner.
    Status Finish() override;

    std::uint64_t Frames() const { return m_frames; }

private:
    // Takes an open file instead of a path.
    Status BeginOn(int fd, const kv::PcmFormat& format);
    Status Flush();
    Status WriteHeader();
    void Close();

    int m_lent = -1;  // the caller's descriptor
    AudioTags m_tags;
    std::vector<std::uint8_t> m_header;  // FORM, COMM, the text chunks and SSND's head
    int m_fd = -1;
    kv::PcmFormat m_format;
    std::uint64_t m_frames = 0;
    std::vector<std::uint8_t> m_buffer;
    off_t m_writtenBack = 0;  // where the last early write-back request ended
    std::optional<LoudnessMeter> m_meter;  // of the sound written, for its ReplayGain
};

// The 10-byte big-endian IEEE extended form of a sample rate, as COMM stores it.
void ExtendedFromRate(unsigned rate, std::uint8_t out[10]);

}  // namespace kv
