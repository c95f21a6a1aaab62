#pragma once
// Reads the sound format and the sample bytes of an AIFF or AIFF-C ("sowt") file.
#include <cstdint>
#include <memory>

#include "platform/file_access.h"
#include "platform/paths.h"
#include "platform/status.h"

namespace kv {

struct AiffFormat {
    FourCharCode formType = 0;         // "AIFC", or the form type of the "FORM" chunk
    std::int32_t sampleRate = 0;       // per channel, truncated toward zero
    std::int16_t sampleSize = 0;       // bits per sample, as stored
    std::int16_t channels = 0;         // as stored
    FourCharCode compressionType = 0;  // "sowt" for AIFF-C, "NONE" for AIFF
};

// 80-bit IEEE extended, big-endian, 10 bytes.
double DoubleFromExtended(const std::uint8_t* bytes);

class AiffReader {
public:
    AiffReader() = default;
    ~AiffReader();
    AiffReader(const AiffReader&) = delete;
    AiffReader& operator=(const AiffReader&) = delete;

    // 0 when opened and understood (the file then stands at the first sample byte),
    // the file layer's status when it cannot be opened, -1 when the content is rejected.
    Status Open(const FileRef& file);
    // None while closed.
    const AiffFormat* Format() const { return m_format.get(); }
    std::uint32_t FrameCount() const { return m_file ? m_frameCount : 0; }
    std::uint32_t DataOffset() const { return m_dataOffset; }
    std::uint32_t DataSize() const { return m_dataSize; }
    // Reads up to n sample bytes into buffer, 16-bit samples in big-endian order and 8-bit
    // samples offset by 128. Returns the number of bytes that were there (less than n only
    // at the end of the file), or -1 when nothing can be read.
    std::int32_t ReadSamples(void* buffer, std::int32_t n);
    void Close();

private:
    Status Reject();
    // The header walk: FORM, then COMM and SSND in any order among the other chunks.
    bool WalkChunks(AiffFormat* format);
    // Up to 128 bytes from pos; false when fewer than a chunk header's 8 are there.
    bool ReadWindow(std::uint64_t pos, std::uint8_t* window, std::int32_t* got);
    bool ReadComm(const std::uint8_t* chunk, FourCharCode formType, AiffFormat* format);
    bool ReadSsnd(const std::uint8_t* chunk, std::uint64_t pos, std::uint32_t size);

    FileHandle m_file = 0;
    std::unique_ptr<AiffFormat> m_format;
    std::uint32_t m_dataOffset = 0;
    std::uint32_t m_dataSize = 0;
    std::uint32_t m_frameCount = 0;
    bool m_swapPairs = false;
    bool m_eightBit = false;
};

}  // namespace kv
