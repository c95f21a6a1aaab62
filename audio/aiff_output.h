#pragma once
// 16-bit PCM AIFF files, with the song's title in a NAME chunk and the program's name in an
// ANNO chunk. AiffWriter fills a file that its owner made safe to fill (a batch result's
// pending file); AiffOutput stands alone: the sound goes to a hidden file beside the target,
// which replaces the target only when every byte has been written and flushed, and an output
// that is abandoned (failure, stop, exception) leaves the target as it was.
#include <cstddef>
#include <cstdint>
#include <sys/types.h>
#include <string>
#include <vector>

#include "audio/audio_tags.h"
#include "audio/pcm_sink.h"
#include "platform/status.h"

namespace kv {

class AiffWriter final : public kv::PcmSink {
public:
    // Writes to the file at path, which must exist; its old content is dropped at Begin.
    explicit AiffWriter(std::string path, AudioTags tags = {}) : m_path(std::move(path)), m_tags(std::move(tags)) {}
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
    friend class AiffOutput;
    // Takes an open file instead of a path.
    Status BeginOn(int fd, const kv::PcmFormat& format);
    Status Flush();
    Status WriteHeader();
    void Close();

    std::string m_path;
    AudioTags m_tags;
    std::vector<std::uint8_t> m_header;  // FORM, COMM, the text chunks and SSND's head
    int m_fd = -1;
    kv::PcmFormat m_format;
    std::uint64_t m_frames = 0;
    std::vector<std::uint8_t> m_buffer;
    off_t m_writtenBack = 0;  // where the last early write-back request ended
};

class AiffOutput final : public kv::PcmSink {
public:
    AiffOutput() = default;
    AiffOutput(const AiffOutput&) = delete;
    AiffOutput& operator=(const AiffOutput&) = delete;
    ~AiffOutput() override;

    // Prepares the output for target. Fails when the target is not a plain file, or when
    // nothing can be created in its folder (a missing folder gives kDirNotFoundErr).
    Status Create(const std::string& target, unsigned channels, unsigned sampleRate);
    // Appends interleaved frames in host byte order.
    Status Append(const std::int16_t* samples, std::size_t frames) { return m_writer.Write(samples, frames); }
    // Completes the file and puts it in place of the target.
    Status Commit();
    // Drops what was written; the target is left as it was.
    void Discard();

    std::uint64_t Frames() const { return m_writer.Frames(); }

    // As a sink: Begin is Create's second half (the target was given to SetTarget), Finish is Commit.
    void SetTarget(std::string target) { m_target = std::move(target); }
    Status Begin(const kv::PcmFormat& format) override;
    Status Write(const float* interleaved, std::size_t frames) override;
    Status Finish() override { return Commit(); }

private:
    AiffWriter m_writer{std::string()};
    std::string m_target;
    std::string m_temp;
};

// The 10-byte big-endian IEEE extended form of a sample rate, as COMM stores it.
void ExtendedFromRate(unsigned rate, std::uint8_t out[10]);

}  // namespace kv
