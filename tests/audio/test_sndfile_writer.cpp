// The libsndfile writer: every container decoded by its own tool to the right shape, length,
// level and pitch; tags read back by the tools; sample depth, clipping and the failures of
// the disk with their reasons.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

#include "audio/decode_tools.h"
#include "audio/sndfile_file.h"
#include "audio/sndfile_writer.h"
#include "support/file_size_limit.h"

using namespace kv;

namespace {

namespace fs = std::filesystem;
using kvtest::Decoder;
using kvtest::Sound;

struct Format {
    // Becomes part of the generated test names, so it may hold only letters, digits and
    // underscores.
    const char* name;
    SndfileContainer container;
    PcmDepth depth;
    unsigned rate;
    Decoder decoder;
    std::uint64_t lengthSlack;  // frames the tool's decoding may differ by
};

// The lossless rows allow no difference in length, while the two lossy ones get some slack: 960
// frames at 48 kHz are 20 ms. Opus stands at 48000 because the writer refuses it at 44100.
const Format kFormats[] = {
    {"wav16", SndfileContainer::Wav, PcmDepth::Bits16, 44100, Decoder::Sox, 0},
    {"wav24", SndfileContainer::Wav, PcmDepth::Bits24, 48000, Decoder::Sox, 0},
    {"flac16", SndfileContainer::Flac, PcmDepth::Bits16, 44100, Decoder::Flac, 0},
    {"flac24", SndfileContainer::Flac, PcmDepth::Bits24, 96000, Decoder::Flac, 0},
    {"aiff16", SndfileContainer::Aiff, PcmDepth::Bits16, 22050, Decoder::Sox, 0},
    {"vorbis", SndfileContainer::OggVorbis, PcmDepth::Bits16, 44100, Decoder::Oggdec, 2048},
    {"opus", SndfileContainer::Opus, PcmDepth::Bits16, 48000, Decoder::Opusdec, 960},
};

// Uneven blocks, as a render hands them over.
AudioFileResult WriteInBlocks(SndfileWriter& w, const std::vector<float>& samples, unsigned channels) {
    const std::size_t frames = samples.size() / channels;
    // The sizes are counted in frames and used in turn, 5647 frames a round. Their mix of large,
    // odd and single-frame blocks makes a writer that relies on a fixed block size show itself.
    const std::size_t sizes[] = {1000, 37, 4096, 1, 513};
    std::size_t at = 0;
    for (std::size_t k = 0; at < frames; ++k) {
        // The last block is cut to what is left, so the blocks add up to exactly the frames given
        // and never read past the samples.
        const std::size_t n = std::min(sizes[k % 5], frames - at);
        // The first failure ends the loop and goes back with its reason; later blocks would
        // otherwise hide which write went wrong.
        if (AudioFileResult r = w.Write(samples.data() + at * channels, n); !r.ok()) return r;
        at += n;
    }
    return {};
}

class SndfileWriterFormats : public ::testing::TestWithParam<std::tuple<Format, unsigned>> {};

// Writes a tone through the writer in uneven blocks, closes it, and lets a separate command-line
// tool decode the file. A mistake shared by writing and reading through one library would go
// unseen.
TEST_P(SndfileWriterFormats, ToolDecodesTheRightShapeLengthLevelAndPitch) {
    const auto& [f, channels] = GetParam();
    kvtest::TempDir dir;
    const fs::path out = dir / (std::string("tone") + std::string(kvtest::SndfileExtension(f.container)));
    // At 44100 Hz this is 44100 + 14700 = 58800 frames.
    const std::size_t frames = f.rate + f.rate / 3;  // 1.33 s: not a whole number of codec blocks
    const auto samples = kvtest::TwoTones(frames, int(channels), f.rate, 300, 450, 0.5);

    kvtest::SndfileFile w;
    SndfileSettings settings;
    settings.container = f.container;
    settings.depth = f.depth;
    ASSERT_TRUE(w.Open(out, settings, channels, f.rate, {"Tone", SoftwareTag()}).ok());
    ASSERT_TRUE(WriteInBlocks(w, samples, channels).ok());
    // Counted before Close: the total covers the frames taken over all blocks, including any the
    // encoder still holds back.
    EXPECT_EQ(w.Frames(), frames);
    const AudioFileResult closed = w.Close();
    ASSERT_TRUE(closed.ok()) << closed.Reason();
    EXPECT_FALSE(w.IsOpen());

    const std::optional<Sound> s = kvtest::DecodeWith(f.decoder, out);
    ASSERT_TRUE(s) << "the format's own tool does not decode " << out;
    EXPECT_EQ(s->channels, int(channels));
    EXPECT_EQ(s->rate, int(f.rate));
    // With a slack of 0 this asks for the exact length; a lossy format may be off by its slack in
    // either direction.
    EXPECT_NEAR(double(s->Frames()), double(frames), double(f.lengthSlack));
    EXPECT_NEAR(s->Peak(0), 0.5, 0.05);
    EXPECT_NEAR(kvtest::Pitch(*s, 0), 300.0, 1.0);
    // A mono file has no channel 1 to measure; in stereo the second tone shows that the channels
    // were neither swapped nor mixed.
    if (channels == 2) {
        EXPECT_NEAR(kvtest::Pitch(*s, 1), 450.0, 1.5);
    }
}

INSTANTIATE_TEST_SUITE_P(Containers, SndfileWriterFormats,
                         ::testing::Combine(::testing::ValuesIn(kFormats), ::testing::Values(1u, 2u)),
                         [](const auto& info) {
                             // Seven formats times two channel counts give fourteen tests, named
                             // like "wav16_mono" or "opus_stereo".
                             return std::string(std::get<0>(info.param).name) +
                                    (std::get<1>(info.param) == 1 ? "_mono" : "_stereo");
                         });

// Tags as each format's tools read them, with the program's name alone as the encoder.
struct TagCase {
    const char* name;
    SndfileContainer container;
    unsigned rate;
    // Ends in a space, because the quoted path is joined straight onto it.
    std::string command;  // lists the tags of the file appended to it
    char separator;
    std::string titleKey;
    std::string softwareKey;
    // Both written and expected back. The AIFF case uses plain ASCII, as its chunk would not carry
    // the accented title unchanged.
    std::string title;
};

TEST(SndfileWriterTags, TitleAndSoftwareReadBackWithTheFormatsTools) {
    const std::string utf8Title = "\xC3\x89tude \xE2\x84\x96 3";  // Étude № 3
    const TagCase cases[] = {
        {"flac", SndfileContainer::Flac, 44100, "metaflac --export-tags-to=- ", '=', "title", "encoder", utf8Title},
        {"vorbis", SndfileContainer::OggVorbis, 44100, "vorbiscomment -l ", '=', "title", "encoder", utf8Title},
        {"opus", SndfileContainer::Opus, 48000, "opusinfo ", '=', "title", "encoder", utf8Title},
        {"wav", SndfileContainer::Wav, 44100, "exiftool -charset RIFF=UTF8 -s -Title -Software ", ':', "Title",
         "Software", utf8Title},
        // An AIFF NAME chunk holds plain text; the ID3 chunk beside it has the software.
        {"aiff", SndfileContainer::Aiff, 44100, "exiftool -s -Name -EncoderSettings ", ':', "Name",
         "EncoderSettings", "Etude 3"},
    };
    for (const TagCase& c : cases) {
        SCOPED_TRACE(c.name);
        kvtest::TempDir dir;
        const fs::path out = dir / (std::string("t") + std::string(kvtest::SndfileExtension(c.container)));
        kvtest::SndfileFile w;
        SndfileSettings settings;
        settings.container = c.container;
        ASSERT_TRUE(w.Open(out, settings, 2, c.rate, {c.title, SoftwareTag()}).ok());
        const auto samples = kvtest::TwoTones(c.rate / 2, 2, c.rate, 300, 300);
        ASSERT_TRUE(w.Write(samples.data(), c.rate / 2).ok());
        ASSERT_TRUE(w.Close().ok());
        const auto listing = kvtest::CommandOutput(c.command + kvtest::Quote(out));
        ASSERT_TRUE(listing) << c.command;
        EXPECT_EQ(kvtest::TagLine(*listing, c.titleKey, c.separator).value_or("<none>"), c.title) << *listing;
        const std::string software = kvtest::TagLine(*listing, c.softwareKey, c.separator).value_or("<none>");
        // The whole value has to match, so a library name added beside the program's would fail.
        // The text is spelled out instead of taken from SoftwareTag(), so a change of the
        // program's version must be made here too.
        EXPECT_EQ(software, "Korvanto 1.0.2") << *listing;
    }
}

TEST(SndfileWriterTags, TextThatIsNotUtf8IsCleanedBeforeItIsWritten) {
    kvtest::TempDir dir;
    const fs::path out = dir / "t.flac";
    kvtest::SndfileFile w;
    SndfileSettings settings;
    settings.container = SndfileContainer::Flac;
    // Latin-1 bytes and a line break, as a MIDI sequence name may hold them.
    ASSERT_TRUE(w.Open(out, settings, 2, 44100, {"Caf\xE9\nNoir", SoftwareTag()}).ok());
    // One silent frame is enough for the tags, but it is needed: closing a FLAC file without any
    // frame is an error in this writer.
    const float frame[2] = {0, 0};
    ASSERT_TRUE(w.Write(frame, 1).ok());
    ASSERT_TRUE(w.Close().ok());
    const auto listing = kvtest::CommandOutput("metaflac --export-tags-to=- " + kvtest::Quote(out));
    ASSERT_TRUE(listing);
    // The lone byte E9 is read as Latin-1 and becomes the two UTF-8 bytes C3 A9. The line break
    // becomes a space, so the title stays on one line of the listing.
    EXPECT_EQ(kvtest::TagLine(*listing, "title").value_or("<none>"), "Caf\xC3\xA9 Noir");
}

// The Opus header names the rate the sound was made at; the tags that go in after the sound
// leave the file's bytes the same on every run (its serial follows from its content).
TEST(SndfileWriterTags, OpusNamesTheSourceRateAndTaggedBytesRepeat) {
    kvtest::TempDir dir;
    std::string bytes[2];
    for (int run = 0; run < 2; ++run) {
        // The two runs use different file names, so equal bytes also show that the name does not
        // find its way into the file.
        const fs::path out = dir / ("t" + std::to_string(run) + ".opus");
        kvtest::SndfileFile w;
        SndfileSettings settings;
        settings.container = SndfileContainer::Opus;
        // The stream itself is opened at 48000 Hz; this value is only named in the header and does
        // not change how the samples are taken.
        settings.sourceRate = 22050;
        AudioTags tags{"\xC3\x89tude", SoftwareTag()};
        tags.copyright = "(C) 2020 Ann";
        tags.artist = "Ann";
        ASSERT_TRUE(w.Open(out, settings, 2, 48000, tags).ok());
        const auto samples = kvtest::TwoTones(24000, 2, 48000, 300, 450, 0.5);
        ASSERT_TRUE(w.Write(samples.data(), 24000).ok());
        ASSERT_TRUE(w.Close().ok());
        const auto info = kvtest::CommandOutput("opusinfo " + kvtest::Quote(out));
        ASSERT_TRUE(info);
        EXPECT_NE(info->find("Original sample rate: 22050 Hz"), std::string::npos) << *info;
        EXPECT_EQ(kvtest::TagLine(*info, "copyright").value_or("<none>"), "(C) 2020 Ann") << *info;
        // Two tones at half scale are far louder than -23 LUFS: the gain brings them down.
        const auto gain = kvtest::TagLine(*info, "R128_TRACK_GAIN");
        ASSERT_TRUE(gain) << *info;
        // The tag is a whole number in steps of 1/256 dB. Its sign is enough here, so the test
        // does not depend on the exact loudness measured.
        EXPECT_LT(std::stoi(*gain), 0);
        bytes[run] = kvtest::ReadFile(out);
    }
    EXPECT_EQ(bytes[0], bytes[1]);
}

// A tone far below one 16-bit step survives in 24 bits and only there.
TEST(SndfileWriterDepth, TwentyFourBitsKeepWhatSixteenBitsLose) {
    // In 16 bits the tone peaks at 0.33 of a step and rounds to nothing; in 24 bits it spans about
    // 84 steps, enough to measure its peak and pitch.
    const double amplitude = 1e-5;  // -100 dBFS, a third of a 16-bit step
    struct Case {
        SndfileContainer container;
        PcmDepth depth;
        Decoder decoder;
        bool audible;
    } cases[] = {
        {SndfileContainer::Wav, PcmDepth::Bits24, Decoder::Sox, true},
        {SndfileContainer::Flac, PcmDepth::Bits24, Decoder::Flac, true},
        {SndfileContainer::Wav, PcmDepth::Bits16, Decoder::Sox, false},
        {SndfileContainer::Flac, PcmDepth::Bits16, Decoder::Flac, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(kvtest::SndfileExtension(c.container)) + (c.depth == PcmDepth::Bits24 ? " 24" : " 16"));
        kvtest::TempDir dir;
        const fs::path out = dir / (std::string("q") + std::string(kvtest::SndfileExtension(c.container)));
        kvtest::SndfileFile w;
        SndfileSettings settings;
        settings.container = c.container;
        settings.depth = c.depth;
        ASSERT_TRUE(w.Open(out, settings, 2, 44100, {}).ok());
        const auto samples = kvtest::TwoTones(44100, 2, 44100, 300, 300, amplitude);
        ASSERT_TRUE(w.Write(samples.data(), 44100).ok());
        ASSERT_TRUE(w.Close().ok());
        const auto s = kvtest::DecodeWith(c.decoder, out);
        ASSERT_TRUE(s);
        if (c.audible) {
            // A decoder may hand 24-bit sound over in 32-bit samples, so 32 is accepted as 24. A
            // file that fell back to 16 bits still fails.
            EXPECT_EQ(s->bits == 32 ? 24 : s->bits, 24);
            EXPECT_NEAR(s->Peak(), amplitude, amplitude * 0.1);
            EXPECT_NEAR(kvtest::Pitch(*s, 0), 300.0, 1.0);
        } else {
            // At most the last step of 16 bits, nowhere near the tone.
            EXPECT_LE(s->Peak(), 1.0f / 32768);
        }
    }
}

TEST(SndfileWriterSamples, SixteenBitFramesComeBackExactlyAndLoudFloatsClipInsteadOfWrapping) {
    kvtest::TempDir dir;
    SndfileSettings settings;
    // Every 16-bit value once (as left, its negation as right), in order.
    std::vector<std::int16_t> ramp;
    // The counter is an int because a 16-bit one could never pass 32767, and the loop would not
    // end.
    for (int v = -32768; v <= 32767; ++v) {
        ramp.push_back(std::int16_t(v));
        // -1 - v maps the 16-bit range onto itself: -32768 gives 32767 and 0 gives -1. A plain
        // negation of -32768 would not fit.
        ramp.push_back(std::int16_t(-1 - v));
    }
    {
        kvtest::SndfileFile w;
        ASSERT_TRUE(w.Open(dir / "ramp.wav", settings, 2, 44100, {}).ok());
        ASSERT_TRUE(w.Write(ramp.data(), ramp.size() / 2).ok());
        ASSERT_TRUE(w.Close().ok());
        const auto s = kvtest::DecodeWith(Decoder::Sox, dir / "ramp.wav");
        ASSERT_TRUE(s);
        ASSERT_EQ(s->samples.size(), ramp.size());
        std::size_t wrong = 0;
        // The decoded samples are fractions of 32768, so multiplying back gives the integer. A
        // float holds each 16-bit value exactly, which allows a comparison without tolerance.
        for (std::size_t i = 0; i < ramp.size(); ++i) wrong += std::lround(s->samples[i] * 32768.0f) != ramp[i];
        EXPECT_EQ(wrong, 0u);
    }
    {
        // Positive values are on the left and negative ones on the right, so a sample that wraps
        // round changes sign and fails its check below.
        const std::vector<float> loud = {1.5f, -1.5f, 1.0f, -1.0f, 40.0f, -40.0f};
        kvtest::SndfileFile w;
        ASSERT_TRUE(w.Open(dir / "loud.wav", settings, 2, 44100, {}).ok());
        ASSERT_TRUE(w.Write(loud.data(), 3).ok());
        ASSERT_TRUE(w.Close().ok());
        const auto s = kvtest::DecodeWith(Decoder::Sox, dir / "loud.wav");
        ASSERT_TRUE(s);
        ASSERT_EQ(s->samples.size(), 6u);
        for (std::size_t i = 0; i < 6; i += 2) {
            // The limit sits a little under full scale because 1.0 is stored as 32767 and decodes
            // to about 0.99997.
            EXPECT_GT(s->samples[i], 0.999f) << i;
            EXPECT_LT(s->samples[i + 1], -0.999f) << i;
        }
    }
}

TEST(SndfileWriterDescriptor, WritesIntoTheCallersFileReplacingItsOldContentAndLeavesItOpen) {
    kvtest::TempDir dir;
    const fs::path path = dir / ".kv-pending.flac";
    // One MiB is far more than the new file needs: 22050 stereo frames are 88200 bytes even
    // uncompressed. If the old content were not cut off, the size check below would fail.
    kvtest::WriteFile(path, std::string(1 << 20, 'x'));  // an older, longer content
    const int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    SndfileWriter w;
    SndfileSettings settings;
    settings.container = SndfileContainer::Flac;
    ASSERT_TRUE(w.OpenDescriptor(fd, settings, 2, 44100, {"Pending", SoftwareTag()}).ok());
    const auto samples = kvtest::TwoTones(22050, 2, 44100, 300, 450);
    ASSERT_TRUE(w.Write(samples.data(), 22050).ok());
    ASSERT_TRUE(w.Close().ok());
    // fcntl gives -1 on a closed descriptor, so this has to come after the writer's Close and
    // before the test's own close. The caller keeps ownership of the descriptor throughout.
    EXPECT_NE(::fcntl(fd, F_GETFD), -1) << "the caller's descriptor was closed";
    ::close(fd);
    EXPECT_LT(fs::file_size(path), std::uintmax_t(1 << 20));
    const auto s = kvtest::DecodeWith(Decoder::Flac, path);
    ASSERT_TRUE(s);
    EXPECT_EQ(s->Frames(), 22050u);
    EXPECT_NEAR(kvtest::Pitch(*s, 1), 450.0, 1.5);
}

TEST(SndfileWriterLargeWav, ASongThatMightPassFourGibibytesStillGivesAReadableWav) {
    kvtest::TempDir dir;
    kvtest::SndfileFile w;
    SndfileSettings settings;
    // That is 1036800000 frames of 6 bytes, about 6.2 GB, which a plain WAV's 32-bit size fields
    // cannot state. The writer has to choose its layout at Open, before it knows the real length.
    settings.maxFrames = std::uint64_t(3) * 3600 * 96000;  // three hours at 96 kHz
    settings.depth = PcmDepth::Bits24;
    ASSERT_TRUE(w.Open(dir / "long.wav", settings, 2, 96000, {"Long", SoftwareTag()}).ok());
    // A tenth of a second stands in for the three hours: maxFrames is an upper bound, and a file
    // that ends far below it must still name its true length.
    const auto samples = kvtest::TwoTones(9600, 2, 96000, 300, 450);
    ASSERT_TRUE(w.Write(samples.data(), 9600).ok());
    ASSERT_TRUE(w.Close().ok());
    const auto s = kvtest::DecodeWith(Decoder::Sox, dir / "long.wav");
    ASSERT_TRUE(s);
    EXPECT_EQ(s->Frames(), 9600u);
    EXPECT_EQ(s->rate, 96000);
}

TEST(SndfileWriterFailures, SettingsTheFormatDoesNotTake) {
    kvtest::TempDir dir;
    struct Case {
        SndfileContainer container;
        unsigned channels;
        unsigned rate;
    } cases[] = {
        {SndfileContainer::Opus, 2, 44100}, {SndfileContainer::Wav, 3, 44100}, {SndfileContainer::Flac, 0, 44100},
        {SndfileContainer::Flac, 2, 4000},  {SndfileContainer::OggVorbis, 2, 0},
    };
    // The rows cover an Opus rate other than 48000, too many channels, no channels, a rate too low
    // for the writer and a rate of zero.
    for (const Case& c : cases) {
        kvtest::SndfileFile w;
        SndfileSettings settings;
        settings.container = c.container;
        const AudioFileResult r = w.Open(dir / "x", settings, c.channels, c.rate, {});
        EXPECT_EQ(r.error, AudioFileError::Unsupported) << c.channels << " " << c.rate;
        // The refusal is remembered: a later Write answers Unsupported, not NotOpen. With zero
        // frames the null pointer is never due to be read.
        EXPECT_EQ(w.Write(static_cast<const float*>(nullptr), 0).error, AudioFileError::Unsupported);
        // The refused settings must be caught before the library writes a header. The file itself
        // exists by then, as file_size would throw without it.
        EXPECT_EQ(fs::file_size(dir / "x"), 0u) << "nothing written";
    }
}

// libsndfile 1.2 leaves its Vorbis encoder's state behind when the stream's first pages
// cannot be written; this keeps that one known leak of the library out of the leak report.
class LibraryLeaksIgnored {
public:
    // Switches leak tracking off for the calling thread while the object lives, and only when
    // asked to. In a build without the address sanitizer it does nothing.
    explicit LibraryLeaksIgnored(bool on) : m_on(on) {
#if defined(__SANITIZE_ADDRESS__)
        if (m_on) __lsan_disable();
#endif
    }
    // The enable must match the disable, as the calls nest. m_on does not change after
    // construction, so the two stay paired.
    ~LibraryLeaksIgnored() {
#if defined(__SANITIZE_ADDRESS__)
        if (m_on) __lsan_enable();
#endif
    }
    // A copy would run the destructor a second time and enable tracking once more than it was
    // disabled.
    LibraryLeaksIgnored(const LibraryLeaksIgnored&) = delete;
    LibraryLeaksIgnored& operator=(const LibraryLeaksIgnored&) = delete;

private:
    bool m_on;
};

// /dev/full takes the header's place on a disk that has no room at all; each container has
// its own moment of writing (at once, at a full buffer, at its last page), and every one
// must say that the disk is full and then keep saying so.
TEST(SndfileWriterFailures, AFullDiskIsSaidSoByEveryContainerAndStaysFailed) {
    for (const Format& f : kFormats) {
        SCOPED_TRACE(f.name);
        // Declared before the writer, so it is destroyed after it and covers the writer's whole
        // life. Limiting it to Vorbis keeps leaks of the other containers in the report.
        const LibraryLeaksIgnored known(f.container == SndfileContainer::OggVorbis);
        // Opening /dev/full works as usual; a write to it fails with ENOSPC, so no real disk has
        // to be filled.
        const int fd = ::open("/dev/full", O_RDWR | O_CLOEXEC);
        ASSERT_GE(fd, 0);
        SndfileWriter w;
        SndfileSettings settings;
        settings.container = f.container;
        settings.depth = f.depth;
        // The result is not asserted here, because a container that writes its header at once may
        // already fail at Open. r carries the first error through the steps below.
        AudioFileResult r = w.OpenDescriptor(fd, settings, 2, f.rate, {"Full", SoftwareTag()});
        const auto samples = kvtest::TwoTones(f.rate, 2, f.rate, 300, 450);
        // Up to three seconds of sound push out what a buffering encoder holds back; the loop
        // stops as soon as a write has failed.
        for (int i = 0; i < 3 && r.ok(); ++i) r = w.Write(samples.data(), f.rate);
        // Reached with r still ok only if the encoder kept its output back, and then Close is the
        // last chance to report the error.
        if (r.ok()) r = w.Close();
        EXPECT_EQ(r.error, AudioFileError::DiskFull) << r.Reason();
        EXPECT_EQ(r.Reason(), "the disk is full");
        EXPECT_EQ(w.Write(samples.data(), 10).error, AudioFileError::DiskFull);
        // Closing after a failure repeats the reason and does not turn into NotOpen, so a caller
        // that looks only at Close still learns of the full disk.
        EXPECT_EQ(w.Close().error, AudioFileError::DiskFull);
        ::close(fd);
    }
}

TEST(SndfileWriterFailures, TheFileSizeLimitIsReportedAsTooLarge) {
    kvtest::TempDir dir;
    kvtest::SndfileFile w;
    // Opened before the limit is set, so the failure comes from writing the sound and not from
    // creating the file.
    ASSERT_TRUE(w.Open(dir / "big.wav", {}, 2, 44100, {}).ok());
    const auto samples = kvtest::TwoTones(44100, 2, 44100, 300, 450);
    AudioFileResult r;
    {
        // One second of 16-bit stereo is 176400 bytes, well over the 65536 allowed. The inner
        // scope lifts the limit again before the checks and the clean-up.
        FileSizeLimit limit(64 * 1024);
        ASSERT_TRUE(limit.ok());
        r = w.Write(samples.data(), 44100);
    }
    EXPECT_EQ(r.error, AudioFileError::TooLarge);
    // The system's own error number is kept beside the translated one, for callers that need the
    // detail.
    EXPECT_EQ(r.sysErrno, EFBIG);
}

// libsndfile leaves an empty FLAC file and an Opus file without audio pages when no frame
// was written; the others are valid empty files.
TEST(SndfileWriterFailures, AFileWithoutSoundFailsWhereTheFormatCannotHoldIt) {
    for (const Format& f : kFormats) {
        SCOPED_TRACE(f.name);
        kvtest::TempDir dir;
        kvtest::SndfileFile w;
        SndfileSettings settings;
        settings.container = f.container;
        const fs::path out = dir / ("empty" + std::string(kvtest::SndfileExtension(f.container)));
        ASSERT_TRUE(w.Open(out, settings, 2, f.rate, {}).ok());
        const AudioFileResult r = w.Close();
        // For these two, Close has to report Encoder: success would leave the user with a file
        // that does not play.
        const bool cannot = f.container == SndfileContainer::Flac || f.container == SndfileContainer::Opus;
        EXPECT_EQ(r.error, cannot ? AudioFileError::Encoder : AudioFileError::None) << r.Reason();
        // sox refuses an AIFF file whose sound chunk is empty, though the chunk is there.
        if (!cannot && f.container != SndfileContainer::Aiff) {
            // soxi -s prints the number of samples followed by a line break, so an intact empty
            // file answers "0" and a broken one gives "<unreadable>".
            const auto listing = kvtest::CommandOutput("soxi -s " + kvtest::Quote(out));
            EXPECT_EQ(listing.value_or("<unreadable>"), "0\n");
        }
    }
}

TEST(SndfileWriterFailures, NothingOpenOrAlreadyClosed) {
    kvtest::TempDir dir;
    kvtest::SndfileFile w;
    const float one[2] = {0, 0};
    // An untouched writer and a properly closed one answer alike with NotOpen, unlike a writer
    // whose Open or Write failed, which repeats its own error.
    EXPECT_EQ(w.Write(one, 1).error, AudioFileError::NotOpen);
    EXPECT_EQ(w.Close().error, AudioFileError::NotOpen);
    ASSERT_TRUE(w.Open(dir / "a.wav", {}, 2, 44100, {}).ok());
    ASSERT_TRUE(w.Close().ok());
    EXPECT_EQ(w.Write(one, 1).error, AudioFileError::NotOpen);
    // The writer can be used again for the next file.
    ASSERT_TRUE(w.Open(dir / "b.wav", {}, 2, 44100, {}).ok());
    EXPECT_TRUE(w.Write(one, 1).ok());
    EXPECT_TRUE(w.Close().ok());
}

TEST(SndfileWriterOpus, TheBitRateAskedForIsTheBitRateWritten) {
    kvtest::TempDir dir;
    for (const int kbps : {64, 192}) {
        SCOPED_TRACE(kbps);
        const fs::path out = dir / std::string("b").append(std::to_string(kbps)).append(".opus");
        kvtest::SndfileFile w;
        SndfileSettings settings;
        settings.container = SndfileContainer::Opus;
        settings.opusKbps = kbps;
        ASSERT_TRUE(w.Open(out, settings, 2, 48000, {}).ok());
        // Noise needs every bit it is given, so the encoder's target shows in the size.
        std::vector<float> noise(48000 * 2 * 5);
        // The seed starts afresh for each bit rate, so both runs encode the same noise and the
        // sizes repeat from run to run.
        std::uint32_t seed = 1;
        // The unsigned arithmetic wraps by definition. Dropping the low 8 bits leaves 24, which a
        // float holds exactly, and the result lies from -0.5 to just under 0.5.
        for (float& v : noise) v = float((seed = seed * 1664525u + 1013904223u) >> 8) / float(1 << 24) - 0.5f;
        ASSERT_TRUE(w.Write(noise.data(), noise.size() / 2).ok());
        ASSERT_TRUE(w.Close().ok());
        // Bytes times 8 over 5 seconds, in thousands: 40000 bytes are 64 kbit/s. The container's
        // own overhead is counted too, which the 15 % tolerance has to take in.
        const double measured = double(fs::file_size(out)) * 8 / 5 / 1000;
        EXPECT_NEAR(measured, kbps, kbps * 0.15);
    }
}

}  // namespace

