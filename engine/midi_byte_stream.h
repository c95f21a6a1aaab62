#pragma once
// Buffered byte stream under the MIDI reader and writer. Bytes move one at a time between
// the caller and an 8192-byte buffer; the file sees only whole blocks (and the final
// partial block of a flush).
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "platform/file_access.h"
#include "platform/paths.h"
#include "platform/status.h"

namespace kv {

class MidiByteStream {
public:
    static constexpr std::int32_t kBufferSize = 8192;
    static constexpr std::int32_t kReadMode = 0;
    static constexpr std::int32_t kWriteMode = 1;  // any other value is a read stream
    // What a read yields once the file has no more bytes. 0xFF ends the tag search, makes a
    // chunk tag that is not "MTrk", and a meta event whose length reads as 2^32 - 1.
    static constexpr std::uint8_t kPastEndByte = 0xFF;

    explicit MidiByteStream(std::int32_t mode);
    ~MidiByteStream();
    MidiByteStream(const MidiByteStream&) = delete;
    MidiByteStream& operator=(const MidiByteStream&) = delete;

    // Opens an existing file for reading.
    bool openRead(const FileRef& file);
    // Reads a file that was opened elsewhere, from where it stands, or writes to it; close()
    // leaves it open for its owner.
    bool openHandle(FileHandle h);
    // Read stream: takes the size bytes at data as the whole file (they must outlive the stream).
    bool openBytes(const std::uint8_t* data, std::size_t size);
    // Write stream: the file is out, emptied first and grown as bytes come (it must outlive
    // the stream); seeks move within it as within a file.
    bool openBytesForWriting(std::vector<std::uint8_t>* out);

    // Returns count. Bytes past the end of the file read as kPastEndByte.
    std::int32_t readBytes(void* destination, std::int32_t count);
    void writeBytes(const void* source, std::int32_t count) {
        // The common case, a few bytes that fit in the buffer, without the block loop.
        if (count > 0 && m_mode == kWriteMode && count <= kBufferSize - m_position) {
            // Mostly an event's few bytes: copied in place, without a call.
            std::uint8_t* to = m_buffer.get() + m_position;
            const auto* from = static_cast<const std::uint8_t*>(source);
            for (std::int32_t i = 0; i < count; ++i) to[i] = from[i];
            m_position += count;
            m_writtenCount += count;
            m_chunkCount += count;
            return;
        }
        writeBytesInBlocks(source, count);
    }
    std::uint8_t readByte() {
        if (m_mode == kWriteMode) {
            m_hitEnd = true;
            return kPastEndByte;
        }
        if (m_position >= kBufferSize) refill();
        if (m_position >= m_filled) m_hitEnd = true;  // the buffer holds kPastEndByte there
        return m_buffer[m_position++];
    }
    void writeByte(std::uint8_t byte) { writeBytes(&byte, 1); }
    // The first count bytes of `bytes` (count <= N): all N are copied where there is room, in
    // one move, and the count kept.
    template <std::size_t N>
    void writeFirst(const std::uint8_t (&bytes)[N], std::int32_t count) {
        if (m_mode == kWriteMode && std::int32_t(N) <= kBufferSize - m_position) {
            std::memcpy(m_buffer.get() + m_position, bytes, N);
            m_position += count;
            m_writtenCount += count;
            m_chunkCount += count;
            return;
        }
        writeBytes(bytes, count);
    }
    // Read stream: passes over count bytes, stopping early at the end of the file.
    void skipBytes(std::uint32_t count);
    // Read stream: copies up to count bytes and returns how many the file had; fewer than
    // count only at the end of the file (hitEnd is then set).
    std::uint32_t readAvailable(void* destination, std::uint32_t count);

    // Write stream: writes the buffered bytes. Result of the block write (-1 on failure), or 0
    // when nothing was buffered. Resets the counters (read stream: the buffer counts as used up).
    std::int32_t flush();
    // Flushes a write stream, moves to offset from the start of the file, resets the counters.
    Status seekTo(std::int32_t offset);
    // Flushes a write stream and closes the file; closing again does nothing.
    void close();

