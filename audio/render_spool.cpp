/*
 * Collects rendered float samples until the peak of the whole render is known, then plays them
 * back scaled. Append tracks peak and frame count while filling m_memory; once the memory budget
 * would be passed, Spill opens a temporary file and WriteOut moves full blocks there. From then on
 * the render is the file's m_fileBytes followed by whatever m_memory still holds, and Replay reads
 * the two in that order. SpoolSink feeds a spool from a renderer, and needs Begin before Write
 * because Begin supplies the channel count. Once storing has failed, m_failure makes Append and
 * Replay refuse.
 */
#include "audio/render_spool.h"

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <string>

namespace kv {

namespace {

// While spilled, samples gather in memory and go to the file a block of this size at a time.
constexpr std::size_t kSpillBlockSamples = std::size_t(1) << 18;

int OpenNameless(const std::filesystem::path& folder) {
    int fd = ::open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    // Only the errors that mean O_TMPFILE is unsupported lead to the named file; others, such as a
    // missing folder, go back with errno intact for Spill to report.
    if (fd >= 0 || (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL)) return fd;
    // No nameless files on this file system: a named one, unlinked at once.
    std::string pattern = (folder / ".kv-spool-XXXXXX").string();
    // mkostemp writes the chosen name over the X's, so pattern must be writable and afterwards
    // holds the name to unlink. The open descriptor keeps the data alive.
    fd = ::mkostemp(pattern.data(), O_CLOEXEC);
    if (fd >= 0) ::unlink(pattern.c_str());
    return fd;
}

}  // namespace

std::filesystem::path DefaultSpillFolder() {
    std::error_code ec;
    std::filesystem::path folder = std::filesystem::temp_directory_path(ec);
    return ec ? std::filesystem::path("/tmp") : folder;
}

float PeakOf(std::span<const float> samples) {
    float peak = 0;
    // The argument order matters: std::max returns its first argument when the comparison is
    // false, so peak survives a NaN. An infinite sample does become the peak.
    for (const float v : samples) peak = std::max(peak, std::fabs(v));  // NaN loses every comparison
    return peak;
}

float GainForPeak(float peak, double targetDbfs) {
    // Written as a negation so that NaN takes this exit along with zero and negative peaks.
    if (!(peak > 0) || !std::isfinite(peak)) return 1.0f;
    const double target = std::pow(10.0, targetDbfs / 20.0);
    // For -1 dBFS the target is about 0.891: a peak of 0.5 gives a gain of about 1.78, while a
    // peak of 0.0001 would need about 8913 and is held at 1000.
    double gain = std::min(target / double(peak), kMaxNormaliseGain);
    // In float, peak x gain may round up past the target; step down until it does not.
    auto g = float(gain);
    while (g > 0 && double(peak * g) > target) g = std::nextafter(g, 0.0f);
    return g;
}

void ApplyGain(std::span<float> samples, float gain) {
    if (gain == 1.0f) return;
    for (float& v : samples) v *= gain;
}

void FloatToPcm16(std::span<const float> in, std::int16_t* out) {
    for (std::size_t i = 0; i < in.size(); ++i) {
        const float v = in[i] * 32767.0f;
        // NaN has to be caught first, since it fails both range tests below and would reach
        // lrintf. With the range held, the cast to 16 bits cannot overflow. Input 1.0 gives 32767
        // and -1.0 gives -32767; -32768 needs input below -1.0.
        if (!(v == v)) out[i] = 0;
        else if (v >= 32767.0f) out[i] = 32767;
        else if (v <= -32768.0f) out[i] = -32768;
        else out[i] = std::int16_t(std::lrintf(v));
    }
}

// At least one channel keeps the divisions by m_channels valid, and the budget is never below one
// frame. The default 64 MiB holds 16777216 samples, or 8388608 stereo frames.
RenderSpool::RenderSpool(unsigned channels, std::size_t memoryBytes, std::filesystem::path spillFolder)
    : m_channels(std::max(1u, channels)),
      m_memorySamples(std::max<std::size_t>(memoryBytes / sizeof(float), m_channels)),
      m_spillFolder(std::move(spillFolder)) {}

RenderSpool::~RenderSpool() {
    // The file has no name left, so closing the descriptor also frees its disk space.
    if (m_fd >= 0) ::close(m_fd);
}

AudioFileResult RenderSpool::Append(std::span<const float> frames) {
    if (!m_failure.ok()) return m_failure;
    // This refusal is not stored in m_failure: nothing was taken in, and a later call with whole
    // frames still works.
    if (frames.size() % m_channels != 0)
        return AudioFileResult::Failure(AudioFileError::Encoder, "samples that are not whole frames");
    m_peak = std::max(m_peak, PeakOf(frames));
    m_frames += frames.size() / m_channels;
    // Tested before the insert, so m_memory stays within the budget until the one move to the
    // file; a render that fills it exactly stays in memory.
    if (m_fd < 0 && m_memory.size() + frames.size() > m_memorySamples) {
        if (AudioFileResult r = Spill(); !r.ok()) return r;
    }
    m_memory.insert(m_memory.end(), frames.begin(), frames.end());
    if (m_fd >= 0 && m_memory.size() >= kSpillBlockSamples) {
        if (AudioFileResult r = WriteOut(m_memory.data(), m_memory.size()); !r.ok()) return r;
        m_memory.clear();
    }
    return {};
}

AudioFileResult RenderSpool::Spill() {
    m_fd = OpenNameless(m_spillFolder);
    if (m_fd < 0) return m_failure = AudioFileResult::FromErrno(errno);
    AudioFileResult r = WriteOut(m_memory.data(), m_memory.size());
    m_memory.clear();
    // Gives back the large budget buffer before reserving a smaller one. The reserve leaves room
    // for one Append of up to kReplayBlockFrames beyond a nearly full block without reallocating.
    m_memory.shrink_to_fit();
    m_memory.reserve(kSpillBlockSamples + m_channels * kReplayBlockFrames);
    return r;
}

AudioFileResult RenderSpool::WriteOut(const float* data, std::size_t samples) {
    const auto* p = reinterpret_cast<const char*>(data);
    std::size_t left = samples * sizeof(float);
    while (left > 0) {
        // pwrite may take only part of the data, so m_fileBytes, which is also the next offset,
        // grows by what was really written.
        const ssize_t n = ::pwrite(m_fd, p, left, off_t(m_fileBytes));
        if (n < 0 && errno == EINTR) continue;
        // A write that takes nothing sets no errno, so it is reported as a full disk instead of
        // looping for ever.
        if (n <= 0) return m_failure = AudioFileResult::FromErrno(n < 0 ? errno : ENOSPC);
        p += n;
        left -= std::size_t(n);
        m_fileBytes += std::uint64_t(n);
    }
    return {};
}

AudioFileResult RenderSpool::Replay(float gain, const Sink& sink, std::size_t blockFrames) const {
    if (!m_failure.ok()) return m_failure;
    const std::size_t blockSamples = (blockFrames ? blockFrames : kReplayBlockFrames) * m_channels;
    // One buffer serves all blocks, so the span given to sink holds its samples only during that
    // call. Scaling this copy leaves the stored render unscaled for another Replay.
    std::vector<float> block(blockSamples);
    // The file part first, then what is still in memory.
    for (std::uint64_t at = 0; at < m_fileBytes;) {
        const std::size_t want = std::size_t(std::min<std::uint64_t>(blockSamples * sizeof(float), m_fileBytes - at));
        std::size_t got = 0;
        while (got < want) {
            const ssize_t n = ::pread(m_fd, reinterpret_cast<char*>(block.data()) + got, want - got, off_t(at + got));
            if (n < 0 && errno == EINTR) continue;
            // Zero here means the file ended before m_fileBytes, which is reported as an I/O
            // error.
            if (n <= 0) return AudioFileResult::FromErrno(n < 0 ? errno : EIO);
            got += std::size_t(n);
        }
        at += want;
        const std::span<float> samples(block.data(), want / sizeof(float));
        ApplyGain(samples, gain);
        if (AudioFileResult r = sink(samples); !r.ok()) return r;
    }
    for (std::size_t at = 0; at < m_memory.size(); at += blockSamples) {
        const std::size_t n = std::min(blockSamples, m_memory.size() - at);
        std::copy_n(m_memory.begin() + std::ptrdiff_t(at), n, block.begin());
        const std::span<float> samples(block.data(), n);
        ApplyGain(samples, gain);
        if (AudioFileResult r = sink(samples); !r.ok()) return r;
    }
    return {};
}

Status SpoolSink::Begin(const kv::PcmFormat& format) {
    // The spool's channel count was fixed when it was made, and its frame counts and block sizes
    // rest on it.
    if (format.channels != m_spool.channels()) {
        m_failure = AudioFileResult::Failure(AudioFileError::Unsupported, "channels");
        return kParamErr;
    }
    m_format = format;
    return kNoErr;
}

Status SpoolSink::Write(const float* interleaved, std::size_t frames) {
    const AudioFileResult r = m_spool.Append(std::span<const float>(interleaved, frames * m_format.channels));
    if (r.ok()) return kNoErr;
    m_failure = r;
    // The spool is a temporary file: a full disk there reads as one.
    return r.error == AudioFileError::DiskFull || r.error == AudioFileError::TooLarge ? kDiskFullErr : kIoErr;
}

}  // namespace kv
