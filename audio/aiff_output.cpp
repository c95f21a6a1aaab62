#include "audio/aiff_output.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <span>

#include "audio/render_spool.h"
#include "audio/tag_writer.h"
#include "platform/failure.h"
#include "platform/mac_roman.h"

namespace kv {

namespace {

constexpr std::size_t kBufferBytes = 1 << 16;
constexpr std::size_t kConvertFrames = 1024;
// The kernel is asked to start writing the sound out every few megabytes, so that the sync
// before the result takes its name finds little left to do.
constexpr off_t kWriteBackBytes = off_t(4) << 20;
// Chunk sizes are 32-bit; this leaves room for the header with its text chunks.
constexpr std::uint64_t kMaxDataBytes = 0xFFFFFFFFull - 1024;

void PutBe32(std::uint8_t* p, std::uint32_t v) {
    p[0] = std::uint8_t(v >> 24);
    p[1] = std::uint8_t(v >> 16);
    p[2] = std::uint8_t(v >> 8);
    p[3] = std::uint8_t(v);
}

void PutBe16(std::uint8_t* p, std::uint16_t v) {
    p[0] = std::uint8_t(v >> 8);
    p[1] = std::uint8_t(v);
}

// pwrite may take fewer bytes than asked, so the loop goes on from where it stopped. A result of 0
// counts as an error, since retrying it could loop forever.
Status WriteAll(int fd, const std::uint8_t* data, std::size_t size, off_t offset) {
    while (size > 0) {
        const ssize_t n = pwrite(fd, data, size, offset);
        if (n < 0) {
            if (errno == EINTR) continue;
            return StatusFromErrno(errno);
        }
        if (n == 0) return kIoErr;
        data += n;
        size -= std::size_t(n);
        offset += n;
    }
    return kNoErr;
}

void AppendBe32(std::vector<std::uint8_t>& out, std::uint32_t v) {
    std::uint8_t b[4];
    PutBe32(b, v);
    out.insert(out.end(), b, b + 4);
}

// A text chunk (NAME, ANNO) with its pad byte; none for empty text.
void AppendTextChunk(std::vector<std::uint8_t>& out, const char* id, const std::string& text) {
    if (text.empty()) return;
    out.insert(out.end(), id, id + 4);
    AppendBe32(out, std::uint32_t(text.size()));
    out.insert(out.end(), text.begin(), text.end());
    // The pad byte is left out of the chunk's own size: a 7-byte title stores size 7 but takes 8 +
    // 7 + 1 = 16 bytes.
    if (text.size() % 2) out.push_back(0);
}

Status CreateStatus(int err) {
    // A missing folder must not read like a missing input file.
    return CauseOfErrno(err) == FailureCause::NotFound ? kDirNotFoundErr : StatusFromErrno(err);
}


}  // namespace

// Shifts the rate until its top bit is set, lowering the exponent by one per shift. 44100 (0xAC44)
// takes 16 shifts, giving the exponent 16383 + 15 = 0x400E and the mantissa 0xAC440000. Zero has
// no bit to find, so it returns early as ten zero bytes.
void ExtendedFromRate(unsigned rate, std::uint8_t out[10]) {
    std::memset(out, 0, 10);
    if (rate == 0) return;
    int exponent = 31;
    std::uint32_t mantissa = rate;
    while (!(mantissa & 0x80000000u)) {
        mantissa <<= 1;
        --exponent;
    }
    PutBe16(out, std::uint16_t(16383 + exponent));
    PutBe32(out + 2, mantissa);
}

// ---- AiffWriter ---------------------------------------------------------------------------

AiffWriter::~AiffWriter() { Close(); }

void AiffWriter::Close() {
    if (m_fd >= 0) {
        close(m_fd);
        m_fd = -1;
    }
    m_buffer.clear();
}

Status AiffWriter::Begin(const kv::PcmFormat& format) {
    Close();
    // Read too: the tags are put in through TagLib, which reads the chunks first.
    if (m_lent >= 0) {
        // A descriptor of its own on the same file, closed at Finish as a file opened by path.
        const int fd = fcntl(m_lent, F_DUPFD_CLOEXEC, 0);
        if (fd < 0) return CreateStatus(errno);
        if (ftruncate(fd, 0) != 0) {
            const int err = errno;
            close(fd);
            return CreateStatus(err);
        }
        return BeginOn(fd, format);
    }
    return kRefNumErr;  // no descriptor to write through
}

Status AiffWriter::BeginOn(int fd, const kv::PcmFormat& format) {
    Close();
    m_fd = fd;
    m_format = format;
    m_frames = 0;
    m_writtenBack = 0;
    // Header with zero sizes; Finish fills them in. The text chunks sit between COMM and
    // SSND, so that the sound data runs to the file's end; AIFF keeps its text in Mac Roman.
    m_header.assign(38, 0);
    AppendTextChunk(m_header, "NAME", Utf8ToMacRoman(CleanTagText(m_tags.title)));
    AppendTextChunk(m_header, "AUTH", Utf8ToMacRoman(CleanTagText(m_tags.artist)));
    AppendTextChunk(m_header, "(c) ", Utf8ToMacRoman(CleanTagText(m_tags.copyright)));
    AppendTextChunk(m_header, "ANNO", Utf8ToMacRoman(CleanTagText(m_tags.software)));
    m_header.resize(m_header.size() + 16, 0);
    m_buffer.assign(m_header.size(), 0);
    m_meter.emplace(format.channels, format.sampleRate);
    m_buffer.reserve(kBufferBytes + 4096);
    return kNoErr;
}

Status AiffWriter::Write(const float* samples, std::size_t frames) {
    if (m_fd < 0) return kRefNumErr;
    std::int16_t pcm[kConvertFrames * 2];
    // Mono converts 2048 frames at a time and stereo 1024; both fill pcm exactly.
    const std::size_t step = kConvertFrames * 2 / std::max(1u, m_format.channels);
    for (std::size_t at = 0; at < frames; at += step) {
        const std::size_t n = std::min(step, frames - at);
        FloatToPcm16(std::span<const float>(samples + at * m_format.channels, n * m_format.channels), pcm);
        if (const Status s = Write(pcm, n); s != kNoErr) return s;
    }
    return kNoErr;
}

Status AiffWriter::Write(const std::int16_t* samples, std::size_t frames) {
    if (m_fd < 0) return kRefNumErr;
    const std::size_t count = frames * m_format.channels;
    if (m_meter) m_meter->Add(samples, frames);
    if ((m_frames + frames) * m_format.channels * 2 > kMaxDataBytes) return kDiskFullErr;
    for (std::size_t i = 0; i < count; ++i) {
        const auto v = static_cast<std::uint16_t>(samples[i]);
        m_buffer.push_back(std::uint8_t(v >> 8));
        m_buffer.push_back(std::uint8_t(v));
        if (m_buffer.size() >= kBufferBytes) {
            if (const Status s = Flush(); s != kNoErr) return s;
        }
    }
    m_frames += frames;
    return kNoErr;
}

// Empties the buffer even when the write fails: the lost bytes are not tried again, so after an
// error the output has to be given up.
Status AiffWriter::Flush() {
    if (m_buffer.empty()) return kNoErr;
    const off_t at = lseek(m_fd, 0, SEEK_END);
    if (at < 0) return StatusFromErrno(errno);
    const Status s = WriteAll(m_fd, m_buffer.data(), m_buffer.size(), at);
    const off_t end = at + off_t(m_buffer.size());
    m_buffer.clear();
    // With 65536-byte flushes, the 64th brings the end to 4194304 and triggers the first request,
    // which starts at offset 0.
    if (s == kNoErr && end - m_writtenBack >= kWriteBackBytes) {
        // Only a hint: a failure shows in the sync that follows.
        (void)sync_file_range(m_fd, m_writtenBack, end - m_writtenBack, SYNC_FILE_RANGE_WRITE);
        m_writtenBack = end;
    }
    return s;
}

// A chunk's size leaves out its own 8-byte head. With a 54-byte header and 1000 stereo frames
// (4000 bytes), FORM gets 46 + 4000 = 4046 and SSND 8 + 4000 = 4008. 16-bit samples keep the data
// even, so no pad byte follows.
Status AiffWriter::WriteHeader() {
    const std::uint32_t dataBytes = std::uint32_t(m_frames * m_format.channels * 2);
    std::uint8_t* h = m_header.data();
    const std::size_t ssnd = m_header.size() - 16;
    std::memcpy(h, "FORM", 4);
    PutBe32(h + 4, std::uint32_t(m_header.size() - 8 + dataBytes));
    std::memcpy(h + 8, "AIFF", 4);
    std::memcpy(h + 12, "COMM", 4);
    PutBe32(h + 16, 18);
    PutBe16(h + 20, std::uint16_t(m_format.channels));
    PutBe32(h + 22, std::uint32_t(m_frames));
    PutBe16(h + 26, 16);
    ExtendedFromRate(m_format.sampleRate, h + 28);
    std::memcpy(h + ssnd, "SSND", 4);
    PutBe32(h + ssnd + 4, 8 + dataBytes);
    // offset and block size stay 0
    return WriteAll(m_fd, h, m_header.size(), 0);
}

Status AiffWriter::Finish() {
    if (m_fd < 0) return kRefNumErr;
    Status s = Flush();
    if (s == kNoErr) s = WriteHeader();
    // Beside the Mac Roman NAME chunk, an ID3 chunk with the full text, which tag readers see.
    if (s == kNoErr) {
        AudioTags tags = m_tags;
        tags.loudness = m_meter ? m_meter->Result() : std::nullopt;
        const AudioFileResult tagged = WriteFileTags(m_fd, TagContainer::Aiff, tags);
        if (!tagged.ok()) s = tagged.sysErrno ? StatusFromErrno(tagged.sysErrno) : kIoErr;
    }
    const int fd = m_fd;
    m_fd = -1;
    if (close(fd) != 0 && s == kNoErr) s = StatusFromErrno(errno);
    return s;
}

}  // namespace kv
