// Reading Standard MIDI Files into the song.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "engine/engine_alert.h"
#include "engine/engine_errors.h"
#include "support/engine_fixture.h"
#include "engine/event_pool.h"
#include "engine/midi_reader.h"
#include "engine/sequence.h"
#include "support/midi_builder.h"

using namespace kv;

using namespace midi_builder;

namespace {

// One stored event, payload decoded (meta events as their type and bytes, system exclusive as
// raw bytes).
struct Ev {
    // Engine ticks, with the song start at 3072 already added. A note at file tick 96 of division
    // 96 therefore reads 3264, not 192.
    std::uint32_t time;
    std::uint8_t status;
    std::uint8_t d1;
    std::uint8_t d2;
    // Empty for channel messages. For a typed meta event the type byte has been taken out. For a
    // system exclusive message the closing F7 is included and the leading F0 is not, since the
    // status holds it.
    std::string payload;
    // Filled for each event, but the checks read it only for events whose status is kStatusText.
    std::uint8_t kind;
    // It stays 0 for other events, and 0 is also a real meta type (a sequence number), so tell
    // meta events apart by the status and not by this field.
    std::uint8_t type = 0;  // meta events: the type byte
};

// Walks the list up to its end marker, which must be there for the loop to stop. It steps with
// nextEvent rather than nextCell because a text or system exclusive payload occupies further
// cells, and those would otherwise be taken for events.
std::vector<Ev> eventsOfList(EventCell* first) {
    std::vector<Ev> out;
    for (EventCell* e = first; status(e) != kStatusEndMarker; e = nextEvent(e)) {
        Ev ev{timeOf(e), status(e), data1(e), data2(e), {}, textKind(e)};
        if (status(e) == kStatusText) {
            TextPayloadDecoder text(e);
            std::uint8_t b = 0;
            // Lyrics and ordinary texts carry their type in the cell's kind alone. The 0x01 set
            // here is provisional for a typed event and is overwritten by the next statement.
            ev.type = textKind(e) == kTextKindLyric ? 0x05 : 0x01;
            // A typed event stores its type as the first payload byte. It must be taken out before
            // the loop below: a key signature FF 59 with FD 01 is stored as 59 FD 01 and has to
            // come out as type 0x59 and payload FD 01.
            if (textKind(e) == kTextKindTyped) text.next(ev.type);
            while (text.next(b)) ev.payload.push_back(char(b));
        } else if (status(e) == kStatusSysEx) {
            PayloadReader r(e);
            // The message's own F7 is what ends the loop, and it is pushed before the break so
            // that a payload compares with its terminator. The count only keeps a message without
            // an F7 from looping forever; it is far above the 5001 bytes of the longest message
            // read here.
            for (int i = 0; i < 100000; ++i) {
                const std::uint8_t b = r.next();
                ev.payload.push_back(char(b));
                if (b == 0xF7) break;
            }
        }
        out.push_back(ev);
    }
    return out;
}

std::vector<Ev> eventsOf(Song& song, int slot) { return eventsOfList(trackSlot(song, 0, slot).head()); }

// The conductor track's own events.
std::vector<Ev> conductorEvents(Song& song) {
    // The conductor's list may be unused when a song gave it no events. Its head is then not
    // touched and the result is empty, so callers can compare without checking first.
    const TrackSlot& list = conductorSet(song, 0).events;
    return list.used ? eventsOfList(list.head()) : std::vector<Ev>{};
}

// Counts over all slots of sequence 0 by adding the used flag of each, so a gap between used slots
// would not shorten the count.
int usedTracks(Song& song) {
    int n = 0;
    for (int k = 0; k < trackCount(song, 0); ++k) n += trackSlot(song, 0, k).used;
    return n;
}

std::string slotName(Song& song, int slot) { return trackSlot(song, 0, slot).name; }

// Returns pairs of time and tempo, the tempo in hundredths of a beat per minute: 12000 is 120 BPM.
// Each entry is one cell, so nextCell is enough here. The first entry stands at time 0, before the
// song start at 3072.
std::vector<std::pair<std::uint32_t, std::int32_t>> tempoEntries(Song& song) {
    std::vector<std::pair<std::uint32_t, std::int32_t>> out;
    for (EventCell* e = conductorSet(song, 0).tempoList.head(); status(e) != kStatusEndMarker; e = nextCell(e))
        out.emplace_back(timeOf(e), tempoOf(e));
    return out;
}

struct Meter {
    std::uint32_t time, num, den;
    // Gives std::vector<Meter> its comparison, which EXPECT_EQ needs to compare whole meter lists
    // at once.
    bool operator==(const Meter&) const = default;
};
// The second data byte holds the denominator itself, not the power of two that the file stores: a
// time signature written as 3, 3 comes back as 3/8.
std::vector<Meter> meterEntries(const TrackSlot& list) {
    std::vector<Meter> out;
    for (EventCell* e = list.head(); status(e) != kStatusEndMarker; e = nextCell(e))
        out.push_back({timeOf(e), data1(e), data2(e)});
    return out;
}

class Reader : public ::testing::Test {
protected:
    // Reads the bytes; the engine's messages are collected in `alerts`.
    bool read(const Bytes& bytes) {
        // Cleared for each read, so that a check of `alerts` sees the messages of the last read
        // alone, even inside a loop over many files.
        alerts.clear();
        // A named local, so that the file exists until readMidiFile has returned.
        TempFile f(bytes);
        return engine->readMidiFile(f.ref());
    }

