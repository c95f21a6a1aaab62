/*
 * Reads a finished sound file or MP3 back and compares its channels, rate and length with what was
 * rendered. Each kind can be opened by path or by descriptor, and both ways meet in one function
 * for that kind, which fills a VerifyResult and passes it to Judge. What cannot be opened or read
 * ends before that as Unreadable, and a sound file with fewer frames than its header counts ends
 * as Truncated. At depth All everything is decoded; otherwise a sound file is decoded only near
 * its end and an MP3 is only scanned.
 */
#include "audio/output_verify.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <vector>

#include "audio/mpg123_library.h"
#include "audio/sndfile_library.h"
#include "platform/unique_fd.h"

namespace kv {

namespace {

// Frames decoded at the end of a file to prove that the sound the header counts is there.
constexpr sf_count_t kEndFrames = 8192;
constexpr std::size_t kReadFrames = 4096;

// Both are used only once their library is bound.
struct SndfileCloser {
    void operator()(SNDFILE* f) const { SndfileLibrary()->close(f); }
};
// Also runs for a handle whose open failed, since the handle exists before a file is opened in it.
struct Mpg123Closer {
    void operator()(mpg123_handle* h) const {
        const Mpg123Api& mpg = Mpg123Library().api();
        mpg.close(h);
        mpg.deleteHandle(h);
    }
};

// Compares what was found with what was rendered.
VerifyResult Judge(VerifyResult r, const ExpectedSound& expected, std::uint64_t tolerance) {
    r.expectedFrames = expected.frames;
    // The first mismatch wins. The length comes last because frame counts can be compared only at
    // the same rate. The counts are unsigned, so the smaller is taken from the larger: with 1000
    // expected and a tolerance of 1, 999 passes and 998 is WrongLength.
    if (r.channels != expected.channels) r.error = VerifyError::WrongChannels;
    else if (r.sampleRate != expected.sampleRate) r.error = VerifyError::WrongRate;
    else if ((r.frames > expected.frames ? r.frames - expected.frames : expected.frames - r.frames) > tolerance)
        r.error = VerifyError::WrongLength;
    return r;
}

VerifyResult Failed(VerifyError error, std::string detail) {
    VerifyResult r;
    r.error = error;
    r.detail = std::move(detail);
    return r;
}

// Reads to the end from where the file stands; the frames read.
std::uint64_t ReadToEnd(const SndfileApi& sf, SNDFILE* f, unsigned channels) {
    // libsndfile counts whole frames in this call, so the block needs room for one float per
    // channel in each.
    std::vector<float> block(kReadFrames * channels);
    std::uint64_t total = 0;
    for (;;) {
        const sf_count_t n = sf.readfFloat(f, block.data(), sf_count_t(kReadFrames));
        // A read error ends the loop just as the end of the file does; the callers notice it by
        // the missing frames.
        if (n <= 0) return total;
        total += std::uint64_t(n);
    }
}

}  // namespace

// The detail is shown for Unreadable alone; the other texts are made from the numbers in the
// result.
std::string VerifyResult::Reason() const {
    auto with = [this](std::string text) { return detail.empty() ? text : text + " (" + detail + ")"; };
    switch (error) {
    case VerifyError::None: return "no error";
    case VerifyError::Unreadable: return with("the result cannot be read back");
    case VerifyError::WrongChannels:
        return "the result has " + std::to_string(channels) + " channels where the render had a different number";
    case VerifyError::WrongRate:
        return "the result plays at " + std::to_string(sampleRate) + " Hz, not at the rate it was rendered at";
    case VerifyError::WrongLength:
        return "the result holds " + std::to_string(frames) + " frames where " + std::to_string(expectedFrames) +
               " were rendered";
    // Here expectedFrames holds the header's count and not the rendered one; VerifyOpenSoundFile
    // swaps it in.
    case VerifyError::Truncated:
        return "the result ends after " + std::to_string(frames) + " of the " + std::to_string(expectedFrames) +
               " frames its header promises";
    }
    return "unknown error";
}

namespace {

// A descriptor of the file of its own, standing at its start: the decoders read from where it
// stands. -1 when none can be had.
int ReadFromStart(int fd) {
    // A duplicated descriptor shares its file offset with the first, so this seek and the
    // decoder's reads move the caller's position too. A caller that goes on using fd has to seek
    // again.
    const int own = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
    if (own >= 0 && ::lseek(own, 0, SEEK_SET) != 0) {
        ::close(own);
        return -1;
    }
    return own;
}

// Judges a sound file that libsndfile has opened (info filled in).
VerifyResult VerifyOpenSoundFile(const SndfileApi& sf, SNDFILE* opened, const SF_INFO& info,
                                 const ExpectedSound& expected, std::uint64_t tolerance, VerifyDepth depth);
VerifyResult VerifyOpenMp3File(const Mpg123Api& mpg, mpg123_handle* h, const ExpectedSound& expected,
                               std::uint64_t tolerance, VerifyDepth depth);

}  // namespace

VerifyResult VerifySoundFile(const std::filesystem::path& path, const ExpectedSound& expected, std::uint64_t tolerance,
                             VerifyDepth depth) {
    const SndfileApi& sf = SndfileLibrary().api();
    // Zeroed because libsndfile wants the format field to be 0 when it opens a file for reading.
    SF_INFO info{};
    std::unique_ptr<SNDFILE, SndfileCloser> file(sf.open(path.c_str(), SFM_READ, &info));
    // There is no handle to ask after a failed open; libsndfile keeps that error under the null
    // handle.
    if (!file) return Failed(VerifyError::Unreadable, sf.strerror(nullptr));
    return VerifyOpenSoundFile(sf, file.get(), info, expected, tolerance, depth);
}

VerifyResult VerifySoundFile(int fd, const ExpectedSound& expected, std::uint64_t tolerance, VerifyDepth depth) {
    const SndfileApi& sf = SndfileLibrary().api();
    // Closing stays with this object: SF_FALSE below tells libsndfile to leave the descriptor
    // open, which keeps it from being closed twice.
    const UniqueFd own(ReadFromStart(fd));
    if (!own) return Failed(VerifyError::Unreadable, std::strerror(errno));
    SF_INFO info{};
    // Closed (by its closer) before the descriptor it reads.
    std::unique_ptr<SNDFILE, SndfileCloser> file(sf.openFd(own.get(), SFM_READ, &info, SF_FALSE));
    if (!file) return Failed(VerifyError::Unreadable, sf.strerror(nullptr));
    return VerifyOpenSoundFile(sf, file.get(), info, expected, tolerance, depth);
}

namespace {

VerifyResult VerifyOpenSoundFile(const SndfileApi& sf, SNDFILE* opened, const SF_INFO& info,
                                 const ExpectedSound& expected, std::uint64_t tolerance, VerifyDepth depth) {
    VerifyResult r;
    r.channels = unsigned(info.channels);
    r.sampleRate = unsigned(info.samplerate);
    r.expectedFrames = expected.frames;
    // An Ogg stream whose last page is missing has no length at all.
    if (info.frames < 0 || info.frames == SF_COUNT_MAX) {
        r.error = VerifyError::Unreadable;
        r.detail = "no length";
        return r;
    }
    r.frames = std::uint64_t(info.frames);
    // Without channels the read block would be empty and no frame could be counted.
    if (r.channels == 0) return Failed(VerifyError::Unreadable, "no channels");

    if (depth == VerifyDepth::All) {
        const std::uint64_t decoded = ReadToEnd(sf, opened, r.channels);
        // Tested before Judge, so that a file that was cut off is reported as such and not merely
        // as one of the wrong length.
        if (decoded < r.frames) {
            r.error = VerifyError::Truncated;
            r.expectedFrames = r.frames;
            r.frames = decoded;
            return r;
        }
        // More frames than the header counts are no error by themselves; the decoded number is
        // then the one compared with the render.
        r.frames = decoded;
    } else if (r.frames > 0) {
        // For 100000 frames decoding starts at 91808. If the sound stops at 95000, 3192 frames are
        // read, and 91808 + 3192 = 95000 is less than 100000: Truncated. A file of 8192 frames or
        // fewer is decoded whole.
        const sf_count_t from = info.frames > kEndFrames ? info.frames - kEndFrames : 0;
        // A failed seek counts as nothing decoded, which always ends as Truncated, because from is
        // smaller than the frame count.
        const std::uint64_t decoded = sf.seek(opened, from, SEEK_SET) == from ? ReadToEnd(sf, opened, r.channels) : 0;
        if (std::uint64_t(from) + decoded < r.frames) {
            r.error = VerifyError::Truncated;
            r.expectedFrames = r.frames;
            r.frames = std::uint64_t(from) + decoded;
            return r;
        }
    }
    return Judge(std::move(r), expected, tolerance);
}

}  // namespace

VerifyResult VerifyMp3File(const std::filesystem::path& path, const ExpectedSound& expected, std::uint64_t tolerance,
                           VerifyDepth depth) {
    const Mpg123Api& mpg = Mpg123Library().api();
    int error = MPG123_OK;
    std::unique_ptr<mpg123_handle, Mpg123Closer> h(mpg.newHandle(nullptr, &error));
    // Without a handle the text can come only from the error code.
    if (!h) return Failed(VerifyError::Unreadable, mpg.plainStrerror(error));
    // Gapless decoding takes LAME's delay and padding off, as its info frame records them.
    mpg.param(h.get(), MPG123_ADD_FLAGS, MPG123_QUIET | MPG123_GAPLESS, 0);
    if (mpg.open(h.get(), path.c_str()) != MPG123_OK) return Failed(VerifyError::Unreadable, mpg.strerror(h.get()));
    return VerifyOpenMp3File(mpg, h.get(), expected, tolerance, depth);
}

VerifyResult VerifyMp3File(int fd, const ExpectedSound& expected, std::uint64_t tolerance, VerifyDepth depth) {
    const Mpg123Api& mpg = Mpg123Library().api();
    int error = MPG123_OK;
    std::unique_ptr<mpg123_handle, Mpg123Closer> h(mpg.newHandle(nullptr, &error));
    if (!h) return Failed(VerifyError::Unreadable, mpg.plainStrerror(error));
    // The same flags as when opening by path, or the two ways would give different lengths for one
    // file. They are set before the open, so they hold from the first frame.
    mpg.param(h.get(), MPG123_ADD_FLAGS, MPG123_QUIET | MPG123_GAPLESS, 0);
    const UniqueFd own(ReadFromStart(fd));
    if (!own) return Failed(VerifyError::Unreadable, std::strerror(errno));
    // The handle is closed (by its closer) before the descriptor it reads.
    const VerifyResult r = [&] {
        if (mpg.openFd(h.get(), own.get()) != MPG123_OK) return Failed(VerifyError::Unreadable, mpg.strerror(h.get()));
        return VerifyOpenMp3File(mpg, h.get(), expected, tolerance, depth);
    }();
    // own is declared after h and would be destroyed before it, so the handle is closed by hand
    // while its descriptor is still open. The result already has its own copy of any error text by
    // then.
    h.reset();
    return r;
}

namespace {

VerifyResult VerifyOpenMp3File(const Mpg123Api& mpg, mpg123_handle* opened, const ExpectedSound& expected,
                               std::uint64_t tolerance, VerifyDepth depth) {
    long rate = 0;
    int channels = 0, encoding = 0;
    // Has to read as far as the first MPEG frame to know the format, so a file without one fails
    // here.
    if (mpg.getFormat(opened, &rate, &channels, &encoding) != MPG123_OK)
        return Failed(VerifyError::Unreadable, mpg.strerror(opened));
    VerifyResult r;
    r.channels = unsigned(channels);
    r.sampleRate = unsigned(rate);
    if (depth == VerifyDepth::All) {
        std::vector<unsigned char> block(1 << 16);
        std::uint64_t bytes = 0;
        for (;;) {
            std::size_t done = 0;
            const int st = mpg.read(opened, block.data(), block.size(), &done);
            // Added before the status is looked at, since the call that reports the end can still
            // have delivered bytes.
            bytes += done;
            if (st == MPG123_DONE) break;
            // A new format is only an announcement in the stream, so reading goes on.
            if (st != MPG123_OK && st != MPG123_NEW_FORMAT)
                return Failed(VerifyError::Unreadable, mpg.strerror(opened));
        }
        // Bytes of one frame over all channels: stereo at 2 bytes a sample gives 4, so 176400
        // bytes are 44100 frames. A size of zero would divide by zero and gives no frames instead.
        const std::size_t frameBytes = std::size_t(channels) * std::size_t(mpg.encsize(encoding));
        r.frames = frameBytes ? bytes / frameBytes : 0;
    } else {
        // Scanning walks the frame headers without decoding and gives the exact length.
        if (mpg.scan(opened) != MPG123_OK) return Failed(VerifyError::Unreadable, mpg.strerror(opened));
        const off_t length = mpg.length(opened);
        // libmpg123 gives a negative number when it cannot tell the length; converted to unsigned,
        // it would look like a huge one.
        if (length < 0) return Failed(VerifyError::Unreadable, "no length");
        r.frames = std::uint64_t(length);
    }
    // An MP3 that was cut short comes out as WrongLength, since Truncated is set for sound files
    // only.
    return Judge(std::move(r), expected, tolerance);
}

}  // namespace

}  // namespace kv
