/*
 * Writes sound to a descriptor through libsndfile, which reaches it by way of the Io callbacks on
 * FdIo. Start opens the encoder into a heap-held State; each Write checks Room, feeds the loudness
 * meter, converts where needed and hands the outcome to Written. Close ends the container, then
 * adds tags with the measured loudness, and for Ogg files patches pages in place. Fail keeps the
 * first failure and drops the State, so writes and Close repeat that failure until the next open.
 * The caller's descriptor is not closed here and has to stay open as long as a State exists.
 */
#include "audio/sndfile_writer.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <optional>
#include <vector>
#include <utility>

#include "audio/loudness.h"
#include "audio/sndfile_library.h"
#include "audio/tag_writer.h"

namespace kv {

namespace {

// Plain WAV and AIFF count their sizes in 32 bits; this leaves room for the headers and tags.
constexpr std::uint64_t kChunkLimitBytes = 0xFFFFFFFFull - 65536;

// The descriptor seen through libsndfile's virtual I/O. Positions are kept here and every
// access is positional, so the first error of the system is kept with its errno instead of
// being worded by libsndfile.
struct FdIo {
    int fd = -1;
    sf_count_t pos = 0;
    int error = 0;  // first errno met; a write that makes no progress counts as EIO

    void Note(int err) {
        if (error == 0) error = err ? err : EIO;
    }
};

sf_count_t IoLength(void* user) {
    auto* io = static_cast<FdIo*>(user);
    struct stat st {};
    if (::fstat(io->fd, &st) != 0) {
        io->Note(errno);
        return -1;
    }
    return sf_count_t(st.st_size);
}

// Moves only the kept position and touches no file data. A target before the start, or a failed
// IoLength, which gives -1 as base, returns -1 and leaves pos as it was; a target past the end is
// allowed, as a later pwrite can extend the file.
sf_count_t IoSeek(sf_count_t offset, int whence, void* user) {
    auto* io = static_cast<FdIo*>(user);
    sf_count_t base = 0;
    if (whence == SEEK_CUR) base = io->pos;
    else if (whence == SEEK_END) base = IoLength(user);
    else if (whence != SEEK_SET) return -1;
    if (base < 0 || (offset < 0 && -offset > base)) return -1;
    io->pos = base + offset;
    return io->pos;
}

sf_count_t IoRead(void* ptr, sf_count_t count, void* user) {
    auto* io = static_cast<FdIo*>(user);
    auto* p = static_cast<char*>(ptr);
    sf_count_t done = 0;
    while (done < count) {
        const ssize_t n = ::pread(io->fd, p + done, std::size_t(count - done), off_t(io->pos));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) io->Note(errno);
        if (n <= 0) break;
        done += n;
        io->pos += n;
    }
    return done;
}

sf_count_t IoWrite(const void* ptr, sf_count_t count, void* user) {
    auto* io = static_cast<FdIo*>(user);
    // After the first error, from a read or fstat as well, nothing more is written, including what
    // libsndfile writes while closing. The 0 tells it that the write failed.
    if (io->error) return 0;
    const auto* p = static_cast<const char*>(ptr);
    sf_count_t done = 0;
    while (done < count) {
        const ssize_t n = ::pwrite(io->fd, p + done, std::size_t(count - done), off_t(io->pos));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            io->Note(n < 0 ? errno : 0);
            break;
        }
        done += n;
        io->pos += n;
    }
    return done;
}

sf_count_t IoTell(void* user) { return static_cast<FdIo*>(user)->pos; }

int FormatCode(const SndfileSettings& s, bool rf64) {
    const int pcm = s.depth == PcmDepth::Bits24   ? SF_FORMAT_PCM_24
                    : s.depth == PcmDepth::Float32 ? SF_FORMAT_FLOAT
                                                   : SF_FORMAT_PCM_16;
    switch (s.container) {
    case SndfileContainer::Wav: return (rf64 ? SF_FORMAT_RF64 : SF_FORMAT_WAV) | pcm;
    case SndfileContainer::Flac: return SF_FORMAT_FLAC | pcm;
    case SndfileContainer::Aiff: return SF_FORMAT_AIFF | pcm;
    case SndfileContainer::OggVorbis: return SF_FORMAT_OGG | SF_FORMAT_VORBIS;
    case SndfileContainer::Opus: return SF_FORMAT_OGG | SF_FORMAT_OPUS;
    }
    return 0;
}

bool HasChunkLimit(SndfileContainer c) { return c == SndfileContainer::Wav || c == SndfileContainer::Aiff; }