// Checks the conversion on its own, one sample at a time, without a file. Full scale is 2^(bits-1)
// - 1 on both sides, and the one extra negative step is reached only by values held at the limit.
TEST(SndfileWriterSamples, FloatsRoundToTheNearestStepAndOnlyThoseBeyondFullScaleAreHeld) {
    struct Case {
        float in;
        int bits;
        std::int32_t out;
        // How many samples lay beyond full scale. Exactly 1.0 and -1.0 are not counted, nor is
        // NaN, which becomes 0.
        std::size_t held;
    };
    // One 16-bit step as a float; the cases at 0.49 and 0.51 of it lie on either side of the point
    // where rounding changes.
    const float lsb16 = 1.0f / 32767;
    const Case cases[] = {
        {0.0f, 16, 0, 0},
        {-1e-7f, 16, 0, 0},  // a decayed tail: flooring made it -1
        {1e-7f, 16, 0, 0},
        {-0.49f * lsb16, 16, 0, 0},
        {-0.51f * lsb16, 16, -1, 0},
        {0.51f * lsb16, 16, 1, 0},
        {1.0f, 16, 32767, 0},
        {-1.0f, 16, -32767, 0},
        {1.5f, 16, 32767, 1},
        {-1.5f, 16, -32768, 1},
        {-1e-9f, 24, 0, 0},
        {1.0f, 24, 8388607, 0},
        {-2.0f, 24, -8388608, 1},
        {std::nanf(""), 16, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.in) + " at " + std::to_string(c.bits) + " bits");
        // A value that no case expects, so a conversion that leaves the output untouched cannot
        // pass.
        std::int32_t out = 12345;
        EXPECT_EQ(FloatToPcm(&c.in, 1, c.bits, &out), c.held);
        EXPECT_EQ(out, c.out);
    }
}

