/*
 * Exercises AiffReader on good, odd and damaged AIFF and AIFF-C files, along with the decoding of
 * the 80-bit sample rate. In the hand-made cases a builder puts a file together in memory, the
 * fixture writes it to a temporary folder and opens it, and the test compares the format, the
 * frame count and the bytes read. Samples are expected as big-endian 16-bit or unsigned 8-bit
 * values, even where the file stores them otherwise. The last two tests read files made by the sox
 * command, which must be installed, and by AiffWriter.
 */
#include <gtest/gtest.h>

#include <fcntl.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "audio/aiff_output.h"
#include "audio/aiff_reader.h"
#include "audio/audio_fixtures.h"
#include "platform/unique_fd.h"

using namespace kv;

using kvtest::Aiff;
using kvtest::Pcm16Be;

namespace {

// Expected bytes are written as strings; they become unsigned here so that they compare with what
// Read returns, whatever the sign of char.
std::vector<std::uint8_t> Bytes(const std::string& s) { return {s.begin(), s.end()}; }

// A test has one reader for all the files it opens, often with no Close in between, so state left
// over from one file would show up in the next.
class AiffReaderTest : public ::testing::Test {
protected:
    FileRef Put(const std::string& bytes, const std::string& name = "in.aiff") {
        kvtest::WriteFile(dir_ / name, bytes);
        return FileRef{(dir_ / name).string()};
    }
    Status OpenBytes(const std::string& bytes) { return reader_.Open(Put(bytes)); }
    // Asks for n bytes and returns as many as the reader says it gave. The buffer starts as 0xEE,
    // so bytes that are counted but not written spoil the comparison. A negative result fails the
    // test and comes back as an empty vector.
    std::vector<std::uint8_t> Read(std::int32_t n) {
        std::vector<std::uint8_t> buf(std::size_t(n) + 8, 0xEE);
        const std::int32_t got = reader_.ReadSamples(buf.data(), n);
        EXPECT_GE(got, 0);
        buf.resize(std::size_t(std::max(got, 0)));
        return buf;
    }