bool IsOgg(SndfileContainer c) { return c == SndfileContainer::OggVorbis || c == SndfileContainer::Opus; }

// Containers whose integer samples the writer makes itself instead of leaving the rounding to
// libsndfile, which floors (a tiny negative value becomes -1).
bool WritesIntegers(const SndfileSettings& s) { return !IsOgg(s.container) && s.depth != PcmDepth::Float32; }

unsigned BytesPerSample(PcmDepth depth) {
    switch (depth) {
    case PcmDepth::Bits24: return 3;
    case PcmDepth::Float32: return 4;
    default: return 2;
    }
}

// The Ogg page checksum: CRC-32 with polynomial 0x04C11DB7, not reflected, starting at 0.
class OggCrc {
public:
    // Each entry is the checksum effect of one top byte: for i = 1 the bit reaches the top after
    // seven shifts and the eighth gives 0x04C11DB7.
    OggCrc() {
        for (std::uint32_t i = 0; i < 256; ++i) {
            std::uint32_t r = i << 24;
            for (int b = 0; b < 8; ++b) r = (r & 0x80000000u) ? (r << 1) ^ 0x04C11DB7u : r << 1;
            m_table[i] = r;
        }
    }
    std::uint32_t operator()(const std::uint8_t* data, std::size_t size) const {
        std::uint32_t crc = 0;
        for (std::size_t i = 0; i < size; ++i) crc = (crc << 8) ^ m_table[((crc >> 24) ^ data[i]) & 0xFF];
        return crc;
    }

private:
    std::uint32_t m_table[256];
};

constexpr std::size_t kOggHeaderBytes = 27;
constexpr std::size_t kOggSerialAt = 14;
constexpr std::size_t kOggCrcAt = 22;

// Reads exactly n bytes or fails with errno set. Reaching the end early gives EINVAL, which Close
// takes as a malformed stream and not as a system error.
bool ReadAllAt(int fd, std::uint8_t* p, std::size_t n, off_t at) {
    std::size_t done = 0;
    while (done < n) {
        const ssize_t got = ::pread(fd, p + done, n - done, at + off_t(done));
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) {
            if (got == 0) errno = EINVAL;
            return false;
        }
        done += std::size_t(got);
    }
    return true;
}

bool WriteAllAt(int fd, const std::uint8_t* p, std::size_t n, off_t at) {
    std::size_t done = 0;
    while (done < n) {
        const ssize_t put = ::pwrite(fd, p + done, n - done, at + off_t(done));
        if (put < 0 && errno == EINTR) continue;
        if (put <= 0) {
            if (put == 0) errno = EIO;
            return false;
        }
        done += std::size_t(put);
    }
    return true;
}

// Walks the pages of the Ogg file at fd; visit gets each whole page (at most 65307 bytes) and
// may change it, and a true from visit writes it back.
template <typename Visit>
bool ForEachOggPage(int fd, Visit&& visit) {
    // An empty file has no pages and gives true without a visit, so a caller that needs a page has
    // to check for it, as SetOpusInputRate does with found.
    struct stat st {};
    if (::fstat(fd, &st) != 0) return false;
    const auto size = std::uint64_t(st.st_size);
    std::vector<std::uint8_t> page;
    std::uint64_t at = 0;
    while (at < size) {
        page.resize(kOggHeaderBytes);
        if (size - at < kOggHeaderBytes || !ReadAllAt(fd, page.data(), kOggHeaderBytes, off_t(at)) ||
            std::memcmp(page.data(), "OggS", 4) != 0) {
            errno = EINVAL;
            return false;
        }
        // Byte 26 counts the segments, and one size byte per segment follows the fixed header.
        // With two sizes, 255 and 10, the header takes 29 bytes and the body 265, so the next page
        // starts 294 bytes further on. The largest page is 27 + 255 + 255 * 255 = 65307 bytes.
        const std::size_t segments = page[26];
        page.resize(kOggHeaderBytes + segments);
        if (!ReadAllAt(fd, page.data() + kOggHeaderBytes, segments, off_t(at + kOggHeaderBytes))) return false;
        std::size_t body = 0;
        for (std::size_t i = 0; i < segments; ++i) body += page[kOggHeaderBytes + i];
        const std::size_t head = page.size();
        if (size - at < head + body) {
            errno = EINVAL;
            return false;
        }
        page.resize(head + body);
        if (!ReadAllAt(fd, page.data() + head, body, off_t(at + head))) return false;
        // visit must keep the page's size: the page is written back over itself, and at moves on
        // by the size found afterwards.
        if (visit(page) && !WriteAllAt(fd, page.data(), page.size(), off_t(at))) return false;
        at += page.size();
    }
    return true;
}

}  // namespace