TEST(SndfileWriterSamples, NearSilenceIsZeroInEveryIntegerFile) {
    // Values far below half a step of either depth, mostly negative, as a reverb tail leaves them.
    std::vector<float> quiet(2 * 4096);
    // The largest value is 4e-9 * 5 = 2e-8, about a sixth of a 24-bit step, so rounding gives 0.
    // Rounding downwards would turn six samples in seven into -1.
    for (std::size_t i = 0; i < quiet.size(); ++i) quiet[i] = (i % 7 == 0 ? 3e-9f : -4e-9f) * float(1 + i % 5);
    struct Case {
        SndfileContainer container;
        PcmDepth depth;
        Decoder decoder;
    };
    const Case cases[] = {
        {SndfileContainer::Wav, PcmDepth::Bits16, Decoder::Sox},  {SndfileContainer::Wav, PcmDepth::Bits24, Decoder::Sox},
        {SndfileContainer::Flac, PcmDepth::Bits16, Decoder::Flac}, {SndfileContainer::Flac, PcmDepth::Bits24, Decoder::Flac},
        {SndfileContainer::Aiff, PcmDepth::Bits16, Decoder::Sox},
    };
    kvtest::TempDir dir;
    for (const Case& c : cases) {
        // The cases share one folder, so the depth is part of the name; otherwise the 24-bit file
        // would overwrite the 16-bit one of the same container.
        const fs::path path = dir / ("quiet" + std::string(c.depth == PcmDepth::Bits24 ? "24" : "16") +
                                     std::string(kvtest::SndfileExtension(c.container)));
        SCOPED_TRACE(path.filename().string());
        SndfileSettings settings;
        settings.container = c.container;
        settings.depth = c.depth;
        kvtest::SndfileFile w;
        ASSERT_TRUE(w.Open(path, settings, 2, 44100, {}).ok());
        ASSERT_TRUE(w.Write(quiet.data(), quiet.size() / 2).ok());
        ASSERT_TRUE(w.Close().ok());
        const auto s = kvtest::DecodeWith(c.decoder, path);
        ASSERT_TRUE(s);
        ASSERT_EQ(s->samples.size(), quiet.size());
        std::size_t nonZero = 0;
        for (const float v : s->samples) nonZero += v != 0.0f;
        EXPECT_EQ(nonZero, 0u);
    }
}