    // Declared before `alerts`, because members are constructed in order of declaration and the
    // reference below binds to a member of this object.
    TestEngine engine;
    std::vector<std::string>& alerts = engine.alerts;
};

// At the default division of 96 one file tick makes two engine ticks. Many of the expected times
// below rest on this factor of two.
Bytes format0(const TrackBuilder& t, std::uint16_t division = 96) { return FileBuilder(0, division).track(t).build(); }

// ---- Times -------------------------------------------------------------------------------

struct TimeCase {
    std::uint16_t division;
    std::uint32_t tick;
    std::uint32_t time;
};

TEST_F(Reader, TicksBecomeEngineTimes) {
    // The time is 3072 + tick * 192 / division, rounded to a whole tick. At division 480, tick 1
    // is 0.4 engine ticks and stays at 3072, while tick 3 is 1.2 and gives 3073. At division 1,
    // tick 10 gives 1920 past the start.
    const TimeCase cases[] = {
        {96, 96, 3264}, {96, 1, 3074}, {480, 1, 3072}, {480, 3, 3073}, {192, 0, 3072}, {1, 10, 3072 + 1920},
    };
    for (const TimeCase& c : cases) {
        TrackBuilder t;
        t.noteOn(c.tick, 0, 60).noteOff(0, 0, 60).endOfTrack();
        ASSERT_TRUE(read(format0(t, c.division)));
        EXPECT_EQ(eventsOf(engine.song(), 0).at(0).time, c.time) << c.division << "/" << c.tick;
    }
}

TEST_F(Reader, TimesComeFromAbsoluteTicks) {
    // Three deltas of 1 at division 480 sum to tick 3: 3073, not three dropped fractions.
    TrackBuilder t;
    t.noteOn(1, 0, 60).noteOn(1, 0, 61).noteOn(1, 0, 62).noteOff(0, 0, 60).noteOff(0, 0, 61).noteOff(0, 0, 62).endOfTrack();
    ASSERT_TRUE(read(format0(t, 480)));
    // Each delta alone is 0.4 engine ticks. Converting delta by delta would leave all three notes
    // at 3072; the sum of 3 file ticks is 1.2 and rounds to 1.
    EXPECT_EQ(eventsOf(engine.song(), 0).at(2).time, 3073u);
}

TEST_F(Reader, SongTooLongIsRefused) {
    // At division 192 file tick t lands at 3072 + t; the writer keeps nothing from tick 1,044,480 on.
    TrackBuilder ok;
    ok.noteOn(1044479, 0, 60).noteOff(0, 0, 60).endOfTrack();
    EXPECT_TRUE(read(format0(ok, 192)));
    EXPECT_TRUE(alerts.empty());

    // The limit holds for more than notes: a lyric at tick 2,000,000 and a tempo in a conductor
    // chunk at 1,100,000 are both past 1,044,480. The second file runs at division 1, where
    // 0x0FFFFFFF * 192 is about 51.5 billion.
    const Bytes late[] = {
        format0(TrackBuilder().noteOn(1044480, 0, 60).noteOff(0, 0, 60).endOfTrack(), 192),
        // Ticks whose product with 192 leaves 32 bits.
        format0(TrackBuilder().noteOn(0x0FFFFFFF, 0, 60).noteOn(0x0FFFFFFF, 0, 60).endOfTrack(), 1),
        format0(TrackBuilder().lyric(2000000, "la").endOfTrack(), 192),
        FileBuilder(1, 192).track(TrackBuilder().tempo(0, 500000).tempo(1100000, 400000).endOfTrack()).build(),
    };
    for (const Bytes& b : late) {
        EXPECT_FALSE(read(b));
        EXPECT_EQ(alerts, std::vector<std::string>{kSongTooLongMessage});
        // A song refused for its length leaves no track behind, even when some of its events came
        // before the limit.
        EXPECT_EQ(usedTracks(engine.song()), 0);
    }
}

// ---- Header and chunk structure ----------------------------------------------------------

TEST_F(Reader, HeaderRejectionsAreSilent) {
    TrackBuilder t;
    t.noteOn(0, 0, 60).noteOff(10, 0, 60).endOfTrack();
    // These inputs count as no MIDI file at all. A single FF in front of MThd is enough for that,
    // whereas the twelve bytes "RIFF....RMID" are accepted in
    // JunkBeforeHeaderAndLongHeaderAreRead.
    const Bytes cases[] = {
        Bytes{},
        bytesOf("not a midi file at all"),
        concat({Bytes{0xFF}, FileBuilder(0, 96).track(t).build()}),
        Bytes{'M', 'T', 'h', 'd', 0, 0, 0, 6, 0, 0, 0},  // ends inside the header
    };
    for (const Bytes& b : cases) {
        EXPECT_FALSE(read(b));
        // No message goes with this kind of failure, so the return value is the caller's only sign
        // of it.
        EXPECT_TRUE(alerts.empty());
    }
}

TEST_F(Reader, RefusalsNameTheFileAndSayWhy) {
    TrackBuilder t;
    t.noteOn(0, 0, 60).noteOff(10, 0, 60).endOfTrack();
    // A time code division holds the negative frame rate in its high byte and the ticks per frame
    // in its low byte: 27 frames become 256 - 27 = 229. The division 0x8000 has both faults, -128
    // frames and 0 ticks; the message names the frame rate, so that is judged before the ticks per
    // frame.
    const struct {
        Bytes file;
        const char* why;
    } cases[] = {
        {FileBuilder(2, 96).track(t).build(),
         "it is a MIDI file of format 2, a set of separate patterns; only formats 0 and 1 can be converted."},
        {FileBuilder(0xFFFF, 96).track(t).build(),
         "its header says format 65535, which no Standard MIDI File has; only formats 0 and 1 can be converted."},
        {FileBuilder(0, 0).track(t).build(), "its time division is 0 ticks per quarter note."},
        {FileBuilder(0, std::uint16_t(((256 - 27) << 8) | 40)).track(t).build(),
         "its time code runs at 27 frames per second; only time codes of 24, 25, 29.97 and 30 frames per second "
         "can be converted."},
        {FileBuilder(0, 0x8000).track(t).build(),
         "its time code runs at 128 frames per second; only time codes of 24, 25, 29.97 and 30 frames per second "
         "can be converted."},
        {FileBuilder(0, std::uint16_t((256 - 25) << 8)).track(t).build(), "its time code has 0 ticks per frame."},
    };
    TempDir dir;
    const std::string path = dir.file("Sonata in \xC3\xA9.mid");  // UTF-8 e acute: Mac Roman 0x8E
    // The message shows the name in Mac Roman: the two UTF-8 bytes C3 A9 become the single byte
    // 8E. The rest of the path is plain ASCII and is expected unchanged.
    const std::string shown = dir.path() + "/Sonata in \x8E.mid";
    for (const auto& c : cases) {
        // The stream is a temporary and is destroyed at the end of the statement, which flushes
        // and closes the file before the engine opens it.
        std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(c.file.data()), long(c.file.size()));
        // The fixture's read() is not used here because the message quotes the path, so the file
        // needs a known name. The messages must then be cleared by hand.
        alerts.clear();
        EXPECT_FALSE(engine->readMidiFile(FileRef{path}));
        EXPECT_EQ(alerts, std::vector<std::string>{"Can't convert \"" + shown + "\": " + c.why});
        EXPECT_EQ(usedTracks(engine.song()), 0);
    }
}

// A name holding an overlong NUL (C0 80) is no NUL in the message: the refusal is whole.
TEST_F(Reader, RefusalOfAMalformedNameIsWhole) {
    TrackBuilder t;
    t.noteOn(0, 0, 60).noteOff(10, 0, 60).endOfTrack();
    const Bytes file = FileBuilder(0, 0).track(t).build();
    TempDir dir;
    // The bytes C0 80 stand in the middle so that text follows them. Were they decoded to a NUL,
    // the message could end after "cut" and lose its reason. The escape stops at 80 because 'h' is
    // no hexadecimal digit.
    const std::string path = dir.file(std::string("cut\xC0\x80here.mid"));
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(file.data()), long(file.size()));
    EXPECT_FALSE(engine->readMidiFile(FileRef{path}));
    // Each of the two malformed bytes appears as its own question mark, and both the rest of the
    // name and the reason follow.
    EXPECT_EQ(alerts, std::vector<std::string>{"Can't convert \"" + dir.path() +
                                               "/cut??here.mid\": its time division is 0 ticks per quarter note."});
}

TEST_F(Reader, TimeCodesKeepTheClock) {
    // 384 engine ticks a second (192 per quarter note at 120 BPM), whatever the frame rate.
    const struct {
        int fps;
        int ticksPerFrame;
        std::uint32_t tick;
        // Seconds times 384. At 24 frames of 40 ticks, 480 ticks are half a second, so 192. The
        // rate written as 29 means 30000/1001 frames: with 80 ticks each that is about 2397.6
        // ticks a second, so tick 2398 rounds to 384 and tick 23977 to 3840.
        std::uint32_t time;  // after the song start
    } cases[] = {
        {24, 40, 480, 192},  {25, 40, 1000, 384}, {25, 4, 50, 192},       {30, 4, 60, 192},
        {30, 100, 3000, 384}, {29, 80, 2398, 384}, {29, 80, 23977, 3840}, {29, 80, 1, 0},
    };
    for (const auto& c : cases) {
        // The negative frame rate goes in the high byte and the ticks per frame in the low byte,
        // as the header stores them.
        const auto division = std::uint16_t(((256 - c.fps) << 8) | c.ticksPerFrame);
        TrackBuilder t;
        // A tempo event changes nothing in a time-coded song.
        t.tempo(0, 250000).noteOn(c.tick, 0, 60).tempo(0, 1000000).noteOff(c.tick, 0, 60).endOfTrack();
        ASSERT_TRUE(read(FileBuilder(0, division).track(t).build())) << c.fps << "/" << c.ticksPerFrame;
        const auto ev = eventsOf(engine.song(), 0);
        ASSERT_EQ(ev.size(), 2u);
        EXPECT_EQ(ev[0].time, kSongStart + c.time) << c.fps << "/" << c.ticksPerFrame << " tick " << c.tick;
        // Only the default entry at time 0 is there. In a song with ticks per quarter note, a
        // tempo at the start would add a second entry at 3072, as TempoConversion expects.
        EXPECT_EQ(tempoEntries(engine.song()), (std::vector<std::pair<std::uint32_t, std::int32_t>>{{0, 12000}}));
        EXPECT_EQ(engine.song().tempoChanges, 0);
    }
}