    bool isOpen() const { return m_isOpen; }
    bool isWriteStream() const { return m_mode == kWriteMode; }
    std::int32_t position() const { return m_position; }
    // Bytes written since open, the last flush or seek.
    std::int32_t writtenCount() const { return m_writtenCount; }
    // The same count, reset by the writer at the start of each track chunk.
    std::int32_t chunkCount() const { return m_chunkCount; }
    void resetChunkCount() { m_chunkCount = 0; }
    FileHandle handle() const { return m_handle; }

    // True once any block write (also from flush, seekTo or close) failed or was short.
    bool writeFailed() const { return m_writeFailed; }
    // The system's cause of the first failed open, write, seek or close; none for a short write.
    const Failure& failure() const { return m_failure; }
    // True once a read asked for a byte that the file does not have.
    bool hitEnd() const { return m_hitEnd; }

private:
    void resetCounters();
    // Takes over a freshly opened file: open, at its start, no failures yet.
    void adopt(FileHandle h, bool owned);
    std::int32_t writeBlock(std::int32_t count);
    // Where the next failure is noted: none once one is (the first says why).
    Failure* firstFailure() { return m_failure.failed() ? nullptr : &m_failure; }
    void writeBytesInBlocks(const void* source, std::int32_t count);
    void refill();

    std::int32_t m_position = 0;
    std::int32_t m_writtenCount = 0;
    std::int32_t m_chunkCount = 0;
    std::unique_ptr<std::uint8_t[]> m_buffer;
    FileHandle m_handle = 0;
    // Read stream over bytes in memory instead of a file: where they are and where the next
    // block starts.
    const std::uint8_t* m_bytes = nullptr;
    std::size_t m_bytesSize = 0;
    std::size_t m_bytesOffset = 0;
    // Write stream into memory: the bytes written so far.
    std::vector<std::uint8_t>* m_written = nullptr;
    std::int32_t m_mode;
    bool m_ownsHandle = true;
    bool m_inMemory = false;
    bool m_isOpen = false;
    // Read stream: how many buffer bytes came from the file in the last block read.
    std::int32_t m_filled = 0;
    // Read stream: file position of the next block read.
    std::uint32_t m_fileOffset = 0;
    // Read stream: the file has no bytes after the current block.
    bool m_fileDone = false;
    bool m_hitEnd = false;
    bool m_writeFailed = false;
    Failure m_failure;
    // Write stream: bytes written since the kernel was last asked to write them back.
    static constexpr std::int32_t kWriteBackBytes = 512 * 1024;
    std::int32_t m_sinceWriteBack = 0;
};

// Reads up to and including "MThd": true when the tag is complete within the first 201 bytes
// and no 0xFF byte comes before it. On true the stream stands on the byte after the tag.
bool findHeaderTag(MidiByteStream& stream);

// Writes value as a variable-length quantity (a negative value as the single byte value & 0x7F).
void writeVarLen(MidiByteStream& stream, std::int32_t value);
// The same bytes into out (room for 5); returns how many.
inline int putVarLen(std::uint8_t* out, std::int32_t value) {
    if (value < 0) {
        out[0] = std::uint8_t(value & 0x7F);
        return 1;
    }
    if (value < 0x80) {  // most deltas
        out[0] = std::uint8_t(value);
        return 1;
    }
    auto v = std::uint32_t(value);
    int n = 1;
    for (std::uint32_t rest = v >> 7; rest > 0; rest >>= 7) ++n;
    for (int i = n - 1; i >= 0; --i, v >>= 7) out[i] = std::uint8_t((i == n - 1 ? 0 : 0x80) | (v & 0x7F));
    return n;
}

// Writes delta, status, type and length: the head of a meta event.
void writeMetaHeader(MidiByteStream& stream, std::int32_t delta, std::uint8_t status,
                     std::uint8_t type, std::int32_t length);

// True when the file holds a Standard MIDI File header (a division in ticks or a time code);
// *format gets the declared format number, sign-extended.
bool probeMidiHeader(const FileRef& file, std::int32_t* format);
// The same for a read stream standing at the start of its file.
bool probeMidiHeader(MidiByteStream& stream, std::int32_t* format);

}  // namespace kv
