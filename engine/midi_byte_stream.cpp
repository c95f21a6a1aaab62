/*
 * Moves bytes between callers and one fixed buffer, which is filled from or emptied into either an
 * open file or a block of memory. Each way of opening closes what was open before and ends in
 * adopt(), which resets the state. Reads then draw on refill() whenever the buffer is used up, and
 * writes collect in the buffer until writeBlock() sends it on. Failures and the end of the input
 * are kept as flags, so a caller can do a run of reads or writes and ask once afterwards. The free
 * functions at the end use the stream to find and check a MIDI file header and to write the head
 * of a meta event.
 */
#include "engine/midi_byte_stream.h"

#include <algorithm>
#include <cstring>

namespace kv {

namespace {
// Open modes of the file layer: read without creation, write with creation.
constexpr std::uint32_t kOpenForReading = 0x204;
constexpr std::uint32_t kOpenForWriting = 0x408;
constexpr std::uint8_t kReadCacheHint = 1;
}  // namespace

MidiByteStream::MidiByteStream(std::int32_t mode)
    : m_buffer(std::make_unique<std::uint8_t[]>(kBufferSize)), m_mode(mode) {
    std::memset(m_buffer.get(), kPastEndByte, kBufferSize);
    resetCounters();
}

MidiByteStream::~MidiByteStream() { close(); }

// m_position means opposite things in the two modes. When writing it counts the bytes waiting in
// the buffer, so 0 is empty; when reading it is the next byte to hand out, so kBufferSize means
// used up and makes the next read call refill(). Bytes still waiting to be written are forgotten
// here, so they must go through writeBlock() first.
void MidiByteStream::resetCounters() {
    m_writtenCount = 0;
    m_chunkCount = 0;
    if (isWriteStream()) {
        m_position = 0;
    } else {
        m_position = kBufferSize;
        m_filled = 0;
    }
}

bool MidiByteStream::openRead(const FileRef& file) {
    close();
    // Cleared here as well as in adopt(), because a failed open returns before adopt() and would
    // otherwise leave an older cause standing.
    m_failure = {};
    FileHandle h = 0;
    if (FileOpen(file, kOpenForReading, &h, &m_failure) != kNoErr || h == 0) return false;
    adopt(h, true);
    return true;
}

bool MidiByteStream::openHandle(FileHandle h) {
    close();
    if (h <= 0) return false;
    adopt(h, false);
    return true;
}

bool MidiByteStream::openBytes(const std::uint8_t* data, std::size_t size) {
    close();
    // A null pointer with size 0 is accepted and reads as an empty file.
    if (isWriteStream() || (!data && size > 0)) return false;
    adopt(0, false);
    m_inMemory = true;
    m_bytes = data;
    m_bytesSize = size;
    m_bytesOffset = 0;
    return true;
}

bool MidiByteStream::openBytesForWriting(std::vector<std::uint8_t>* out) {
    close();
    if (!isWriteStream() || !out) return false;
    // adopt() clears the memory fields, so they can only be set after it.
    adopt(0, false);
    out->clear();
    m_inMemory = true;
    m_written = out;
    return true;
}

void MidiByteStream::adopt(FileHandle h, bool owned) {
    m_handle = h;
    m_ownsHandle = owned;
    m_inMemory = false;
    m_bytes = nullptr;
    m_bytesSize = 0;
    m_bytesOffset = 0;
    m_written = nullptr;
    m_isOpen = true;
    m_fileOffset = 0;
    m_fileDone = false;
    m_hitEnd = false;
    m_writeFailed = false;
    m_failure = {};
    resetCounters();
}

void MidiByteStream::refill() {
    m_position = 0;
    std::int32_t got = 0;
    if (m_isOpen && !m_fileDone && m_inMemory) {
        // Blocks as a file would give them: full ones, then a short one that marks the end.
        const std::size_t left = m_bytesOffset < m_bytesSize ? m_bytesSize - m_bytesOffset : 0;
        got = std::int32_t(std::min<std::size_t>(left, kBufferSize));
        if (got > 0) std::memcpy(m_buffer.get(), m_bytes + m_bytesOffset, std::size_t(got));
        m_bytesOffset += std::size_t(got);
        // Only a short block ends the input: 10000 bytes come as 8192 and then 1808, while exactly
        // 8192 bytes need a second, empty block before the end is known.
        if (got < kBufferSize) m_fileDone = true;
    } else if (m_isOpen && !m_fileDone) {
        got = FileRead(m_handle, m_buffer.get(), kBufferSize, kReadCacheHint);
        if (got == kBufferSize) {
            m_fileOffset += std::uint32_t(kBufferSize);
        } else {
            // A short block marks the end. The file layer reports it as -1, so the count comes
            // from how far the file position moved.
            m_fileDone = true;
            if (got < 0 || got > kBufferSize) {
                got = 0;
                std::int32_t after = 0;
                if (FileGetPos(m_handle, &after) == kNoErr) {
                    // With m_fileOffset at 8192 and the file now at 9000, the block held 808
                    // bytes. If the position cannot be read, got stays 0 and the block counts as
                    // empty.
                    const std::uint32_t moved = std::uint32_t(after) - m_fileOffset;
                    got = std::int32_t(std::min<std::uint32_t>(moved, kBufferSize));
                }
            }
        }
    }
    m_filled = got;
    // readByte() and readBytes() hand out bytes beyond m_filled without a separate case, so the
    // rest of the buffer must hold the past-end value and not bytes of the block before.
    if (got < kBufferSize) std::memset(m_buffer.get() + got, kPastEndByte, std::size_t(kBufferSize - got));
}

std::int32_t MidiByteStream::readBytes(void* destination, std::int32_t count) {
    auto* out = static_cast<std::uint8_t*>(destination);
    std::int32_t left = std::max(count, std::int32_t{0});
    if (isWriteStream()) {
        if (left > 0) m_hitEnd = true;
        std::memset(out, kPastEndByte, std::size_t(left));
        return count;
    }
    while (left > 0) {
        if (m_position >= kBufferSize) refill();
        const std::int32_t take = std::min(left, kBufferSize - m_position);
        // With m_filled 1808 and m_position 1800, a request for 20 bytes gets 8 from the file and
        // 12 of filler, and sets the flag.
        if (m_position + take > m_filled) m_hitEnd = true;
        std::memcpy(out, m_buffer.get() + m_position, std::size_t(take));
        out += take;
        m_position += take;
        left -= take;
    }
    return count;
}

std::uint32_t MidiByteStream::readAvailable(void* destination, std::uint32_t count) {
    if (isWriteStream()) {
        if (count > 0) m_hitEnd = true;
        return 0;
    }
    auto* out = static_cast<std::uint8_t*>(destination);
    std::uint32_t done = 0;
    while (done < count) {
        if (m_position >= kBufferSize) refill();
        // Unlike readBytes(), this stops at m_filled, so no filler is copied and the position
        // stays at the end of the real bytes.
        if (m_position >= m_filled) {
            m_hitEnd = true;
            break;
        }
        const std::uint32_t take = std::min(count - done, std::uint32_t(m_filled - m_position));
        std::memcpy(out + done, m_buffer.get() + m_position, take);
        m_position += std::int32_t(take);
        done += take;
    }
    return done;
}

void MidiByteStream::skipBytes(std::uint32_t count) {
    if (isWriteStream()) {
        if (count > 0) m_hitEnd = true;
        return;
    }
    while (count > 0) {
        if (m_position >= kBufferSize) refill();
        if (m_position >= m_filled) {
            m_hitEnd = true;  // nothing more to pass over
            return;
        }
        const std::uint32_t here = std::uint32_t(m_filled - m_position);
        const std::uint32_t take = std::min(count, here);
        m_position += std::int32_t(take);
        count -= take;
    }
}

std::int32_t MidiByteStream::writeBlock(std::int32_t count) {
    if (m_isOpen && m_written) {
        // Grows as a file would; running out of memory throws, as the engine's pool does.
        const std::size_t end = m_bytesOffset + std::size_t(count);
        // After a seek beyond the end, resize() fills the gap with zeros. A block written over
        // earlier bytes leaves the size as it is.
        if (end > m_written->size()) m_written->resize(end);
        std::memcpy(m_written->data() + m_bytesOffset, m_buffer.get(), std::size_t(count));
        m_bytesOffset = end;
        return count;
    }
    const std::int32_t written = m_isOpen ? FileWrite(m_handle, m_buffer.get(), count, firstFailure()) : -1;
    if (written != count) {
        // Callers that ignore the result still find the failure through writeFailed(), as this
        // flag stays set until the next open.
        m_writeFailed = true;
    } else if ((m_sinceWriteBack += written) >= kWriteBackBytes) {
        // A long file goes to the disk while the rest is written, not all at its sync.
        FileStartWriteBack(m_handle);
        m_sinceWriteBack = 0;
    }
    return written;
}

void MidiByteStream::writeBytesInBlocks(const void* source, std::int32_t count) {
    if (count <= 0) return;
    if (!isWriteStream()) {
        m_writeFailed = true;  // a read stream never writes to its file
        return;
    }
    const auto* in = static_cast<const std::uint8_t*>(source);
    std::int32_t left = count;
    while (left > 0) {
        // A full buffer is written only when another byte arrives, so m_position may rest at
        // kBufferSize between calls. The inline fast paths then find no room and end up here.
        if (m_position >= kBufferSize) {
            writeBlock(kBufferSize);
            m_position = 0;
        }
        const std::int32_t take = std::min(left, kBufferSize - m_position);
        std::memcpy(m_buffer.get() + m_position, in, std::size_t(take));
        in += take;
        m_position += take;
        m_writtenCount += take;
        m_chunkCount += take;
        left -= take;
    }
}

std::int32_t MidiByteStream::flush() {
    std::int32_t result = 0;
    if (isWriteStream() && m_position > 0) result = writeBlock(m_position);
    // This also sets the written and chunk counts back to 0, so a caller that needs either must
    // read it before flushing.
    resetCounters();
    return result;
}

Status MidiByteStream::seekTo(std::int32_t offset) {
    // The waiting bytes belong at the old offset, so they have to go out before the position
    // moves.
    if (isWriteStream()) flush();
    Status st = kRefNumErr;
    if (m_isOpen && m_inMemory) {
        st = offset < 0 ? kParamErr : kNoErr;
        if (st == kNoErr) m_bytesOffset = std::size_t(offset);
    } else if (m_isOpen) {
        st = FileSetPos(m_handle, kFromStart, offset, firstFailure());
    }
    if (isWriteStream() && st != kNoErr) m_writeFailed = true;  // later bytes would land elsewhere
    resetCounters();
    if (st == kNoErr) m_fileOffset = std::uint32_t(offset);
    m_fileDone = false;
    m_hitEnd = false;
    return st;
}

void MidiByteStream::close() {
    if (!m_isOpen) return;
    // Must come while m_isOpen is still true, since writeBlock() fails on a closed stream. The
    // failure flag and cause are left alone below, so they can be asked for after closing.
    if (isWriteStream()) flush();
    if (m_ownsHandle) {
        const Status st = FileClose(m_handle, isWriteStream() ? firstFailure() : nullptr);
        if (isWriteStream() && st != kNoErr) m_writeFailed = true;
    }
    m_isOpen = false;
    m_handle = 0;
    m_inMemory = false;
    m_bytes = nullptr;
    m_written = nullptr;
}

bool findHeaderTag(MidiByteStream& stream) {
    static constexpr std::uint8_t kTag[4] = {'M', 'T', 'h', 'd'};
    int read = 0;
    int matched = 0;
    while (matched < 4) {
        const std::uint8_t b = stream.readByte();
        if (b == 0xFF) return false;
        // A tag whose last letter is byte 201 still passes, because read is 200 when that byte is
        // tested; a byte 202 ends the search. A stream with no more bytes yields 0xFF and stops at
        // the test above.
        if (read == 201) return false;
        matched = (b == kTag[matched]) ? matched + 1 : 0;
        ++read;
    }
    return true;
}

void writeVarLen(MidiByteStream& stream, std::int32_t value) {
    std::uint8_t out[5];
    // The value 200 becomes the two bytes 0x81 0x48. The largest 31-bit value takes five, which is
    // what out has room for.
    stream.writeBytes(out, putVarLen(out, value));
}

// Only the head is written; the caller must follow it with exactly length bytes of payload. Delta
// 0, status 0xFF, type 0x2F and length 0 give 00 FF 2F 00.
void writeMetaHeader(MidiByteStream& stream, std::int32_t delta, std::uint8_t status, std::uint8_t type,
                     std::int32_t length) {
    writeVarLen(stream, delta);
    stream.writeByte(status);
    stream.writeByte(type);
    writeVarLen(stream, length);
}

bool probeMidiHeader(const FileRef& file, std::int32_t* format) {
    // The stream is local, so its destructor closes the file on every return.
    MidiByteStream stream(MidiByteStream::kReadMode);
    PlatformString name;
    if (FileRefName(file, nullptr, &name) != kNoErr) return false;
    if (!stream.openRead(file)) return false;
    return probeMidiHeader(stream, format);
}

bool probeMidiHeader(MidiByteStream& stream, std::int32_t* format) {
    if (!stream.isOpen() || stream.isWriteStream()) return false;
    if (!findHeaderTag(stream)) return false;
    std::uint8_t h[10];
    // Four bytes of length, then two each for format, track count and division. The last four are
    // read only to make sure that they are there.
    stream.readBytes(h, 10);
    // A file that ends inside its header is not taken for a MIDI file.
    if (stream.hitEnd()) return false;
    const std::int32_t length = std::int32_t((std::uint32_t(h[0]) << 24) | (std::uint32_t(h[1]) << 16) |
                                             (std::uint32_t(h[2]) << 8) | std::uint32_t(h[3]));
    const auto declared = std::int16_t((h[4] << 8) | h[5]);
    // Six bytes of the header body are already read, so a declared length of 10 skips 4 more and
    // leaves the stream at the chunk behind the header. A length with its top bit set turns
    // negative and skips nothing.
    if (length > 6) stream.skipBytes(std::uint32_t(length - 6));
    if (format) *format = declared;
    return true;
}

}  // namespace kv