// Every time base against the plain formula time = 3072 + tick * a / b, from tick 1 up to the
// last tick the song can hold; the tick after that is refused.
TEST_F(Reader, EveryTimeBaseGivesThePlainFormulasTimes) {
    // The factor is kept as a fraction of whole numbers, so that the expected times are exact and
    // no floating-point rounding of the test's own gets into the comparison.
    struct Base {
        std::uint16_t division;
        std::uint64_t a, b;  // engine ticks per file tick, as the header gives them
    };
    std::vector<Base> bases;
    // With d ticks per quarter note the factor is kTicksPerQuarter / d: 192/480 for division 480.
    for (const std::uint16_t d : {1, 96, 192, 480, 960, 32767}) bases.push_back({d, kTicksPerQuarter, d});
    const struct {
        int fps;
        // Frames per second as frames / per, which is needed for the 29 of the header: 30000/1001,
        // about 29.97.
        std::uint64_t frames, per;
    } rates[] = {{24, 24, 1}, {25, 25, 1}, {29, 30000, 1001}, {30, 30, 1}};
    // A time code gives 2 * kTicksPerQuarter engine ticks a second over frames / per * tpf file
    // ticks a second. `per` moves to the numerator, so 29.97 with 80 ticks gives 384 * 1001 over
    // 30000 * 80.
    for (const auto& r : rates)
        for (const int tpf : {1, 2, 4, 8, 40, 80, 100, 128, 255})
            bases.push_back({std::uint16_t(((256 - r.fps) << 8) | tpf), 2 * kTicksPerQuarter * r.per,
                             r.frames * std::uint64_t(tpf)});
    // Adding b before dividing by 2b rounds t * a / b to the nearest tick: for 192/480 and t = 3,
    // (1152 + 480) / 960 gives 1. The bound `last` comes from the same formula. The rounded time
    // is below kEndOfTime exactly when 2 * t * a < (2 * kEndOfTime - 1) * b, and the -1 before the
    // division makes that a strict bound. With a equal to b it comes to kEndOfTime - 1.
    for (const Base& base : bases) {
        // The nearest engine tick (halves up): no tempo change moves the clock here.
        const auto timeOfTick = [&](std::uint64_t t) { return kSongStart + (2 * t * base.a + base.b) / (2 * base.b); };
        // The last tick whose time lies before kSongStart + kEndOfTime.
        const std::uint64_t last = ((2 * std::uint64_t(kEndOfTime) - 1) * base.b - 1) / (2 * base.a);
        // The first ticks and those around b, where the fraction t * a / b comes out whole, are
        // the places where a wrong rounding shows. The two loops below add ticks spread over the
        // whole range and the last five that fit.
        std::vector<std::uint64_t> ticks = {1, 2, 3, base.b - 1, base.b, base.b + 1, 2 * base.b + 1};
        for (std::uint64_t k = 1; k < 8; ++k) ticks.push_back(last / 8 * k + k);
        for (std::uint64_t k = 5; k > 0; --k) ticks.push_back(last + 1 - k);
        // std::unique drops only equal neighbours, so the sort has to come first. It also puts the
        // ticks in the order the deltas need: each is the distance from the tick before it.
        std::sort(ticks.begin(), ticks.end());
        ticks.erase(std::unique(ticks.begin(), ticks.end()), ticks.end());
        // At division 1, b - 1 is 0, which is removed; ticks past `last` would make the whole file
        // refused.
        ticks.erase(std::remove_if(ticks.begin(), ticks.end(), [&](std::uint64_t t) { return t == 0 || t > last; }),
                    ticks.end());
        TrackBuilder t;
        std::uint64_t at = 0;
        for (const std::uint64_t tick : ticks) {
            // Controllers need no partner, unlike notes, so no closing event is added and the
            // number of stored events equals the number of ticks.
            t.control(std::uint32_t(tick - at), 0, 7, 100);
            at = tick;
        }
        t.endOfTrack();
        ASSERT_TRUE(read(format0(t, base.division))) << std::hex << base.division;
        const auto ev = eventsOf(engine.song(), 0);
        ASSERT_EQ(ev.size(), ticks.size()) << std::hex << base.division;
        for (std::size_t i = 0; i < ticks.size(); ++i)
            EXPECT_EQ(ev[i].time, timeOfTick(ticks[i])) << std::hex << base.division << std::dec << " tick " << ticks[i];

        TrackBuilder late;
        // The two deltas add up to last + 1, the first tick that no longer fits: last / 2, then
        // last + 1 - last / 2, which also comes out right when `last` is odd.
        late.control(std::uint32_t(last / 2), 0, 7, 100).control(std::uint32_t(last + 1 - last / 2), 0, 7, 100).endOfTrack();
        EXPECT_FALSE(read(format0(late, base.division))) << std::hex << base.division;
        EXPECT_EQ(alerts, std::vector<std::string>{kSongTooLongMessage}) << std::hex << base.division;
    }
}

TEST_F(Reader, MissingFileFails) {
    TempDir dir;
    EXPECT_FALSE(engine->readMidiFile(FileRef{dir.file("nothing.mid")}));
    EXPECT_FALSE(engine->readMidiFile(dir.ref()));
}

TEST_F(Reader, JunkBeforeHeaderAndLongHeaderAreRead) {
    TrackBuilder t;
    t.noteOn(0, 2, 60).noteOff(10, 2, 60).endOfTrack();
    // A header that declares more than six bytes is still a header. The reader has to go on behind
    // the declared length, or it would look for the first MTrk in the extra bytes.
    ASSERT_TRUE(read(FileBuilder(0, 96).prefix(bytesOf("RIFF....RMID")).headerLength(10).track(t).build()));
    EXPECT_EQ(usedTracks(engine.song()), 1);
    EXPECT_EQ(trackSlot(engine.song(), 0, 0).channel, 2);
}

TEST_F(Reader, ZeroTracksGiveAnEmptySong) {
    // A header that declares no tracks is honoured and reading succeeds. A header that promises
    // three tracks and has none is refused, as ChunkFaultsSayMissingTrackHeader shows.
    EXPECT_TRUE(read(FileBuilder(1, 96).build()));
    EXPECT_EQ(usedTracks(engine.song()), 0);
}

TEST_F(Reader, ChunkFaultsSayMissingTrackHeader) {
    TrackBuilder t;
    t.noteOn(0, 0, 60).noteOff(10, 0, 60).endOfTrack();
    const Bytes cases[] = {
        // No chunk at all where the first track should be.
        FileBuilder(1, 96).declaredTracks(3).build(),
        // Only a chunk of another type, which reaches past the file's end.
        FileBuilder(1, 96).rawChunk(chunk("XFIH", Bytes(8, 0), 100)).build(),
        // Garbage right after the header.
        concat({header(0, 1, 96), bytesOf("garbage garbage")}),
        // A header length that swallows the rest of the file.
        concat({bytesOf("MThd"), be32(0x7FFFFFF0), be16(0), be16(1), be16(96), t.chunk()}),
    };
    for (const Bytes& b : cases) {
        EXPECT_FALSE(read(b));
        // In each of these files no MTrk chunk can be reached, so there is nothing to convert.
        // Once at least one track is present, a shortfall is only counted in the report.
        EXPECT_EQ(alerts, std::vector<std::string>{kMissingTrackHeaderMessage});
        EXPECT_EQ(usedTracks(engine.song()), 0);
    }
}

TEST_F(Reader, FilesOtherReadersTakeConvertWhatTheyHold) {
    TrackBuilder t;
    t.noteOn(0, 0, 60).noteOff(10, 0, 60).endOfTrack();
    TrackBuilder u;
    u.noteOn(0, 1, 62).noteOff(10, 1, 62).endOfTrack();
    // A chunk of an unknown type between the tracks, and one in front of them, are passed over.
    ASSERT_TRUE(read(FileBuilder(1, 96).rawChunk(chunk("XFIH", Bytes(8, 0))).track(t)
                         .rawChunk(chunk("Junk", bytesOf("abc"))).track(u).build()));
    EXPECT_TRUE(alerts.empty());
    EXPECT_EQ(usedTracks(engine.song()), 2);
    // Foreign chunks are counted in the report rather than reported as an alert, and they do not
    // take the place of a track.
    EXPECT_EQ(engine->lastReport().chunksSkipped, 2u);
    // A header that promises three tracks, with one present.
    ASSERT_TRUE(read(FileBuilder(1, 96).track(t).declaredTracks(3).build()));
    EXPECT_TRUE(alerts.empty());
    EXPECT_EQ(usedTracks(engine.song()), 1);
    EXPECT_EQ(engine->lastReport().tracksDeclared, 3u);
    // Declared less found: 3 - 1.
    EXPECT_EQ(engine->lastReport().tracksMissing, 2u);
}

// Each chunk is read within its declared length, whatever it holds, and never hides the
// chunks behind it.
TEST_F(Reader, EveryChunkIsReadWithinItsLength) {
    // This intact track goes both before and behind the odd chunk. The one behind is found only if
    // the reader steps on by the odd chunk's length and not from where its own parsing stopped.
    TrackBuilder notes;
    notes.noteOn(0, 1, 62).noteOff(10, 1, 62).endOfTrack();
    TrackBuilder noEnd;
    noEnd.noteOn(0, 0, 60).noteOff(10, 0, 60);
    const struct {
        const char* name;
        Bytes chunk;
        // A chunk with notes still gives its track when its last event is cut, because the events
        // before the cut are kept. The zero-length chunk has no event and gives none.
        int tracks;  // tracks that the odd chunk gives
    } cases[] = {
        {"WithoutEndOfTrack", noEnd.chunk(), 1},
        {"ZeroLength", chunk("MTrk", {}), 0},
        {"StrayBytesAfterEndOfTrack", chunk("MTrk", concat({notes.body(), Bytes{1, 2, 3, 0x90}})), 1},
        // The last event runs past the declared length: it is left out, the chunk ends there.
        {"EventCutByTheLength", chunk("MTrk", concat({noEnd.body(), Bytes{0x00, 0x90, 0x40}})), 1},
        {"MetaCutByTheLength", chunk("MTrk", concat({noEnd.body(), Bytes{0x00, 0xFF, 0x01, 0x10, 'a'}})), 1},
        {"SysExCutByTheLength", chunk("MTrk", concat({noEnd.body(), Bytes{0x00, 0xF0, 0x05, 0x7E}})), 1},
    };
    for (const auto& c : cases) {
        // Format 0 is meant to hold a single track, but here the further chunks of such a file are
        // read just as in format 1.
        for (std::uint16_t format : {0, 1}) {
            FileBuilder f(format, 96);
            f.track(notes).rawChunk(c.chunk).track(notes);
            ASSERT_TRUE(read(f.build())) << c.name << " format " << format;
            EXPECT_EQ(usedTracks(engine.song()), 2 + c.tracks) << c.name << " format " << format;
            EXPECT_TRUE(alerts.empty()) << c.name;
        }
    }
}

