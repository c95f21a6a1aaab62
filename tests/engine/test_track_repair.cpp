// Repair of imported tracks.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "engine/engine_errors.h"
#include "support/engine_fixture.h"
#include "engine/event_pool.h"
#include "engine/sequence.h"
#include "engine/track_repair.h"

#include "support/engine_cells.h"

using namespace kv;

namespace {

// Cells of a text event: head and continuation cells, payload = the characters and a 0.
std::vector<EventCell> textCells(const std::string& text, std::uint32_t t, bool lyric = false) {
    std::vector<EventCell> cells(1);
    setStatus(&cells[0], kStatusText);
    setTime(&cells[0], t);
    setTextKind(&cells[0], lyric ? kTextKindLyric : kTextKindOther);
    std::string payload = text;
    payload.push_back('\0');
    // The head cell has room for two payload bytes and a continuation cell for six. "@LENGL" with
    // its closing 0 is seven bytes: two go into the head and five into one continuation cell,
    // whose last byte stays 0.
    for (std::size_t i = 0; i < payload.size(); ++i) {
        if (i < 2) {
            cells[0].bytes[i] = std::uint8_t(payload[i]);
            continue;
        }
        if ((i - 2) % 6 == 0) cells.push_back(EventCell{});
        cells.back().bytes[(i - 2) % 6] = std::uint8_t(payload[i]);
    }
    return cells;
}

// Uses the same two-then-six layout as textCells but adds no terminator, so the caller's payload
// must bring its own 0xF7. Five bytes make two cells.
std::vector<EventCell> sysexCells(const std::vector<std::uint8_t>& payload, std::uint32_t t) {
    std::vector<EventCell> cells(1);
    setStatus(&cells[0], kStatusSysEx);
    setTime(&cells[0], t);
    for (std::size_t i = 0; i < payload.size(); ++i) {
        if (i < 2) {
            cells[0].bytes[i] = payload[i];
            continue;
        }
        if ((i - 2) % 6 == 0) cells.push_back(EventCell{});
        cells.back().bytes[(i - 2) % 6] = payload[i];
    }
    return cells;
}

// A short readable form of a track: "t:status:d1:d2" per channel message, "t:text" for texts.
std::vector<std::string> describe(EventCell* first) {
    std::vector<std::string> out;
    for (EventCell* e = first; status(e) != kStatusEndMarker; e = nextEvent(e)) {
        // The longest text line needs 273 bytes: ten digits, a colon, "lyric ", 255 characters and
        // the closing 0.
        char buf[300];
        if (status(e) == kStatusText) {
            char text[256];
            readTextPayload(e, text, sizeof text);
            std::snprintf(buf, sizeof buf, "%u:%s%s", timeOf(e) - kSongStart, textKind(e) ? "lyric " : "", text);
        } else if (status(e) == kStatusSysEx) {
            // Only the first payload byte is shown, so sysex messages that differ later on look
            // the same in a comparison.
            std::snprintf(buf, sizeof buf, "%u:sysex %02X", timeOf(e) - kSongStart, e->bytes[0]);
        } else {
            std::snprintf(buf, sizeof buf, "%u:%02X:%u:%u", timeOf(e) - kSongStart, status(e), data1(e), data2(e));
        }
        out.push_back(buf);
    }
    return out;
}

using Lines = std::vector<std::string>;

class Repair : public ::testing::Test {
protected:
    TestEngine engine;