TEST(SndfileWriterFloat, WavAndAiffKeepFloatsBeyondFullScaleAndFlacTakesNone) {
    // Three values lie beyond full scale and one is too small for 24 bits, so a detour through
    // integers would change them.
    const std::vector<float> loud = {1.5f, -2.0f, 0.25f, -1e-8f, 3.0f, 0.0f};
    kvtest::TempDir dir;
    SndfileSettings settings;
    settings.depth = PcmDepth::Float32;
    for (const SndfileContainer container : {SndfileContainer::Wav, SndfileContainer::Aiff}) {
        settings.container = container;
        const fs::path path = dir / ("float" + std::string(kvtest::SndfileExtension(container)));
        SCOPED_TRACE(path.filename().string());
        kvtest::SndfileFile w;
        ASSERT_TRUE(w.Open(path, settings, 2, 48000, {}).ok());
        ASSERT_TRUE(w.Write(loud.data(), 3).ok());
        ASSERT_TRUE(w.Close().ok());
        const auto encoding = kvtest::CommandOutput("soxi -e " + kvtest::Quote(path));
        const auto bits = kvtest::CommandOutput("soxi -b " + kvtest::Quote(path));
        ASSERT_TRUE(encoding && bits);
        EXPECT_EQ(*encoding, "Floating Point PCM\n");
        EXPECT_EQ(*bits, "32\n");
        // The test's own readers (sox would hold the floats to full scale on its way).
        std::vector<float> samples;
        if (container == SndfileContainer::Wav) {
            const auto s = kvtest::ReadWav(path);
            ASSERT_TRUE(s);
            EXPECT_EQ(s->bits, 32);
            samples = s->samples;
        } else {
            const std::string file = kvtest::ReadFile(path);
            // The chunk's id and size take 8 bytes; channels, frame count, sample size and the
            // 10-byte rate take 18 more. The encoding's four letters therefore start 26 bytes
            // after the id.
            const std::size_t comm = file.find("COMM");
            ASSERT_NE(comm, std::string::npos);
            // AIFF-C's float type; readers take it in either case.
            std::string type = file.substr(comm + 8 + 18, 4);
            for (char& ch : type) ch = char(std::tolower(static_cast<unsigned char>(ch)));
            EXPECT_EQ(type, "fl32");
            const std::size_t ssnd = file.find("SSND");
            ASSERT_NE(ssnd, std::string::npos);
            // The sound starts 16 bytes after the id: id, size, offset and block size take 4 bytes
            // each. The loop also stops at the expected count, so a chunk that follows is not read
            // as samples.
            for (std::size_t at = ssnd + 16; at + 4 <= file.size() && samples.size() < loud.size(); at += 4) {
                std::uint32_t bits = 0;
                // AIFF stores the highest byte first: 3F C0 00 00 becomes 0x3FC00000, which is
                // 1.5. The cast to an unsigned byte keeps a value above 7F from being
                // sign-extended over the bytes before it.
                for (int b = 0; b < 4; ++b) bits = bits << 8 | std::uint8_t(file[at + std::size_t(b)]);
                float f;
                // Copying the bits is the defined way to read them as a float; a pointer cast
                // would break the aliasing rules.
                std::memcpy(&f, &bits, 4);
                samples.push_back(f);
            }
        }
        ASSERT_EQ(samples.size(), loud.size());
        for (std::size_t i = 0; i < loud.size(); ++i) EXPECT_EQ(samples[i], loud[i]) << i;
    }
    // No chunk stamped with the clock: a second later the same sound gives the same bytes.
    settings.container = SndfileContainer::Wav;
    // Read before the same path is written again below, since the second run replaces this file.
    const std::string before = kvtest::ReadFile(dir / "float.wav");
    ::sleep(1);
    {
        kvtest::SndfileFile w;
        ASSERT_TRUE(w.Open(dir / "float.wav", settings, 2, 48000, {}).ok());
        ASSERT_TRUE(w.Write(loud.data(), 3).ok());
        ASSERT_TRUE(w.Close().ok());
    }
    EXPECT_EQ(kvtest::ReadFile(dir / "float.wav"), before);
    // libsndfile's PEAK chunk carries a time stamp, which would make the bytes differ from one
    // second to the next.
    EXPECT_EQ(before.find("PEAK"), std::string::npos);
    settings.container = SndfileContainer::Flac;
    kvtest::SndfileFile flac;
    // FLAC holds integer samples, so Float32 is refused at Open rather than quietly turned into
    // another depth.
    EXPECT_EQ(flac.Open(dir / "float.flac", settings, 2, 48000, {}).error, AudioFileError::Unsupported);
}