TEST_F(Reader, ChunksBeyondSixtyFourAreAllRead) {
    for (int tracks : {65, 380, 2000}) {
        FileBuilder f(1, 96);
        // The first chunk holds only a tempo and so takes no slot. That is why the chunk made with
        // number i below is found in slot i.
        f.track(TrackBuilder().tempo(0, 500000).endOfTrack());
        for (int i = 0; i < tracks; ++i)
            f.track(TrackBuilder().noteOn(std::uint32_t(i), i % 16, 60).noteOff(10, i % 16, 60).endOfTrack());
        ASSERT_TRUE(read(f.build()));
        EXPECT_TRUE(alerts.empty());
        // An ASSERT, because the lines below reach into slot tracks - 1, which must exist.
        ASSERT_EQ(usedTracks(engine.song()), tracks);
        EXPECT_EQ(trackSlot(engine.song(), 0, tracks - 1).channel, (tracks - 1) % 16);
        // Track i has its note at file tick i, so the last track's time shows that slots and
        // chunks are still in step: with 2000 tracks it is 3072 + 2 * 1999.
        EXPECT_EQ(eventsOf(engine.song(), tracks - 1).at(0).time, kSongStart + 2 * std::uint32_t(tracks - 1));
    }
}

TEST_F(Reader, TheFormatsLargestTrackCountIsRead) {
    // 65535 chunks: one conductor and one note in each of the others.
    FileBuilder f(1, 96);
    // The header's track count has 16 bits, so 65535 is its largest value. The empty chunk takes
    // no slot, which leaves slots 0 to 65533 for the notes.
    f.track(TrackBuilder().endOfTrack());
    const TrackBuilder note = TrackBuilder().noteOn(0, 3, 60).noteOff(1, 3, 60).endOfTrack();
    for (int i = 1; i < 65535; ++i) f.track(note);
    ASSERT_TRUE(read(f.build()));
    EXPECT_EQ(usedTracks(engine.song()), 65534);
    EXPECT_EQ(eventsOf(engine.song(), 65533).size(), 2u);
}

TEST_F(Reader, ConductorOnlyChunkTakesNoSlot) {
    TrackBuilder conductor, notes;
    conductor.trackName(0, "My Song").tempo(0, 500000).timeSignature(0, 3, 2).endOfTrack();
    notes.noteOn(0, 4, 60).noteOff(96, 4, 60).endOfTrack();
    ASSERT_TRUE(read(FileBuilder(1, 96).track(conductor).track(notes).build()));
    EXPECT_EQ(usedTracks(engine.song()), 1);
    EXPECT_TRUE(trackSlot(engine.song(), 0, 0).used);
    EXPECT_EQ(trackSlot(engine.song(), 0, 0).channel, 4);
    // In format 1 the first chunk's name names the sequence. The track that follows does not
    // inherit it and, having no name event, gets the engine's default of ten characters, blanks
    // included.
    EXPECT_EQ(sequenceAt(engine.song(), 0).name, "My Song");
    EXPECT_EQ(slotName(engine.song(), 0), " Midifile ");
}

TEST_F(Reader, EmptyChunksDoNotUseSlots) {
    FileBuilder f(1, 96);
    for (int i = 0; i < 10; ++i) f.track(TrackBuilder().endOfTrack());
    for (int i = 0; i < 60; ++i) f.track(TrackBuilder().noteOn(0, 0, 60).noteOff(10, 0, 60).endOfTrack());
    ASSERT_TRUE(read(f.build()));
    // Empty chunks are passed over wherever they stand, not just in the conductor's place: ten of
    // them are followed by sixty tracks, and sixty slots are used.
    EXPECT_EQ(usedTracks(engine.song()), 60);
    EXPECT_TRUE(alerts.empty());
}

// ---- Events ------------------------------------------------------------------------------

TEST_F(Reader, ChannelMessagesAndRunningStatus) {
    TrackBuilder t;
    t.event(0, {0x90, 60, 100})
        .event(10, {62, 90})          // running status
        .meta(0, 0x7F, {1, 2, 3})     // meta events keep the running status (and are kept)
        .sysex(0, {0x7E, 0xF7})       // and so do system exclusive messages
        .event(10, {60, 0})
        .event(0, {0xC3, 5})
        .event(5, {6})                // running status, two-byte message
        .event(0, {0xE0, 0, 64})
        .event(10, {0x80, 62, 0})
        .endOfTrack();
    ASSERT_TRUE(read(format0(t)));
    const auto ev = eventsOf(engine.song(), 0);
    ASSERT_EQ(ev.size(), 9u);
    // Status and data expected for each event. The fifth row is the one that shows running status:
    // the bytes 60, 0 came after a meta event and a system exclusive message and are still read as
    // 0x90. A note-on of velocity 0 is stored as it came, not turned into a note-off.
    const std::uint8_t expected[][3] = {{0x90, 60, 100}, {0x90, 62, 90}, {kStatusText, 0, 0},
                                        {0xF0, 0x7E, 0xF7}, {0x90, 60, 0},  {0xC3, 5, 0},
                                        {0xC3, 6, 0},      {0xE0, 0, 64},  {0x80, 62, 0}};
    for (std::size_t i = 0; i < ev.size(); ++i) {
        EXPECT_EQ(ev[i].status, expected[i][0]) << i;
        // Only statuses below kStatusSysEx have their data bytes compared. The 7E and F7 in the
        // table's system exclusive row are there for the reader and are not checked.
        if (ev[i].status < kStatusSysEx) {
            EXPECT_EQ(ev[i].d1, expected[i][1]) << i;
            EXPECT_EQ(ev[i].d2, expected[i][2]) << i;
        }
    }
    // The deltas up to here are 10, 10 and 5, so file tick 25, which division 96 doubles to 50.
    EXPECT_EQ(ev[6].time, 3072u + 50);
    // The messages lie on channels 0 and 3, so the track has no single channel.
    EXPECT_EQ(trackSlot(engine.song(), 0, 0).channel, kSeveralChannels);
}

// (An F7 packet at the top level is an escape, kept: AnEscapePacketGoesOutAsItCame.)
TEST_F(Reader, StrayBytesEndReadingSilently) {
    const Bytes events[] = {
        {0x3C, 0x40},        // data without running status
        {0xF1, 0x00},
        {0xF8},
        {0xFE},
    };
    for (const Bytes& e : events) {
        TrackBuilder t;
        t.event(0, e).noteOn(0, 0, 60).noteOff(10, 0, 60).endOfTrack();
        TrackBuilder ok;
        ok.noteOn(0, 0, 60).noteOff(10, 0, 60).endOfTrack();
        // The broken track comes second, so the result shows both sides of the rule: reading
        // reports failure without a message, the track read before the fault stays in the song,
        // and the faulty one takes no slot, although valid notes follow the stray bytes.
        EXPECT_FALSE(read(FileBuilder(1, 96).track(ok).track(t).build()));
        EXPECT_TRUE(alerts.empty());
        EXPECT_TRUE(trackSlot(engine.song(), 0, 0).used);
        EXPECT_FALSE(trackSlot(engine.song(), 0, 1).used);
    }
}

struct ChannelCase {
    const char* name;
    std::uint16_t format;
    TrackBuilder track;
    // 0 to 15 for a track of one channel. 16 stands both for messages on several channels and for
    // a track with no channel message and no valid prefix.
    std::uint8_t channel;
};

TEST_F(Reader, TrackChannels) {
    // In format 1 a channel prefix of 0 to 15 at the start decides, even against messages on
    // channels 5 and 6. A prefix of 20 is ignored. In format 0 the messages decide instead: with a
    // prefix of 9 and messages on 5 and 6 the result is 16. RepairLeavesOneChannel shows that the
    // channel is worked out from the events left after the repairs.
    const ChannelCase cases[] = {
        {"SingleChannel", 0, TrackBuilder().noteOn(0, 5, 60).noteOff(1, 5, 60).endOfTrack(), 5},
        {"TwoChannels", 1, TrackBuilder().noteOn(0, 5, 60).noteOff(1, 5, 60).program(0, 6, 1).endOfTrack(), 16},
        {"PrefixWins", 1, TrackBuilder().channelPrefix(0, 9).noteOn(0, 5, 60).noteOff(1, 6, 60).endOfTrack(), 9},
        {"PrefixAbove15", 1, TrackBuilder().channelPrefix(0, 20).noteOn(0, 5, 60).noteOff(1, 5, 60).endOfTrack(), 5},
        {"Format0MessagesOverridePrefix", 0,
         TrackBuilder().channelPrefix(0, 9).noteOn(0, 5, 60).noteOff(1, 5, 60).program(0, 6, 1).endOfTrack(), 16},
        // A prefix behind the messages names the events behind it, not the track.
        {"Format0LatePrefixNamesNoTrack", 0,
         TrackBuilder().noteOn(0, 5, 60).noteOn(0, 6, 60).noteOff(1, 5, 60).noteOff(0, 6, 60).channelPrefix(0, 2)
             .endOfTrack(),
         16},
        {"Format0LatePrefixOneChannel", 0,
         TrackBuilder().noteOn(0, 5, 60).noteOff(1, 5, 60).channelPrefix(0, 2).endOfTrack(), 5},
        // A note-off of another channel that ends no note goes: one channel is left.
        {"RepairLeavesOneChannel", 0, TrackBuilder().noteOn(0, 5, 60).noteOff(1, 6, 60).noteOff(0, 5, 60).endOfTrack(),
         5},
        {"NoChannelMessages", 1, TrackBuilder().text(0, 0x01, "hello").endOfTrack(), 16},
    };
    for (const ChannelCase& c : cases) {
        FileBuilder f(c.format, 96);
        // In format 1 the first chunk belongs to the conductor, so an empty one is put in front.
        // The track under examination then lands in slot 0 in both formats.
        if (c.format == 1) f.track(TrackBuilder().endOfTrack());
        ASSERT_TRUE(read(f.track(c.track).build())) << c.name;
        EXPECT_EQ(trackSlot(engine.song(), 0, 0).channel, c.channel) << c.name;
    }
}