    // Puts the cells (times relative to the song start) into slot k as a used track.
    EventCell* place(int k, std::vector<EventCell> cells, std::uint8_t channel) {
        for (EventCell& c : cells)
            if (status(&c) >= 0x80) setTime(&c, timeOf(&c) + kSongStart);
        EventCell* first = writeList(engine.pool(), cells.data(), cells.size());
        TrackSlot& s = trackSlot(engine.song(), 0, k);
        s.setHead(first);
        s.used = 1;
        s.channel = channel;
        return first;
    }
    Lines repaired(std::vector<EventCell> cells, std::uint8_t channel = kSeveralChannels) {
        place(0, std::move(cells), channel);
        repairTrack(engine.song(), 0, 0);
        return describe(trackSlot(engine.song(), 0, 0).head());
    }
};

constexpr std::uint8_t On = 0x90, Off = 0x80;

struct RepairCase {
    const char* name;
    std::vector<EventCell> track;
    std::uint8_t channel;
    Lines expected;
};

TEST_F(Repair, Cases) {
    const RepairCase cases[] = {
        {"AFinalHangingNoteEndsABarLater", {cell(On, 62, 100, 0), cell(Off, 62, 0, 5), cell(On, 60, 100, 10)}, 0,
         {"0:90:62:100", "5:80:62:0", "10:90:60:100", "778:80:60:64"}},
        // A bar after a note near the end would be past the last tick a file keeps.
        {"AHangingNoteNearTheEndEndsAtTheLastTick", {cell(On, 60, 100, 1044000)}, 0,
         {"1044000:90:60:100", "1044479:80:60:64"}},
        {"ANoteOfTheSameInstantDoesNotEndAHangingNote",
         {cell(On, 60, 100, 0), cell(On, 64, 100, 0), cell(Off, 64, 0, 96), cell(On, 72, 100, 384),
          cell(Off, 72, 0, 480)},
         0, {"0:90:60:100", "0:90:64:100", "96:80:64:0", "384:80:60:64", "384:90:72:100", "480:80:72:0"}},
        {"HangingNoteEndsAtNextNoteOfChannel",
         {cell(On, 60, 100, 0), cell(On, 61, 100, 100), cell(Off, 61, 0, 150)}, 0,
         {"0:90:60:100", "100:80:60:64", "100:90:61:100", "150:80:61:0"}},
        {"HangingNoteEndsAfterABar",
         {cell(On, 60, 100, 0), cell(On, 61, 100, 1000), cell(Off, 61, 0, 1100)}, 0,
         {"0:90:60:100", "768:80:60:64", "1000:90:61:100", "1100:80:61:0"}},
        {"OtherChannelsDoNotEndAHangingNote",
         {cell(0x93, 60, 100, 0), cell(0x94, 61, 100, 10), cell(0x84, 61, 0, 20)}, 16,
         {"0:93:60:100", "10:94:61:100", "20:84:61:0", "768:83:60:64"}},
        {"OrphanNoteOffsGo",
         {cell(Off, 60, 0, 0), cell(On, 61, 0, 5), cell(On, 62, 90, 10), cell(Off, 62, 0, 20), cell(0x81, 62, 0, 20)},
         16, {"10:90:62:90", "20:80:62:0"}},
        // A key struck again ends its sounding note there, as a synthesiser does; the next
        // note-off ends the new note and what is left over ends nothing.
        {"AReStrikeEndsTheSoundingNote",
         {cell(On, 60, 100, 0), cell(On, 60, 100, 10), cell(Off, 60, 0, 20), cell(Off, 60, 0, 30),
          cell(Off, 60, 0, 40)},
         0, {"0:90:60:100", "10:80:60:64", "10:90:60:100", "20:80:60:0"}},
        {"AnArpeggioRingsUntilItsKeysAreStruckAgain",
         {cell(On, 40, 100, 0), cell(On, 44, 100, 10), cell(On, 47, 100, 20), cell(On, 40, 100, 30),
          cell(On, 44, 100, 40), cell(Off, 40, 0, 50), cell(Off, 44, 0, 50), cell(Off, 47, 0, 50)},
         0, {"0:90:40:100", "10:90:44:100", "20:90:47:100", "30:80:40:64", "30:90:40:100", "40:80:44:64",
             "40:90:44:100", "50:80:40:0", "50:80:44:0", "50:80:47:0"}},
        // A note-off of the instant a key is struck again is for the note that sounded.
        {"ANoteOffOfTheReStrikesInstantIsForTheEarlierNote",
         {cell(On, 60, 100, 0), cell(On, 60, 100, 10), cell(On, 64, 100, 10), cell(Off, 60, 0, 10),
          cell(Off, 60, 0, 30), cell(Off, 64, 0, 30)},
         0, {"0:90:60:100", "10:80:60:64", "10:90:60:100", "10:90:64:100", "30:80:60:0", "30:80:64:0"}},
        // A re-strike of another channel's key ends nothing.
        {"AReStrikeIsOfOneChannel",
         {cell(0x90, 60, 100, 0), cell(0x91, 60, 100, 10), cell(0x80, 60, 0, 20), cell(0x81, 60, 0, 30)}, 16,
         {"0:90:60:100", "10:91:60:100", "20:80:60:0", "30:81:60:0"}},
        {"DuplicateNoteOnGoesWithItsNoteOff",
         {cell(On, 60, 100, 0), cell(On, 60, 90, 0), cell(Off, 60, 1, 50), cell(Off, 60, 2, 60)}, 0,
         {"0:90:60:90", "50:80:60:1"}},
        {"ControlChangesStay", {cell(0xB0, 7, 100, 0), cell(0xB0, 7, 90, 0)}, 0, {"0:B0:7:100", "0:B0:7:90"}},
        {"SameProgramTwice", {cell(0xC0, 5, 0, 0), cell(0xC0, 5, 0, 0)}, 0, {"0:C0:5:0"}},
        {"DifferentProgramsStay", {cell(0xC0, 5, 0, 0), cell(0xC0, 6, 0, 0)}, 0, {"0:C0:5:0", "0:C0:6:0"}},
        // A pitch bend is a duplicate only of one with the same 14-bit value.
        {"PitchBendComparesItsValue",
         {cell(0xE0, 0, 10, 5), cell(0xE0, 0, 90, 5), cell(0xE0, 1, 90, 5), cell(0xE0, 1, 90, 5)}, 0,
         {"5:E0:0:10", "5:E0:0:90", "5:E0:1:90"}},
        {"DuplicatesOnlyAtOneInstant", {cell(0xC0, 5, 0, 0), cell(0xC0, 5, 0, 1)}, 0, {"0:C0:5:0", "1:C0:5:0"}},
        {"SeveralChannelsCompareWholeStatus",
         {cell(0x90, 60, 100, 0), cell(0x91, 60, 100, 0), cell(0x80, 60, 0, 10), cell(0x81, 60, 0, 10)}, 16,
         {"0:90:60:100", "0:91:60:100", "10:80:60:0", "10:81:60:0"}},
        // A track said to be of one channel (a channel prefix names it) whose messages use
        // others: they keep their channels, so notes of two channels are two notes.
        {"OneChannelTrackStillComparesChannels",
         {cell(0x90, 60, 100, 0), cell(0x91, 60, 100, 0), cell(0x80, 60, 0, 10), cell(0x81, 60, 0, 10)}, 3,
         {"0:90:60:100", "0:91:60:100", "10:80:60:0", "10:81:60:0"}},
        {"TrackWithoutNotesIsOnlySorted", {cell(0xB0, 1, 1, 10), cell(0xC0, 2, 0, 5), cell(0xE0, 3, 3, 7)}, 16,
         {"5:C0:2:0", "7:E0:3:3", "10:B0:1:1"}},
    };
    for (const RepairCase& c : cases) {
        EXPECT_EQ(repaired(c.track, c.channel), c.expected) << c.name;
        EXPECT_TRUE(freeChainIsWellFormed(engine.pool())) << c.name;
    }
}

TEST_F(Repair, BarLengthFollowsTheMeter) {
    // 6/8 from the song start: a bar lasts 576 ticks.
    setData1(conductorSet(engine.song(), 0).initialMeterList.head(), 6);
    setData2(conductorSet(engine.song(), 0).initialMeterList.head(), 8);
    EXPECT_EQ(repaired({cell(On, 60, 100, 0), cell(On, 61, 100, 1000), cell(Off, 61, 0, 1100)}, 0),
              (Lines{"0:90:60:100", "576:80:60:64", "1000:90:61:100", "1100:80:61:0"}));
}

TEST_F(Repair, TextsAreNeverDuplicates) {
    // A text sent twice at one instant sounds no different: both are kept, as they were.
    std::vector<EventCell> t;
    for (const char* s : {"@KMIDI KARAOKE FILE", "@LENGL", "@TTitle", "@TTitle", "a long line of words", "a long line of words"})
        for (const EventCell& c : textCells(s, 0)) t.push_back(c);
    for (const EventCell& c : textCells("@TTitle", 0, true)) t.push_back(c);
    t.push_back(cell(On, 60, 100, 0));
    t.push_back(cell(Off, 60, 0, 10));
    EXPECT_EQ(repaired(t), (Lines{"0:@KMIDI KARAOKE FILE", "0:@LENGL", "0:@TTitle", "0:@TTitle",
                                  "0:a long line of words", "0:a long line of words", "0:lyric @TTitle",
                                  "0:90:60:100", "10:80:60:0"}));
    std::size_t cells = 0;
    for (EventCell* p = trackSlot(engine.song(), 0, 0).head(); status(p) != kStatusEndMarker; p = nextCell(p)) ++cells;
    EXPECT_EQ(cells, t.size());
}

TEST_F(Repair, SysExIsNeverADuplicate) {
    std::vector<EventCell> t;
    for (int i = 0; i < 2; ++i)
        for (const EventCell& c : sysexCells({0x7E, 0x7F, 0x09, 0x01, 0xF7}, 0)) t.push_back(c);
    EXPECT_EQ(repaired(t), (Lines{"0:sysex 7E", "0:sysex 7E"}));
}

TEST_F(Repair, AddedNoteOffGoesBeforeEventsOfItsTime) {
    // The hanging note ends at 100, where the next note-on begins. Its note-off must also come
    // ahead of the controller, which was already in the list at that tick.
    EXPECT_EQ(repaired({cell(On, 60, 100, 0), cell(0xB0, 7, 1, 100), cell(On, 62, 100, 100), cell(Off, 62, 0, 200)}, 0),
              (Lines{"0:90:60:100", "100:80:60:64", "100:B0:7:1", "100:90:62:100", "200:80:62:0"}));
}

TEST_F(Repair, FreeSlotIsLeftAlone) {
    EventCell* first = place(0, {cell(Off, 60, 0, 0)}, 0);
    trackSlot(engine.song(), 0, 0).used = 0;
    repairTrack(engine.song(), 0, 0);
    EXPECT_EQ(describe(first), (Lines{"0:80:60:0"}));
}

TEST_F(Repair, SongRepairsEveryUsedSlot) {
    place(2, {cell(Off, 60, 0, 0), cell(On, 61, 1, 1)}, 0);
    place(40, {cell(On, 62, 1, 5)}, 0);
    repairSong(engine.song());
    EXPECT_EQ(describe(trackSlot(engine.song(), 0, 2).head()), (Lines{"1:90:61:1", "769:80:61:64"}));
    EXPECT_EQ(describe(trackSlot(engine.song(), 0, 40).head()), (Lines{"5:90:62:1", "773:80:62:64"}));
}

TEST_F(Repair, PoolExhaustionLeavesTheTrack) {
    std::vector<EventCell> t;
    for (int i = 0; i < 9000; ++i) t.push_back(cell(On, std::uint8_t(i % 128), 100, std::uint32_t(i)));
    EventCell* first = place(0, t, 0);
    const Lines before = describe(first);
    engine->setPoolChunkLimit(poolChunkCount(engine.pool()));
    EXPECT_THROW(repairTrack(engine.song(), 0, 0), MyFatalErrorException);
    engine->setPoolChunkLimit(kMaxChunks);
    EXPECT_EQ(describe(trackSlot(engine.song(), 0, 0).head()), before);
    EXPECT_TRUE(freeChainIsWellFormed(engine.pool()));
}

struct FirstPassCase {
    const char* name;
    std::vector<EventCell> track;
    Lines expected;
};

TEST_F(Repair, NoteOffFirstPass) {
    const FirstPassCase cases[] = {
        {"NoteOffOfEarlierNoteMovesFirst",
         {cell(On, 60, 100, 0), cell(On, 60, 90, 10), cell(Off, 60, 0, 10), cell(Off, 60, 0, 20)},
         {"0:90:60:100", "10:80:60:0", "10:90:60:90", "20:80:60:0"}},
        {"VelocityZeroCountsAsNoteOff",
         {cell(On, 60, 100, 0), cell(On, 60, 90, 10), cell(On, 60, 0, 10), cell(Off, 60, 0, 20)},
         {"0:90:60:100", "10:90:60:0", "10:90:60:90", "20:80:60:0"}},
        {"ZeroLengthNoteStays", {cell(On, 60, 100, 10), cell(Off, 60, 0, 10)}, {"10:90:60:100", "10:80:60:0"}},
        {"DifferentTimesStay",
         {cell(On, 60, 100, 0), cell(On, 60, 90, 10), cell(Off, 60, 0, 11)},
         {"0:90:60:100", "10:90:60:90", "11:80:60:0"}},
        {"OtherKeyStays",
         {cell(On, 60, 100, 0), cell(On, 61, 90, 10), cell(Off, 60, 0, 10)},
         {"0:90:60:100", "10:90:61:90", "10:80:60:0"}},
        {"OtherChannelStays",
         {cell(0x90, 60, 100, 0), cell(0x90, 60, 90, 10), cell(0x81, 60, 0, 10)},
         {"0:90:60:100", "10:90:60:90", "10:81:60:0"}},
    };
    for (const FirstPassCase& c : cases) {
        std::vector<EventCell> cells = c.track;
        for (EventCell& x : cells) setTime(&x, timeOf(&x) + kSongStart);
        EventCell* first = writeList(engine.pool(), cells.data(), cells.size());
        noteOffFirstPass(first);
        EXPECT_EQ(describe(first), c.expected) << c.name;
    }
}

// ---- The passes as a literal walk over the list, to compare with on random tracks ---------

bool sameText(EventCell* a, EventCell* b) {
    char ta[256], tb[256];
    readTextPayload(a, ta, sizeof ta);
    readTextPayload(b, tb, sizeof tb);
    return textKind(a) == textKind(b) && std::strcmp(ta, tb) == 0;
}

// Cells from c up to (not including) the next event header.
std::size_t unitCells(EventCell* c) {
    // A channel message gives 1; texts and sysex messages also count their continuation cells.
    std::size_t n = 0;
    for (EventCell* p = c, *end = nextEvent(c); p != end; p = nextCell(p)) ++n;
    return n;
}

void walkRepair(Song& song, int k) {
    TrackSlot& slot = trackSlot(song, 0, k);
    EventCell* first = slot.head();
    const Lines before = describe(first);
    // A note-off added below has velocity 64; the random tracks' own note-offs have 0.
    auto added = [](EventCell* c) { return (status(c) & 0xF0) == 0x80 && data2(c) == 64; };
    auto sameKey = [](EventCell* a, EventCell* b) {
        return (isNoteOn(b) || isNoteOff(b)) && (status(a) & 15) == (status(b) & 15) && data1(a) == data1(b);
    };
    // The next note event of e's key in the list as read, past the note-offs added here.
    auto nextOfKey = [&](EventCell* e) {
        EventCell* f = nextEvent(e);
        while (status(f) != kStatusEndMarker && (added(f) || !sameKey(e, f))) f = nextEvent(f);
        return f;
    };
    auto prevOfKey = [&](EventCell* e) {
        EventCell* p = prevEvent(e);
        while (status(p) != kStatusBackLink && (added(p) || !sameKey(e, p))) p = prevEvent(p);
        return p;
    };
    // A note of c's key sounded before c's instant: the note-offs of that instant are for it.
    auto soundedBefore = [&](EventCell* c) {
        EventCell* p = prevOfKey(c);
        while (status(p) != kStatusBackLink && timeOf(p) == timeOf(c)) p = prevOfKey(p);
        return status(p) != kStatusBackLink && isNoteOn(p);
    };
    // One walk: note-offs that end nothing go as they are met, so that what comes before an
    // event is repaired when it is looked at.
    for (EventCell* e = first; status(e) != kStatusEndMarker; e = nextEvent(e)) {
        if (isNoteOff(e) && !added(e)) {
            // A note-off ends a note when the note event of its key before it is a note-on,
            // unless that note-on was struck at the note-off's instant while a note sounded
            // from before (the note-off is for that one, which the strike has ended).
            EventCell* p = prevOfKey(e);
            const bool ends = status(p) != kStatusBackLink && isNoteOn(p);
            if (!ends || (timeOf(p) == timeOf(e) && soundedBefore(e))) {
                deleteCell(e);
                e = prevEvent(e);
            }
            continue;
        }
        if (!isNoteOn(e)) continue;
        EventCell* k = nextOfKey(e);
        if (soundedBefore(e))
            while (status(k) != kStatusEndMarker && isNoteOff(k) && timeOf(k) == timeOf(e)) k = nextOfKey(k);
        if (status(k) != kStatusEndMarker && isNoteOff(k)) continue;
        const bool struckAgain = status(k) != kStatusEndMarker;
        const std::uint32_t again = struckAgain ? timeOf(k) : 0;  // k moves with the insertion
        EventCell* n = insertAfter(e);
        setStatus(n, std::uint8_t(status(e) - 0x10));
        setData2(n, 64);
        if (struckAgain) {
            setTime(n, again);
            e = n;
            continue;
        }
        EventCell* f = nextEvent(n);
        while (status(f) != kStatusEndMarker &&
               !(isNoteOn(f) && (status(f) & 15) == (status(n) & 15) && timeOf(f) > timeOf(n)))
            f = nextEvent(f);
        EventCell* m = entryAtOrBefore(song.currentMeterList->head(), timeOf(n));
        std::uint32_t end = timeOf(n) + barLength(data1(m), data2(m));
        if (status(f) != kStatusEndMarker) end = std::min(end, timeOf(f));
        setTime(n, end);
        e = n;
    }
    auto skipped = [](EventCell* c) { return status(c) == kStatusSysEx || status(c) == kStatusText || isNoteOff(c); };
    // A note-off added above stands behind its note-on with a later time until the sort: it
    // does not end a run of one instant.
    for (EventCell* e = lastEvent(first); status(e) != kStatusBackLink; e = prevEvent(e)) {
        if (status(e) == kStatusEndMarker || skipped(e)) continue;
        EventCell* g = prevEvent(e);
        while (status(g) != kStatusBackLink && (timeOf(g) == timeOf(e) || added(g))) {
            const bool sameStatus = status(g) == status(e);
            const bool bend = (status(e) & 0xF0) == 0xE0;
            const bool dup = !skipped(g) && sameStatus &&
                             (status(e) == kStatusText ? sameText(e, g)
                                                       : data1(g) == data1(e) && (!bend || data2(g) == data2(e)));
            // An earlier bend of this kind with another value is what the bends before it
            // are compared with.
            if (bend && !skipped(g) && sameStatus && data1(g) == data1(e) && !dup) break;
            if (!dup) {
                g = prevEvent(g);
                continue;
            }
            if (isNoteOn(e)) {
                std::int16_t depth = 1;
                EventCell* off = findNoteOff(g, &depth);
                if (depth == 0) {
                    bool pastE = false;
                    for (EventCell* p = g; p != off; p = nextEvent(p)) pastE = pastE || p == e;
                    deleteCell(off);
                    if (!pastE) e = prevCell(e);
                }
            }
            if (status(e) >= 0xB0 && status(e) <= 0xBF) {
                g = prevEvent(g);
                continue;
            }
            for (std::size_t n = unitCells(g); n > 0; --n) {
                deleteCell(g);
                e = prevCell(e);
            }
            g = prevEvent(e);
        }
    }
    sortByTime(first);
    // A repaired track has its same-instant order settled again.
    if (describe(first) != before) noteOffFirstPass(first);
}

TEST_F(Repair, MatchesTheListWalkOnRandomTracks) {
    std::mt19937 rng(7);
    auto pick = [&](int n) { return int(rng() % unsigned(n)); };
    const std::uint8_t channels[] = {kSeveralChannels, 0, 3};
    for (int round = 0; round < 1500; ++round) {
        std::vector<EventCell> t;
        std::uint32_t time = 0;
        const int count = 1 + pick(120);
        for (int i = 0; i < count; ++i) {
            if (pick(3) == 0) time += std::uint32_t(pick(3) == 0 ? 1000 : 1 + pick(200));
            const std::uint8_t ch = std::uint8_t(pick(2) * 3);
            const std::uint8_t key = std::uint8_t(60 + pick(3));
            switch (pick(9)) {
            case 0: case 1: case 2: t.push_back(cell(std::uint8_t(0x90 | ch), key, std::uint8_t(1 + pick(3)), time)); break;
            case 3: case 4: t.push_back(cell(std::uint8_t(0x80 | ch), key, 0, time)); break;
            case 5: t.push_back(cell(std::uint8_t(0x90 | ch), key, 0, time)); break;
            case 6: {
                const std::uint8_t kinds[] = {0xC0, 0xB0, 0xE0};
                t.push_back(cell(std::uint8_t(kinds[pick(3)] | ch), std::uint8_t(pick(2)), std::uint8_t(pick(2)), time));
                break;
            }
            case 7: {
                const char* words[] = {"ab", "ac", "ab cdefghij"};
                for (const EventCell& c : textCells(words[pick(3)], time, pick(2))) t.push_back(c);
                break;
            }
            default:
                for (const EventCell& c : sysexCells({std::uint8_t(pick(2)), 0x7F, 0xF7}, time)) t.push_back(c);
            }
        }
        const std::uint8_t C = channels[pick(3)];
        place(0, t, C);
        place(1, t, C);
        repairTrack(engine.song(), 0, 0);
        walkRepair(engine.song(), 1);
        const Lines fast = describe(trackSlot(engine.song(), 0, 0).head());
        const Lines walked = describe(trackSlot(engine.song(), 0, 1).head());
        ASSERT_EQ(fast, walked) << "round " << round << " channel " << int(C);
        freeTrack(engine.song(), 0, 0);
        freeTrack(engine.song(), 0, 1);
        ASSERT_TRUE(freeChainIsWellFormed(engine.pool()));
    }
}

}  // namespace