bool SndfileTakesDepth(SndfileContainer container, PcmDepth depth) {
    return depth != PcmDepth::Float32 || container == SndfileContainer::Wav || container == SndfileContainer::Aiff;
}

// Scales by the largest positive value and rounds with lrintf, so at 16 bits 1.0 gives 32767 and
// -1.0 gives -32767; -32768 takes a value below -1.0. Anything beyond the range is held at its
// limit and counted: 1.5 scales to 49150.5, becomes 32767 and adds one to the result. A value
// exactly at a limit is not counted.
std::size_t FloatToPcm(const float* in, std::size_t count, int bits, std::int32_t* out) {
    const float top = bits == 24 ? 8388607.0f : 32767.0f;
    std::size_t held = 0;
    for (std::size_t i = 0; i < count; ++i) {
        const float v = in[i] * top;
        if (v >= top) {
            out[i] = std::int32_t(top);
            held += v > top;
        } else if (v <= -top - 1) {
            out[i] = -std::int32_t(top) - 1;
            // NaN fails every comparison and so falls through to the last branch; without this
            // test lrintf would get it, with an unspecified result.
            held += v < -top - 1;
        } else if (v > -top - 1) {
            out[i] = std::int32_t(std::lrintf(v));
        } else {
            out[i] = 0;  // NaN
        }
    }
    return held;
}

bool SetOggSerialFromContent(int fd) {
    // FNV-1a over the pages with their serial and checksum left out: the serial then follows
    // from the sound and the settings alone.
    std::uint64_t hash = 0xcbf29ce484222325ull;
    // This pass only hashes; returning false keeps it from writing. Since serial and checksum
    // count as 0, a second run over the finished file gives the same serial.
    const bool read = ForEachOggPage(fd, [&hash](std::vector<std::uint8_t>& page) {
        for (std::size_t i = 0; i < page.size(); ++i) {
            const bool skipped = (i >= kOggSerialAt && i < kOggSerialAt + 4) || (i >= kOggCrcAt && i < kOggCrcAt + 4);
            hash = (hash ^ (skipped ? 0 : page[i])) * 0x100000001b3ull;
        }
        return false;
    });
    if (!read) return false;
    const auto serial = std::uint32_t(hash ^ (hash >> 32));
    static const OggCrc crc;
    return ForEachOggPage(fd, [serial](std::vector<std::uint8_t>& page) {
        // The checksum covers the page with the new serial in place and its own field at zero, so
        // both are set before crc runs and the sum is stored last. Both fields are stored low byte
        // first.
        for (int b = 0; b < 4; ++b) {
            page[kOggSerialAt + b] = std::uint8_t(serial >> (8 * b));
            page[kOggCrcAt + b] = 0;
        }
        const std::uint32_t sum = crc(page.data(), page.size());
        for (int b = 0; b < 4; ++b) page[kOggCrcAt + b] = std::uint8_t(sum >> (8 * b));
        return true;
    });
}

// Puts rate into the input-rate field of the OpusHead packet on the first page, bytes 12 to 15,
// low byte first: 44100 is stored as 44 AC 00 00. The page's checksum no longer matches
// afterwards, so SetOggSerialFromContent has to run next. Later pages are only walked, yet a
// malformed one still makes the call fail.
bool SetOpusInputRate(int fd, unsigned rate) {
    bool first = true;
    bool found = false;
    const bool walked = ForEachOggPage(fd, [&](std::vector<std::uint8_t>& page) {
        if (!std::exchange(first, false)) return false;
        const std::size_t body = kOggHeaderBytes + page[26];
        if (page.size() < body + 16 || std::memcmp(page.data() + body, "OpusHead", 8) != 0) return false;
        found = true;
        for (int b = 0; b < 4; ++b) page[body + 12 + b] = std::uint8_t(rate >> (8 * b));
        return true;
    });
    if (walked && !found) errno = EINVAL;
    return walked && found;
}

TagContainer TagContainerOf(SndfileContainer c) {
    switch (c) {
    case SndfileContainer::Wav: return TagContainer::Wav;
    case SndfileContainer::Flac: return TagContainer::Flac;
    case SndfileContainer::Aiff: return TagContainer::Aiff;
    case SndfileContainer::OggVorbis: return TagContainer::OggVorbis;
    case SndfileContainer::Opus: return TagContainer::Opus;
    }
    return TagContainer::Wav;
}