// ---- Conductor ---------------------------------------------------------------------------

struct TempoCase {
    std::uint32_t micros;
    std::int32_t tempo;
};

TEST_F(Reader, TempoConversion) {
    // The tempo is 6,000,000,000 / microseconds, kept within 100 to 99999: 500000 gives 12000, and
    // 7 would give over 857 million and is held at 99999. 0xFFFFFF gives 357.6 and rounds to 358.
    // The exact half 39062.5 of 153600 goes to 39062, while 153599 is just above it and gives
    // 39063. A value of 0 avoids the division and gives 100.
    const TempoCase cases[] = {
        {500000, 12000}, {600000, 10000}, {7, 99999}, {0, 100}, {153600, 39062}, {153599, 39063}, {0xFFFFFF, 358},
    };
    for (const TempoCase& c : cases) {
        ASSERT_TRUE(read(format0(TrackBuilder().tempo(0, c.micros).noteOn(0, 0, 1).noteOff(1, 0, 1).endOfTrack())));
        EXPECT_EQ(engine.song().initialTempo, c.tempo) << c.micros;
        // A tempo at the song start appears twice: as the initial entry at time 0 and as the event
        // at 3072. It is not a change, so tempoChanges stays 0.
        EXPECT_EQ(tempoEntries(engine.song()), (std::vector<std::pair<std::uint32_t, std::int32_t>>{{0, c.tempo}, {3072, c.tempo}}));
        EXPECT_EQ(engine.song().tempoChanges, 0);
    }
}

TEST_F(Reader, TemposOfEveryChunkCountInTimeOrder) {
    using Entries = std::vector<std::pair<std::uint32_t, std::int32_t>>;
    TrackBuilder conductor, notes, more;
    // These lie at file ticks 96 and 192. The next chunk's tempos are at 0 and 96 + 48 = 144, and
    // the third chunk's at 288, so sorted by time the chunks interleave: 3072, 3264, 3360, 3456,
    // 3648.
    conductor.tempo(96, 500000).tempo(96, 600000).endOfTrack();
    notes.tempo(0, 1000000).noteOn(0, 0, 60).noteOff(96, 0, 60).tempo(48, 400000).endOfTrack();
    more.tempo(288, 300000).endOfTrack();
    ASSERT_TRUE(read(FileBuilder(1, 96).track(conductor).track(notes).track(more).build()));
    // The tempo at tick 0 stands in the second chunk and still becomes the initial one: 1,000,000
    // microseconds are 60 BPM.
    EXPECT_EQ(engine.song().initialTempo, 6000);
    // Four tempos follow the initial one, yet the value is 1: it says that the tempo changes, not
    // how often.
    EXPECT_EQ(engine.song().tempoChanges, 1);
    // Equal times keep the order of their chunks.
    EXPECT_EQ(tempoEntries(engine.song()),
              (Entries{{0, 6000}, {3072, 6000}, {3264, 12000}, {3360, 15000}, {3456, 10000}, {3648, 20000}}));
}

TEST_F(Reader, AFirstTempoAfterTheStartStaysWhereItIs) {
    using Entries = std::vector<std::pair<std::uint32_t, std::int32_t>>;
    // Before it the song plays at 120 BPM.
    for (std::uint16_t format : {0, 1}) {
        FileBuilder f(format, 96);
        if (format == 1) f.track(TrackBuilder().endOfTrack());
        f.track(TrackBuilder().noteOn(0, 0, 60).tempo(96, 600000).noteOff(96, 0, 60).endOfTrack());
        ASSERT_TRUE(read(f.build()));
        EXPECT_EQ(engine.song().initialTempo, 12000);
        EXPECT_EQ(engine.song().tempoChanges, 1);
        // No entry at 3072 here: the default stands at time 0 and holds until 3264, which is file
        // tick 96. Moving the first tempo back to the start would change the speed of the first
        // beat.
        EXPECT_EQ(tempoEntries(engine.song()), (Entries{{0, 12000}, {3264, 10000}}));
    }
}

TEST_F(Reader, WithoutTempoTheDefaultStays) {
    ASSERT_TRUE(read(format0(TrackBuilder().noteOn(0, 0, 60).noteOff(96, 0, 60).endOfTrack())));
    EXPECT_EQ(engine.song().initialTempo, 12000);
    EXPECT_EQ(tempoEntries(engine.song()), (std::vector<std::pair<std::uint32_t, std::int32_t>>{{0, 12000}}));
}

TEST_F(Reader, TimeSignatures) {
    TrackBuilder t;
    // The second argument is the denominator's power of two, as in the file. 384 ticks at division
    // 96 are four quarter notes, a bar of 4/4, and become 768 engine ticks, so the three
    // signatures lie at 4, 5 and 6 times 768.
    t.timeSignature(4 * 384, 3, 3)   // at bar 5: 4/4 until then
        .timeSignature(384, 5, 6)    // 5/64 -> denominator 32
        .timeSignature(384, 0, 0)    // 0/1 -> 1/1
        .noteOn(0, 0, 60).noteOff(1, 0, 60).endOfTrack();
    ASSERT_TRUE(read(format0(t)));
    // The reference is used again after the second read below, so the conductor set has to stay
    // the same object when a song is replaced.
    const ConductorSet& set = conductorSet(engine.song(), 0);
    EXPECT_EQ(meterEntries(set.meterList), (std::vector<Meter>{{3072, 4, 4},
                                                               {3072 + 4 * 768, 3, 8},
                                                               {3072 + 5 * 768, 5, 32},
                                                               {3072 + 6 * 768, 1, 1}}));
    EXPECT_EQ(meterEntries(set.initialMeterList), (std::vector<Meter>{{3072, 4, 4}}));
    // With a change later in the song the full list is current. With a single signature at the
    // start it is the initial list instead, as SingleTimeSignatureKeepsTheInitialMeterList shows.
    EXPECT_EQ(engine.song().currentMeterList, &set.meterList);

    // One at the start becomes the initial meter.
    ASSERT_TRUE(read(format0(TrackBuilder().timeSignature(0, 3, 3).timeSignature(384, 2, 2).endOfTrack())));
    EXPECT_EQ(meterEntries(set.meterList), (std::vector<Meter>{{3072, 3, 8}, {3072 + 768, 2, 4}}));
    EXPECT_EQ(meterEntries(set.initialMeterList), (std::vector<Meter>{{3072, 3, 8}}));
}

TEST_F(Reader, SingleTimeSignatureKeepsTheInitialMeterList) {
    ASSERT_TRUE(read(format0(TrackBuilder().timeSignature(0, 6, 3).noteOn(0, 0, 60).noteOff(1, 0, 60).endOfTrack())));
    EXPECT_EQ(engine.song().currentMeterList, &conductorSet(engine.song(), 0).initialMeterList);
    EXPECT_EQ(meterEntries(conductorSet(engine.song(), 0).initialMeterList), (std::vector<Meter>{{3072, 6, 8}}));
}

TEST_F(Reader, MetersOfEveryChunkCount) {
    TrackBuilder conductor, notes;
    conductor.timeSignature(0, 2, 2).timeSignature(384, 3, 2).endOfTrack();
    notes.timeSignature(192, 7, 3).noteOn(0, 0, 60).noteOff(1, 0, 60).endOfTrack();
    ASSERT_TRUE(read(FileBuilder(1, 96).track(conductor).track(notes).build()));
    EXPECT_EQ(meterEntries(conductorSet(engine.song(), 0).initialMeterList), (std::vector<Meter>{{3072, 2, 4}}));
    // The 7/8 comes from the second chunk at file tick 192 and is sorted between the conductor's
    // two signatures, at 3072 + 384.
    EXPECT_EQ(meterEntries(conductorSet(engine.song(), 0).meterList),
              (std::vector<Meter>{{3072, 2, 4}, {3072 + 384, 7, 8}, {3072 + 768, 3, 4}}));
}

// ---- Names and texts ---------------------------------------------------------------------

struct NameCase {
    const char* name;
    std::uint16_t format;
    TrackBuilder track;
    const char* trackName;
    const char* sequenceName;
    // True only when the name came from a name event. It is false for a name made from an
    // instrument name or a text, and for the default.
    bool ownName = false;  // the track's name is its own name event
};

