#pragma once
// Writes a 16-bit PCM AIFF file. The sound goes to a hidden file beside the target, which
// replaces the target only when every byte has been written and flushed; an output that is
// abandoned (failure, stop, exception) leaves the target as it was and removes the hidden file.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/status.h"

class AiffOutput {
public:
    AiffOutput() = default;
    AiffOutput(const AiffOutput&) = delete;
    AiffOutput& operator=(const AiffOutput&) = delete;
    ~AiffOutput();

    // Prepares the output for target. Fails when the target is not a plain file, or when
    // nothing can be created in its folder (a missing folder gives kDirNotFoundErr).
    Status Create(const std::string& target, unsigned channels, unsigned sampleRate);
    // Appends interleaved frames in host byte order.
    Status Append(const std::int16_t* samples, std::size_t frames);
    // Completes the file and puts it in place of the target.
    Status Commit();
    // Drops what was written; the target is left as it was.
    void Discard();

    std::uint64_t Frames() const { return m_frames; }

private:
    Status Flush();

    int m_fd = -1;
    std::string m_target;
    std::string m_temp;
    unsigned m_channels = 2;
    unsigned m_sampleRate = 44100;
    std::uint64_t m_frames = 0;
    std::vector<std::uint8_t> m_buffer;
};

// The 10-byte big-endian IEEE extended form of a sample rate, as COMM stores it.
void ExtendedFromRate(unsigned rate, std::uint8_t out[10]);
