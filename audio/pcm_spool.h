#pragma once
// Holds a render's sound for a second pass (the MP3 encoding, which shows its own progress).
// The spool is a file without a name: nothing of it can be left behind, however the program ends.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "audio/pcm_sink.h"

class PcmSpool final : public kv::PcmSink {
public:
    // A new, empty spool in folder; null when none can be made there (errno tells why).
    static std::unique_ptr<PcmSpool> Create(const std::string& folder);
    ~PcmSpool() override;
    PcmSpool(const PcmSpool&) = delete;
    PcmSpool& operator=(const PcmSpool&) = delete;

    Status Begin(const kv::PcmFormat& format) override;
    Status Write(const std::int16_t* interleaved, std::size_t frames) override;
    Status Finish() override;

    const kv::PcmFormat& Format() const { return m_format; }
    std::uint64_t Frames() const { return m_frames; }

    // Reads up to maxSamples samples (whole frames) from where the last read ended, starting
    // at the beginning after Finish. The number read (0 at the end), or -1 on a read failure.
    std::int64_t Read(std::int16_t* samples, std::size_t maxSamples);

private:
    explicit PcmSpool(int fd) : m_fd(fd) {}
    Status Flush();

    int m_fd = -1;
    kv::PcmFormat m_format;
    std::uint64_t m_frames = 0;
    std::uint64_t m_readAt = 0;  // bytes
    std::vector<std::int16_t> m_buffer;
};