TEST_F(Reader, Names) {
    // A name event gives the name as the source spelled it; names the engine makes from an
    // instrument name or a first text are ten characters.
    const NameCase cases[] = {
        {"ShortName", 1, TrackBuilder().trackName(0, "Bas").noteOn(0, 0, 1).noteOff(1, 0, 1).endOfTrack(), "Bas",
         "No sequence name", true},
        {"LongName", 1, TrackBuilder().trackName(0, "Electric Piano").noteOn(0, 0, 1).noteOff(1, 0, 1).endOfTrack(),
         "Electric Piano", "No sequence name", true},
        {"AnyByte", 1,
         TrackBuilder().meta(0, 0x03, {'C', 'a', 'f', 0xE9, 0x80, 0, 'x', 1}).noteOn(0, 0, 1).noteOff(1, 0, 1).endOfTrack(),
         "Caf\\xE9\\x80\\0x\\x01", "No sequence name", true},
        {"TheTrackNameWinsOverAnInstrumentName", 1,
         TrackBuilder().instrumentName(0, "Organ").trackName(0, "Bass").noteOn(0, 0, 1).noteOff(1, 0, 1).endOfTrack(),
         "Bass", "No sequence name", true},
        {"AnInstrumentNameNamesAnUnnamedTrack", 1,
         TrackBuilder().meta(0, 0x04, {'A', 0, 'B'}).noteOn(0, 0, 1).noteOff(1, 0, 1).endOfTrack(), "A         ",
         "No sequence name"},
        {"BlankName", 1, TrackBuilder().trackName(0, "  ").noteOn(0, 0, 1).noteOff(1, 0, 1).endOfTrack(), "  ",
         "No sequence name", true},
        {"EmptyNameNamesNothing", 1, TrackBuilder().trackName(0, "").noteOn(0, 0, 1).noteOff(1, 0, 1).endOfTrack(),
         " Midifile ", "No sequence name"},
        {"Format0NameNamesSongAndTrack", 0,
         TrackBuilder().trackName(0, "Sonata").noteOn(0, 0, 1).noteOff(1, 0, 1).endOfTrack(), "Sonata", "Sonata", true},
        {"Format0FirstNameNamesTheSong", 0,
         TrackBuilder().trackName(0, "One").trackName(5, "Second name").noteOn(0, 0, 1).noteOff(1, 0, 1).endOfTrack(),
         "One", "One", true},
        {"LyricAtStartNamesTrack", 0,
         TrackBuilder().lyric(0, "Happy birthday to you").noteOn(0, 0, 1).noteOff(1, 0, 1).endOfTrack(), "Happy birt",
         "No sequence name"},
        {"LaterTextDoesNotName", 0,
         TrackBuilder().noteOn(0, 0, 1).text(10, 0x01, "late").noteOff(1, 0, 1).endOfTrack(), " Midifile ",
         "No sequence name"},
    };
    // Turns bytes outside printable ASCII into visible escapes. The expected names are C strings,
    // which could not hold a NUL, so the name with bytes E9, 80, 0 and 1 is compared in its
    // escaped form.
    const auto shown = [](const std::string& s) {
        std::string out;
        for (const char ch : s) {
            const auto b = std::uint8_t(ch);
            char hex[8];
            std::snprintf(hex, sizeof hex, b == 0 ? "\\0" : "\\x%02X", b);
            // Names are compared without trimming, so the blanks in "A" followed by nine spaces
            // and in " Midifile " count. The NUL in the instrument name A, 0, B ends it, and the
            // rest is filled to ten characters.
            out += (b >= 0x20 && b < 0x7F) ? std::string(1, ch) : std::string(hex);
        }
        return out;
    };
    for (const NameCase& c : cases) {
        FileBuilder f(c.format, 96);
        if (c.format == 1) f.track(TrackBuilder().endOfTrack());
        ASSERT_TRUE(read(f.track(c.track).build())) << c.name;
        EXPECT_EQ(shown(slotName(engine.song(), 0)), c.trackName) << c.name;
        // The flag separates cases that the text alone does not: a name of two blanks is the
        // source's own, while an empty name event counts as none and leaves the default.
        EXPECT_EQ(trackSlot(engine.song(), 0, 0).nameFromSource, c.ownName) << c.name;
        EXPECT_EQ(sequenceAt(engine.song(), 0).name, c.sequenceName) << c.name;
    }
}

TEST_F(Reader, LaterNameEventsAreKept) {
    TrackBuilder t;
    t.trackName(0, "Piano").noteOn(0, 0, 1).trackName(10, "Verse").noteOff(1, 0, 1).endOfTrack();
    ASSERT_TRUE(read(FileBuilder(1, 96).track(TrackBuilder().trackName(0, "Song").trackName(5, "Part 2").endOfTrack())
                         .track(t)
                         .build()));
    EXPECT_EQ(sequenceAt(engine.song(), 0).name, "Song");
    EXPECT_EQ(slotName(engine.song(), 0), "Piano");
    const auto ev = eventsOf(engine.song(), 0);
    // Two notes and "Verse". The first name, "Piano", became the track's name and is not also
    // stored as an event; a later one is stored in its place among the notes.
    ASSERT_EQ(ev.size(), 3u);
    EXPECT_EQ(ev[1].type, 0x03);
    EXPECT_EQ(ev[1].payload, "Verse");
    const auto conductor = conductorEvents(engine.song());
    ASSERT_EQ(conductor.size(), 1u);
    // The conductor follows the same rule: "Song" became the sequence name and only "Part 2" is
    // left as an event.
    EXPECT_EQ(conductor[0].payload, "Part 2");
}

TEST_F(Reader, ATrackOfOnlyANameIsATrack) {
    ASSERT_TRUE(read(FileBuilder(1, 96)
                         .track(TrackBuilder().endOfTrack())
                         .track(TrackBuilder().trackName(0, "Empty").endOfTrack())
                         .track(TrackBuilder().noteOn(0, 0, 1).noteOff(1, 0, 1).endOfTrack())
                         .build()));
    // A chunk without any event takes no slot, but a name alone is content worth keeping. The
    // named track stays in slot 0, in front of the notes, although its event list is empty.
    ASSERT_EQ(usedTracks(engine.song()), 2);
    EXPECT_EQ(slotName(engine.song(), 0), "Empty");
    EXPECT_TRUE(eventsOf(engine.song(), 0).empty());
    EXPECT_EQ(eventsOf(engine.song(), 1).size(), 2u);
}

TEST_F(Reader, SequenceNameIsWhole) {
    const std::string longName(40, 'n');
    // The name is the only thing in the file. It is stored in full length, unlike the track names
    // made from texts, which are cut to ten characters.
    ASSERT_TRUE(read(FileBuilder(1, 96).track(TrackBuilder().trackName(0, longName).endOfTrack()).build()));
    EXPECT_EQ(sequenceAt(engine.song(), 0).name, longName);
}

TEST_F(Reader, EveryMetaEventIsStoredWithItsTypeAndBytes) {
    // Long enough that the payload must run over many cells, so the decoder has to follow the
    // chain.
    const std::string longText(2500, 'x');
    TrackBuilder t;
    t.text(0, 0x01, "@KMIDI KARAOKE FILE")
        .text(0, 0x01, "@LENGL")
        .text(0, 0x01, "@TTitle")
        .lyric(10, "\\Hel")
        .lyric(5, "lo")
        .text(5, 0x06, "Marker")
        .text(5, 0x07, "Cue")
        .text(5, 0x02, "(c) nobody")
        .text(5, 0x01, longText)
        .text(5, 0x01, "Caf\xE9 \x01")
        .meta(0, 0x01, {'a', 0x80, 'b'})
        .meta(0, 0x05, {0x80, 'l', 'a'})
        .meta(0, 0x01, {})
        .meta(0, 0x59, {0xFD, 0x01})
        .meta(0, 0x7F, {0x00, 0x00, 0x41, 0x01, 0x02})
        .meta(0, 0x60, {0x01, 0x02, 0x03})
        .meta(0, 0x00, {0x00, 0x07})
        .instrumentName(0, "Kazoo")
        .endOfTrack();
    ASSERT_TRUE(read(FileBuilder(1, 96).track(TrackBuilder().text(0, 0x01, "conductor").endOfTrack()).track(t).build()));
    const auto ev = eventsOf(engine.song(), 0);
    // The storage kind depends on type and content. Type 0x05 is stored as a lyric and a non-empty
    // 0x01 as an ordinary text; the rest is typed, with the type byte in the payload. An empty
    // text is stored as typed too. Payloads with zero bytes are given with their length, because a
    // plain literal would end at the first of them.
    const struct {
        std::uint8_t type;
        std::string bytes;
        std::uint8_t kind;
    } expected[] = {
        {0x01, "@KMIDI KARAOKE FILE", kTextKindOther},
        {0x01, "@LENGL", kTextKindOther},
        {0x01, "@TTitle", kTextKindOther},
        {0x05, "\\Hel", kTextKindLyric},
        {0x05, "lo", kTextKindLyric},
        {0x06, "Marker", kTextKindTyped},
        {0x07, "Cue", kTextKindTyped},
        {0x02, "(c) nobody", kTextKindTyped},
        {0x01, longText, kTextKindOther},
        {0x01, "Caf\xE9 \x01", kTextKindOther},
        {0x01, "a\x80" "b", kTextKindOther},
        {0x05, "\x80la", kTextKindLyric},
        {0x01, "", kTextKindTyped},
        {0x59, "\xFD\x01", kTextKindTyped},
        {0x7F, std::string("\0\0\x41\x01\x02", 5), kTextKindTyped},
        {0x60, "\x01\x02\x03", kTextKindTyped},
        {0x00, std::string("\0\x07", 2), kTextKindTyped},
        {0x04, "Kazoo", kTextKindTyped},
    };
    ASSERT_EQ(ev.size(), std::size(expected));
    for (std::size_t i = 0; i < ev.size(); ++i) {
        EXPECT_EQ(ev[i].status, kStatusText) << i;
        EXPECT_EQ(ev[i].type, expected[i].type) << i;
        EXPECT_EQ(ev[i].payload, expected[i].bytes) << i;
        EXPECT_EQ(ev[i].kind, expected[i].kind) << i;
    }
    EXPECT_EQ(ev[3].time, 3072u + 20);
    // With no name event the first text names the track, cut to ten characters. The instrument
    // name at the end comes too late to do so and is kept as an event only.
    EXPECT_EQ(slotName(engine.song(), 0), "@KMIDI KAR");
    // The first chunk's events belong to the conductor track.
    const auto conductor = conductorEvents(engine.song());
    ASSERT_EQ(conductor.size(), 1u);
    EXPECT_EQ(conductor[0].payload, "conductor");
}