// Made only once the library is bound.
struct SndfileWriter::State {
    const SndfileApi& sf = SndfileLibrary().api();
    // libsndfile keeps a pointer to this, so its address must not change while file is open; State
    // lives on the heap, and moving the writer moves only the pointer to it.
    FdIo io;
    SndfileContainer container = SndfileContainer::Wav;
    bool integers = false;
    int bits = 16;
    std::vector<std::int32_t> pcm;
    SNDFILE* file = nullptr;
    AudioTags tags;
    unsigned sourceRate = 0;
    std::optional<LoudnessMeter> meter;

    // Runs while io is still alive, as closing may write through it. Close clears file after its
    // own sf.close, so the handle is not closed twice.
    ~State() {
        if (file) sf.close(file);
    }
};

bool SndfileAccepts(SndfileContainer container, unsigned channels, unsigned sampleRate) {
    if (channels < 1 || channels > 2) return false;
    if (container == SndfileContainer::Opus) return sampleRate == 48000;
    return sampleRate >= 8000 && sampleRate <= 192000;
}

// Maps 6 kbit/s per channel to 0 and 256 to 1, clamped outside: 128 kbit/s in stereo is 64000 per
// channel, and (64000 - 6000) / 250000 = 0.232. Zero channels count as one, which avoids dividing
// by zero.
double OpusQualityForKbps(int kbps, unsigned channels) {
    const double perChannel = 1000.0 * kbps / std::max(1u, channels);
    return std::clamp((perChannel - 6000.0) / 250000.0, 0.0, 1.0);
}

SndfileWriter::SndfileWriter() = default;
SndfileWriter::~SndfileWriter() = default;
SndfileWriter::SndfileWriter(SndfileWriter&&) noexcept = default;
SndfileWriter& SndfileWriter::operator=(SndfileWriter&&) noexcept = default;

bool SndfileWriter::IsOpen() const { return m_state && m_state->file; }

AudioFileResult SndfileWriter::OpenDescriptor(int fd, const SndfileSettings& settings, unsigned channels,
                                              unsigned sampleRate, const AudioTags& tags) {
    // Dropping the State closes a file still open from before, whose descriptor must be valid
    // until now. The checks come before Start, so refused settings leave fd's content untouched.
    m_state.reset();
    m_failure = {};
    if (!SndfileAccepts(settings.container, channels, sampleRate) || !SndfileTakesDepth(settings.container, settings.depth))
        return Fail(AudioFileResult::Failure(AudioFileError::Unsupported));
    if (fd < 0) return Fail(AudioFileResult::FromErrno(EBADF));
    return Start(fd, settings, channels, sampleRate, tags);
}

std::string SndfileWriter::LibraryVersion() {
    const char* text = SndfileLibrary()->versionString();
    return text ? text : "";
}

