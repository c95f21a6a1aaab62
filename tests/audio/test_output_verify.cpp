// Reading results back: every container written by the writer passes with its exact length;
// a result of the wrong shape or length, a cut-off file and a file that is no sound at all
// fail with their reasons. MP3 from the LAME command line is measured the same way.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

#include "audio/decode_tools.h"
#include "audio/output_verify.h"
#include "audio/sndfile_file.h"
#include "audio/sndfile_writer.h"

using namespace kv;

namespace {

namespace fs = std::filesystem;

struct Written {
    SndfileContainer container;
    unsigned rate;
    std::uint64_t tolerance;
};

const Written kAll[] = {
    {SndfileContainer::Wav, 44100, kExactLength},
    {SndfileContainer::Flac, 44100, kExactLength},
    {SndfileContainer::Aiff, 44100, kExactLength},
    {SndfileContainer::OggVorbis, 44100, kVorbisLengthTolerance},
    {SndfileContainer::Opus, 48000, kOpusLengthTolerance},
};

fs::path WriteTone(const kvtest::TempDir& dir, const Written& w, std::size_t frames, const std::string& stem = "r") {
    const fs::path out = dir / (stem + std::string(kvtest::SndfileExtension(w.container)));
    kvtest::SndfileFile writer;
    SndfileSettings settings;
    settings.container = w.container;
    EXPECT_TRUE(writer.Open(out, settings, 2, w.rate, {}).ok());
    const auto samples = kvtest::TwoTones(frames, 2, w.rate, 300, 450);
    EXPECT_TRUE(writer.Write(samples.data(), frames).ok());
    EXPECT_TRUE(writer.Close().ok());
    return out;
}

TEST(OutputVerify, EveryContainerComesBackWithTheLengthThatWasRendered) {
    for (const Written& w : kAll) {
        SCOPED_TRACE(std::string(kvtest::SndfileExtension(w.container)));
        kvtest::TempDir dir;
        const std::size_t frames = 3 * w.rate + 123;
        const fs::path out = WriteTone(dir, w, frames);
        for (const VerifyDepth depth : {VerifyDepth::Ends, VerifyDepth::All}) {
            // The lossy codecs keep the length exactly too, through their granule positions.
            const VerifyResult r = VerifySoundFile(out, {frames, 2, w.rate}, kExactLength, depth);
            EXPECT_TRUE(r.ok()) << r.Reason();
            EXPECT_EQ(r.frames, frames);
        }
    }
}

TEST(OutputVerify, WrongShapeOrLengthIsAFailureWithItsReason) {
    kvtest::TempDir dir;
    const fs::path out = WriteTone(dir, kAll[1], 44100);
    struct Case {
        ExpectedSound expected;
        std::uint64_t tolerance;
        VerifyError error;
        std::string reason;
    } cases[] = {
        {{44100, 1, 44100}, 0, VerifyError::WrongChannels, "the result has 2 channels where the render had a different number"},
        {{44100, 2, 48000}, 0, VerifyError::WrongRate, "the result plays at 44100 Hz, not at the rate it was rendered at"},
        {{44101, 2, 44100}, 0, VerifyError::WrongLength, "the result holds 44100 frames where 44101 were rendered"},
        {{40000, 2, 44100}, 2048, VerifyError::WrongLength, "the result holds 44100 frames where 40000 were rendered"},
        {{44000, 2, 44100}, 100, VerifyError::None, "no error"},
    };
    for (const Case& c : cases) {
        const VerifyResult r = VerifySoundFile(out, c.expected, c.tolerance);
        EXPECT_EQ(r.error, c.error) << c.reason;
        EXPECT_EQ(r.Reason(), c.reason);
    }
}

// A write cut short (the disk filled, the process died) leaves a file whose header or pages
// promise more than is there.
TEST(OutputVerify, ACutOffResultFails) {
    for (const Written& w : kAll) {
        SCOPED_TRACE(std::string(kvtest::SndfileExtension(w.container)));
        kvtest::TempDir dir;
        const std::size_t frames = 2 * w.rate;
        const fs::path out = WriteTone(dir, w, frames);
        fs::resize_file(out, fs::file_size(out) * 2 / 3);
        for (const VerifyDepth depth : {VerifyDepth::Ends, VerifyDepth::All}) {
            const VerifyResult r = VerifySoundFile(out, {frames, 2, w.rate}, w.tolerance, depth);
            EXPECT_FALSE(r.ok());
            EXPECT_TRUE(r.error == VerifyError::Truncated || r.error == VerifyError::WrongLength ||
                        r.error == VerifyError::Unreadable)
                << r.Reason();
        }
    }
}

TEST(OutputVerify, SomethingThatIsNoSoundOrNoFileCannotBeReadBack) {
    kvtest::TempDir dir;
    kvtest::WriteFile(dir / "junk.wav", "RIFF....WAVEjunk");
    for (const fs::path& p : {dir / "junk.wav", dir / "missing.flac"}) {
        EXPECT_EQ(VerifySoundFile(p, {1, 2, 44100}).error, VerifyError::Unreadable);
        EXPECT_EQ(VerifyMp3File(p, {1, 2, 44100}).error, VerifyError::Unreadable);
    }
    EXPECT_EQ(VerifySoundFile(dir / "missing.flac", {1, 2, 44100}).Reason().rfind("the result cannot be read back", 0), 0u);
}

// LAME's command line writes the info frame; with it, libmpg123 gives the exact length.
// Without it (-t), the decoder also counts the encoder's delay and padding.
TEST(OutputVerify, Mp3LengthIsExactWithTheLameInfoFrameAndLongerWithout) {
    kvtest::TempDir dir;
    const std::size_t frames = 44100 * 2 + 500;
    const fs::path wav = WriteTone(dir, kAll[0], frames, "source");
    const std::string in = kvtest::Quote(wav);
    ASSERT_EQ(std::system(("lame --silent -b 192 " + in + " " + kvtest::Quote(dir / "info.mp3")).c_str()), 0);
    ASSERT_EQ(std::system(("lame --silent -t -b 192 " + in + " " + kvtest::Quote(dir / "bare.mp3")).c_str()), 0);
    for (const VerifyDepth depth : {VerifyDepth::Ends, VerifyDepth::All}) {
        const VerifyResult info = VerifyMp3File(dir / "info.mp3", {frames, 2, 44100}, kExactLength, depth);
        EXPECT_TRUE(info.ok()) << info.Reason();
        const VerifyResult bare = VerifyMp3File(dir / "bare.mp3", {frames, 2, 44100}, kMp3LengthTolerance, depth);
        EXPECT_EQ(bare.error, VerifyError::WrongLength) << bare.Reason();
        EXPECT_GT(bare.frames, frames + 1000);
        // A cut-off MP3 is short.
        fs::copy_file(dir / "info.mp3", dir / "cut.mp3", fs::copy_options::overwrite_existing);
        fs::resize_file(dir / "cut.mp3", fs::file_size(dir / "info.mp3") / 2);
        EXPECT_EQ(VerifyMp3File(dir / "cut.mp3", {frames, 2, 44100}, kMp3LengthTolerance, depth).error,
                  VerifyError::WrongLength);
    }
    const VerifyResult mono = VerifyMp3File(dir / "info.mp3", {frames, 1, 44100});
    EXPECT_EQ(mono.error, VerifyError::WrongChannels);
}

// A result is read back through its own open descriptor, from the start wherever the descriptor
// stands (a writer leaves it at the end), with the findings of a read by name; the descriptor
// stays open, and a cut-off file is short through it too.
TEST(OutputVerify, ThroughTheResultsDescriptorAsByName) {
    kvtest::TempDir dir;
    const std::size_t frames = 44100 + 77;
    const fs::path wav = WriteTone(dir, kAll[0], frames, "source");
    const std::string encode = "lame --silent -b 192 " + kvtest::Quote(wav) + " " + kvtest::Quote(dir / "r.mp3");
    ASSERT_EQ(std::system(encode.c_str()), 0);
    std::vector<fs::path> files{dir / "r.mp3"};
    for (const Written& w : kAll) files.push_back(WriteTone(dir, w, frames));
    for (const fs::path& file : files) {
        SCOPED_TRACE(file.filename().string());
        const bool mp3 = file.extension() == ".mp3";
        const unsigned rate = file.extension() == ".opus" ? 48000 : 44100;
        const auto check = [&](const auto& where) {
            return mp3 ? VerifyMp3File(where, {frames, 2, rate}, kExactLength)
                       : VerifySoundFile(where, {frames, 2, rate}, kOpusLengthTolerance);
        };
        const int fd = ::open(file.c_str(), O_RDWR | O_CLOEXEC);
        ASSERT_GE(fd, 0);
        ASSERT_GT(::lseek(fd, 0, SEEK_END), 0);
        const VerifyResult byName = check(file);
        const VerifyResult byFd = check(fd);
        EXPECT_TRUE(byFd.ok()) << byFd.Reason();
        EXPECT_EQ(byFd.frames, byName.frames);
        EXPECT_EQ(byFd.channels, byName.channels);
        EXPECT_EQ(byFd.sampleRate, byName.sampleRate);
        EXPECT_EQ(::fcntl(fd, F_GETFD), FD_CLOEXEC) << "the descriptor stays open";
        ASSERT_EQ(::ftruncate(fd, off_t(fs::file_size(file) * 2 / 3)), 0);
        EXPECT_FALSE(check(fd).ok());
        ::close(fd);
    }
    EXPECT_EQ(VerifySoundFile(-1, {frames, 2, 44100}).error, VerifyError::Unreadable);
}

}  // namespace