TEST_F(Reader, SmpteOffsetsOfAnyChunkOfFormat1GoToTheConductorTrack) {
    const TrackBuilder track = TrackBuilder().meta(0, 0x54, {0x60, 0, 3, 0, 0}).noteOn(0, 0, 1).noteOff(1, 0, 1).endOfTrack();
    ASSERT_TRUE(read(FileBuilder(1, 96).track(TrackBuilder().text(0, 0x06, "Intro").endOfTrack()).track(track).build()));
    const auto conductor = conductorEvents(engine.song());
    // The offset stands in the second chunk but is added behind the first chunk's marker, which is
    // why it is looked up with back(). The second track keeps just its two notes.
    ASSERT_EQ(conductor.size(), 2u);
    EXPECT_EQ(conductor.back().type, 0x54);
    EXPECT_EQ(conductor.back().payload, std::string("\x60\0\x03\0\0", 5));
    EXPECT_EQ(eventsOf(engine.song(), 0).size(), 2u);

    // In format 0 it stays in its place in the one track.
    ASSERT_TRUE(read(FileBuilder(0, 96).track(track).build()));
    EXPECT_TRUE(conductorEvents(engine.song()).empty());
    EXPECT_EQ(eventsOf(engine.song(), 0).size(), 3u);
}

// ---- System exclusive --------------------------------------------------------------------

TEST_F(Reader, SysExLayout) {
    TrackBuilder t;
    t.sysex(0, {0x7E, 0x7F, 0x09, 0x01, 0xF7}).endOfTrack();
    ASSERT_TRUE(read(format0(t)));
    EventCell* head = trackSlot(engine.song(), 0, 0).head();
    ASSERT_EQ(status(head), kStatusSysEx);
    // The F0 is not among the bytes, since the cell's status stands for it. The first cell holds
    // two data bytes and the next one continues with the third.
    EXPECT_EQ(head->bytes[0], 0x7E);
    EXPECT_EQ(head->bytes[1], 0x7F);
    EventCell* cont = nextCell(head);
    EXPECT_EQ(cont->bytes[0], 0x09);
    EXPECT_EQ(cont->bytes[1], 0x01);
    EXPECT_EQ(cont->bytes[2], 0xF7);
    // nextEvent passes over the continuation cell, where nextCell stopped above. Code that walks
    // events must use the former, or it would read data bytes as a status.
    EXPECT_EQ(status(nextEvent(head)), kStatusEndMarker);
}

TEST_F(Reader, SplitSysExIsMerged) {
    TrackBuilder t;
    t.noteOn(0, 0, 60)
        .sysex(10, {0x43, 0x12, 0x00})
        .sysexPacket(20, {0x01, 0x02})
        .sysexPacket(0, {})
        .sysexPacket(30, {0x03, 0xF7})
        .noteOff(6, 0, 60)
        .endOfTrack();
    ASSERT_TRUE(read(format0(t, 192)));
    const auto ev = eventsOf(engine.song(), 0);
    // The four packets count as one message, placed at the time of the first. The empty packet in
    // the middle neither ends the message nor breaks the chain.
    ASSERT_EQ(ev.size(), 3u);
    EXPECT_EQ(ev[1].status, kStatusSysEx);
    EXPECT_EQ(ev[1].time, 3072u + 10);
    EXPECT_EQ(ev[1].payload, std::string("\x43\x12\x00\x01\x02\x03\xF7", 7));
    // At division 192 file and engine ticks are the same: 10 + 20 + 0 + 30 + 6 = 66. Had the
    // deltas of the merged packets been dropped, the note-off would come too early.
    EXPECT_EQ(ev[2].time, 3072u + 66);  // packet deltas count
}

TEST_F(Reader, LongSysExSpansBlocks) {
    Bytes payload;
    // Kept below 0x80, because a message with a higher byte in its data is left out altogether.
    // The F7 pushed after the loop closes the message.
    for (int i = 0; i < 5000; ++i) payload.push_back(std::uint8_t(i % 128));
    payload.push_back(0xF7);
    ASSERT_TRUE(read(format0(TrackBuilder().sysex(0, payload).noteOn(0, 1, 2).noteOff(1, 1, 2).endOfTrack())));
    const auto ev = eventsOf(engine.song(), 0);
    ASSERT_EQ(ev.size(), 3u);
    EXPECT_EQ(ev[0].payload, std::string(payload.begin(), payload.end()));
    // The note behind the message is found only if stepping over its long chain of cells ends at
    // the right place.
    EXPECT_EQ(ev[1].status, 0x91);
}

TEST_F(Reader, DoubtfulSysExIsLeftOut) {
    // Empty messages and messages whose data bytes are not below 0x80 are not stored;
    // the rest of the track is.
    const Bytes bad[] = {{}, {0x41, 0x90, 0xF7}, {0x41, 0x10, 0x20, 0x30, 0x40, 0x50, 0xFF, 0xF7}, {0xF7, 0xF7}};
    for (const Bytes& p : bad) {
        TrackBuilder t;
        t.noteOn(0, 0, 60).sysex(0, p).noteOff(10, 0, 60).endOfTrack();
        ASSERT_TRUE(read(format0(t)));
        const auto ev = eventsOf(engine.song(), 0);
        // Only the message goes, while its delta and the events behind it stay. The two events
        // left are the note-on and its note-off.
        ASSERT_EQ(ev.size(), 2u);
        EXPECT_EQ(ev[1].status, 0x80);
    }
}

TEST_F(Reader, BrokenSysExEndsReadingSilently) {
    // Not continued by an F7 packet.
    EXPECT_FALSE(read(FileBuilder(1, 96)
                          .track(TrackBuilder().sysex(0, {0x43, 0x12}).noteOn(0, 0, 60).endOfTrack())
                          .track(TrackBuilder().noteOn(0, 0, 1).endOfTrack())
                          .build()));
    EXPECT_TRUE(alerts.empty());
    // The fault lies in the first chunk, and reading ends there, so the intact second chunk gives
    // no track either. Compare SysExCutByTheChunksEndIsKeptClosed, where the chunk's end, not
    // another event, breaks the message off.
    EXPECT_EQ(usedTracks(engine.song()), 0);
}

TEST_F(Reader, SysExCutByTheChunksEndIsKeptClosed) {
    const struct {
        TrackBuilder track;
        // The data bytes present in the chunk plus an F7 added by the reader. The second case
        // declares 7F bytes and holds one, so 01 F7 is kept.
        std::string kept;
    } cases[] = {
        // Continued past the end of its chunk.
        {TrackBuilder().noteOn(0, 0, 60).sysex(0, {0x43, 0x12}), "\x43\x12\xF7"},
        // Longer than its chunk.
        {TrackBuilder().noteOn(0, 0, 60).raw({0x00, 0xF0, 0x7F, 0x01}), "\x01\xF7"},
        // Only empty continuation packets until the chunk ends.
        {TrackBuilder().noteOn(0, 0, 60).sysex(0, {0x43}).sysexPacket(0, {}).sysexPacket(0, {}), "\x43\xF7"},
    };
    for (const auto& c : cases) {
        ASSERT_TRUE(read(FileBuilder(1, 96).track(c.track).track(TrackBuilder().noteOn(0, 1, 1).endOfTrack()).build()));
        EXPECT_TRUE(alerts.empty());
        ASSERT_EQ(usedTracks(engine.song()), 2);
        const auto ev = eventsOf(engine.song(), 0);
        ASSERT_EQ(ev.size(), 3u);  // the note, the message and the note-off that closes the note
        EXPECT_EQ(ev[0].status, 0x90);
        EXPECT_EQ(ev[1].status, kStatusSysEx);
        EXPECT_EQ(ev[1].payload, c.kept);
        // The report counts messages, not packets: the third case has two empty continuations and
        // still gives 1.
        EXPECT_EQ(engine->lastReport().sysExClosed, 1u);
    }
}