    // Declared before the reader, so that the reader is destroyed first, while the folder object
    // still exists.
    kvtest::TempDir dir_;
    AiffReader reader_;
};

// 2 frames of 16-bit stereo.
const std::string kStereo = Pcm16Be({0x0102, 0x0304, -2, 0x7FFF});

TEST_F(AiffReaderTest, OpensPlainStereoFileAtItsFirstSampleByte) {
    Aiff a;
    a.Comm(2, 2, 16, 44100).Ssnd(kStereo, 6);
    const std::string file = a.Bytes();
    const std::size_t ssnd = file.find("SSND");
    ASSERT_EQ(OpenBytes(file), 0);

    // Identifier, size, offset and block size take 16 bytes of the chunk; the offset field then
    // skips 6 more before the first sample.
    EXPECT_EQ(reader_.DataOffset(), ssnd + 16 + 6);
    // The 6 skipped bytes do not count as sample data: 8 bytes remain, which at 4 bytes a frame
    // are 2 frames.
    EXPECT_EQ(reader_.DataSize(), kStereo.size());
    EXPECT_EQ(reader_.FrameCount(), kStereo.size() / 4);
    const AiffFormat* f = reader_.Format();
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(f->formType, MakeFourCC("AIFF"));
    // The COMM chunk of a plain AIFF file has no compression field, so NONE is the reader's own
    // answer here.
    EXPECT_EQ(f->compressionType, MakeFourCC("NONE"));
    EXPECT_EQ(f->sampleRate, 44100);
    EXPECT_EQ(f->sampleSize, 16);
    EXPECT_EQ(f->channels, 2);
    // Big-endian samples come out as stored.
    EXPECT_EQ(Read(8), Bytes(kStereo));

    reader_.Close();
    EXPECT_EQ(reader_.Format(), nullptr);
    EXPECT_EQ(reader_.FrameCount(), 0u);
    reader_.Close();  // closing a closed reader does nothing
    std::uint8_t b = 0;
    EXPECT_EQ(reader_.ReadSamples(&b, 1), -1);
}

struct ChunkCase {
    const char* what;
    std::string file;
    bool opens;
};

// Starts a file whose COMM chunk fits kStereo: 2 frames of 2 channels at 16 bits are its 8 bytes.
// Each call gives a new builder, so one case's chunks do not reach another.
Aiff Head() {
    Aiff a;
    a.Comm(2, 2, 16, 44100);
    return a;
}

// The rules these cases fix: COMM and SSND must both be there, in either order, and an unknown
// chunk ahead of them makes Open fail. Once both are found, what follows does not matter, which is
// why the same unknown chunk is accepted after SSND.
std::vector<ChunkCase> ChunkCases() {
    std::vector<ChunkCase> c;
    c.push_back({"unlisted chunk before SSND", Head().Chunk("ZZZZ", "abcd").Ssnd(kStereo).Bytes(), false});
    c.push_back({"unlisted chunk after SSND", Head().Ssnd(kStereo).Chunk("ZZZZ", "abcd").Bytes(), true});
    c.push_back({"two NAME chunks", Head().Chunk("NAME", "a").Chunk("NAME", "b").Ssnd(kStereo).Bytes(), false});
    // CHAN may be repeated, unlike NAME in the case above.
    c.push_back({"two CHAN chunks", Head().Chunk("CHAN", "ab").Chunk("CHAN", "cd").Ssnd(kStereo).Bytes(), true});
    c.push_back({"two COMM chunks", Head().Comm(2, 2, 16, 44100).Ssnd(kStereo).Bytes(), false});
    c.push_back({"COMM after SSND", Aiff{}.Ssnd(kStereo).Comm(2, 2, 16, 8000).Bytes(), true});
    c.push_back({"no SSND", Head().Chunk("NAME", "x").Bytes(), false});
    c.push_back({"no COMM", Aiff{}.Ssnd(kStereo).Chunk("ANNO", "x").Bytes(), false});
    c.push_back({"empty sample data", Head().Ssnd("").Bytes(), false});
    c.push_back({"24-bit samples", Aiff{}.Comm(2, 2, 24, 44100).Ssnd(kStereo + "ab").Bytes(), false});
    c.push_back({"3 channels", Aiff{}.Comm(3, 1, 16, 44100).Ssnd("abcdef").Bytes(), false});
    c.push_back({"0 channels", Aiff{}.Comm(0, 1, 16, 44100).Ssnd("abcd").Bytes(), false});
    // With -1 channels of 2 bytes each, a frame comes to -2 bytes, which must be refused before
    // anything is divided by it.
    c.push_back({"fewer than one byte per frame", Aiff{}.Comm(-1, 1, 16, 44100).Ssnd("abcd").Bytes(), false});
    c.push_back({"one mono 16-bit frame", Aiff{}.Comm(1, 1, 16, 8000).Ssnd("ab").Bytes(), true});
    c.push_back({"first chunk not FORM", Head().Ssnd(kStereo).Bytes().replace(0, 4, "RIFF"), false});
    // Dropping 12 bytes removes the FORM identifier, its size and the form type, so the file
    // begins with COMM.
    c.push_back({"COMM before FORM", Head().Ssnd(kStereo).Bytes().substr(12), false});
    c.push_back({"empty file", "", false});
    // The chunk consists of its 8 bytes of fields alone, so an offset of 16 points past its end.
    c.push_back({"SSND offset beyond its chunk", Head().RawChunk("SSND", 8, std::string("\0\0\0\x10\0\0\0\0", 8)).Bytes(), false});
    // A CHAN chunk whose size wraps a 32-bit position back onto itself.
    c.push_back({"CHAN of size 0xFFFFFFF8", Head().RawChunk("CHAN", 0xFFFFFFF8u, "").Ssnd(kStereo).Bytes(), false});
    // The size claims almost 2 GiB with no bytes behind it, so the place of the next chunk lies
    // far outside the file.
    c.push_back({"chunk past the end", Head().RawChunk("NAME", 0x7FFFFF00u, "").Ssnd(kStereo).Bytes(), false});
    Aiff aifcNone;
    aifcNone.formType = "AIFC";
    aifcNone.CommC(2, 2, 16, 44100, "NONE").Ssnd(kStereo);
    // AIFF-C is accepted with the sowt type, as a later test shows, but not with NONE, although
    // the samples are the same as in plain AIFF.
    c.push_back({"AIFF-C NONE", aifcNone.Bytes(), false});
    return c;
}

TEST_F(AiffReaderTest, ChunkWalkAcceptsAndRejects) {
    for (const auto& c : ChunkCases()) {
        SCOPED_TRACE(c.what);
        const Status st = OpenBytes(c.file);
        if (c.opens) {
            EXPECT_EQ(st, 0);
            EXPECT_NE(reader_.Format(), nullptr);
        } else {
            // A refused file must leave the reader as if closed, with no format and no frames, and
            // not half filled from the chunks it had already read.
            EXPECT_EQ(st, -1);
            EXPECT_EQ(reader_.Format(), nullptr);
            EXPECT_EQ(reader_.FrameCount(), 0u);
        }
        reader_.Close();
    }
}

TEST_F(AiffReaderTest, EverySkippedChunkIsAllowedOnce) {
    for (const char* id : {"FVER", "MARK", "INST", "MIDI", "AESD", "APPL", "COMT", "NAME", "AUTH", "(c) ", "ANNO"}) {
        SCOPED_TRACE(id);
        // Three bytes is an odd size, so skipping each of these chunks also means stepping over a
        // pad byte.
        EXPECT_EQ(OpenBytes(Head().Chunk(id, "xyz").Ssnd(kStereo).Bytes()), 0);
        EXPECT_EQ(Read(8), Bytes(kStereo));
        EXPECT_EQ(OpenBytes(Head().Chunk(id, "xyz").Chunk(id, "xyz").Ssnd(kStereo).Bytes()), -1);
    }
}

TEST_F(AiffReaderTest, OddChunkIsFollowedByOnePadByte) {
    // NAME of size 5: the next chunk starts 8 + 5 + 1 = 14 bytes after the NAME identifier.
    Aiff padded;
    padded.Chunk("NAME", "hello").Comm(2, 2, 16, 44100).Ssnd(kStereo);
    EXPECT_EQ(OpenBytes(padded.Bytes()), 0);
    EXPECT_EQ(Read(8), Bytes(kStereo));

    // With the pad byte left out, the reader looks for the next chunk one byte late. It finds
    // "OMM" and a zero byte as the identifier, which is no known chunk.
    Aiff unpadded;
    unpadded.Chunk("NAME", "hello", false).Comm(2, 2, 16, 44100).Ssnd(kStereo);
    EXPECT_EQ(OpenBytes(unpadded.Bytes()), -1);
}

// The sowt type stores 16-bit samples in little-endian order, so the reader swaps each pair: 34 12
// 78 56 is handed out as 12 34 56 78.
TEST_F(AiffReaderTest, AiffCSowtComesOutBigEndian) {
    Aiff a;
    a.formType = "AIFC";
    a.Chunk("FVER", std::string("\xA2\x80\x51\x40", 4)).CommC(2, 1, 16, 48000, "sowt").Ssnd("\x34\x12\x78\x56");
    ASSERT_EQ(OpenBytes(a.Bytes()), 0);
    EXPECT_EQ(reader_.Format()->formType, MakeFourCC("AIFC"));
    EXPECT_EQ(reader_.Format()->compressionType, MakeFourCC("sowt"));
    EXPECT_EQ(reader_.Format()->sampleRate, 48000);
    EXPECT_EQ(reader_.FrameCount(), 1u);
    EXPECT_EQ(Read(4), (std::vector<std::uint8_t>{0x12, 0x34, 0x56, 0x78}));
}

// AIFF keeps 8-bit samples signed and the reader hands them out unsigned. Adding 128 is the same
// as flipping the top bit: 0x80 (-128) becomes 0x00, 0x00 becomes 0x80 and 0x7F becomes 0xFF.
TEST_F(AiffReaderTest, EightBitSamplesComeOutOffsetBy128) {
    ASSERT_EQ(OpenBytes(Aiff{}.Comm(1, 4, 8, 11025).Ssnd(std::string("\x80\x7F\x00\x01", 4)).Bytes()), 0);
    EXPECT_EQ(reader_.FrameCount(), 4u);
    EXPECT_EQ(Read(4), (std::vector<std::uint8_t>{0x00, 0xFF, 0x80, 0x81}));

    // Reopening the same reader on a 16-bit AIFF-C file must not keep flipping bits.
    Aiff c;
    c.formType = "AIFC";
    c.CommC(1, 2, 16, 11025, "sowt").Ssnd("\x01\x02\x03\x04");
    ASSERT_EQ(OpenBytes(c.Bytes()), 0);
    EXPECT_EQ(Read(4), (std::vector<std::uint8_t>{0x02, 0x01, 0x04, 0x03}));
}

// The fraction is dropped, not rounded, so 0.75 opens with a rate of 0. A rate that does not fit
// the integer makes Open fail.
TEST_F(AiffReaderTest, SampleRateIsTruncatedAndMustBeRepresentable) {
    struct {
        std::string rate;
        Status open;
        std::int32_t expect;
    } cases[] = {
        {kvtest::Extended(44100.0), 0, 44100},
        {kvtest::Extended(22050.5), 0, 22050},
        {kvtest::Extended(0.75), 0, 0},
        {std::string("\x7F\xFF\x80\0\0\0\0\0\0\0", 10), -1, 0},   // infinity
        {std::string("\x40\x7F\x80\0\0\0\0\0\0\0", 10), -1, 0},   // 2^128
    };
    for (const auto& c : cases) {
        // The chunk is put together by hand so that raw rate bytes, such as those of infinity, can
        // go in: channels, frames, bits and ten rate bytes, 18 in all.
        std::string comm;
        kvtest::PutBe16(comm, 2);
        kvtest::PutBe32(comm, 2);
        kvtest::PutBe16(comm, 16);
        comm += c.rate;
        EXPECT_EQ(OpenBytes(Aiff{}.Chunk("COMM", comm).Ssnd(kStereo).Bytes()), c.open);
        if (c.open == 0) {
            EXPECT_EQ(reader_.Format()->sampleRate, c.expect);
        }
    }
}

// The first two bytes hold the sign and an exponent biased by 16383, the other eight a mantissa
// with its leading 1 written out. For 44100 the exponent is 0x400E - 16383 = 15, so the top 16
// mantissa bits, 0xAC44, are the whole number 44100.
TEST(DoubleFromExtended, DecodesKnownValues) {
    struct {
        const char* bytes;
        double value;
    } cases[] = {
        {"\x40\x0E\xAC\x44\x00\x00\x00\x00\x00\x00", 44100.0},
        {"\x40\x0B\xFA\x00\x00\x00\x00\x00\x00\x00", 8000.0},
        {"\x3F\xFF\x80\x00\x00\x00\x00\x00\x00\x00", 1.0},
        {"\xBF\xFF\xC0\x00\x00\x00\x00\x00\x00\x00", -1.5},
        {"\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00", 0.0},
        // The low mantissa word counts: 1 + 2^-63.
        {"\x3F\xFF\x80\x00\x00\x00\x00\x00\x00\x01", 1.0 + std::ldexp(1.0, -63)},
    };
    for (const auto& c : cases)
        EXPECT_EQ(DoubleFromExtended(reinterpret_cast<const std::uint8_t*>(c.bytes)), c.value) << c.value;
    // An exponent with all its bits set gives infinity with the sign of the first bit, even when
    // the mantissa is not zero, as here.
    const auto inf = reinterpret_cast<const std::uint8_t*>("\xFF\xFF\x12\x34\x00\x00\x00\x00\x00\x00");
    EXPECT_EQ(DoubleFromExtended(inf), -std::numeric_limits<double>::infinity());
}

TEST_F(AiffReaderTest, ShortTailsAndTruncatedData) {
    // A final SSND chunk with fewer than 112 sample bytes still opens.
    ASSERT_EQ(OpenBytes(Aiff{}.Comm(2, 1, 16, 44100).Ssnd("abcd").Bytes()), 0);
    EXPECT_EQ(Read(4), Bytes("abcd"));

    // The header promises 1000 bytes, the file holds 6: only those 6 are handed out.
    std::string ssnd(8, '\0');
    ssnd += "abcdef";
    // 250 frames of 4 bytes are 1000, and the 8 bytes of SSND fields make the declared size 1008.
    const std::string file = Aiff{}.Comm(2, 250, 16, 44100).RawChunk("SSND", 1008, ssnd).Bytes();
    ASSERT_EQ(OpenBytes(file), 0);
    // The frame count follows the headers, not the bytes present, so a caller cannot take it as a
    // promise of data.
    EXPECT_EQ(reader_.FrameCount(), 250u);
    EXPECT_EQ(Read(1000), Bytes("abcdef"));
    // The end of the data is a count of 0, not the -1 that a closed reader gives.
    EXPECT_EQ(Read(10), std::vector<std::uint8_t>{});

    // A window too short for the fields of its chunk is rejected.
    std::string cut = Aiff{}.Comm(2, 1, 16, 44100).Bytes();
    // The chunk claims 100 bytes but the file ends after 2, short of the 8 that the offset and
    // block size fields need.
    cut += "SSND";
    kvtest::PutBe32(cut, 100);
    cut += "ab";
    EXPECT_EQ(OpenBytes(cut), -1);
}

TEST_F(AiffReaderTest, MissingFileGivesTheFileLayerStatus) {
    // A file that cannot be found keeps its own status, apart from the -1 given for a malformed
    // one.
    EXPECT_EQ(reader_.Open(FileRef{(dir_ / "none.aiff").string()}), kFnfErr);
    EXPECT_EQ(reader_.Format(), nullptr);
}

TEST_F(AiffReaderTest, ReadsWhatSoxWrites) {
    struct {
        const char* options;
        int rate, channels, bits;
        std::uint32_t frames;
    } cases[] = {
        {"-r 22050 -c 1 -b 16", 22050, 1, 16, 2205},
        {"-r 44100 -c 2 -b 16", 44100, 2, 16, 4410},
        {"-r 8000 -c 1 -b 8", 8000, 1, 8, 800},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.options);
        const auto path = dir_ / "sox.aiff";
        const auto raw = dir_ / "sox.raw";
        // A tenth of a second gives the frame counts in the table: 22050 * 0.1 = 2205, and
        // likewise 4410 and 800.
        const std::string make = std::string("sox -n ") + c.options + " '" + path.string() + "' synth 0.1 sine 440";
        ASSERT_EQ(std::system((make + " 2>/dev/null").c_str()), 0);
        // sox's own view of the samples: big-endian 16-bit, or unsigned 8-bit.
        const std::string dump = "sox '" + path.string() + "' -t raw " +
                                 (c.bits == 16 ? "-e signed -B" : "-e unsigned") + " '" + raw.string() + "'";
        ASSERT_EQ(std::system((dump + " 2>/dev/null").c_str()), 0);
        ASSERT_EQ(reader_.Open(FileRef{path.string()}), 0);
        EXPECT_EQ(reader_.Format()->sampleRate, c.rate);
        EXPECT_EQ(reader_.Format()->channels, c.channels);
        EXPECT_EQ(reader_.Format()->sampleSize, c.bits);
        EXPECT_EQ(reader_.FrameCount(), c.frames);
        const std::string expected = kvtest::ReadFile(raw);
        EXPECT_EQ(Read(std::int32_t(expected.size())), Bytes(expected));
    }
}