AudioFileResult SndfileWriter::Start(int fd, const SndfileSettings& settings, unsigned channels,
                                     unsigned sampleRate, const AudioTags& tags) {
    m_failure = {};
    m_frames = 0;
    m_channels = channels;
    m_rate = sampleRate;
    auto state = std::make_unique<State>();
    state->io.fd = fd;
    state->container = settings.container;
    state->integers = WritesIntegers(settings);
    state->bits = settings.depth == PcmDepth::Bits24 ? 24 : 16;
    state->tags = tags;
    state->sourceRate = settings.sourceRate ? settings.sourceRate : sampleRate;
    state->meter.emplace(channels, sampleRate);
    // From here on the State belongs to the writer, so each failing return below drops it through
    // Fail, which also closes a handle already opened.
    m_state = std::move(state);
    State& st = *m_state;
    const SndfileApi& sf = st.sf;

    struct stat info {};
    if (::fstat(fd, &info) != 0) return Fail(AudioFileResult::FromErrno(errno));
    // A longer old file would keep its tail behind the new content.
    if (S_ISREG(info.st_mode) && info.st_size > 0 && ::ftruncate(fd, 0) != 0)
        return Fail(AudioFileResult::FromErrno(errno));

    const unsigned bytesPerSample = BytesPerSample(settings.depth);
    // 16-bit stereo takes 4 bytes a frame: 4294901759 / 4 gives 1073725439 frames, about 6.2 hours
    // at 48000 Hz. A WAV whose maxFrames is above that is opened as RF64, since the format must be
    // chosen before the sound is known; otherwise WAV and AIFF stop at the limit in Room. With
    // maxFrames 0 a WAV is therefore a plain one with the limit.
    const std::uint64_t chunkFrames = kChunkLimitBytes / (std::uint64_t(bytesPerSample) * channels);
    const bool rf64 = settings.container == SndfileContainer::Wav && settings.maxFrames > chunkFrames;
    m_frameLimit = HasChunkLimit(settings.container) && !rf64 ? chunkFrames : 0;

    SF_INFO sfInfo{};
    sfInfo.samplerate = int(sampleRate);
    sfInfo.channels = int(channels);
    sfInfo.format = FormatCode(settings, rf64);
    SF_VIRTUAL_IO vio{IoLength, IoSeek, IoRead, IoWrite, IoTell};
    st.file = sf.openVirtual(&vio, SFM_WRITE, &sfInfo, &st.io);
    if (!st.file) {
        if (st.io.error) return Fail(AudioFileResult::FromErrno(st.io.error));
        return Fail(AudioFileResult::Failure(AudioFileError::Encoder, sf.strerror(nullptr)));
    }
    // Louder floats are held at full scale rather than wrapping round to the other sign; a
    // float file keeps them as they are.
    sf.command(st.file, SFC_SET_CLIPPING, nullptr, settings.depth == PcmDepth::Float32 ? SF_FALSE : SF_TRUE);
    // RF64 was chosen from an upper bound; if the sound stays short enough, libsndfile turns the
    // file into plain WAV when closing.
    if (rf64) sf.command(st.file, SFC_RF64_AUTO_DOWNGRADE, nullptr, SF_TRUE);
    // libsndfile gives a float file a PEAK chunk stamped with the clock: the same sound would
    // not give the same bytes twice. Players do not need it.
    if (settings.depth == PcmDepth::Float32) sf.command(st.file, SFC_SET_ADD_PEAK_CHUNK, nullptr, SF_FALSE);
    if (settings.container == SndfileContainer::OggVorbis || settings.container == SndfileContainer::Opus) {
        double quality = settings.container == SndfileContainer::Opus
                             ? OpusQualityForKbps(settings.opusKbps, channels)
                             : std::clamp(settings.vorbisQuality, 0.0, 1.0);
        if (sf.command(st.file, SFC_SET_VBR_ENCODING_QUALITY, &quality, sizeof quality) != SF_TRUE)
            return Fail(AudioFileResult::Failure(AudioFileError::Unsupported, "quality"));
    }
    // The Ogg containers take their comments only before the first sound.
    // These are what an RF64 file keeps; TagLib replaces them in every other file.
    const std::pair<int, std::string> strings[] = {{SF_STR_TITLE, CleanTagText(tags.title)},
                                                   {SF_STR_ARTIST, CleanTagText(tags.artist)},
                                                   {SF_STR_COPYRIGHT, CleanTagText(tags.copyright)},
                                                   // libsndfile adds its own name to AIFF's software
                                                   // chunk; the ID3 chunk names the program alone.
                                                   {SF_STR_SOFTWARE, settings.container == SndfileContainer::Aiff
                                                                         ? std::string()
                                                                         : CleanTagText(tags.software)}};
    for (const auto& [kind, text] : strings)
        if (!text.empty() && sf.setString(st.file, kind, text.c_str()) != 0)
            return Fail(AudioFileResult::Failure(AudioFileError::Encoder, sf.strerror(st.file)));
    if (st.io.error) return Fail(AudioFileResult::FromErrno(st.io.error));
    return {};
}

// result is built by the caller before the State goes, so its text may come from the open handle;
// afterwards any reference into the State is dead, so callers must return at once.
AudioFileResult SndfileWriter::Fail(AudioFileResult result) {
    if (m_failure.ok()) m_failure = result;
    m_state.reset();
    return result;
}

// Runs before any sample is written, so a block that would cross the limit is refused whole.
// m_frameLimit 0 means no limit. NotOpen is returned without Fail, so it is not recorded as the
// writer's failure.
AudioFileResult SndfileWriter::Room(std::size_t count) {
    if (!m_failure.ok()) return m_failure;
    if (!IsOpen()) return AudioFileResult::Failure(AudioFileError::NotOpen);
    if (m_frameLimit && m_frames + count > m_frameLimit)
        return Fail(AudioFileResult::Failure(AudioFileError::TooLarge, "4 GiB limit of the format"));
    return {};
}