// ---- Damaged and hostile files -----------------------------------------------------------

TEST_F(Reader, EveryTruncationKeepsWhatItHoldsAndSaysWhereItEnds) {
    TrackBuilder a, b;
    a.trackName(0, "Piano").tempo(0, 400000).timeSignature(0, 3, 2).noteOn(0, 0, 60).sysex(5, {0x7E, 0x01, 0xF7});
    a.lyric(0, "words").noteOff(90, 0, 60).endOfTrack();
    b.program(0, 1, 20).noteOn(0, 1, 40).event(30, {40, 0}).endOfTrack();
    const Bytes full = FileBuilder(1, 96).track(a).track(b).build();
    // 14 bytes of file header, 8 of chunk header, then the track's data. The branches below
    // compare the cut position with this sum.
    const std::size_t firstTrackEnds = 14 + 8 + a.body().size();
    ASSERT_TRUE(read(full));
    EXPECT_EQ(engine->lastReport().endsInsideTrack, 0u);
    for (std::size_t n = 0; n < full.size(); ++n) {
        const bool ok = read(Bytes(full.begin(), full.begin() + std::ptrdiff_t(n)));
        // Up to byte 21 the file does not even hold the first track's chunk header. From byte 22
        // on it counts as a file with a track, even if that track has no event yet.
        if (n < 14 + 8) {
            // Nothing of a track: nothing to convert.
            EXPECT_FALSE(ok) << n;
            EXPECT_TRUE(alerts.empty() || alerts == std::vector<std::string>{kMissingTrackHeaderMessage}) << n;
            continue;
        }
        // What the file holds converts, and its account says where it ends; the byte cut
        // off inside an event of a track never makes a broken one.
        ASSERT_TRUE(ok) << n;
        EXPECT_TRUE(alerts.empty()) << n;
        const ConversionReport& r = engine->lastReport();
        // The report gives the number of the track in which the file ends, counted from 1; 0 means
        // that it does not end inside one. A cut at or shortly after the end of the first track
        // falls into the next branch: the second chunk's header is incomplete, so that track is
        // missing rather than cut.
        if (n < firstTrackEnds) {
            EXPECT_EQ(r.endsInsideTrack, 1u) << n;
        } else if (n < firstTrackEnds + 8) {
            EXPECT_EQ(r.tracksMissing, 1u) << n;
            EXPECT_EQ(r.tracksDeclared, 2u) << n;
        } else {
            EXPECT_EQ(r.endsInsideTrack, 2u) << n;
        }
        // Checked after each length, because the reader gives back cells at a different point for
        // each cut and the pool is used again for the next read.
        EXPECT_TRUE(freeChainIsWellFormed(engine.pool())) << n;
    }
}

TEST_F(Reader, HugeDeclaredLengthsEndQuickly) {
    const struct {
        Bytes file;
        bool readable;
        // The extra event in the system exclusive case is the message itself, which is kept with
        // what its chunk holds. A cut meta event is left out and adds nothing.
        std::size_t events = 2;  // the note and the note-off that closes it
    } cases[] = {
        // A chunk that claims more than the file holds: the file ends inside it.
        {concat({header(0, 1, 96), chunk("MTrk", TrackBuilder().noteOn(0, 0, 60).body(), 0xFFFFFFFF)}), true},
        // Events that claim more than their chunk: the chunk ends there.
        {format0(TrackBuilder().noteOn(0, 0, 60).raw({0x00, 0xFF, 0x01, 0x8F, 0xFF, 0xFF, 0x7F, 'a'})), true},
        // (a system exclusive message keeps what its chunk holds of it, closed with F7)
        {format0(TrackBuilder().noteOn(0, 0, 60).raw({0x00, 0xF0, 0x8F, 0xFF, 0xFF, 0x7F, 0x01})), true, 3},
        {format0(TrackBuilder().noteOn(0, 0, 60).raw({0x00, 0xFF, 0x7F, 0x8F, 0xFF, 0xFF, 0xFF, 0x7E})), true},
        // 32,767 tracks promised, one present.
        {concat({header(1, 0x7FFF, 96), TrackBuilder().noteOn(0, 0, 1).endOfTrack().chunk()}), true},
    };
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const auto& c = cases[i];
        // The length 8F FF FF 7F stands for 33,554,431 bytes in a chunk that has only one. The
        // reader has to compare a length with what is left of the chunk before it reads or
        // reserves anything by it.
        EXPECT_EQ(read(c.file), c.readable) << i;
        if (c.readable) {
            EXPECT_EQ(eventsOf(engine.song(), 0).size(), c.events) << i;
        }
    }
}

TEST_F(Reader, MetaLengthOfAllOnesEndsTheChunk) {
    TrackBuilder t;
    // The length takes five bytes with all value bits set, 35 bits in all, one byte more than the
    // four the format allows. Cut to 32 bits or added to a position it could wrap around; here it
    // must end this chunk alone, so that the next one is still read.
    t.noteOn(0, 0, 60).noteOff(10, 0, 60).raw({0x00, 0xFF, 0x01, 0xFF, 0xFF, 0xFF, 0xFF, 0x7F});
    TrackBuilder next;
    next.noteOn(0, 1, 60).noteOff(10, 1, 60).endOfTrack();
    ASSERT_TRUE(read(FileBuilder(1, 96).track(t).track(next).build()));
    EXPECT_EQ(usedTracks(engine.song()), 2);
}

TEST_F(Reader, OutOfMemoryIsReported) {
    // Set before reading, so that the pool cannot grow while the song's 32,000 notes are stored.
    engine->setPoolChunkLimit(1);
    LargeSongOptions o;
    o.notesPerChannel = 2000;
    EXPECT_FALSE(read(largeSong(o)));
    EXPECT_EQ(alerts, (std::vector<std::string>{"Fatal error! Out of memory!", "Application will quit!"}));
    EXPECT_TRUE(engine->quitRequested());
    // Running out in the middle of a song must not leave cells half linked: the free chain has to
    // be whole even though the engine asks to quit.
    EXPECT_TRUE(freeChainIsWellFormed(engine.pool()));
}

TEST_F(Reader, LargeSongsRead) {
    for (std::uint16_t format : {0, 1}) {
        LargeSongOptions o;
        o.format = format;
        o.notesPerChannel = 3000;
        o.division = 192;  // one file tick per engine tick: no two notes of a key meet at one instant
        ASSERT_TRUE(read(largeSong(o)));
        // In format 0 all sixteen channels share one track. In format 1 each has its own, and the
        // chunk with the song's name takes no slot.
        EXPECT_EQ(usedTracks(engine.song()), format == 0 ? 1 : 16);
        std::size_t notes = 0;
        for (int k = 0; k < 16; ++k) {
            // Lets the same loop serve both formats: in format 0 only the first slot is used and
            // the others have no list to walk.
            if (!trackSlot(engine.song(), 0, k).used) continue;
            std::uint32_t last = 0;
            for (const Ev& e : eventsOf(engine.song(), k)) {
                EXPECT_GE(e.time, last);
                last = e.time;
                // A note-on of velocity 0 is a note-off, so it must not be counted as a note.
                if ((e.status & 0xF0) == 0x90 && e.d2 != 0) ++notes;
            }
        }
        EXPECT_EQ(notes, 16u * 3000);
        EXPECT_EQ(sequenceAt(engine.song(), 0).name, "Large song");
        EXPECT_TRUE(alerts.empty());
    }
}

TEST_F(Reader, ReadingReplacesThePreviousSong) {
    FileBuilder many(1, 96);
    for (int i = 0; i < 5; ++i) many.track(TrackBuilder().noteOn(0, 0, 60).noteOff(10, 0, 60).endOfTrack());
    ASSERT_TRUE(read(many.build()));
    ASSERT_EQ(usedTracks(engine.song()), 5);
    // Taken while the five-track song is still held. After a smaller song has replaced it, the
    // count can only be higher if the old song's blocks went back to the pool.
    const std::size_t freeBefore = freeBlockCount(engine.pool());
    ASSERT_TRUE(read(format0(TrackBuilder().noteOn(0, 0, 60).noteOff(10, 0, 60).endOfTrack())));
    EXPECT_EQ(usedTracks(engine.song()), 1);
    EXPECT_GT(freeBlockCount(engine.pool()), freeBefore);
    EXPECT_TRUE(freeChainIsWellFormed(engine.pool()));
}

}  // namespace
