#pragma once
// Reads a finished audio result back with an independent decoder (libsndfile for the
// containers it writes, libmpg123 for MP3) and compares its shape and length with what was
// rendered into it, so that a short or damaged result is a failed file, not a quiet loss.
#include <cstdint>
#include <filesystem>
#include <string>

namespace kv {

enum class VerifyError {
    None,
    Unreadable,     // the decoder does not open it, or finds no length
    WrongChannels,
    WrongRate,
    WrongLength,    // its length differs from the render by more than the codec allows
    Truncated,      // its header promises more sound than can be decoded
};

struct ExpectedSound {
    std::uint64_t frames = 0;
    unsigned channels = 2;
    unsigned sampleRate = 44100;
};

// How far a result's length may stray from the render. The PCM and FLAC containers keep it
// exactly; the lossy codecs keep it exactly when their own length fields are right, and may
// otherwise be a codec frame off (Vorbis's long block, Opus's 20 ms frame, one MP3 frame).
constexpr std::uint64_t kExactLength = 0;
constexpr std::uint64_t kVorbisLengthTolerance = 2048;
constexpr std::uint64_t kOpusLengthTolerance = 960;
constexpr std::uint64_t kMp3LengthTolerance = 1152;

enum class VerifyDepth {
    Ends,  // the header's length, and the last frames decoded to prove that they are there
    All,   // every frame decoded and counted; slower for lossy codecs
};

struct VerifyResult {
    VerifyError error = VerifyError::None;
    std::uint64_t frames = 0;  // what the decoder found
    unsigned channels = 0;
    unsigned sampleRate = 0;
    std::uint64_t expectedFrames = 0;
    std::string detail;  // the decoder's own words

    bool ok() const { return error == VerifyError::None; }
    // "the result holds 44000 frames where 44100 were rendered", ...
    std::string Reason() const;
};

VerifyResult VerifySoundFile(const std::filesystem::path& path, const ExpectedSound& expected,
                             std::uint64_t tolerance = kExactLength, VerifyDepth depth = VerifyDepth::Ends);
// The same through a descriptor of the finished file (a pending result's), which stays open:
// the file is read from its start, not opened again by name.
VerifyResult VerifySoundFile(int fd, const ExpectedSound& expected, std::uint64_t tolerance = kExactLength,
                             VerifyDepth depth = VerifyDepth::Ends);
// Needs the LAME info frame for an exact length; without it the decoder counts LAME's
// encoder delay and padding too (about 1100 to 2300 frames more).
VerifyResult VerifyMp3File(const std::filesystem::path& path, const ExpectedSound& expected,
                           std::uint64_t tolerance = kMp3LengthTolerance, VerifyDepth depth = VerifyDepth::Ends);
VerifyResult VerifyMp3File(int fd, const ExpectedSound& expected, std::uint64_t tolerance = kMp3LengthTolerance,
                           VerifyDepth depth = VerifyDepth::Ends);

}  // namespace kv