TEST(SndfileWriterOgg, TheSameSoundGivesTheSameBytesAndTheStreamStaysValid) {
    kvtest::TempDir dir;
    const std::vector<float> tone = kvtest::TwoTones(48000, 2, 48000, 440, 660, 0.3);
    const std::vector<float> other = kvtest::TwoTones(48000, 2, 48000, 330, 550, 0.3);
    struct Case {
        SndfileContainer container;
        const char* check;  // the format's own checker, which verifies every page's checksum
    };
    for (const Case c : {Case{SndfileContainer::OggVorbis, "ogginfo"}, Case{SndfileContainer::Opus, "opusinfo"}}) {
        SndfileSettings settings;
        settings.container = c.container;
        SCOPED_TRACE(c.check);
        auto write = [&](const std::string& name, const std::vector<float>& sound) {
            const fs::path path = dir / (name + std::string(kvtest::SndfileExtension(c.container)));
            kvtest::SndfileFile w;
            // EXPECT is used in place of ASSERT because the lambda returns a path, and a failing
            // ASSERT returns without a value.
            EXPECT_TRUE(w.Open(path, settings, 2, 48000, {"Tone"}).ok());
            EXPECT_TRUE(w.Write(sound.data(), sound.size() / 2).ok());
            EXPECT_TRUE(w.Close().ok());
            return path;
        };
        const fs::path first = write("first", tone);
        const fs::path second = write("second", tone);
        const fs::path third = write("other", other);
        EXPECT_EQ(kvtest::ReadFile(first), kvtest::ReadFile(second));
        // The serial is the stream's: another sound has another.
        auto serial = [](const fs::path& p) { return kvtest::ReadFile(p).substr(14, 4); };
        // An Ogg page header has its serial in bytes 14 to 17, after the 4-byte mark, version,
        // flags and 8-byte position. Streams with different serials can be joined or chained
        // without being confused.
        EXPECT_NE(serial(first), serial(third));
        // The brackets and the redirection bring the checker's error output into the report, so
        // warnings printed there are searched as well.
        const auto report = kvtest::CommandOutput("(" + std::string(c.check) + " " + kvtest::Quote(first) + " 2>&1)");
        ASSERT_TRUE(report) << c.check << " refused the file";
        EXPECT_EQ(report->find("WARNING"), std::string::npos) << *report;
        // Leaving off the first letter finds both "Error" and "error".
        EXPECT_EQ(report->find("rror"), std::string::npos) << *report;
        const auto decoded =
            kvtest::DecodeWith(c.container == SndfileContainer::Opus ? Decoder::Opusdec : Decoder::Oggdec, first);
        ASSERT_TRUE(decoded);
        EXPECT_NEAR(kvtest::Pitch(*decoded, 0), 440, 2);
    }
}
