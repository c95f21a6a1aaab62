/*
 * Checks how the tracks of a sequence are folded into one and how one track is spread over a track
 * per channel, together with the instrument names and ten-character track names that label the
 * result. Tests fill slots of sequence 0 with putTrack, run mergeTracks or splitTrackByChannel,
 * and read the slots back as plain event values. A merge collects into the last slot that has
 * events; a split fills free slots behind the source in channel order. Both move cells through the
 * engine's block pool, so several tests also check its free chain, two of them with the pool held
 * to a single chunk.
 */
#include "engine/track_layout.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "test_writer_song.h"

using namespace kv;

using namespace writer_test;

namespace {

// Gives these tests a suite name of their own; the engine comes from the base fixture.
class TrackLayout : public EngineTest {};

// Adds up the used flags, which works as a count because a used slot holds 1. The number of slots
// is asked for on each turn, since a split can make the table longer.
int usedSlotCount(Song& song) {
    int n = 0;
    for (int k = 0; k < trackCount(song, 0); ++k) n += trackSlot(song, 0, k).used;
    return n;
}

TEST(InstrumentNames, TableHoldsTheGeneralMidiShortNames) {
    const struct {
        int program;
        const char* name;
    } cases[] = {{0, "Ac Gr Piano"},   {21, "Accordion"},        {23, "Tango Acordion"}, {40, "Violin"},
                 {59, "Muted Trpt"},   {87, "Lead 8 bass+lead"}, {104, "Sitar"},         {127, "Gunshot"},
                 {128 + 40, "Violin"}};  // only the 7 data bits count
    for (const auto& c : cases) EXPECT_STREQ(instrumentName(c.program), c.name) << c.program;

    // Counts the names that do not fit into the ten characters of a track name. The total pins the
    // table as a whole, beyond the few rows compared above.
    int longer = 0;
    for (int p = 0; p < kInstrumentNameCount; ++p) {
        ASSERT_NE(instrumentName(p), nullptr);
        ASSERT_GT(std::strlen(instrumentName(p)), 0u);
        if (std::strlen(instrumentName(p)) > 10) ++longer;
        // Comparing with the earlier entries alone covers each pair once and never an entry with
        // itself.
        for (int q = 0; q < p; ++q) EXPECT_STRNE(instrumentName(p), instrumentName(q)) << p << " " << q;
    }
    EXPECT_EQ(longer, 66);
}

// A stored name is ten characters long whatever comes in: "Ac Gr Piano" has eleven and loses its
// last letter, "Drums" gets five blanks, and an empty text becomes ten blanks.
TEST_F(TrackLayout, SetTrackNamePadsAndCutsToTenCharacters) {
    const struct {
        const char* text;
        const char* stored;
    } cases[] = {{"Ac Gr Piano", "Ac Gr Pian"}, {"Lead 8 bass+lead", "Lead 8 bas"},
                 {"Drums", "Drums     "},        {"", "          "},
                 {"Exactly 10", "Exactly 10"}};
    for (const auto& c : cases) {
        // The slot first holds sixteen characters, so a name that was written over it without
        // cutting or padding would leave some x behind.
        trackSlot(engine.song(), 0, 3).name = "xxxxxxxxxxxxxxxx";
        setTrackName(engine.song(), 0, 3, c.text);
        EXPECT_EQ(trackSlot(engine.song(), 0, 3).name, c.stored) << c.text;
    }
}

// Slot 5 is the last one with events and receives the merged track; slots 0 and 2 are freed. The
// empty slot 7 stands behind it but is not chosen and keeps its name.
TEST_F(TrackLayout, MergeFoldsTracksIntoTheLastOneInSlotOrder) {
    putTrack(engine.song(), 0, {on(0, 0, 60), off(10, 0, 60)}, 0, "Zero");
    putTrack(engine.song(), 2, {on(0, 1, 61), text(5, "two"), off(10, 1, 61)}, 1, "Two");
    putTrack(engine.song(), 5, {on(0, 2, 62), off(10, 2, 62), control(20, 2, 7, 90)}, 2, "Five");
    putTrack(engine.song(), 7, {}, 3, "Empty");  // used but empty: takes no part

    mergeTracks(engine.song(), 0);

    EXPECT_FALSE(trackSlot(engine.song(), 0, 0).used);
    EXPECT_FALSE(trackSlot(engine.song(), 0, 2).used);
    ASSERT_TRUE(trackSlot(engine.song(), 0, 5).used);
    EXPECT_EQ(slotName(engine.song(), 5), "Format 0  ");
    // The merged track no longer belongs to a single channel, so its channel field gets the
    // special value in place of a number.
    EXPECT_EQ(trackSlot(engine.song(), 0, 5).channel, kSeveralChannels);
    EXPECT_TRUE(trackSlot(engine.song(), 0, 7).used);
    EXPECT_EQ(slotName(engine.song(), 7), "Empty     ");
    // Ties follow the slot order: at tick 0 the note-ons come from slots 0, 2 and 5, and at tick
    // 10 the note-offs do the same.
    const std::vector<Ev> want = {on(0, 0, 60),  on(0, 1, 61),  on(0, 2, 62),  text(5, "two"),
                                  off(10, 0, 60), off(10, 1, 61), off(10, 2, 62), control(20, 2, 7, 90)};
    EXPECT_EQ(trackEvents(engine.song(), 5), want);
    EXPECT_TRUE(freeChainIsWellFormed(engine.pool()));
}

// A key struck again at the instant its first note ends: the note-off goes first in the
// merged track, whether the other track shares a channel with it (the duplicate pass runs)
// or not (it cannot find anything and is left out).
TEST_F(TrackLayout, MergePutsANoteOffBeforeTheNoteOnOfItsKeyAtOneInstant) {
    for (const int otherChannel : {1, 0}) {
        SCOPED_TRACE(otherChannel);
        // Both turns use the same engine, so the song is emptied before the second one fills the
        // slots again.
        resetSong(engine.song());
        putTrack(engine.song(), 0, {on(0, 0, 60), on(10, 0, 60), off(10, 0, 60), off(20, 0, 60)}, 0, "A");
        putTrack(engine.song(), 1, {on(10, otherChannel, 64), off(20, otherChannel, 64)}, std::uint8_t(otherChannel), "B");
        mergeTracks(engine.song(), 0);
        // In track A the note-on at 10 stands before the note-off at 10. The merge turns them
        // round, so the first note lasts from 0 to 10 and the second from 10 to 20.
        const std::vector<Ev> want = {on(0, 0, 60),   off(10, 0, 60), on(10, 0, 60),
                                      on(10, otherChannel, 64), off(20, 0, 60), off(20, otherChannel, 64)};
        EXPECT_EQ(trackEvents(engine.song(), 1), want);
        EXPECT_TRUE(freeChainIsWellFormed(engine.pool()));
    }
}

// With one track there is nothing to fold, so the name and channel stay and the "Format 0" label
// is not given.
TEST_F(TrackLayout, MergeOfASingleTrackChangesNothing) {
    putTrack(engine.song(), 4, {on(0, 3, 60), off(10, 3, 60)}, 3, "Solo");
    const std::vector<Ev> before = trackEvents(engine.song(), 4);
    mergeTracks(engine.song(), 0);
    EXPECT_EQ(slotName(engine.song(), 4), "Solo      ");
    EXPECT_EQ(trackSlot(engine.song(), 0, 4).channel, 3);
    EXPECT_EQ(trackEvents(engine.song(), 4), before);
}

TEST_F(TrackLayout, MergeCarriesLongPayloadsAcrossBlocks) {
    std::vector<std::uint8_t> big;
    // The payload is 401 bytes with its closing 0xF7. A block of 32 six-byte cells could hold 192
    // at most, so the message spans at least three blocks. The modulo keeps the other bytes below
    // 0x80.
    for (int i = 0; i < 400; ++i) big.push_back(std::uint8_t(i % 0x70));
    big.push_back(0xF7);
    std::vector<Ev> a, b;
    for (int i = 0; i < 100; ++i) a.push_back(msg(std::uint32_t(i * 2), 0xA0, std::uint8_t(60 + i % 10), 5));
    a.push_back(sysex(50, big));
    // std::sort may put the two events at tick 50 in either order. That does not matter, because
    // the sorted vector is both the input and the basis of the expected result.
    std::sort(a.begin(), a.end(), [](const Ev& x, const Ev& y) { return x.tick < y.tick; });
    // These events have odd ticks and the others even ones, so the two tracks interleave event by
    // event without a tie between them.
    for (int i = 0; i < 100; ++i) b.push_back(control(std::uint32_t(i * 2 + 1), 1, 7, i));
    putTrack(engine.song(), 0, a);
    putTrack(engine.song(), 1, b, 1);
    mergeTracks(engine.song(), 0);

    std::vector<Ev> want = a;
    want.insert(want.end(), b.begin(), b.end());
    std::stable_sort(want.begin(), want.end(), [](const Ev& x, const Ev& y) { return x.tick < y.tick; });
    EXPECT_EQ(trackEvents(engine.song(), 1), want);
}

// A split applies to a song with one track. Here track B holds two channels and still stays whole,
// because track A exists beside it.
TEST_F(TrackLayout, SplitLeavesASongWithSeveralTracksAlone) {
    putTrack(engine.song(), 0, {on(0, 0, 60), off(10, 0, 60)}, 0, "A");
    putTrack(engine.song(), 1, {on(0, 5, 60), on(1, 6, 60)}, 16, "B");
    splitTrackByChannel(engine.song(), 0, 0);
    EXPECT_EQ(usedSlotCount(engine.song()), 2);
    EXPECT_EQ(slotName(engine.song(), 1), "B         ");
    EXPECT_EQ(trackEvents(engine.song(), 1).size(), 2u);
}

TEST_F(TrackLayout, SplitSpreadsChannelsOverNamedTracks) {
    putTrack(engine.song(), 0,
             {on(0, 0, 60), program(0, 1, 40), on(0, 9, 36), text(4, "verse"), on(5, 1, 64), off(10, 0, 60),
              off(10, 9, 36), off(20, 1, 64)},
             16);
    splitTrackByChannel(engine.song(), 0, 0);

    EXPECT_EQ(slotName(engine.song(), 0), "Special   ");
    // A text has no channel, so it stays behind in the source slot, which is renamed.
    EXPECT_EQ(trackEvents(engine.song(), 0), (std::vector<Ev>{text(4, "verse")}));
    // A channel track is named after its program change if it has one (40 gives "Violin"). Without
    // one, channel 9 becomes "Drums" and the others get their number counted from 1.
    const struct {
        int slot;
        const char* name;
        int channel;
        std::vector<Ev> events;
    } want[] = {{1, "Channel  1", 0, {on(0, 0, 60), off(10, 0, 60)}},
                {2, "Violin    ", 1, {program(0, 1, 40), on(5, 1, 64), off(20, 1, 64)}},
                {3, "Drums     ", 9, {on(0, 9, 36), off(10, 9, 36)}}};
    for (const auto& w : want) {
        ASSERT_TRUE(trackSlot(engine.song(), 0, w.slot).used) << w.slot;
        EXPECT_EQ(slotName(engine.song(), w.slot), w.name);
        EXPECT_EQ(trackSlot(engine.song(), 0, w.slot).channel, w.channel);
        EXPECT_EQ(trackEvents(engine.song(), w.slot), w.events) << w.slot;
    }
    // The source slot still in use for the text, and three channel tracks.
    EXPECT_EQ(usedSlotCount(engine.song()), 4);
    EXPECT_TRUE(freeChainIsWellFormed(engine.pool()));
}

// All events belong to a channel, so the source ends up empty and its slot is freed. The tracks
// take slots 1 to 16, one behind their channel number.
TEST_F(TrackLayout, SplitNamesEveryChannelAndFreesAnEmptiedSource) {
    std::vector<Ev> events;
    for (int ch = 0; ch < 16; ++ch) events.push_back(on(std::uint32_t(ch), ch, 60));
    // A program change wins over "Drums"; a long instrument name is cut to ten characters.
    events.push_back(program(20, 9, 0));
    events.push_back(program(20, 15, 87));
    putTrack(engine.song(), 0, events, 16, "Source");
    splitTrackByChannel(engine.song(), 0, 0);

    EXPECT_FALSE(trackSlot(engine.song(), 0, 0).used);
    // The number is padded to two places, so "Channel  9" and "Channel 11" both fill the ten
    // characters.
    const char* names[16] = {"Channel  1", "Channel  2", "Channel  3", "Channel  4", "Channel  5", "Channel  6",
                             "Channel  7", "Channel  8", "Channel  9", "Ac Gr Pian", "Channel 11", "Channel 12",
                             "Channel 13", "Channel 14", "Channel 15", "Lead 8 bas"};
    for (int ch = 0; ch < 16; ++ch) {
        ASSERT_TRUE(trackSlot(engine.song(), 0, ch + 1).used) << ch;
        EXPECT_EQ(slotName(engine.song(), ch + 1), names[ch]);
        EXPECT_EQ(trackSlot(engine.song(), 0, ch + 1).channel, ch);
    }
}

// Even a single channel is moved out of the source into the next slot, and the source slot is then
// freed. The count of used slots stays at 1.
TEST_F(TrackLayout, SplitOfOneChannelWithoutExtrasLeavesOneTrack) {
    putTrack(engine.song(), 0, {on(0, 4, 60), off(10, 4, 60)}, 4, "Source");
    splitTrackByChannel(engine.song(), 0, 0);
    EXPECT_FALSE(trackSlot(engine.song(), 0, 0).used);
    ASSERT_TRUE(trackSlot(engine.song(), 0, 1).used);
    EXPECT_EQ(slotName(engine.song(), 1), "Channel  5");
    EXPECT_EQ(usedSlotCount(engine.song()), 1);
}

TEST_F(TrackLayout, SplitDropsOrphanNoteOffsAndKeepsHangingNoteOns) {
    // The first note-off has no note-on before it and is dropped. The note-on at 5 has no note-off
    // and is kept as it is; the split adds none.
    putTrack(engine.song(), 0, {off(0, 0, 50), on(5, 0, 60), on(6, 2, 70, 0)}, 16);
    splitTrackByChannel(engine.song(), 0, 0);
    // The lone velocity-0 note-on of channel 3 is a note-off: no track comes of it.
    EXPECT_FALSE(trackSlot(engine.song(), 0, 0).used);
    EXPECT_EQ(trackEvents(engine.song(), 1), (std::vector<Ev>{on(5, 0, 60)}));
    EXPECT_EQ(usedSlotCount(engine.song()), 1);
}

TEST_F(TrackLayout, SplitPutsANoteOffRightBehindItsNoteOnAtEqualTimes) {
    putTrack(engine.song(), 0, {on(0, 0, 60), control(100, 0, 7, 80), off(100, 0, 60)}, 0);
    splitTrackByChannel(engine.song(), 0, 0);
    // The controller stands before the note-off in the source, yet comes out behind it. The result
    // is the same as if the note-off had been placed right after its note-on and the track then
    // sorted by time, keeping ties in order.
    EXPECT_EQ(trackEvents(engine.song(), 1), (std::vector<Ev>{on(0, 0, 60), off(100, 0, 60), control(100, 0, 7, 80)}));
}

TEST_F(TrackLayout, SplitTakesSlotsBeyondTheSixtyFourth) {
    std::vector<Ev> events;
    for (int ch = 0; ch < 16; ++ch) events.push_back(on(std::uint32_t(ch), ch, 60));
    // The source takes slot 0 and the loop below slots 1 to 61, so 62 and 63 are the last free
    // ones among the first 64.
    putTrack(engine.song(), 0, events, 16, "Source");
    for (int k = 1; k < 62; ++k) putTrack(engine.song(), k, {});  // used, no events: occupies the slot
    splitTrackByChannel(engine.song(), 0, 0);

    // Every channel gets its track, the last ones in slots the table makes for them.
    for (int ch = 0; ch < 16; ++ch) {
        // Channels 0 and 1 get slots 62 and 63, and channels 2 to 15 get slots 64 to 77.
        EXPECT_EQ(trackEvents(engine.song(), 62 + ch), (std::vector<Ev>{on(std::uint32_t(ch), ch, 60)})) << ch;
        EXPECT_EQ(trackSlot(engine.song(), 0, 62 + ch).channel, ch);
    }
    EXPECT_EQ(trackSlot(engine.song(), 0, 0).used, 0);  // nothing was left in the source
}

TEST_F(TrackLayout, NestingBeyondSixteenBitsKeepsEveryNoteOff) {
    // 70,000 note-ons of one key, then their note-offs: every note-on keeps its note-off.
    constexpr std::uint32_t kNotes = 70000;
    std::vector<Ev> events;
    // The velocity runs from 1 to 127 and never reaches 0, which would turn a note-on into a
    // note-off.
    for (std::uint32_t i = 0; i < kNotes; ++i) events.push_back(on(i, 0, 60, 1 + int(i % 127)));
    for (std::uint32_t i = 0; i < kNotes; ++i) events.push_back(off(kNotes + i, 0, 60));
    // One event on a second channel gives the split a second track to make.
    events.push_back(on(2 * kNotes, 1, 40));
    putTrack(engine.song(), 0, events, 16);
    splitTrackByChannel(engine.song(), 0, 0);
    const std::vector<Ev> channel0 = trackEvents(engine.song(), 1);
    // Everything but the last event belongs to channel 0 and must come back complete and in order,
    // although 70,000 open notes exceed what a 16-bit counter can hold.
    EXPECT_EQ(channel0, std::vector<Ev>(events.begin(), events.end() - 1));
    EXPECT_EQ(trackEvents(engine.song(), 2), (std::vector<Ev>{on(2 * kNotes, 1, 40)}));
}

TEST_F(TrackLayout, TheSplitNeedsNoMoreOfThePoolThanItsSource) {
    // One chunk of 320 blocks holds a track of 6000 events (188 blocks) once, not twice: the
    // split gives the source's blocks back as it reads them.
    engine->setPoolChunkLimit(1);
    std::vector<Ev> events;
    // Each channel gets 375 events, which take 375 / 32 + 1 = 12 blocks, or 192 for all sixteen.
    // Together with the 188 of the source that would be 380, more than the chunk has.
    for (int i = 0; i < 6000; ++i) events.push_back(on(std::uint32_t(i), i % 16, 60 + i % 3, 1 + i % 100));
    putTrack(engine.song(), 0, events, 16);
    splitTrackByChannel(engine.song(), 0, 0);
    EXPECT_TRUE(freeChainIsWellFormed(engine.pool()));
    std::size_t kept = 0;
    for (int ch = 0; ch < 16; ++ch) {
        const std::vector<Ev> got = trackEvents(engine.song(), 1 + ch);
        kept += got.size();
        // The low four bits of a channel message's status are its channel, so this finds an event
        // that went to the wrong track.
        for (const Ev& e : got) ASSERT_EQ(e.status & 0x0F, ch);
    }
    // The total shows that no event was lost when the source's blocks were reused during the
    // split.
    EXPECT_EQ(kept, events.size());
    EXPECT_EQ(poolChunkCount(engine.pool()), 1);
}

TEST_F(TrackLayout, PoolExhaustionDuringSplitLeavesThePoolUsable) {
    // A track that fills the one chunk nearly to its end: sixteen lists with their last blocks
    // part full do not fit.
    engine->setPoolChunkLimit(1);
    std::vector<Ev> events;
    // The source takes 10000 / 32 + 1 = 313 blocks. The sixteen channels hold 625 events each, so
    // their lists need 20 blocks apiece, 320 in all. That is the whole chunk, and the song's
    // conductor lists need blocks from it too.
    for (int i = 0; i < 10000; ++i) events.push_back(on(std::uint32_t(i), i % 16, 60, 1 + i % 100));
    putTrack(engine.song(), 0, events, 16);
    // The error comes in the middle of the split, with part of the events already moved to new
    // lists and part of the source already given back.
    EXPECT_THROW(splitTrackByChannel(engine.song(), 0, 0), MyFatalErrorException);
    EXPECT_TRUE(freeChainIsWellFormed(engine.pool()));
    // After the song is emptied the pool takes lists again.
    resetSong(engine.song());
    EXPECT_TRUE(freeChainIsWellFormed(engine.pool()));
    // A new list in an unrelated slot shows that the pool hands out blocks again after the
    // failure.
    putTrack(engine.song(), 40, {on(0, 0, 1)});
    EXPECT_EQ(trackEvents(engine.song(), 40).size(), 1u);
}

}  // namespace