TEST_F(AiffReaderTest, ReadsWhatTheRenderWrites) {
    // Three frames make just 12 sample bytes, a very short tail; 5000 make 20000.
    for (std::size_t frames : {std::size_t(3), std::size_t(5000)}) {
        SCOPED_TRACE(frames);
        const auto samples = kvtest::Sine(std::uint32_t(frames), 2, 44100, 440);
        const std::string path = (dir_ / "render.aiff").string();
        // Declared before the writer, so the descriptor is still open when the writer is
        // destroyed.
        const UniqueFd file(::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
        AiffWriter out(file.get(), {});
        ASSERT_EQ(out.Begin(PcmFormat{2, 44100}), 0);
        ASSERT_EQ(out.Write(samples.data(), frames), 0);
        // Begin is told no frame count, so the sizes that stand ahead of the samples can be final
        // only after Finish. Opening the file has to wait for it.
        ASSERT_EQ(out.Finish(), 0);
        ASSERT_EQ(reader_.Open(FileRef{path}), 0);
        EXPECT_EQ(reader_.Format()->sampleRate, 44100);
        EXPECT_EQ(reader_.Format()->channels, 2);
        EXPECT_EQ(reader_.FrameCount(), frames);
        EXPECT_EQ(Read(std::int32_t(frames * 4)), Bytes(Pcm16Be(samples)));
    }
}

}  // namespace
