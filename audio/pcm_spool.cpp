/*
 * Stores 16-bit sound in a file without a name and reads it back from the start. Write gathers
 * samples in m_buffer, and Flush moves them to the file once at least 32768 are waiting. Finish
 * flushes the rest and must come before Read, because m_frames also counts samples still in the
 * buffer. Read keeps its own position in m_readAt and uses pread, which leaves the descriptor's
 * write position alone.
 */
#include "audio/pcm_spool.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

namespace {

constexpr std::size_t kBufferSamples = 1 << 15;

// A file that only this descriptor reaches. Where the file system has no unnamed files, the
// name goes at once.
int OpenUnnamed(const std::string& folder) {
    const int fd = open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    // These three errors are taken to mean that O_TMPFILE does not work here. Others, such as a
    // missing folder, are final and reach Create's caller through errno.
    if (fd >= 0 || (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL)) return fd;
    std::string pattern = (folder == "/" ? std::string() : folder) + "/.kvspool-XXXXXX";
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    const int named = mkostemp(name.data(), O_CLOEXEC);
    // The open descriptor keeps the file alive without its name; its space is freed once the
    // destructor closes it.
    if (named >= 0) unlink(name.data());
    return named;
}

}  // namespace

std::unique_ptr<PcmSpool> PcmSpool::Create(const std::string& folder) {
    if (folder.empty()) {
        errno = ENOENT;
        return nullptr;
    }
    const int fd = OpenUnnamed(folder);
    if (fd < 0) return nullptr;
    return std::unique_ptr<PcmSpool>(new PcmSpool(fd));
}

PcmSpool::~PcmSpool() {
    if (m_fd >= 0) close(m_fd);
}

Status PcmSpool::Begin(const kv::PcmFormat& format) {
    if (ftruncate(m_fd, 0) != 0) return StatusFromErrno(errno);
    m_format = format;
    m_frames = 0;
    m_readAt = 0;
    m_buffer.clear();
    m_buffer.reserve(kBufferSamples);
    return kNoErr;
}

Status PcmSpool::Write(const std::int16_t* interleaved, std::size_t frames) {
    const std::size_t count = frames * m_format.channels;
    m_buffer.insert(m_buffer.end(), interleaved, interleaved + count);
    m_frames += frames;
    return m_buffer.size() >= kBufferSamples ? Flush() : kNoErr;
}

Status PcmSpool::Flush() {
    const auto* data = reinterpret_cast<const char*>(m_buffer.data());
    std::size_t left = m_buffer.size() * sizeof(std::int16_t);
    while (left > 0) {
        const ssize_t n = write(m_fd, data, left);
        if (n < 0) {
            // An interrupted call wrote nothing and is simply repeated; a short write goes on from
            // where it stopped.
            if (errno == EINTR) continue;
            return StatusFromErrno(errno);
        }
        if (n == 0) return kIoErr;
        data += n;
        left -= std::size_t(n);
    }
    m_buffer.clear();
    return kNoErr;
}

Status PcmSpool::Finish() {
    m_readAt = 0;
    return Flush();
}

std::int64_t PcmSpool::Read(std::int16_t* samples, std::size_t maxSamples) {
    const std::size_t frameBytes = sizeof(std::int16_t) * m_format.channels;
    const std::uint64_t total = m_frames * frameBytes;
    std::size_t want = std::size_t(std::min<std::uint64_t>(maxSamples * sizeof(std::int16_t), total - m_readAt));
    // Cuts the request to whole frames: room for 5 samples in stereo is 10 bytes, cut to 8, so 4
    // samples are read.
    want -= want % frameBytes;
    auto* out = reinterpret_cast<char*>(samples);
    std::size_t got = 0;
    while (got < want) {
        const ssize_t n = pread(m_fd, out + got, want - got, off_t(m_readAt + got));
        if (n < 0) {
            if (errno == EINTR) continue;
            return -1;
        }
        if (n == 0) return -1;  // the spool is shorter than what went in
        got += std::size_t(n);
    }
    m_readAt += got;
    return std::int64_t(got / sizeof(std::int16_t));
}
