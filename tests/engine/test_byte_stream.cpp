/*
 * Checks the block-buffered byte stream that MIDI files are read and written through, the header
 * search and probe built on it, and the alert call of an engine. Read tests put known bytes in a
 * temporary file, open a stream on it and compare both the bytes and the end flag. Write tests
 * send bytes through a stream into a file opened elsewhere and then look at the file itself.
 * Because the stream holds up to 8192 bytes back, many cases sit on either side of that size, and
 * a write error may surface only at a flush or close.
 */
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>
#include <sys/resource.h>

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "engine/engine.h"
#include "engine/engine_alert.h"
#include "engine/midi_byte_stream.h"
#include "support/file_size_limit.h"
#include "support/midi_builder.h"
#include "support/write_midi.h"

using namespace kv;

using namespace midi_builder;

namespace {

// Puts the tag after junkBytes filler bytes, so its last letter is byte junkBytes + 4 of the
// result. A complete header follows: length 6, format 1, one track, division 0x60.
Bytes withTagAt(std::size_t junkBytes, std::uint8_t junk = 'x') {
    Bytes b(junkBytes, junk);
    append(b, bytesOf("MThd"));
    append(b, {0, 0, 0, 6, 0, 1, 0, 1, 0, 0x60});
    return b;
}

// The name becomes part of the test's name, so it must be unique in its table and made of letters,
// digits or underscores.
struct TagCase {
    const char* name;
    Bytes bytes;
    bool found;
};

class HeaderTag : public ::testing::TestWithParam<TagCase> {};

TEST_P(HeaderTag, SearchResult) {
    const TagCase& c = GetParam();
    TempFile f(c.bytes);
    MidiByteStream s(MidiByteStream::kReadMode);
    ASSERT_TRUE(s.openRead(f.ref()));
    EXPECT_EQ(findHeaderTag(s), c.found);
}

// The limit cases follow from the tag's place: 197 + 4 = 201 is still found, 198 + 4 = 202 is not.
// A letter that breaks a partial match is used up and not tried as a new start, so "MMThd" alone
// fails while a later whole tag succeeds. A 0xFF byte ends the search, even with a good tag behind
// it.
INSTANTIATE_TEST_SUITE_P(
    Cases, HeaderTag,
    ::testing::Values(TagCase{"AtStart", withTagAt(0), true},
                      TagCase{"AfterRiffWrapper", concat({bytesOf("RIFF"), Bytes{1, 2, 3, 4}, bytesOf("RMIDdata"), withTagAt(0)}), true},
                      TagCase{"DoubledFirstLetter", concat({bytesOf("MMThd"), Bytes(20, 0)}), false},
                      TagCase{"DoubledFirstLetterThenTag", concat({bytesOf("MMThd"), withTagAt(3)}), true},
                      TagCase{"LastLetterIs201stByte", withTagAt(197), true},
                      TagCase{"LastLetterIs202ndByte", withTagAt(198), false},
                      TagCase{"FFBeforeTag", concat({Bytes{'a', 0xFF, 'b'}, withTagAt(0)}), false},
                      TagCase{"FFInsideTag", concat({bytesOf("MT"), Bytes{0xFF}, bytesOf("hdMThd")}), false},
                      TagCase{"Empty", Bytes{}, false},
                      TagCase{"EndsInsideTag", bytesOf("xxMTh"), false},
                      TagCase{"OnlyJunk", Bytes(100, 0), false}),
    [](const auto& info) { return std::string(info.param.name); });

// The search must consume the tag and nothing more, since callers go on reading the header fields
// from where it stops. Reading the last byte of the file does not yet count as hitting the end.
TEST(HeaderTag, StreamStandsAfterTag) {
    TempFile f(concat({bytesOf("abMThd"), Bytes{0x12, 0x34}}));
    MidiByteStream s(MidiByteStream::kReadMode);
    ASSERT_TRUE(s.openRead(f.ref()));
    ASSERT_TRUE(findHeaderTag(s));
    EXPECT_EQ(s.readByte(), 0x12);
    EXPECT_EQ(s.readByte(), 0x34);
    EXPECT_FALSE(s.hitEnd());
}

struct ProbeCase {
    const char* name;
    Bytes bytes;
    bool ok;
    // Compared only when ok is true; a failed probe has no format to report.
    std::int32_t format;
};

class Probe : public ::testing::TestWithParam<ProbeCase> {};

TEST_P(Probe, Result) {
    const ProbeCase& c = GetParam();
    TempFile f(c.bytes);
    // A start value no case expects, which shows that a failed probe leaves the caller's variable
    // untouched.
    std::int32_t format = 12345;
    EXPECT_EQ(probeMidiHeader(f.ref(), &format), c.ok);
    EXPECT_EQ(format, c.ok ? c.format : 12345);
}

// The format is a signed 16-bit field, so 0xFFFF comes back as -1, and neither an unusual format
// nor a header length beyond the file's end makes the probe fail. A missing byte does: the
// truncated case has 13 of the 14 header bytes. Junk in front is passed over as in the tag search.
INSTANTIATE_TEST_SUITE_P(
    Cases, Probe,
    ::testing::Values(ProbeCase{"Format0", header(0, 1, 96), true, 0},
                      ProbeCase{"Format1", header(1, 3, 0x60), true, 1},
                      ProbeCase{"Format2NotTested", header(2, 3, 480), true, 2},
                      ProbeCase{"FormatFFFFIsMinusOne", header(0xFFFF, 1, 480), true, -1},
                      // Time codes are for the reader to convert or refuse.
                      ProbeCase{"TimeCodeDivision", header(1, 1, 0xE728), true, 1},
                      ProbeCase{"Division8000", header(1, 1, 0x8000), true, 1},
                      ProbeCase{"LongHeader", header(1, 1, 96, 8), true, 1},
                      ProbeCase{"HugeHeaderLength", concat({bytesOf("MThd"), be32(0x7FFFFFFF), be16(1), be16(1), be16(96)}), true, 1},
                      ProbeCase{"JunkBeforeHeader", concat({Bytes(150, 'j'), header(0, 1, 96)}), true, 0},
                      ProbeCase{"TruncatedHeader", Bytes{'M', 'T', 'h', 'd', 0, 0, 0, 6, 0, 1, 0, 1, 0}, false, 0},
                      ProbeCase{"TagOnly", bytesOf("MThd"), false, 0},
                      ProbeCase{"Empty", Bytes{}, false, 0},
                      ProbeCase{"NotMidi", bytesOf("RIFF\x10\0\0\0WAVEfmt "), false, 0}),
    [](const auto& info) { return std::string(info.param.name); });

// A folder has a path that exists but no bytes to read, so it has to fail just as an absent file
// does, again without touching format.
TEST(Probe, MissingFileAndFolderFail) {
    TempDir dir;
    std::int32_t format = 7;
    EXPECT_FALSE(probeMidiHeader(FileRef{dir.file("absent.mid")}, &format));
    EXPECT_FALSE(probeMidiHeader(dir.ref(), &format));
    EXPECT_EQ(format, 7);
}

// Writes through a stream into a file opened elsewhere and returns its bytes.
Bytes written(const std::function<void(MidiByteStream&)>& body) {
    TempDir dir;
    {
        // The inner block ends the lifetime of the stream and the file object before the bytes are
        // read back.
        const test_write::OpenFile file(dir.file("out.mid"));
        MidiByteStream s(MidiByteStream::kWriteMode);
        EXPECT_TRUE(s.openHandle(file.handle()));
        body(s);
        s.close();
        // Asked after close, because close writes the last buffered bytes and can itself fail.
        EXPECT_FALSE(s.writeFailed());
    }
    return readFileBytes(dir.file("out.mid"));
}

struct VarLenCase {
    std::int32_t value;
    Bytes bytes;
};

TEST(VarLen, Encodings) {
    // Each byte carries seven bits, highest group first, with the top bit set on all but the last.
    // So 192 = 1 * 128 + 64 gives 0x81 0x40, and 0x3FFF is the largest value that fits in two
    // bytes. A negative value is cut to its low seven bits in a single byte: -200 gives 0x38.
    const VarLenCase cases[] = {
        {0, {0x00}},
        {127, {0x7F}},
        {128, {0x81, 0x00}},
        {192, {0x81, 0x40}},
        {0x3FFF, {0xFF, 0x7F}},
        {0x4000, {0x81, 0x80, 0x00}},
        {1044480, {0xBF, 0xE0, 0x00}},
        {0x0FFFFFFF, {0xFF, 0xFF, 0xFF, 0x7F}},
        {-1, {0x7F}},
        {-200, {std::uint8_t(-200 & 0x7F)}},
    };
    for (const VarLenCase& c : cases) {
        EXPECT_EQ(written([&](MidiByteStream& s) { writeVarLen(s, c.value); }), c.bytes) << c.value;
    }
}

// The time comes first as a variable-length number, 200 = 1 * 128 + 72 giving 0x81 0x48, then the
// status, type and length bytes.
TEST(VarLen, MetaHeader) {
    const Bytes out = written([](MidiByteStream& s) { writeMetaHeader(s, 200, 0xFF, 0x51, 3); });
    EXPECT_EQ(out, (Bytes{0x81, 0x48, 0xFF, 0x51, 0x03}));
}

// A full buffer is written only when another byte needs room. After 8192 bytes the file is still
// empty; byte 8193 pushes the block out and stays behind alone, which is why the flush then
// returns 1.
TEST(WriteStream, FullBlockStaysBufferedUntilNextByte) {
    TempDir dir;
    const std::string path = dir.file("big.mid");
    const test_write::OpenFile file(path);
    MidiByteStream s(MidiByteStream::kWriteMode);
    ASSERT_TRUE(s.openHandle(file.handle()));
    Bytes block(8192);
    for (std::size_t i = 0; i < block.size(); ++i) block[i] = std::uint8_t(i * 7);
    s.writeBytes(block.data(), 8192);
    EXPECT_EQ(std::filesystem::file_size(path), 0u);
    EXPECT_EQ(s.writtenCount(), 8192);
    s.writeByte(0xAB);
    EXPECT_EQ(std::filesystem::file_size(path), 8192u);
    EXPECT_EQ(s.writtenCount(), 8193);
    EXPECT_EQ(s.chunkCount(), 8193);
    EXPECT_EQ(s.flush(), 1);
    // A flush starts the written count again from 0, whereas writing out a full block let it run
    // on to 8193.
    EXPECT_EQ(s.writtenCount(), 0);
    EXPECT_EQ(s.position(), 0);
    EXPECT_EQ(s.flush(), 0);
    s.close();
    EXPECT_FALSE(s.writeFailed());
    block.push_back(0xAB);
    EXPECT_EQ(readFileBytes(path), block);
}

// The chunk count can be reset without disturbing the written count, so they read 1 and 7 after
// the seventh byte. A seek first writes out what is buffered, or those seven bytes would be lost
// or land at the wrong place. It then overwrites in place: offset 2 changes from 3 to 0xEE and the
// file keeps its length.
TEST(WriteStream, SeekPatchesEarlierBytes) {
    const Bytes out = written([](MidiByteStream& s) {
        const Bytes body{1, 2, 3, 4, 5, 6};
        s.writeBytes(body.data(), 6);
        s.resetChunkCount();
        s.writeByte(7);
        EXPECT_EQ(s.chunkCount(), 1);
        EXPECT_EQ(s.writtenCount(), 7);
        EXPECT_EQ(s.seekTo(2), kNoErr);
        EXPECT_EQ(s.writtenCount(), 0);
        s.writeByte(0xEE);
    });
    EXPECT_EQ(out, (Bytes{1, 2, 0xEE, 4, 5, 6, 7}));
}

TEST(WriteStream, FailedBlockWriteIsRemembered) {
    // A write stream on a file opened for reading cannot write its blocks.
    TempFile f(Bytes{1, 2, 3});
    MidiByteStream s(MidiByteStream::kWriteMode);
    ASSERT_TRUE(s.openRead(f.ref()));
    s.writeByte(9);
    // The byte is only buffered so far; the error cannot show until the flush tries to write it.
    EXPECT_FALSE(s.writeFailed());
    EXPECT_EQ(s.flush(), -1);
    EXPECT_TRUE(s.writeFailed());
    s.close();
    // Close must not clear the flag, as callers may ask for the result only after closing.
    EXPECT_TRUE(s.writeFailed());
    EXPECT_EQ(readFileBytes(f.path()), (Bytes{1, 2, 3}));
}

TEST(WriteStream, ShortWriteInFullBlockAndCloseIsRemembered) {
    // The file size limit makes the block write stop part way.
    TempDir dir;
    const test_write::OpenFile file(dir.file("limited.mid"));
    MidiByteStream s(MidiByteStream::kWriteMode);
    ASSERT_TRUE(s.openHandle(file.handle()));
    FileSizeLimit limit(4096);
    ASSERT_TRUE(limit.ok());
    // Ten bytes more than a block, so that the block is written inside writeBytes and not left to
    // close.
    Bytes data(8192 + 10, 0x55);
    s.writeBytes(data.data(), std::int32_t(data.size()));
    // Taken before close, which writes the remaining bytes and could set the flag by itself.
    const bool afterBlock = s.writeFailed();
    s.close();
    limit.release();
    EXPECT_TRUE(afterBlock);
    EXPECT_TRUE(s.writeFailed());
}

// 1000 bytes fit in the buffer, so nothing reaches the file before close and the 100-byte limit is
// met only there. A caller that checks for failure before closing would miss this error.
TEST(WriteStream, FailureInCloseOnlyIsRemembered) {
    TempDir dir;
    const test_write::OpenFile file(dir.file("limited.mid"));
    MidiByteStream s(MidiByteStream::kWriteMode);
    ASSERT_TRUE(s.openHandle(file.handle()));
    FileSizeLimit limit(100);
    ASSERT_TRUE(limit.ok());
    Bytes data(1000, 0x55);
    s.writeBytes(data.data(), std::int32_t(data.size()));
    const bool beforeClose = s.writeFailed();
    s.close();
    limit.release();
    EXPECT_FALSE(beforeClose);
    EXPECT_TRUE(s.writeFailed());
}

TEST(WriteStream, OpenFailsWithoutAFile) {
    MidiByteStream s(MidiByteStream::kWriteMode);
    EXPECT_FALSE(s.openHandle(0));
    EXPECT_FALSE(s.isOpen());
    s.close();  // closing a closed stream does nothing
    EXPECT_FALSE(s.isOpen());
}

TEST(ReadStream, ReadsAcrossBlocksAndPastEnd) {
    Bytes data(20000);
    // The i >> 8 term makes equal offsets in different blocks hold different values, so a block
    // that is repeated or skipped shows up in the comparison.
    for (std::size_t i = 0; i < data.size(); ++i) data[i] = std::uint8_t((i * 31) ^ (i >> 8));
    TempFile f(data);
    MidiByteStream s(MidiByteStream::kReadMode);
    ASSERT_TRUE(s.openRead(f.ref()));
    Bytes got(8000);
    EXPECT_EQ(s.readBytes(got.data(), 8000), 8000);
    // Continues byte by byte from 8000, mixing both ways of reading over the block edges at 8192
    // and 16384.
    for (std::size_t i = 8000; i < data.size(); ++i) got.push_back(s.readByte());
    EXPECT_EQ(got, data);
    EXPECT_FALSE(s.hitEnd());
    // Filled with 0 so that the last check proves the read wrote the past-end byte into all 9000
    // places.
    Bytes past(9000, 0);
    s.readBytes(past.data(), 9000);
    EXPECT_TRUE(s.hitEnd());
    EXPECT_EQ(past, Bytes(9000, MidiByteStream::kPastEndByte));
}

// With a file of exactly one block, the end must be reported at the read after the last byte, not
// when the buffer runs empty.
TEST(ReadStream, ExactBlockFileEndsCleanly) {
    Bytes data(8192, 0x11);
    TempFile f(data);
    MidiByteStream s(MidiByteStream::kReadMode);
    ASSERT_TRUE(s.openRead(f.ref()));
    Bytes got(8192);
    s.readBytes(got.data(), 8192);
    EXPECT_FALSE(s.hitEnd());
    EXPECT_EQ(got, data);
    EXPECT_EQ(s.readByte(), MidiByteStream::kPastEndByte);
    EXPECT_TRUE(s.hitEnd());
}

TEST(ReadStream, SkipStopsAtEndAndSeekRereads) {
    TempFile f(Bytes{10, 11, 12, 13, 14});
    MidiByteStream s(MidiByteStream::kReadMode);
    ASSERT_TRUE(s.openRead(f.ref()));
    s.skipBytes(3);
    EXPECT_EQ(s.readByte(), 13);
    // The largest count must stop at the end of the file and not wrap the position around. The
    // seek afterwards clears the end flag and makes the bytes readable again.
    s.skipBytes(0xFFFFFFFFu);
    EXPECT_TRUE(s.hitEnd());
    EXPECT_EQ(s.seekTo(1), kNoErr);
    EXPECT_FALSE(s.hitEnd());
    EXPECT_EQ(s.readByte(), 11);
}

// A stream over bytes in memory, and one over a file opened elsewhere, give what a stream that
// opened the file itself gives: the same bytes, the same end, for every way of reading.
TEST(ReadStream, BytesInMemoryAndABorrowedFileReadAsTheFileDoes) {
    enum class Op { Read, Skip, Available, Seek };
    struct Step {
        Op op;
        std::uint32_t n;
    };
    // Steps in a script run in order on the same stream, so each begins where the last one
    // stopped. Skipping 8191 and reading 3, for example, straddles the first block edge, and
    // asking for 20000 more then exceeds what is left at every size below.
    const std::vector<std::vector<Step>> scripts = {
        {{Op::Read, 100}, {Op::Read, 9000}, {Op::Read, 30000}},
        {{Op::Skip, 8191}, {Op::Read, 3}, {Op::Available, 20000}, {Op::Read, 1}},
        {{Op::Available, 8192}, {Op::Skip, 0xFFFFFFFFu}, {Op::Seek, 5}, {Op::Read, 8200}},
        {{Op::Read, 8192}, {Op::Seek, 8190}, {Op::Available, 10}, {Op::Seek, 0}, {Op::Read, 4}},
    };
    // Sizes lie on and next to the block edges, with the empty file and one that ends inside its
    // third block.
    for (const std::size_t size : {std::size_t(0), std::size_t(1), std::size_t(8191), std::size_t(8192),
                                   std::size_t(8193), std::size_t(16384), std::size_t(20001)}) {
        Bytes data(size);
        for (std::size_t i = 0; i < size; ++i) data[i] = std::uint8_t((i * 37) ^ (i >> 7));
        TempFile f(data);
        for (std::size_t k = 0; k < scripts.size(); ++k) {
            SCOPED_TRACE("size " + std::to_string(size) + ", script " + std::to_string(k));
            MidiByteStream own(MidiByteStream::kReadMode), memory(MidiByteStream::kReadMode),
                borrowed(MidiByteStream::kReadMode);
            ASSERT_TRUE(own.openRead(f.ref()));
            ASSERT_TRUE(memory.openBytes(data.data(), data.size()));
            // A descriptor of its own gives the borrowed stream a file position separate from that
            // of the stream that opened the file by itself.
            const int fd = ::open(f.path().c_str(), O_RDONLY | O_CLOEXEC);
            ASSERT_GE(fd, 0);
            ASSERT_TRUE(borrowed.openHandle(FileHandleForDescriptor(fd)));
            for (const Step& step : scripts[k]) {
                std::vector<Bytes> got;
                std::vector<std::uint32_t> counts;
                for (MidiByteStream* s : {&own, &memory, &borrowed}) {
                    // Zero filling makes any bytes a short read leaves alone equal in all three
                    // buffers, so whole buffers can be compared.
                    Bytes out(step.op == Op::Read || step.op == Op::Available ? step.n : 0, 0);
                    std::uint32_t count = 0;
                    switch (step.op) {
                    case Op::Read: s->readBytes(out.data(), std::int32_t(step.n)); break;
                    case Op::Skip: s->skipBytes(step.n); break;
                    case Op::Available: count = s->readAvailable(out.data(), step.n); break;
                    case Op::Seek: count = std::uint32_t(s->seekTo(std::int32_t(step.n))); break;
                    }
                    got.push_back(out);
                    // Packs the result and the end flag into one number, the flag in the lowest
                    // bit: a count of 5 with the end hit gives 11.
                    counts.push_back(count * 2 + (s->hitEnd() ? 1 : 0));
                }
                // The stream that opened the file itself, at index 0, is the reference for the
                // other two.
                EXPECT_EQ(got[1], got[0]);
                EXPECT_EQ(got[2], got[0]);
                EXPECT_EQ(counts[1], counts[0]);
                EXPECT_EQ(counts[2], counts[0]);
            }
            borrowed.close();
            // Closing the stream left the descriptor to its owner.
            EXPECT_EQ(::close(fd), 0);
        }
    }
}

// Reading from a stream that cannot supply bytes acts like reading past the end, so loops such as
// the tag search still finish.
TEST(ReadStream, UnopenedAndWriteStreamsYieldPastEndBytes) {
    MidiByteStream r(MidiByteStream::kReadMode);
    EXPECT_EQ(r.readByte(), MidiByteStream::kPastEndByte);
    EXPECT_TRUE(r.hitEnd());
    EXPECT_FALSE(findHeaderTag(r));

    MidiByteStream w(MidiByteStream::kWriteMode);
    std::uint8_t b = 0;
    w.readBytes(&b, 1);
    EXPECT_EQ(b, MidiByteStream::kPastEndByte);
    EXPECT_TRUE(w.hitEnd());
}

TEST(EngineAlert, SinkGetsMessageAndStyle) {
    const auto engine = Engine::start();
    ASSERT_NE(engine, nullptr);
    std::vector<std::pair<std::string, std::int32_t>> seen;
    ScopedEngineAlertSink scoped(*engine, [&](const std::string& m, std::int32_t style) {
        seen.emplace_back(m, style);
        return 2;
    });
    // The sink answers 2 each time, but style 3 gives -1 while 0x20 and 0x90 pass the answer on.
    // The sink still receives every message, with its style unchanged.
    EXPECT_EQ(engineAlert(engine->state(), 0, "Plain note", "Error", 3), -1);
    EXPECT_EQ(engineAlert(engine->state(), 0, "Question?", "", 0x20), 2);
    EXPECT_EQ(engineAlert(engine->state(), 0, "Ok or not", "", 0x10 | 0x80), 2);
    ASSERT_EQ(seen.size(), 3u);
    EXPECT_EQ(seen[0].first, "Plain note");
    EXPECT_EQ(seen[0].second, 3);
    EXPECT_EQ(seen[1].second, 0x20);
    EXPECT_EQ(seen[2].second, 0x90);
}

// The inner sink replaces the outer one instead of adding to it, and its destruction puts the
// outer one back, so each counter ends at 1.
TEST(EngineAlert, ScopedSinkRestoresPrevious) {
    const auto engine = Engine::start();
    ASSERT_NE(engine, nullptr);
    int outer = 0, inner = 0;
    ScopedEngineAlertSink a(*engine, [&](const std::string&, std::int32_t) { return ++outer; });
    {
        ScopedEngineAlertSink b(*engine, [&](const std::string&, std::int32_t) { return ++inner; });
        engineAlert(engine->state(), 0, "x", "", 5);
    }
    engineAlert(engine->state(), 0, "y", "", 5);
    EXPECT_EQ(inner, 1);
    EXPECT_EQ(outer, 1);
}

TEST(EngineAlert, EachEngineHasItsOwnSink) {
    const auto a = Engine::start();
    const auto b = Engine::start();
    ASSERT_TRUE(a && b);
    std::vector<std::string> toA, toB;
    a->setAlertSink([&](const std::string& m, std::int32_t) { toA.push_back(m); return -1; });
    b->setAlertSink([&](const std::string& m, std::int32_t) { toB.push_back(m); return -1; });
    engineAlert(a->state(), 0, "for a", nullptr, 3);
    engineAlert(b->state(), 0, "for b", nullptr, 3);
    EXPECT_EQ(toA, std::vector<std::string>{"for a"});
    EXPECT_EQ(toB, std::vector<std::string>{"for b"});
}

// Without a sink there is nobody to answer, so even style 0x20 returns -1. The message's
// single-byte characters come out as UTF-8, 0x8E as 0xC3 0xA9 and 0xA5 as the three-byte bullet,
// and the title is not printed.
TEST(EngineAlert, WithoutSinkWritesStandardError) {
    const auto engine = Engine::start();
    ASSERT_NE(engine, nullptr);
    ::testing::internal::CaptureStderr();
    const int r = engineAlert(engine->state(), 0, "Caf\x8E \xA5 done", "Error", 0x20);
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(r, -1);
    EXPECT_EQ(err, "Korvanto: Caf\xC3\xA9 \xE2\x80\xA2 done\n");
}

}  // namespace
