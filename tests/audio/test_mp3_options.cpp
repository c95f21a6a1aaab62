// MP3 settings, tags and the LAME info frame with the real LAME library: each setting decodes
// with mpg123 to the right shape, length and pitch at the bit rate it asks for, mutagen reads
// the ID3v2 title and encoder back, and the info frame makes the length exact. Stand-in
// libraries show that missing entry points are reported, not called.
#include <dlfcn.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "audio/decode_tools.h"
#include "audio/mp3_encoder.h"
#include "audio/mp3_options.h"
#include "audio/output_verify.h"
#include "fake_lame.h"

using namespace kv;

namespace {

// The LAME loader these tests bind through (a converter owns the program's one).
kv::LameLoader& Loader() {
    static kv::LameLoader loader;
    return loader;
}

namespace fs = std::filesystem;

std::string Fake(const std::string& variant) { return std::string(KV_FAKE_LAME_DIR) + "/" + variant + ".so"; }

FakeLameState& FakeState(const std::string& variant) {
    void* lib = dlopen(Fake(variant).c_str(), RTLD_NOW | RTLD_LOCAL);
    reinterpret_cast<void (*)()>(dlsym(lib, "fake_lame_reset"))();
    return *reinterpret_cast<FakeLameState* (*)()>(dlsym(lib, "fake_lame_state"))();
}

// What an MP3 writer does with LAME, in the order it must: settings and tags before
// "lame_init_params", the info frame after the last bytes.
struct Encoded {
    // Covers only encoding and writing the bytes. Refused settings or tags do not clear it, so
    // callers look at the results below as well.
    bool ok = false;
    AudioFileResult settings, tags, infoFrame;
};

// The loader must already be bound, as the fixture does, because the functions come straight from
// its table. The samples are interleaved stereo, so pcm.size() / 2 is the number of frames. The
// handle made here is separate from any Mp3Encoder and is closed at the end, whether or not
// encoding worked.
Encoded EncodeMp3(const fs::path& out, const std::vector<std::int16_t>& pcm, unsigned rate, const Mp3Settings& s,
                  const AudioTags& tags, bool writeInfoFrame = true) {
    Encoded e;
    const LameFunctions& lame = Loader().Table();
    const LameFunctions extras = Loader().Table();
    LameHandle h = lame.init();
    if (!h) return e;
    lame.setInSampleRate(h, int(rate));
    lame.setNumChannels(h, 2);
    e.settings = ApplyMp3Settings(h, extras, s, rate);
    e.tags = ApplyMp3Tags(h, extras, tags);
    // Truncating lets a test reuse one file name for several cases without the tail of a longer
    // earlier result.
    const int fd = ::open(out.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    // The order matters: with no file open, the parameters are not initialised and the loop below
    // does not start.
    bool ok = fd >= 0 && lame.initParams(h) >= 0;
    std::vector<unsigned char> buf(Mp3Encoder::kEncodedSize);
    // Takes LAME's return value, a byte count or a negative error. A short write counts as a
    // failure too, and once ok is false nothing more is written.
    const auto put = [&](int n) { ok = ok && n >= 0 && ::write(fd, buf.data(), std::size_t(n)) == n; };
    // Counts frames, not samples, hence the factor 2 on the data pointer. For 44177 frames this
    // makes 44 calls of 1000 and a last one of 177.
    for (std::size_t at = 0; ok && at < pcm.size() / 2; at += Mp3Encoder::kMaxFramesPerCall) {
        const int n = int(std::min(Mp3Encoder::kMaxFramesPerCall, pcm.size() / 2 - at));
        put(lame.encodeBufferInterleaved(h, pcm.data() + 2 * at, n, buf.data(), int(buf.size())));
    }
    if (ok) put(lame.encodeFlush(h, buf.data(), int(buf.size())));
    // Needs the live handle, so it comes before the close. When it is skipped, infoFrame keeps its
    // default value.
    if (ok && writeInfoFrame) e.infoFrame = WriteLameInfoFrame(h, extras, fd);
    lame.close(h);
    if (fd >= 0) ::close(fd);
    e.ok = ok;
    return e;
}

// The left channel carries 300 Hz and the right 450 Hz, so swapped or mixed channels show up in
// the pitch checks. A peak of 0.5 becomes a sample of about 16384.
std::vector<std::int16_t> Tones(std::size_t frames, unsigned rate) {
    const auto f = kvtest::TwoTones(frames, 2, rate, 300, 450, 0.5);
    std::vector<std::int16_t> pcm(f.size());
    for (std::size_t i = 0; i < f.size(); ++i) pcm[i] = std::int16_t(std::lround(f[i] * 32767));
    return pcm;
}

class RealLame : public ::testing::Test {
protected:
    void SetUp() override {
        Loader().SetSearch({{kLameLibraryName}, {}});
        // Binding keeps the library's table filled for the whole test. When this fails, the test
        // body is skipped, but TearDown still runs.
        ASSERT_EQ(Loader().Bind(encoder_), 0) << "the LAME library is not installed";
    }
    void TearDown() override {
        Loader().Unbind(encoder_);
        Loader().SetSearch(DefaultLameSearch());
    }
    // Serves only as the loader's bound user; these tests do not open a file through it.
    Mp3Encoder encoder_{Loader()};
    kvtest::TempDir dir_;
};

TEST_F(RealLame, TheInstalledLibraryHasEveryExtra) {
    const LameFunctions x = Loader().Table();
    EXPECT_TRUE(x.CanCbr());
    EXPECT_TRUE(x.CanVbr());
    EXPECT_TRUE(x.CanTag());
    EXPECT_TRUE(x.CanWriteInfoFrame());
    EXPECT_TRUE(x.setVbrQuality && x.id3SetTextUtf16 && x.id3AddV2);
}

struct ModeCase {
    const char* name;
    Mp3Settings settings;
};

TEST_F(RealLame, EachModeDecodesToTheRightShapeLengthAndPitchAtItsBitRate) {
    const ModeCase cases[] = {
        {"cbr128", {Mp3Mode::Cbr, 128, 0}}, {"cbr192", {Mp3Mode::Cbr, 192, 0}}, {"cbr256", {Mp3Mode::Cbr, 256, 0}},
        {"cbr320", {Mp3Mode::Cbr, 320, 0}}, {"v0", {Mp3Mode::Vbr, 0, 0}},       {"v4", {Mp3Mode::Vbr, 0, 4}},
        {"v9", {Mp3Mode::Vbr, 0, 9}},
    };
    const unsigned rate = 44100;
    // Gives 132621 frames, which is not a multiple of the 1152 samples in an MPEG-1 Layer III
    // frame. The encoder has to pad the end, and the exact length below proves that the padding is
    // taken off again.
    const std::size_t frames = 3 * rate + 321;
    const auto pcm = Tones(frames, rate);
    std::vector<std::uintmax_t> vbrSizes;
    for (const ModeCase& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path out = dir_ / (std::string(c.name) + ".mp3");
        const Encoded e = EncodeMp3(out, pcm, rate, c.settings, {"Tone", SoftwareTag()});
        ASSERT_TRUE(e.ok && e.settings.ok() && e.tags.ok()) << e.settings.Reason() << " / " << e.tags.Reason();
        ASSERT_TRUE(e.infoFrame.ok()) << e.infoFrame.Reason();
        const auto s = kvtest::DecodeWith(kvtest::Decoder::Mpg123, out);
        ASSERT_TRUE(s);
        EXPECT_EQ(s->channels, 2);
        EXPECT_EQ(s->rate, int(rate));
        EXPECT_EQ(s->Frames(), frames) << "mpg123 takes the delay and padding off as the info frame says";
        EXPECT_NEAR(kvtest::Pitch(*s, 0), 300.0, 1.0);
        EXPECT_NEAR(kvtest::Pitch(*s, 1), 450.0, 1.5);
        EXPECT_NEAR(s->Peak(0), 0.5, 0.1);  // V9's coding noise rides on the peaks
        const VerifyResult v = VerifyMp3File(out, {frames, 2, rate}, kExactLength);
        EXPECT_TRUE(v.ok()) << v.Reason();
        const std::uintmax_t size = fs::file_size(out);
        if (c.settings.mode == Mp3Mode::Cbr) {
            // Size in bits over the playing time: 132621 frames at 44100 Hz last about 3.007 s, so
            // 128 kbit/s is about 48100 bytes. The 3 percent leave room for the tag, the info
            // frame and the padding.
            const double kbps = double(size) * 8 / (double(frames) / rate) / 1000;
            EXPECT_NEAR(kbps, c.settings.cbrKbps, c.settings.cbrKbps * 0.03);
        } else {
            // Filled in the order of the cases, V0, V4, V9, which the comparisons after the loop
            // rely on.
            vbrSizes.push_back(size);
        }
    }
    // Stops the test before the indexing below if a case was added or removed.
    ASSERT_EQ(vbrSizes.size(), 3u);
    EXPECT_GT(vbrSizes[0], vbrSizes[1]) << "V0 is not larger than V4";
    EXPECT_GT(vbrSizes[1], vbrSizes[2]) << "V4 is not larger than V9";
}

// LAME keeps room for the info frame as a silent frame; left empty, decoders play it and
// count the encoder's delay and padding as sound.
TEST_F(RealLame, TheInfoFrameIsWrittenInPlaceAndMakesTheLengthExact) {
    const std::size_t frames = 44100 + 77;
    const auto pcm = Tones(frames, 44100);
    struct Case {
        Mp3Settings settings;
        const char* marker;  // LAME names the frame "Info" for a constant bit rate
    } cases[] = {{{Mp3Mode::Cbr, 192, 0}, "Info"}, {{Mp3Mode::Vbr, 0, 2}, "Xing"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.marker);
        const fs::path with = dir_ / "with.mp3", without = dir_ / "without.mp3";
        ASSERT_TRUE(EncodeMp3(with, pcm, 44100, c.settings, {"T", SoftwareTag()}, true).ok);
        ASSERT_TRUE(EncodeMp3(without, pcm, 44100, c.settings, {"T", SoftwareTag()}, false).ok);
        const std::string bytes = kvtest::ReadFile(with);
        const auto at = FirstFrameOffset(std::span(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size()));
        ASSERT_TRUE(at);
        // An ID3v2 header alone takes 10 bytes, so with a tag in front the first audio frame must
        // start beyond that.
        EXPECT_GT(*at, 10u) << "no ID3v2 tag in front";
        // Searching only the start of the first frame keeps a chance match further on in the file
        // from counting.
        const std::string frame = bytes.substr(std::size_t(*at), 400);
        EXPECT_NE(frame.find(c.marker), std::string::npos);
        EXPECT_NE(frame.find("LAME"), std::string::npos);
        // LAME has already put out a frame of the right size as a place holder, so filling it in
        // must not change the file's length.
        EXPECT_EQ(fs::file_size(with), fs::file_size(without)) << "the frame was not written in place";
        EXPECT_EQ(VerifyMp3File(with, {frames, 2, 44100}, kExactLength).frames, frames);
        // Without the info frame the length is wrong even under the tolerance that replaces the
        // exact check here.
        const VerifyResult bare = VerifyMp3File(without, {frames, 2, 44100}, kMp3LengthTolerance);
        EXPECT_EQ(bare.error, VerifyError::WrongLength) << bare.Reason();
    }
}

TEST_F(RealLame, TagsReadBackWithMutagenAndNoId3v1Trailer) {
    const auto pcm = Tones(22050, 44100);
    // The second title is UTF-8 with a character beyond Latin-1, the numero sign. The third holds
    // a lone 0xE9, which is not valid UTF-8; it is read as Latin-1 and comes back as the two bytes
    // C3 A9.
    const std::string titles[] = {"Moonlight Sonata", "\xC3\x89tude \xE2\x84\x96 3", "Caf\xE9 (Latin-1)"};
    const std::string expected[] = {"Moonlight Sonata", "\xC3\x89tude \xE2\x84\x96 3", "Caf\xC3\xA9 (Latin-1)"};
    for (std::size_t i = 0; i < 3; ++i) {
        SCOPED_TRACE(expected[i]);
        const fs::path out = dir_ / "tagged.mp3";
        const Encoded e = EncodeMp3(out, pcm, 44100, {}, {titles[i], SoftwareTag()});
        ASSERT_TRUE(e.ok && e.tags.ok()) << e.tags.Reason();
        const auto listing = kvtest::CommandOutput("mid3v2 --list " + kvtest::Quote(out));
        ASSERT_TRUE(listing);
        EXPECT_EQ(kvtest::TagLine(*listing, "TIT2").value_or("<none>"), expected[i]) << *listing;
        // The text is spelled out while the tag comes from SoftwareTag, so a new version number
        // has to be changed here too.
        EXPECT_EQ(kvtest::TagLine(*listing, "TSSE").value_or("<none>"), "Korvanto 1.0.2") << *listing;
        const std::string bytes = kvtest::ReadFile(out);
        EXPECT_EQ(bytes.compare(0, 3, "ID3"), 0);
        // An ID3v1 tag would be the last 128 bytes of the file and begin with "TAG".
        EXPECT_NE(bytes.compare(bytes.size() - 128, 3, "TAG"), 0) << "an ID3v1 trailer was written";
    }
}

// 22050 Hz takes MPEG-2 frames (the info frame's place is found by their own sizes), 96000 Hz
// is more than MP3 holds and is halved by LAME, 48000 Hz stays.
TEST_F(RealLame, EverySampleRateOfTheSettingsKeepsItsRateOrIsHalved) {
    for (const unsigned rate : {22050u, 48000u, 96000u}) {
        SCOPED_TRACE(rate);
        const std::size_t frames = rate * 2 + 99;
        const auto pcm = Tones(frames, rate);
        const fs::path out = dir_ / "rate.mp3";
        for (const Mp3Settings& settings : {Mp3Settings{Mp3Mode::Cbr, 128, 0}, Mp3Settings{Mp3Mode::Vbr, 0, 9}}) {
            const Encoded e = EncodeMp3(out, pcm, rate, settings, {"Rate", SoftwareTag()});
            ASSERT_TRUE(e.ok && e.settings.ok());
            EXPECT_TRUE(e.infoFrame.ok()) << e.infoFrame.Reason();
            const auto s = kvtest::DecodeWith(kvtest::Decoder::Mpg123, out);
            ASSERT_TRUE(s);
            const unsigned outRate = Mp3OutputRate(rate);
            EXPECT_EQ(s->rate, int(outRate));
            // For 96000 Hz the 192099 frames halve to 96049.5, so the decoded count can only match
            // to within one frame.
            EXPECT_NEAR(double(s->Frames()), double(frames) * outRate / rate, 1.0);
            EXPECT_NEAR(kvtest::Pitch(*s, 0), 300.0, 1.0);
            EXPECT_NEAR(kvtest::Pitch(*s, 1), 450.0, 1.5);
        }
    }
    EXPECT_EQ(Mp3OutputRate(44100), 44100u);
    EXPECT_EQ(Mp3OutputRate(88200), 44100u);
    // Half of 192000 is still 96000, more than MP3 holds, so the answer is 0 for no usable rate.
    // ApplyMp3Settings turns that into Unsupported below.
    EXPECT_EQ(Mp3OutputRate(192000), 0u);
    EXPECT_EQ(Mp3OutputRate(0), 0u);
    const LameFunctions x = Loader().Table();
    LameHandle h = Loader().Table().init();
    EXPECT_EQ(ApplyMp3Settings(h, x, {}, 192000).error, AudioFileError::Unsupported);
    Loader().Table().close(h);
}

TEST_F(RealLame, TheInfoFrameIsNotWrittenWhereNoRoomWasKeptForIt) {
    const LameFunctions x = Loader().Table();
    LameHandle h = Loader().Table().init();
    ASSERT_TRUE(h);
    Loader().Table().setInSampleRate(h, 44100);
    Loader().Table().setNumChannels(h, 2);
    ASSERT_TRUE(ApplyMp3Settings(h, x, {}, 44100).ok());
    ASSERT_GE(Loader().Table().initParams(h), 0);
    std::vector<unsigned char> buf(Mp3Encoder::kEncodedSize);
    // The flushed bytes are not written anywhere: the handle is in the state it has after
    // encoding, while the file below has never received its output.
    Loader().Table().encodeFlush(h, buf.data(), int(buf.size()));
    const fs::path junk = dir_ / "junk.mp3";
    // Zero bytes contain no frame header, so there is no place holder to find.
    kvtest::WriteFile(junk, std::string(4096, '\0'));
    const int fd = ::open(junk.c_str(), O_RDWR | O_CLOEXEC);
    const AudioFileResult r = WriteLameInfoFrame(h, x, fd);
    EXPECT_EQ(r.error, AudioFileError::Encoder);
    ::close(fd);
    Loader().Table().close(h);
    // A refusal must leave the file as it was, byte for byte.
    EXPECT_EQ(kvtest::ReadFile(junk), std::string(4096, '\0'));
}

TEST(Mp3Options, SettingsOutOfRangeAreRefused) {
    EXPECT_TRUE(Mp3SettingsValid({}));
    EXPECT_TRUE(Mp3SettingsValid({Mp3Mode::Cbr, 320, 0}));
    // MP3 itself knows 160 kbit/s, so a setting is judged by the program's own list of rates and
    // not by the format's.
    EXPECT_FALSE(Mp3SettingsValid({Mp3Mode::Cbr, 160, 0}));
    // Both ends of the VBR quality range are tested: 9 is the last value accepted, and 10 and -1
    // lie just outside.
    EXPECT_TRUE(Mp3SettingsValid({Mp3Mode::Vbr, 0, 9}));
    EXPECT_FALSE(Mp3SettingsValid({Mp3Mode::Vbr, 0, 10}));
    EXPECT_FALSE(Mp3SettingsValid({Mp3Mode::Vbr, 0, -1}));
}

TEST(Mp3Options, FirstFrameOffset) {
    using B = std::vector<unsigned char>;
    // The size in an ID3v2 header has 7 bits per byte, so 0x02, 0x01 means 2 * 128 + 1 = 257, and
    // the 10 header bytes come on top. Flag 0x10 announces a footer of 10 more, giving 277. Four
    // times 0x7F is the largest size, 0x0FFFFFFF, so the offset may lie far past the bytes passed
    // in. Three bytes are too few for a header and give no offset.
    struct Case {
        B head;
        std::optional<std::uint64_t> at;
    } cases[] = {
        {{0xFF, 0xFB, 0x90, 0x64, 0, 0, 0, 0, 0, 0}, 0},
        {{'I', 'D', '3', 4, 0, 0, 0, 0, 0x02, 0x01}, 10 + 257},
        {{'I', 'D', '3', 4, 0, 0x10, 0, 0, 0x02, 0x01}, 10 + 257 + 10},
        {{'I', 'D', '3', 4, 0, 0, 0x7F, 0x7F, 0x7F, 0x7F}, 10 + 0x0FFFFFFF},
        {{'I', 'D', '3'}, std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(FirstFrameOffset(c.head), c.at);
}

// A stand-in LAME without the ID3 and info frame functions: the settings work through the
// functions it has, the rest is reported.
TEST(Mp3OptionsFake, WhatALibraryLacksIsReportedAndNeverCalled) {
    Loader().SetSearch({{Fake("fake_lame_full")}, {}});
    Mp3Encoder encoder{Loader()};
    ASSERT_EQ(Loader().Bind(encoder), 0);
    FakeLameState& state = FakeState("fake_lame_full");
    const LameFunctions x = Loader().Table();
    EXPECT_TRUE(x.CanCbr());
    EXPECT_TRUE(x.CanVbr()) << "lame_set_VBR_q stands in for the float form";
    EXPECT_FALSE(x.setVbrQuality);
    EXPECT_FALSE(x.CanTag());
    EXPECT_FALSE(x.CanWriteInfoFrame());
    LameHandle h = Loader().Table().init();
    EXPECT_TRUE(ApplyMp3Settings(h, x, {Mp3Mode::Vbr, 0, 3}, 44100).ok());
    EXPECT_EQ(state.vbr, 4) << "VBR as lame -V uses it";
    EXPECT_TRUE(ApplyMp3Settings(h, x, {Mp3Mode::Cbr, 256, 0}, 44100).ok());
    EXPECT_EQ(state.vbr, 0);
    EXPECT_EQ(state.bitRate, 256);
    // The rate is checked before any setter is called, which is why the 256 set before is still
    // there.
    EXPECT_EQ(ApplyMp3Settings(h, x, {Mp3Mode::Cbr, 100, 0}, 44100).error, AudioFileError::Unsupported);
    EXPECT_EQ(state.bitRate, 256) << "a refused setting changed something";
    EXPECT_EQ(ApplyMp3Tags(h, x, {"T", SoftwareTag()}).error, AudioFileError::Unsupported);
    // The missing function is noticed before the descriptor matters, so -1 does not change the
    // error.
    EXPECT_EQ(WriteLameInfoFrame(h, x, -1).error, AudioFileError::Unsupported);
    // The encoder is unbound before the search changes, so that the next bind takes the other
    // variant.
    Loader().Unbind(encoder);

    Loader().SetSearch({{Fake("fake_lame_no_vbr_q")}, {}});
    ASSERT_EQ(Loader().Bind(encoder), 0);
    FakeLameState& noVbr = FakeState("fake_lame_no_vbr_q");
    const LameFunctions y = Loader().Table();
    EXPECT_FALSE(y.CanVbr());
    EXPECT_EQ(ApplyMp3Settings(Loader().Table().init(), y, {Mp3Mode::Vbr, 0, 3}, 44100).error,
              AudioFileError::Unsupported);
    // Still the value from the reset: the VBR setter was not called at all.
    EXPECT_EQ(noVbr.vbr, -1);
    Loader().Unbind(encoder);
    Loader().SetSearch(DefaultLameSearch());

    const LameFunctions none = LameFunctions{};
    EXPECT_FALSE(none.CanCbr() || none.CanVbr() || none.CanTag() || none.CanWriteInfoFrame());
    // The table is empty as well, yet the result is NotOpen and not Unsupported: the handle is
    // checked first.
    EXPECT_EQ(ApplyMp3Settings(nullptr, none, {}, 44100).error, AudioFileError::NotOpen);
}

}  // namespace