// Frames taken before a failure are counted too. A short count is a failure even if libsndfile
// reports none.
AudioFileResult SndfileWriter::Written(std::int64_t done, std::size_t count) {
    if (done > 0) m_frames += std::uint64_t(done);
    State& st = *m_state;
    if (st.io.error) return Fail(AudioFileResult::FromErrno(st.io.error));
    if (done != std::int64_t(count) || st.sf.error(st.file) != SF_ERR_NO_ERROR)
        return Fail(AudioFileResult::Failure(AudioFileError::Encoder, st.sf.strerror(st.file)));
    return {};
}

AudioFileResult SndfileWriter::Write(const float* frames, std::size_t count) {
    // Room comes before the test for 0, so an empty block still reports an earlier failure; after
    // it, a null pointer with count 0 is accepted.
    if (AudioFileResult r = Room(count); !r.ok()) return r;
    if (count == 0) return {};
    if (!frames) return Fail(AudioFileResult::Failure(AudioFileError::Encoder, "no samples"));
    State& st = *m_state;
    st.meter->Add(frames, count);
    if (!st.integers) return Written(st.sf.writefFloat(st.file, frames, sf_count_t(count)), count);
    const std::size_t samples = count * m_channels;
    st.pcm.resize(samples);
    FloatToPcm(frames, samples, st.bits, st.pcm.data());
    // libsndfile takes ints as full 32-bit values and keeps their top bits.
    const int shift = 32 - st.bits;
    // At 16 bits 32767 becomes 0x7FFF0000 and -1 becomes 0xFFFF0000; shifting as unsigned keeps
    // negative values well defined.
    for (std::int32_t& v : st.pcm) v = std::int32_t(std::uint32_t(v) << shift);
    return Written(st.sf.writefInt(st.file, st.pcm.data(), sf_count_t(count)), count);
}

AudioFileResult SndfileWriter::Write(const std::int16_t* frames, std::size_t count) {
    if (AudioFileResult r = Room(count); !r.ok()) return r;
    if (count == 0) return {};
    if (!frames) return Fail(AudioFileResult::Failure(AudioFileError::Encoder, "no samples"));
    m_state->meter->Add(frames, count);
    return Written(m_state->sf.writefShort(m_state->file, frames, sf_count_t(count)), count);
}

// The order matters: sf.close completes the container, the tags go into the finished file, then
// SetOpusInputRate patches the header and SetOggSerialFromContent, last, renews the checksum of
// each page. A second Close after a success gives NotOpen.
AudioFileResult SndfileWriter::Close() {
    if (!m_failure.ok()) return m_failure;
    if (!IsOpen()) return AudioFileResult::Failure(AudioFileError::NotOpen);
    State& st = *m_state;
    // libsndfile starts these encoders at the first sound; without any, it leaves a file
    // that no player opens.
    if (m_frames == 0 && (st.container == SndfileContainer::Flac || st.container == SndfileContainer::Opus))
        return Fail(AudioFileResult::Failure(AudioFileError::Encoder, "the format cannot hold a file without sound"));
    const int closed = st.sf.close(st.file);
    st.file = nullptr;
    if (st.io.error) return Fail(AudioFileResult::FromErrno(st.io.error));
    // The handle is gone by now, so the text comes from the error number.
    if (closed != 0) return Fail(AudioFileResult::Failure(AudioFileError::Encoder, st.sf.errorNumber(closed)));
    // The tags go in once the sound is known, with its loudness; TagLib rewrites the pages
    // it touches, so the content-derived serial is set after it.
    st.tags.loudness = st.meter->Result();
    if (AudioFileResult tagged = WriteFileTags(st.io.fd, TagContainerOf(st.container), st.tags); !tagged.ok())
        return Fail(std::move(tagged));
    if (st.container == SndfileContainer::Opus && !SetOpusInputRate(st.io.fd, st.sourceRate)) {
        // errno is copied first, since building the result could change it.
        const int err = errno;
        return Fail(err == EINVAL ? AudioFileResult::Failure(AudioFileError::Encoder, "not an Opus stream")
                                  : AudioFileResult::FromErrno(err));
    }
    if (IsOgg(st.container) && !SetOggSerialFromContent(st.io.fd)) {
        const int err = errno;
        return Fail(err == EINVAL ? AudioFileResult::Failure(AudioFileError::Encoder, "not an Ogg stream")
                                  : AudioFileResult::FromErrno(err));
    }
    m_state.reset();
    return {};
}

}  // namespace kv
