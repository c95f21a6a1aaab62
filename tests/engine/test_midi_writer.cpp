/*
 * Checks the MIDI writer by filling the engine's song in memory, writing it to a temporary folder
 * and comparing the file with expected bytes. Small builders put those bytes together event by
 * event, and both sides are turned into hex text so that a mismatch can be read. Tests that pass
 * through several cases on one engine reset the song first, because tracks, tempos and names stay
 * in it between writes. Further tests cover refused or failing writes, among them writes in a
 * child process with a file size limit. The last group reads generated files, writes them in both
 * formats and lets a Python script compare source and result.
 */
#include "engine/midi_writer.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "engine/midi_reader.h"
#include "support/midi_builder.h"
#include "test_writer_song.h"

using namespace kv;

using namespace writer_test;
using midi_builder::Bytes;
using midi_builder::bytesOf;
using midi_builder::concat;
using midi_builder::varLen;

namespace {

// Builds the 14-byte file header. The track count is big-endian, so 300 tracks give 01 2C, and the
// last two bytes are the division, 0x00C0 = 192 ticks per quarter note. With the header always 14
// bytes long, tests can find later events at fixed offsets.
Bytes header(int format, int tracks) {
    return {'M', 'T', 'h', 'd', 0, 0, 0, 6, 0, std::uint8_t(format), std::uint8_t(tracks >> 8), std::uint8_t(tracks), 0x00, 0xC0};
}
// Bytes as hex text, so that a failure shows where the files differ.
std::string hex(const Bytes& b) {
    // The high half of each byte comes first: 0x3C becomes "3C " with a space after it.
    static const char* digits = "0123456789ABCDEF";
    std::string out;
    for (std::uint8_t v : b) {
        out += digits[v >> 4];
        out += digits[v & 15];
        out += ' ';
    }
    return out;
}
Bytes chunk(const Bytes& body) { return midi_builder::chunk("MTrk", body); }
// A track name event at delta 0. The default 16-letter name takes 20 bytes: four for delta, FF, 03
// and length, then the text.
Bytes name(const std::string& s) { return concat({{0x00, 0xFF, 0x03}, varLen(std::uint32_t(s.size())), bytesOf(s)}); }
// The tempo is three big-endian bytes of microseconds per quarter note: 500000 is 07 A1 20.
Bytes tempo(std::uint32_t delta, std::uint32_t u) {
    return concat({varLen(delta), {0xFF, 0x51, 0x03, std::uint8_t(u >> 16), std::uint8_t(u >> 8), std::uint8_t(u)}});
}
// Here dd is already the exponent that the file stores, so 4/4 is passed as 4 and 2. The engine's
// own cells hold the plain denominator instead.
Bytes meter(std::uint32_t delta, int nn, int dd) {
    return concat({varLen(delta), {0xFF, 0x58, 0x04, std::uint8_t(nn), std::uint8_t(dd), 0x18, 0x08}});
}
// The channel prefix is expected in chunks of a track set to one channel. Tracks put with channel
// 16 keep each event's own channel and get no prefix.
Bytes prefix(int ch) { return {0x00, 0xFF, 0x20, 0x01, std::uint8_t(ch)}; }
Bytes ev(std::uint32_t delta, const Bytes& bytes) { return concat({varLen(delta), bytes}); }
// The delta of 0 means that every expected chunk ends at the tick of its last event.
const Bytes kEnd = {0x00, 0xFF, 0x2F, 0x00};
// The conductor events of a song with default tempo and meter, at tick 0.
const Bytes kDefaultConductor = concat({tempo(0, 500000), meter(0, 4, 2)});

// Adds a folder and a write-and-read-back helper to the engine fixture.
class MidiWriter : public EngineTest {
protected:
    // Writes the song and returns the file's bytes.
    Bytes write(bool format0, bool expectOk = true) {
        // This is an EXPECT, so the read below also runs after a refused write. That lets a test
        // look at what a failure left on disk.
        EXPECT_EQ(writeSong(dir.file("out.mid"), format0), expectOk);
        return midi_builder::readFileBytes(dir.file("out.mid"));
    }
    midi_builder::TempDir dir;
};

// The sample song: one track on channel 0, a middle C of one quarter note.
void sampleSong(Song& song) { putTrack(song, 0, {on(0, 0, 0x3C, 0x64), off(192, 0, 0x3C, 0x40)}, 0); }

// The expected chunk length is spelled out here instead of being computed: 20 name + 7 tempo + 8
// meter + 5 prefix + 4 note-on + 5 note-off + 4 end = 53 = 0x35. The note-off takes five bytes
// because its delta of 192 needs two, 81 40. One track on one channel gives a format 0 file even
// when format 1 is asked for.
TEST_F(MidiWriter, SampleSongComesOutByteForByteInBothFormats) {
    const Bytes want = concat({header(0, 1), {'M', 'T', 'r', 'k', 0, 0, 0, 0x35},
                               name("No sequence name"), {0x00, 0xFF, 0x51, 0x03, 0x07, 0xA1, 0x20},
                               {0x00, 0xFF, 0x58, 0x04, 0x04, 0x02, 0x18, 0x08}, {0x00, 0xFF, 0x20, 0x01, 0x00},
                               {0x00, 0x90, 0x3C, 0x64}, {0x81, 0x40, 0x80, 0x3C, 0x40}, kEnd});
    for (bool format0 : {true, false}) {
        resetSong(engine.song());
        sampleSong(engine.song());
        EXPECT_EQ(hex(write(format0)), hex(want)) << "format0 " << format0;
    }
}

// Tempos are clamped to the single-precision limits (4 to 999.99 BPM) and written as the nearest
// whole microsecond (999.99 BPM: 60,000.6 us, written 60,001).
TEST_F(MidiWriter, TempoBytesFollowTheSinglePrecisionLimits) {
    // Tempos are in hundredths of a BPM: 14000 is 140.00 BPM, and 60,000,000 / 140 = 428,571 =
    // 0x068A1B. The values 100 and 399 lie below the limit and give the same 15,000,000 as 400.
    const struct {
        std::int32_t tempo;
        std::uint32_t micros;
    } cases[] = {{14000, 0x068A1B}, {9999, 0x0927FC}, {100, 0xE4E1C0}, {399, 0xE4E1C0},
                 {400, 0xE4E1C0},   {99999, 0x00EA61}, {12000, 0x07A120}, {6000, 1000000}};
    for (const auto& c : cases) {
        // Each tempo is tried through both sources, the song's initial tempo and the tempo list,
        // since both must meet the same limits and rounding.
        for (bool fromList : {false, true}) {
            resetSong(engine.song());
            sampleSong(engine.song());
            if (fromList) {
                // Tempo changes: the whole list is written (its entry at 0, and one at the start).
                engine.song().tempoChanges = 1;
                EventCell* first = conductorSet(engine.song(), 0).tempoList.head();
                setTempo(first, c.tempo);
                // The second cell is placed at the song start, so it shares tick 0 of the file
                // with the head cell. Still only one tempo event is expected there.
                EventCell* at = appendCell(first);
                clearCell(at, kStatusTempo);
                setTime(at, kSongStart);
                setTempo(at, c.tempo);
            } else {
                engine.song().initialTempo = c.tempo;
            }
            const Bytes file = write(true);
            const Bytes want = tempo(0, c.micros);
            // The tempo event fills bytes 42 to 48: 14 of header, 8 of chunk tag and length and 20
            // of name come before it. A song name of another length would shift this range.
            EXPECT_EQ(Bytes(file.begin() + 42, file.begin() + 49), want) << c.tempo << " list " << fromList;
        }
    }
}

TEST_F(MidiWriter, InitialTempoIsClampedBeforeItIsWritten) {
    // Values far outside the range, zero included: 50 and 0 are raised to 4 BPM, and 250000 (2500
    // BPM) is lowered to 999.99.
    const struct {
        std::int32_t initial;
        std::uint32_t micros;
    } cases[] = {{50, 0xE4E1C0}, {0, 0xE4E1C0}, {250000, 0x00EA61}};
    for (const auto& c : cases) {
        resetSong(engine.song());
        sampleSong(engine.song());
        engine.song().initialTempo = c.initial;
        const Bytes file = write(true);
        EXPECT_EQ(Bytes(file.begin() + 42, file.begin() + 49), tempo(0, c.micros)) << c.initial;
    }
}

TEST_F(MidiWriter, OnlyTheLastTempoAtTheSongStartIsWritten) {
    engine.song().tempoChanges = 1;
    EventCell* e = conductorSet(engine.song(), 0).tempoList.head();
    setTempo(e, 12000);
    // Cell times count from 3072, the tick 0 of the file. So 5000 is tick 1928, and the two cells
    // at 3072 compete with the head cell for tick 0, where the last one, 14000, wins.
    const struct {
        std::uint32_t time;
        std::int32_t tempo;
    } more[] = {{3072, 6000}, {3072, 14000}, {5000, 9999}, {1048000, 12000}};
    for (const auto& m : more) {
        e = appendCell(e);
        clearCell(e, kStatusTempo);
        setTime(e, m.time);
        setTempo(e, m.tempo);
    }
    // The note-off at 2000 lies after the tempo at 1928, so its delta is 72. The note at 1044480
    // must vanish, while the tempo stored at 1048000, which would be tick 1044928, is expected at
    // tick 1044480.
    putTrack(engine.song(), 0, {on(0, 0, 60), off(2000, 0, 60), on(1044480, 0, 61)}, 0);
    const Bytes want =
        concat({header(0, 1), chunk(concat({name("No sequence name"), tempo(0, 0x068A1B), meter(0, 4, 2), prefix(0),
                                            ev(0, {0x90, 60, 100}), tempo(1928, 0x0927FC), ev(72, {0x80, 60, 64}),
                                            tempo(1044480 - 2000, 500000), kEnd}))});
    EXPECT_EQ(hex(write(true)), hex(want));
}

TEST_F(MidiWriter, TimeSignatureDenominatorIsWrittenAsAPowerOfTwo) {
    // The engine keeps the real denominator and the file its power of two: 8 is written as 3,
    // because 2 to the power 3 is 8, and 1 is written as 0.
    const struct {
        int nn, dd, power;
    } cases[] = {{6, 8, 3}, {3, 4, 2}, {2, 2, 1}, {1, 1, 0}, {7, 16, 4}, {12, 32, 5}};
    for (const auto& c : cases) {
        resetSong(engine.song());
        sampleSong(engine.song());
        EventCell* m = engine.song().currentMeterList->head();
        setData1(m, std::uint8_t(c.nn));
        setData2(m, std::uint8_t(c.dd));
        const Bytes file = write(true);
        // The meter event follows the seven tempo bytes, so it fills bytes 49 to 56.
        EXPECT_EQ(Bytes(file.begin() + 49, file.begin() + 57), meter(0, c.nn, c.power)) << c.nn << "/" << c.dd;
    }
}

// Names come out padded with spaces to ten characters. Track 2 is set to channel 0 and gets a
// prefix, while track 5 has mixed channels and gets none. The conductor chunk carries tempo and
// meter, so the other chunks start without them.
TEST_F(MidiWriter, SeveralTracksMakeAFormatOneFileWithAConductorTrack) {
    sequenceAt(engine.song(), 0).name.clear();  // no song name: chunk 0 is named after the first track
    putTrack(engine.song(), 2, {on(0, 0, 60), off(10, 0, 60)}, 0, "Piano");
    putTrack(engine.song(), 5, {text(0, "lyric", kTextKindLyric), on(0, 3, 62), msg(4, 0xC3, 5), msg(6, 0xD3, 9)}, 16, "Mixed");
    // Format 1 has to go first: it needs the song name cleared above, and the reset before the
    // format 0 pass brings the default name back.
    for (bool format0 : {false, true}) {
        if (format0) {
            resetSong(engine.song());
            putTrack(engine.song(), 2, {on(0, 0, 60), off(10, 0, 60)}, 0, "Piano");
            putTrack(engine.song(), 5, {text(0, "lyric", kTextKindLyric), on(0, 3, 62), msg(4, 0xC3, 5), msg(6, 0xD3, 9)}, 16,
                     "Mixed");
        }
        const Bytes file = write(format0);
        // Deltas restart in each chunk but run through all events once merged. In format 0 the
        // piano's note-off at tick 10 follows the event at tick 6, so its delta is 4 instead of
        // 10.
        Bytes want;
        if (!format0) {
            want = concat({header(1, 3), chunk(concat({name("Piano     "), kDefaultConductor, kEnd})),
                           chunk(concat({prefix(0), name("Piano     "), ev(0, {0x90, 60, 100}), ev(10, {0x80, 60, 64}),
                                         kEnd})),
                           chunk(concat({name("Mixed     "), ev(0, {0xFF, 0x05, 5, 'l', 'y', 'r', 'i', 'c'}),
                                         ev(0, {0x93, 62, 100}), ev(4, {0xC3, 5}), ev(2, {0xD3, 9}), kEnd}))});
        } else {
            // Merged: channels 0 and 3, so no channel prefix; the song name is back to its default.
            want = concat({header(0, 1),
                           chunk(concat({name("No sequence name"), kDefaultConductor, ev(0, {0x90, 60, 100}),
                                         ev(0, {0xFF, 0x05, 5, 'l', 'y', 'r', 'i', 'c'}), ev(0, {0x93, 62, 100}),
                                         ev(4, {0xC3, 5}), ev(2, {0xD3, 9}), ev(4, {0x80, 60, 64}), kEnd}))});
        }
        EXPECT_EQ(hex(file), hex(want)) << "format0 " << format0;
    }
}

TEST_F(MidiWriter, TextIsDecodedAndEmptyTextWritesNothing) {
    // The empty text at 150 must not swallow its time: the next note at 152 is written with delta
    // 52, counted from the note at 100. In the raw text at 160 the pair 01 69 comes out as the
    // single byte E9, which leaves three characters.
    putTrack(engine.song(), 0,
             {on(100, 0, 60), rawText(150, {0}), on(152, 0, 62), rawText(160, {0x41, 0x01, 0x69, 0x42, 0x00}),
              text(170, std::string(150, 'x') + "\xe9")},
             0);
    // A length of 151 no longer fits in seven bits and is written as 81 17 (128 + 23).
    const Bytes long_text = concat({{0xFF, 0x01}, varLen(151), bytesOf(std::string(150, 'x')), {0xE9}});
    const Bytes want = concat({header(0, 1), chunk(concat({name("No sequence name"), kDefaultConductor, prefix(0),
                                                           ev(100, {0x90, 60, 100}), ev(52, {0x90, 62, 100}),
                                                           ev(8, {0xFF, 0x01, 0x03, 0x41, 0xE9, 0x42}),
                                                           ev(10, long_text), kEnd}))});
    EXPECT_EQ(hex(write(true)), hex(want));
}

TEST_F(MidiWriter, SystemExclusiveIsWrittenWithItsLength) {
    // The mask keeps the 150 data bytes below 0x80, as system exclusive data requires. With the
    // closing F7 the length is 151. The written length counts the F7 but not the leading F0, so
    // the short message has length 5.
    Bytes payload;
    for (int i = 0; i < 150; ++i) payload.push_back(std::uint8_t(i & 0x7F));
    payload.push_back(0xF7);
    putTrack(engine.song(), 0, {sysex(0, {0x7E, 0x7F, 0x09, 0x01, 0xF7}), sysex(3, payload)}, 16);
    const Bytes want = concat({header(0, 1),
                               chunk(concat({name("No sequence name"), kDefaultConductor,
                                             ev(0, {0xF0, 0x05, 0x7E, 0x7F, 0x09, 0x01, 0xF7}),
                                             ev(3, concat({{0xF0}, varLen(151), payload})), kEnd}))});
    EXPECT_EQ(hex(write(true)), hex(want));
}

TEST_F(MidiWriter, EveryTrackGetsItsChunk) {
    // 300 tracks need the high byte of the track count, and 65534 tracks plus the conductor make
    // 65535, the largest count that 16 bits hold.
    for (int tracks : {64, 300, 65534}) {
        resetSong(engine.song());
        for (int k = 0; k < tracks; ++k) putTrack(engine.song(), k, {on(std::uint32_t(k), k % 16, 60)}, std::uint8_t(k % 16));
        const Bytes file = write(false);
        ASSERT_GE(file.size(), 14u);
        EXPECT_EQ(Bytes(file.begin(), file.begin() + 14), header(1, std::uint16_t(tracks + 1)));
        int chunks = 0;
        // Walks from chunk to chunk by the stored lengths. One wrong length lands the next step on
        // bytes other than MTrk or beyond the end of the file, and the assertions stop the walk
        // there.
        for (std::size_t pos = 14; pos + 8 <= file.size(); ++chunks) {
            ASSERT_EQ(Bytes(file.begin() + long(pos), file.begin() + long(pos) + 4), bytesOf("MTrk"));
            pos += 8 + ((std::size_t(file[pos + 4]) << 24) | (std::size_t(file[pos + 5]) << 16) |
                        (std::size_t(file[pos + 6]) << 8) | file[pos + 7]);
            ASSERT_LE(pos, file.size());
        }
        EXPECT_EQ(chunks, tracks + 1);
    }
    EXPECT_TRUE(engine.alerts.empty());
}

TEST_F(MidiWriter, MoreTracksThanAHeaderCountsAreRefused) {
    // With the conductor track these would be 65536 chunks, one more than the 16-bit count can
    // express.
    for (int k = 0; k < 65535; ++k) putTrack(engine.song(), k, {on(0, 0, 60)}, 0);
    write(false, false);
    EXPECT_EQ(engine.alerts, std::vector<std::string>{kTooManyTracksMessage});
}

TEST_F(MidiWriter, NothingAtOrBeyondTheEndOfTimeIsWritten) {
    // 1044479 is the last tick that may hold a note. The notes at 1044480 and later, and the 3/4
    // meter placed exactly at 1044480, must leave no trace, not even a longer end delta.
    putTrack(engine.song(), 0, {on(1044479, 0, 60), on(1044480, 0, 61), on(1045000, 0, 62)}, 0);
    engine.song().currentMeterList = &conductorSet(engine.song(), 0).meterList;
    EventCell* m = appendCell(engine.song().currentMeterList->head());
    clearCell(m, kStatusMeter);
    setTime(m, engineTime(1044480));
    setData1(m, 3);
    setData2(m, 4);
    const Bytes want = concat({header(0, 1), chunk(concat({name("No sequence name"), kDefaultConductor, prefix(0),
                                                           ev(1044479, {0x90, 60, 100}), kEnd}))});
    EXPECT_EQ(hex(write(true)), hex(want));
}

TEST_F(MidiWriter, AnEmptySongWritesNothingAndFails) {
    // The write fails without an alert. A file that did not exist is left behind empty, while one
    // that did exist keeps its content.
    putTrack(engine.song(), 3, {}, 0);  // used, but without events
    EXPECT_TRUE(write(true, false).empty());
    EXPECT_TRUE(std::filesystem::exists(dir.file("out.mid")));

    // An existing file keeps its bytes.
    const Bytes old = bytesOf("old content");
    // The unnamed stream is closed at the end of this statement, so the 11 bytes are on disk
    // before the writer opens the file.
    std::ofstream(dir.file("keep.mid"), std::ios::binary).write(reinterpret_cast<const char*>(old.data()), 11);
    EXPECT_FALSE(writeSong(dir.file("keep.mid"), false));
    EXPECT_EQ(midi_builder::readFileBytes(dir.file("keep.mid")), old);
    EXPECT_TRUE(alerts.empty());
}

TEST_F(MidiWriter, ALongerOldFileIsCutToTheNewLength) {
    // The old file is far longer than the new one. If it were only overwritten from the start,
    // junk would remain after the 75 bytes (14 header + 8 tag and length + 53 body).
    const Bytes junk(5000, 0xAB);
    std::ofstream(dir.file("out.mid"), std::ios::binary).write(reinterpret_cast<const char*>(junk.data()), 5000);
    sampleSong(engine.song());
    const Bytes file = write(true);
    ASSERT_EQ(file.size(), 75u);
    EXPECT_EQ(Bytes(file.end() - 4, file.end()), kEnd);
}

TEST_F(MidiWriter, SyncedWriteGivesTheSameFile) {
    sampleSong(engine.song());
    const Bytes plain = write(true);
    // The reset gives the second write the same starting song as the first, so a difference can
    // only come from the third argument.
    resetSong(engine.song());
    sampleSong(engine.song());
    ASSERT_TRUE(writeSong(dir.file("synced.mid"), true, true));
    EXPECT_EQ(midi_builder::readFileBytes(dir.file("synced.mid")), plain);
}

TEST_F(MidiWriter, PoolExhaustionIsReportedAndFails) {
    // A track that fills the pool's one chunk nearly to its end cannot be split by channel.
    engine->setPoolChunkLimit(1);
    std::vector<Ev> events;
    // Notes on all 16 channels in one track set to 16 force a split in format 1. The velocity runs
    // from 1 to 100 and is never 0, since a note-on with velocity 0 counts as a note-off.
    for (int i = 0; i < 10000; ++i) events.push_back(on(std::uint32_t(i), i % 16, 60, 1 + i % 100));
    putTrack(engine.song(), 0, events, 16);
    EXPECT_FALSE(writeSong(dir.file("out.mid"), false));
    EXPECT_EQ(alerts, (std::vector<std::string>{"Fatal error! Out of memory!", "Application will quit!"}));
    EXPECT_TRUE(engine->quitRequested());
    // Running out of memory halfway must still leave the pool's list of free cells intact.
    EXPECT_TRUE(freeChainIsWellFormed(engine.pool()));
}

// Writes the engine's song in a child process whose files may not grow beyond limit bytes.
// Returns the child's exit status: 0 written, 1 reported failure, other values a fault.
int writeUnderSizeLimit(Engine& engine, const FileRef& folder, rlim_t limit) {
    // The child gets its own copy of the engine and the song, and the size limit binds only the
    // child, so the test process goes on unaffected.
    const pid_t pid = fork();
    if (pid == 0) {
        signal(SIGXFSZ, SIG_IGN);  // a write beyond the limit must fail, not end the process
        rlimit r{};
        getrlimit(RLIMIT_FSIZE, &r);
        // A process may not raise its soft limit above the hard one, so the smaller value is used.
        r.rlim_cur = limit < r.rlim_max ? limit : r.rlim_max;
        if (setrlimit(RLIMIT_FSIZE, &r) != 0) _exit(3);
        // _exit ends the child without running exit handlers or destructors, which belong to the
        // parent's copy of the test. Status 3 marks a limit that could not be set, so it cannot be
        // mistaken for a failed write.
        _exit(test_write::writeMidiFile(engine, folder.path + "/limited.mid", MidiLayout::Format0, true) ? 0 : 1);
    }
    int st = 0;
    // A failed fork or wait, or a child ended by a signal, gives -1, which matches no expected
    // status.
    if (pid < 0 || waitpid(pid, &st, 0) != pid || !WIFEXITED(st)) return -1;
    return WEXITSTATUS(st);
}

TEST_F(MidiWriter, AFailedBlockWriteMakesTheWriteFail) {
    // About 30,000 bytes: four full blocks and a partial one.
    std::vector<Ev> events;
    // Consecutive ticks keep every delta in one byte, so each event takes four bytes and the notes
    // alone make 30,000, more than each finite limit below. With a limit of 100 the chunk length
    // at bytes 18 to 21 can still be written, so the result must remember the earlier failure.
    for (int i = 0; i < 7500; ++i) events.push_back(on(std::uint32_t(i), 0, 60, 1 + i % 100));
    putTrack(engine.song(), 0, events, 0);
    const struct {
        rlim_t limit;
        int status;
        const char* what;
    } cases[] = {
        {RLIM_INFINITY, 0, "no limit"},
        {100, 1, "the first block write is cut short; the length fields still fit"},
        {20000, 1, "a block in the middle fails"},
        {8192 * 3, 1, "the final partial block fails"},
    };
    for (const auto& c : cases) {
        // Each case starts without a file, so nothing written under a looser limit can affect it.
        std::filesystem::remove(dir.file("limited.mid"));
        EXPECT_EQ(writeUnderSizeLimit(*engine, dir.ref(), c.limit), c.status) << c.what;
    }
}

// ---- Round trips through the reader, checked by an independent parser ------------------

std::string oracle() { return std::string(KV_TEST_DATA) + "/writer/smf_oracle.py"; }

// The shell gives a non-zero status when python3 is missing, and the tests then skip instead of
// failing.
bool havePython() { return std::system("python3 -c pass >/dev/null 2>&1") == 0; }

// Adds nothing but a suite name of its own, under which these tests can be selected.
class RoundTrip : public MidiWriter {};

// Each source is loaded by the engine's reader, written in both formats and handed to the script
// together with the result. Reader and writer are thus judged by code that shares nothing with
// them.
TEST_F(RoundTrip, ReadThenWrittenFilesMatchTheirSources) {
    if (!havePython()) GTEST_SKIP() << "python3 is needed for the independent check";
    using midi_builder::TrackBuilder;
    std::vector<std::pair<std::string, Bytes>> sources;
    // Division 192: file ticks are engine ticks, so no two notes of a key meet at one instant;
    // with no key struck again while it sounds, the import repair has nothing to change.
    for (std::uint16_t format : {0, 1})
        for (bool running : {true, false})
            sources.emplace_back("large" + std::to_string(format) + (running ? "r" : ""),
                                 midi_builder::largeSong({format, 192, 300, running, 7u + format, 0, 0, true}));
    {
        // Lyrics, texts, system exclusive and tempo and meter changes in one format 0 track.
        TrackBuilder t;
        t.trackName(0, "Karaoke").tempo(0, 600000).timeSignature(0, 3, 2).lyric(0, "Hel").program(0, 2, 40);
        t.noteOn(0, 2, 60).lyric(48, "lo ").sysex(0, {0x7E, 0x7F, 0x09, 0x01, 0xF7}).noteOff(48, 2, 60);
        // The 230 characters need a two-byte length, 81 66, in the source.
        t.tempo(10, 450000).timeSignature(86, 6, 3).text(0, 0x01, std::string(230, 'a')).noteOn(0, 9, 36);
        t.text(5, 0x06, "marker").noteOff(91, 9, 36).endOfTrack();
        sources.emplace_back("karaoke", midi_builder::FileBuilder(0, 96).track(t).build());
    }
    {
        // Format 1 with a conductor, two tracks on one channel each and a division of 120.
        TrackBuilder c, a, b;
        c.trackName(0, "Song").tempo(0, 500000).tempo(240, 400000).endOfTrack();
        a.trackName(0, "Lead").program(0, 0, 73).noteOn(0, 0, 72).noteOff(120, 0, 72).endOfTrack();
        // The second note-on has velocity 0 and ends the note, so this source uses both ways of
        // closing one. At division 120, tick 60 becomes engine tick 96, so no rounding enters.
        b.channelPrefix(0, 5).noteOn(60, 5, 40).control(0, 5, 64, 127).noteOn(60, 5, 40, 0).endOfTrack();
        sources.emplace_back("threetracks", midi_builder::FileBuilder(1, 120).track(c).track(a).track(b).build());
    }

    for (const auto& [label, bytes] : sources) {
        const std::string src = dir.file(label + ".src.mid");
        std::ofstream(src, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), long(bytes.size()));
        for (bool format0 : {true, false}) {
            // The source is read again for each format, so the second write does not depend on
            // what the first left in the song.
            ASSERT_TRUE(engine->readMidiFile(FileRef{src})) << label;
            const std::string out = label + (format0 ? ".f0.mid" : ".f1.mid");
            ASSERT_TRUE(writeSong(dir.file(out), format0)) << label;
            // popen passes on only standard output. Sending the error output there too brings a
            // Python traceback into the failure message.
            const std::string cmd = "python3 '" + oracle() + "' '" + src + "' '" + dir.file(out) + "' 2>&1";
            FILE* p = popen(cmd.c_str(), "r");
            ASSERT_NE(p, nullptr);
            std::string report;
            char buf[512];
            while (fgets(buf, sizeof buf, p)) report += buf;
            // The loop above reads to the end first, so the script cannot be cut off while it
            // still has output. The status is 0 only if the script exited with 0.
            const int st = pclose(p);
            EXPECT_EQ(st, 0) << label << " format0 " << format0 << ": " << report;
            if (!format0 && label.rfind("large", 0) == 0) {
                // Sixteen channels: a conductor and sixteen channel tracks.
                const Bytes file = midi_builder::readFileBytes(dir.file(out));
                ASSERT_GE(file.size(), 14u);
                // Byte 11 is the low byte of the track count: 1 conductor + 16 channels = 17, even
                // where the source was one format 0 track.
                EXPECT_EQ(file[11], 17) << label;
            }
        }
    }
    EXPECT_TRUE(alerts.empty());
}

TEST_F(RoundTrip, TheOracleRejectsADamagedResult) {
    if (!havePython()) GTEST_SKIP() << "python3 is needed for the independent check";
    sampleSong(engine.song());
    const Bytes good = write(true);
    const std::string src = dir.file("out.mid");
    // Each entry harms one thing in the 75-byte sample. Byte 21 is the low byte of the chunk
    // length, 53. Byte 68 is the note-off's status; with it gone the length is lowered to 52 to
    // match, so only the missing status is left to find. Byte 64 is the key of the note-on, which
    // then no longer matches its source.
    const struct {
        const char* what;
        Bytes bytes;
    } damaged[] = {
        {"length one short", [&] { Bytes b = good; b[21] -= 1; return b; }()},
        {"running status", [&] { Bytes b = good; b.erase(b.begin() + 68); b[21] -= 1; return b; }()},
        {"key changed", [&] { Bytes b = good; b[64] = 0x3D; return b; }()},
        {"bytes after the end", [&] { Bytes b = good; b.push_back(0); return b; }()},
    };
    for (const auto& d : damaged) {
        const std::string path = dir.file("damaged.mid");
        // All cases use one path, and truncation keeps the tail of a longer earlier case out of
        // the next.
        std::ofstream(path, std::ios::binary | std::ios::trunc)
            .write(reinterpret_cast<const char*>(d.bytes.data()), long(d.bytes.size()));
        const std::string cmd = "python3 '" + oracle() + "' '" + src + "' '" + path + "' >/dev/null 2>&1";
        EXPECT_NE(std::system(cmd.c_str()), 0) << d.what;
    }
    // The counter-check: the script must accept the undamaged file against itself. Without this, a
    // script that fails on everything would pass all the cases above.
    const std::string same = "python3 '" + oracle() + "' '" + src + "' '" + src + "' >/dev/null 2>&1";
    EXPECT_EQ(std::system(same.c_str()), 0);
}

}  // namespace
