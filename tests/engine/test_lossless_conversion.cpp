// Whole conversions (read, repair, layout, write) that must keep what the source says: every
// track, its events, its names and texts, and the song's timing and length. Results are read
// back with a parser of their own (support/smf_parse.h).
#include <gtest/gtest.h>

#include <algorithm>
#include <ostream>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "engine/midi_reader.h"
#include "engine/midi_writer.h"
#include "support/conversion_fixture.h"
#include "support/engine_fixture.h"
#include "support/midi_builder.h"
#include "support/smf_parse.h"
#include "support/write_midi.h"

using namespace kv;

using namespace midi_builder;

namespace {

using Lossless = ConversionTest;

TrackBuilder notes(int channel, int count, std::uint32_t step, const char* name = nullptr) {
    TrackBuilder t;
    if (name) t.trackName(0, name);
    for (int i = 0; i < count; ++i) t.noteOn(i == 0 ? 0 : step / 2, channel, 60 + i).noteOff(step / 2, channel, 60 + i);
    return t;
}

// ---- The song's length ---------------------------------------------------------------------

TEST_F(Lossless, TheSongEndsWhereItsLatestEndOfTrackIs) {
    // Division 96: every source tick is two ticks of the result.
    const struct {
        const char* name;
        Bytes file;
        std::uint32_t end;  // the result's end, in its ticks
    } cases[] = {
        {"ConductorEndsLast",
         FileBuilder(1, 96)
             .track(TrackBuilder().tempo(0, 500000).endOfTrack(96 * 40))
             .track(notes(0, 4, 96).endOfTrack(96 * 16))
             .build(),
         96 * 40 * 2},
        {"TrackEndsLast",
         FileBuilder(1, 96)
             .track(TrackBuilder().tempo(0, 500000).endOfTrack())
             .track(notes(0, 4, 96).endOfTrack())
             .track(notes(1, 2, 96).endOfTrack(96 * 30))
             .build(),
         (144 + 96 * 30) * 2},
        {"Format0", FileBuilder(0, 96).track(notes(0, 4, 96).program(0, 1, 5).endOfTrack(96 * 32)).build(),
         (336 + 96 * 32) * 2},
        // Without an End of Track the chunk ends at the last delta its length holds.
        {"NoEndOfTrack", FileBuilder(1, 96).track(notes(0, 2, 96).event(500, {0xB0, 7, 100})).build(), (144 + 500) * 2},
    };
    for (const auto& c : cases) {
        for (const MidiLayout layout : kLayouts) {
            SCOPED_TRACE(std::string(c.name) + (layout == MidiLayout::Format0 ? " format 0" : " format 1"));
            const smf_parse::File out = convert(c.file, layout);
            ASSERT_EQ(out.error, "");
            EXPECT_EQ(out.endTick(), c.end);
            // The conductor track, or the one track, carries the song's end.
            EXPECT_EQ(out.tracks.at(0).endTick, c.end);
        }
    }
}

TEST_F(Lossless, EachTrackOfAFormat1ResultEndsWhereItsSourceEnded) {
    const Bytes file = FileBuilder(1, 96)
                           .track(TrackBuilder().tempo(0, 500000).endOfTrack(96 * 40))
                           .track(notes(0, 4, 96).endOfTrack(96 * 16))
                           .track(notes(1, 4, 96).endOfTrack(96 * 4))
                           .build();
    const smf_parse::File out = convert(file, MidiLayout::Format1);
    ASSERT_EQ(out.error, "");
    ASSERT_EQ(out.tracks.size(), 3u);
    EXPECT_EQ(out.tracks[0].endTick, 96u * 40 * 2);
    EXPECT_EQ(out.tracks[1].endTick, (336u + 96 * 16) * 2);
    EXPECT_EQ(out.tracks[2].endTick, (336u + 96 * 4) * 2);

    // The tracks of a split end where their source did.
    TrackBuilder both = notes(0, 3, 96);
    both.noteOn(0, 1, 50).noteOff(48, 1, 50).endOfTrack(96 * 10);
    const smf_parse::File split = convert(FileBuilder(0, 96).track(both).build(), MidiLayout::Format1);
    ASSERT_EQ(split.error, "");
    ASSERT_EQ(split.tracks.size(), 3u);
    for (const smf_parse::Track& t : split.tracks) EXPECT_EQ(t.endTick, (288u + 96 * 10) * 2);
}

// ---- Every event kind, with its type and time ------------------------------------------------

struct MetaEvent {
    std::uint32_t tick;
    std::uint8_t type;
    std::string bytes;
    bool operator==(const MetaEvent&) const = default;
    friend void PrintTo(const MetaEvent& e, std::ostream* os) {
        *os << "{" << e.tick << " FF " << std::hex << int(e.type) << std::dec << " " << e.bytes.size() << " bytes \"";
        for (const char c : e.bytes.substr(0, 40)) *os << (c >= 0x20 && c < 0x7F ? c : '.');
        *os << "\"}";
    }
};

// Meta events of one track of a result, names, tempo, meter and framing left out.
std::vector<MetaEvent> metasOf(const smf_parse::Track& t, bool withNames = false) {
    std::vector<MetaEvent> out;
    for (const smf_parse::Event& e : t.events)
        if (e.status == 0xFF && e.type != 0x51 && e.type != 0x58 && e.type != 0x20 && (withNames || e.type != 0x03))
            out.push_back({e.tick, e.type, e.text()});
    return out;
}

const std::vector<std::pair<std::uint8_t, std::string>>& metaKinds() {
    static const std::vector<std::pair<std::uint8_t, std::string>> kinds = {
        {0x01, "text"},           {0x02, "(c) 2024"},       {0x04, "Kazoo"},
        {0x05, "la"},             {0x06, "Verse 1"},        {0x07, "door slam"},
        {0x08, "Program"},        {0x09, "Device"},         {0x0F, "fifteen"},
        {0x59, "\xFD\x01"},       {0x7F, std::string("\0\0\x41\x01\x02", 5)},
        {0x60, "\x01\x02\x03"},  {0x21, "\x01"},            {0x00, std::string("\0\x07", 2)},
        {0x01, ""},               {0x05, ""},
    };
    return kinds;
}

TEST_F(Lossless, EveryMetaEventKeepsItsTypeBytesAndTime) {
    // The track's meta events follow its notes (which end at tick 336), one tick apart.
    TrackBuilder source = notes(0, 4, 96, "Meta kinds");
    source.meta(0, 0x54, {0x60, 0, 3, 0, 0});
    const MetaEvent smpte{336 * 2, 0x54, std::string("\x60\0\x03\0\0", 5)};
    std::vector<MetaEvent> kinds;
    for (std::size_t i = 0; i < metaKinds().size(); ++i) {
        source.meta(i == 0 ? 0 : 1, metaKinds()[i].first, bytesOf(metaKinds()[i].second));
        kinds.push_back({std::uint32_t(336 + i) * 2, metaKinds()[i].first, metaKinds()[i].second});
    }
    const Bytes file = FileBuilder(0, 96).track(source.endOfTrack()).build();

    const smf_parse::File zero = convert(file, MidiLayout::Format0);
    ASSERT_EQ(zero.error, "");
    ASSERT_EQ(zero.tracks.size(), 1u);
    std::vector<MetaEvent> all = {smpte};
    all.insert(all.end(), kinds.begin(), kinds.end());
    EXPECT_EQ(metasOf(zero.tracks[0]), all);

    // Format 1: the SMPTE offset in the conductor track, the rest with what the split leaves
    // of the track ("Special"), the notes on their own.
    const smf_parse::File one = convert(file, MidiLayout::Format1);
    ASSERT_EQ(one.error, "");
    ASSERT_EQ(one.tracks.size(), 3u);
    EXPECT_EQ(metasOf(one.tracks[0]), (std::vector<MetaEvent>{smpte}));
    EXPECT_EQ(metasOf(one.tracks[1]), kinds);
    // The source names a port: the notes' track says which one they are on (port 0, as they
    // come before the port event).
    EXPECT_EQ(metasOf(one.tracks[2]), (std::vector<MetaEvent>{{0, 0x21, std::string("\0", 1)}}));
}

TEST_F(Lossless, AnEscapePacketGoesOutAsItCame) {
    // Escape packets outside any system exclusive message: bytes that look like the list's own
    // statuses, the text encoding's escapes, an F7 and an empty packet, in a song of two channels.
    const Bytes tricky = {0xF3, 0x01, 0x02, 0x00, 0xFF, 0xF7, 0x80, 0xFD, 0xFE, 0x90, 0x3C, 0x7F, 0x00, 0x02};
    TrackBuilder t;
    t.noteOn(0, 0, 60).event(0, {0xF7, 0x03, 0xF3, 0x01, 0x02}).noteOn(0, 1, 64).noteOff(48, 0, 60);
    Bytes packet = {0xF7, std::uint8_t(tricky.size())};
    packet.insert(packet.end(), tricky.begin(), tricky.end());
    t.event(0, packet).event(0, {0xF7, 0x00}).noteOff(48, 1, 64);
    const Bytes file = FileBuilder(0, 96).track(t.endOfTrack()).build();
    const std::vector<std::pair<std::uint32_t, Bytes>> expected = {
        {0, {0xF3, 0x01, 0x02}}, {96, tricky}, {96, {}}};
    for (const MidiLayout layout : kLayouts) {
        SCOPED_TRACE(layout == MidiLayout::Format0 ? "format 0" : "format 1");
        const smf_parse::File result = convert(file, layout);
        ASSERT_EQ(result.error, "");
        std::vector<std::pair<std::uint32_t, Bytes>> escapes;
        for (const smf_parse::Track& track : result.tracks)
            for (const smf_parse::Event& e : track.events)
                if (e.status == 0xF7) escapes.push_back({e.tick, Bytes(e.data.begin(), e.data.end())});
        EXPECT_EQ(escapes, expected);
    }
}

TEST_F(Lossless, ChannelPrefixesStayAtTheirTimes) {
    // Two one-channel tracks with prefixes at their starts, one a second prefix later, and a
    // track of two channels whose prefix names one of them: a merge keeps every one.
    const Bytes file = FileBuilder(1, 96)
                           .track(TrackBuilder().tempo(0, 500000).endOfTrack())
                           .track(notes(2, 4, 96, "Three").channelPrefix(0, 2).channelPrefix(96, 2).endOfTrack())
                           .track(TrackBuilder().trackName(0, "Six").channelPrefix(0, 5).noteOn(0, 5, 60)
                                      .noteOff(96, 5, 60).endOfTrack())
                           .track(TrackBuilder().channelPrefix(0, 7).noteOn(0, 7, 50).noteOn(0, 8, 51)
                                      .noteOff(96, 7, 50).noteOff(0, 8, 51).endOfTrack())
                           .build();
    // (time, channel) of every prefix, in the result's ticks.
    const std::multiset<std::pair<std::uint32_t, std::uint8_t>> source = {
        {336 * 2, 2}, {(336 + 96) * 2, 2}, {0, 5}, {0, 7}};
    for (const MidiLayout layout : kLayouts) {
        SCOPED_TRACE(layout == MidiLayout::Format0 ? "format 0" : "format 1");
        const smf_parse::File result = convert(file, layout);
        ASSERT_EQ(result.error, "");
        std::multiset<std::pair<std::uint32_t, std::uint8_t>> prefixes;
        for (const smf_parse::Track& track : result.tracks)
            for (const smf_parse::Event& e : track.events)
                if (e.isMeta(0x20) && e.data.size() == 1) prefixes.insert({e.tick, e.data[0]});
        // Format 1 holds the tracks as they are: each prefix once, none added where one was,
        // and the one-channel track "Three" that has none at its start gets one of its own.
        if (layout == MidiLayout::Format1) {
            std::multiset<std::pair<std::uint32_t, std::uint8_t>> withOwn = source;
            withOwn.insert({0, 2});
            EXPECT_EQ(prefixes, withOwn);
        }
        for (const auto& p : source) EXPECT_EQ(prefixes.count(p) >= 1, true) << p.first << " " << int(p.second);
    }
}

TEST_F(Lossless, APrefixNamingAnotherChannelLosesNoNote) {
    // The prefix names channel 10; the notes are of channels 6 and 7, one key, one instant: two
    // notes, not a doubled one.
    const Bytes file = FileBuilder(1, 96)
                           .track(TrackBuilder().endOfTrack())
                           .track(TrackBuilder().channelPrefix(0, 9).noteOn(0, 5, 60).noteOn(0, 6, 60)
                                      .noteOff(96, 5, 60).noteOff(0, 6, 60).endOfTrack())
                           .build();
    for (const MidiLayout layout : kLayouts) {
        SCOPED_TRACE(layout == MidiLayout::Format0 ? "format 0" : "format 1");
        const smf_parse::File result = convert(file, layout);
        ASSERT_EQ(result.error, "");
        std::multiset<std::uint8_t> noteOns;
        for (const smf_parse::Track& track : result.tracks)
            for (const smf_parse::Event& e : track.events)
                if ((e.status & 0xF0) == 0x90) noteOns.insert(e.status);
        EXPECT_EQ(noteOns, (std::multiset<std::uint8_t>{0x95, 0x96}));
        EXPECT_EQ(engine->lastReport().doubledNotesMerged, 0u);
    }
}

TEST_F(Lossless, TheFirstChunksEventsStayInTheConductorTrack) {
    TrackBuilder conductor;
    conductor.trackName(0, "Karaoke").text(0, 0x01, "@KMIDI KARAOKE FILE").text(0, 0x02, "(c) 2024");
    conductor.lyric(96, "\\Hel").lyric(96, "lo").text(96, 0x06, "Chorus").meta(0, 0x59, {0, 0});
    TrackBuilder tune = notes(0, 4, 96, "Tune");
    tune.meta(0, 0x54, {1, 2, 3, 4, 5}).text(0, 0x06, "in the tune");
    const Bytes file = FileBuilder(1, 96).track(conductor.endOfTrack()).track(tune.endOfTrack()).track(notes(1, 2, 96).endOfTrack()).build();
    const std::vector<MetaEvent> first = {{0, 0x01, "@KMIDI KARAOKE FILE"}, {0, 0x02, "(c) 2024"},
                                          {192, 0x05, "\\Hel"},           {384, 0x05, "lo"},
                                          {576, 0x06, "Chorus"},           {576, 0x59, std::string(2, '\0')},
                                          {672, 0x54, "\x01\x02\x03\x04\x05"}};

    const smf_parse::File one = convert(file, MidiLayout::Format1);
    ASSERT_EQ(one.error, "");
    ASSERT_EQ(one.tracks.size(), 3u);
    EXPECT_EQ(one.tracks[0].firstMeta(0x03)->text(), "Karaoke");
    EXPECT_EQ(metasOf(one.tracks[0]), first);
    EXPECT_EQ(metasOf(one.tracks[1]), (std::vector<MetaEvent>{{672, 0x06, "in the tune"}}));

    // In format 0 they all go to the one track, in time order.
    const smf_parse::File zero = convert(file, MidiLayout::Format0);
    ASSERT_EQ(zero.error, "");
    ASSERT_EQ(zero.tracks.size(), 1u);
    std::vector<MetaEvent> all = first;
    all.push_back({672, 0x06, "in the tune"});
    EXPECT_EQ(metasOf(zero.tracks[0]), all);
}

TEST_F(Lossless, AFormat1ResultHoldsItsSmpteOffsetInTheConductorTrack) {
    // A format 0 file of two chunks keeps its tracks; the second one's SMPTE offset goes to the
    // conductor track, and the text beside it stays.
    TrackBuilder second;
    second.meta(0, 0x54, {0x21, 1, 2, 3, 4}).text(0, 0x01, "cue").noteOn(96, 1, 60).noteOff(96, 1, 60);
    const Bytes file = FileBuilder(0, 96).track(notes(0, 2, 96, "Tune").endOfTrack()).track(second.endOfTrack()).build();
    const smf_parse::File out = convert(file, MidiLayout::Format1);
    ASSERT_EQ(out.error, "");
    ASSERT_EQ(out.tracks.size(), 3u);
    EXPECT_EQ(metasOf(out.tracks[0]), (std::vector<MetaEvent>{{0, 0x54, "\x21\x01\x02\x03\x04"}}));
    EXPECT_EQ(metasOf(out.tracks[1]), std::vector<MetaEvent>{});
    EXPECT_EQ(metasOf(out.tracks[2]), (std::vector<MetaEvent>{{0, 0x01, "cue"}}));
}

// ---- Whole texts and names ----------------------------------------------------------------------

TEST_F(Lossless, TextsAndNamesComeBackWhole) {
    const std::string longText(3000, 't');
    TrackBuilder conductor;
    conductor.trackName(0, "A sequence name that is longer than thirty-one characters");
    TrackBuilder bass = notes(0, 2, 96, "Upright Bass");
    bass.meta(0, 0x01, {'a', 0x80, 'b'}).meta(0, 0x05, {0x80, 'l', 'a'}).text(0, 0x01, longText);
    TrackBuilder b2 = notes(1, 2, 96, "Bass");
    TrackBuilder named3;
    named3.meta(0, 0x03, {'S', 't', 'r', 0, 'i', 'n', 'g', 's', 0x80});
    for (int i = 0; i < 2; ++i) named3.noteOn(i == 0 ? 0 : 48, 2, 60).noteOff(48, 2, 60);
    const Bytes file = FileBuilder(1, 96).track(conductor.endOfTrack()).track(bass.endOfTrack()).track(b2.endOfTrack()).track(named3.endOfTrack()).build();

    const smf_parse::File out = convert(file, MidiLayout::Format1);
    ASSERT_EQ(out.error, "");
    ASSERT_EQ(out.tracks.size(), 4u);
    EXPECT_EQ(out.tracks[0].firstMeta(0x03)->text(), "A sequence name that is longer than thirty-one characters");
    EXPECT_EQ(out.tracks[1].firstMeta(0x03)->text(), "Upright Bass");
    EXPECT_EQ(out.tracks[2].firstMeta(0x03)->text(), "Bass");
    EXPECT_EQ(out.tracks[3].firstMeta(0x03)->text(), std::string("Str\0ings\x80", 9));
    EXPECT_EQ(metasOf(out.tracks[1]), (std::vector<MetaEvent>{{288, 0x01, "a\x80" "b"}, {288, 0x05, "\x80la"},
                                                               {288, 0x01, longText}}));
}

TEST_F(Lossless, NamesTheEngineMakesStayAsTheyAre) {
    // A single track split by channel: General MIDI names cut at ten characters, "Drums",
    // "Channel  n", "Special"; a track without a name event is " Midifile ".
    TrackBuilder t;
    t.trackName(0, "Everything").text(0, 0x01, "words").program(0, 1, 87).program(0, 2, 40);
    t.noteOn(0, 0, 60).noteOn(0, 1, 61).noteOn(0, 2, 62).noteOn(0, 9, 36);
    t.noteOff(96, 0, 60).noteOff(0, 1, 61).noteOff(0, 2, 62).noteOff(0, 9, 36);
    const smf_parse::File split = convert(FileBuilder(0, 96).track(t.endOfTrack()).build(), MidiLayout::Format1);
    ASSERT_EQ(split.error, "");
    std::vector<std::string> names;
    for (const smf_parse::Track& track : split.tracks) names.push_back(track.firstMeta(0x03)->text());
    EXPECT_EQ(names, (std::vector<std::string>{"Everything", "Special   ", "Channel  1", "Lead 8 bas", "Violin    ",
                                               "Drums     "}));

    const Bytes unnamed = FileBuilder(1, 96).track(TrackBuilder().endOfTrack()).track(notes(0, 2, 96).endOfTrack())
                              .track(notes(1, 2, 96).endOfTrack()).build();
    const smf_parse::File out = convert(unnamed, MidiLayout::Format1);
    ASSERT_EQ(out.error, "");
    ASSERT_EQ(out.tracks.size(), 3u);
    EXPECT_EQ(out.tracks[0].firstMeta(0x03)->text(), "No sequence name");
    EXPECT_EQ(out.tracks[1].firstMeta(0x03)->text(), " Midifile ");
}

TEST_F(Lossless, MergedTracksKeepTheirNamesAsNameEvents) {
    const Bytes file = FileBuilder(1, 96)
                           .track(TrackBuilder().trackName(0, "Song").endOfTrack())
                           .track(notes(0, 2, 96, "Piano"))
                           .track(TrackBuilder().trackName(0, "Only a name").endOfTrack())
                           .track(notes(1, 2, 96))  // no name of its own: nothing to keep
                           .track(notes(2, 2, 96, "Strings"))
                           .build();
    const smf_parse::File out = convert(file, MidiLayout::Format0);
    ASSERT_EQ(out.error, "");
    ASSERT_EQ(out.tracks.size(), 1u);
    std::vector<std::string> names;
    for (const smf_parse::Event* e : out.tracks[0].metas(0x03)) names.push_back(e->text());
    EXPECT_EQ(names, (std::vector<std::string>{"Song", "Piano", "Only a name", "Strings"}));

    // In format 1 the track of only a name is a track of its own.
    const smf_parse::File one = convert(file, MidiLayout::Format1);
    ASSERT_EQ(one.error, "");
    ASSERT_EQ(one.tracks.size(), 5u);
    EXPECT_EQ(one.tracks[2].firstMeta(0x03)->text(), "Only a name");
    EXPECT_TRUE(metasOf(one.tracks[2]).empty());
}

// ---- Idempotence ------------------------------------------------------------------------------

// Songs whose second conversion used to differ from their first.
std::vector<std::pair<std::string, Bytes>> secondConversionCases() {
    std::vector<std::pair<std::string, Bytes>> cases;
    {
        // The same note and program change in two tracks at one instant: duplicates once merged.
        TrackBuilder a, b;
        a.trackName(0, "A").program(0, 5, 3).noteOn(0, 5, 60).noteOff(100, 5, 60);
        b.trackName(0, "B").program(0, 5, 3).noteOn(0, 5, 60).noteOff(200, 5, 60);
        cases.push_back({"MetInTheMerge", FileBuilder(1, 96).track(TrackBuilder().endOfTrack()).track(a.endOfTrack())
                                              .track(b.endOfTrack()).build()});
    }
    {
        // One channel in several tracks: the merged track has a channel of its own.
        cases.push_back({"OneChannel", FileBuilder(1, 96).track(TrackBuilder().endOfTrack())
                                           .track(notes(4, 3, 96).endOfTrack()).track(notes(4, 2, 48).endOfTrack())
                                           .build()});
    }
    {
        // A zero-length note of a key that sounds already, with a controller of the same instant.
        TrackBuilder t;
        t.noteOn(0, 0, 60).noteOn(96, 0, 60).control(0, 0, 7, 90).noteOff(0, 0, 60).noteOff(96, 0, 60);
        t.noteOn(0, 1, 40).noteOff(10, 1, 40);
        cases.push_back({"ZeroLengthNested", FileBuilder(0, 96).track(t.endOfTrack()).build()});
    }
    {
        // A key struck three times and released by three note-offs, two of them at one instant
        // (found by the conversion fuzz target): a format 1 result swapped those two on every pass.
        TrackBuilder t;
        t.noteOn(0, 0, 96).noteOn(10, 0, 96).noteOn(10, 0, 96).noteOff(80, 0, 96, 69).noteOff(0, 0, 96, 55);
        t.noteOff(10, 0, 96, 66).noteOn(0, 0, 40).noteOff(10, 0, 40);
        cases.push_back({"SameInstantNoteOffsOfOneKey", FileBuilder(1, 960).track(t.endOfTrack()).build()});
    }
    {
        // A note ended in another track, and a note-off left over in its own.
        TrackBuilder a, b;
        a.trackName(0, "A").noteOn(0, 0, 60).noteOn(0, 0, 64).noteOff(192, 0, 60).endOfTrack();
        b.trackName(0, "B").noteOff(48, 0, 60).noteOn(48, 0, 64).noteOff(48, 0, 64).endOfTrack();
        cases.push_back({"ReleasedInAnotherTrack", FileBuilder(1, 96).track(TrackBuilder().endOfTrack()).track(a).track(b).build()});
    }
    {
        // Texts of the conductor, an SMPTE offset and a single track of one channel.
        TrackBuilder conductor;
        conductor.trackName(0, "Karaoke").meta(0, 0x59, {0, 0}).meta(0, 0x54, {1, 2, 3, 4, 5}).lyric(96, "la");
        cases.push_back({"ConductorTexts", FileBuilder(1, 96).track(conductor.endOfTrack())
                                               .track(notes(0, 4, 96, "Tune").endOfTrack()).build()});
    }
    {
        // Escape packets of any bytes, one beside a system exclusive message.
        TrackBuilder t;
        t.event(0, {0xF0, 0x03, 0x43, 0x10, 0xF7}).event(0, {0xF7, 0x04, 0xF3, 0x00, 0xFF, 0x01});
        t.noteOn(0, 0, 60).noteOn(0, 1, 62).event(10, {0xF7, 0x02, 0x90, 0x40}).noteOff(20, 0, 60).noteOff(0, 1, 62);
        cases.push_back({"Escapes", FileBuilder(0, 96).track(t.endOfTrack()).build()});
    }
    {
        // Channel prefixes: at a one-channel track's start, later, in a track of two channels,
        // and in a single track that the format 1 layout splits by channel.
        TrackBuilder mixed;
        mixed.channelPrefix(0, 3).noteOn(0, 3, 60).noteOn(0, 4, 62).channelPrefix(10, 4).noteOff(20, 3, 60)
            .noteOff(0, 4, 62);
        cases.push_back({"PrefixesInOneTrack", FileBuilder(0, 96).track(mixed.endOfTrack()).build()});
        cases.push_back({"PrefixesInTracks",
                         FileBuilder(1, 96)
                             .track(TrackBuilder().tempo(0, 500000).channelPrefix(0, 1).endOfTrack())
                             .track(notes(2, 4, 96, "Three").channelPrefix(0, 2).channelPrefix(96, 2).endOfTrack())
                             .track(TrackBuilder().trackName(0, "Six").channelPrefix(0, 5).noteOn(0, 5, 60)
                                        .noteOff(96, 5, 60).endOfTrack())
                             .track(mixed)
                             .build()});
    }
    {
        // Found by the conversion fuzz target. A song whose name is empty, with one named track
        // of one channel: its conductor chunk used to take the track's name, and reading the
        // result again then found one name and wrote a single chunk.
        TrackBuilder conductor;
        conductor.trackName(0, "");
        cases.push_back({"EmptySongNameOneNamedTrack", FileBuilder(1, 120).track(conductor.endOfTrack())
                                                           .track(notes(0, 2, 96, "Piano").endOfTrack()).build()});
        // A track of texts whose channel prefix comes late, beside a track of notes; and a song of
        // one track with no channel message but a late prefix: the writer put a prefix of its
        // own in front once the prefix had given the track a channel.
        TrackBuilder texts;
        texts.trackName(0, "Texts").text(0, 0x01, "a").channelPrefix(200, 1).text(10, 0x01, "b");
        cases.push_back({"LatePrefixInATrackOfTexts", FileBuilder(1, 96).track(TrackBuilder().endOfTrack())
                                                          .track(notes(0, 3, 96).endOfTrack()).track(texts.endOfTrack())
                                                          .build()});
        TrackBuilder bare;
        bare.tempo(0, 500000).timeSignature(236, 3, 5, 80, 105).channelPrefix(194, 0);
        cases.push_back({"LatePrefixWithoutMessages", FileBuilder(0, 96).track(bare.endOfTrack()).build()});
    }
    {
        // Found by the conversion fuzz target. A song of an empty name whose events all stand
        // in its conductor chunk: one chunk under the empty name, which reading the result
        // gives to a track without a name. The writer then named the song after that track's
        // stand-in " Midifile ", or after the instrument name that a second reading let name it.
        TrackBuilder meta, named;
        meta.trackName(0, "").meta(0, 0x7F, {0x43, 0x01});
        cases.push_back({"EmptySongNameAndNoTrack", FileBuilder(1, 120).track(meta.endOfTrack()).build()});
        named.trackName(0, "").text(0, 0x01, "words").instrumentName(48, "Organ");
        cases.push_back({"EmptySongNameAndAnInstrumentName", FileBuilder(1, 120).track(named.endOfTrack()).build()});
        // A format 0 file of two chunks, the second with an SMPTE offset: the format 1 result
        // kept it in that track, where a format 1 file's reader takes it to the conductor.
        TrackBuilder offset;
        offset.meta(0, 0x54, {0x21, 0, 0, 0, 0}).noteOn(0, 1, 60).noteOff(96, 1, 60);
        cases.push_back({"SmpteOffsetInAFormat0FilesSecondChunk",
                         FileBuilder(0, 96).track(notes(0, 2, 96, "Tune").endOfTrack()).track(offset.endOfTrack())
                             .build()});
        // The same offset alone in its chunk, beside a track of two channels: once it has gone,
        // that track is the song's one track and is split as a second conversion splits it.
        TrackBuilder two;
        two.noteOn(0, 0, 60).noteOn(0, 1, 62).noteOff(96, 0, 60).noteOff(0, 1, 62);
        // A channel prefix of two bytes (channel 3 and one more) in a format 0 file's second
        // chunk, whose notes are of channel 0: the format 1 result put a prefix of its own for
        // channel 0 in front, reading it took the long one for the track's channel, and the
        // second conversion put none.
        TrackBuilder longPrefix;
        longPrefix.meta(0, 0x20, {0x03, 0x45}).noteOn(0, 0, 60).noteOff(96, 0, 60);
        cases.push_back({"ALongChannelPrefix", FileBuilder(0, 96).track(notes(2, 2, 96).endOfTrack())
                                                   .track(longPrefix.endOfTrack()).build()});
        // A format 0 file's second chunk of notes of channel 3 with a late prefix naming channel
        // 0: the format 1 result put a prefix of its own for channel 3 in front, and reading it
        // took the late one for the track's channel, so the second conversion put none.
        TrackBuilder latePrefix;
        latePrefix.noteOn(0, 3, 60).channelPrefix(48, 0).noteOff(48, 3, 60);
        cases.push_back({"ALatePrefixOfAnotherChannel", FileBuilder(0, 96).track(notes(2, 2, 96).endOfTrack())
                                                            .track(latePrefix.endOfTrack()).build()});
        // Messages of channel 3 in a format 1 file's first chunk, with a prefix naming channel 0
        // that goes to the conductor track, beside a track of its own: the prefix gave the
        // messages' track channel 0, so the result had no prefix of the writer's in front of
        // them, and reading it found channel 3 for them.
        TrackBuilder inConductor;
        inConductor.program(0, 3, 5).channelPrefix(10, 0).program(10, 3, 6);
        cases.push_back({"APrefixOfTheConductorChunk", FileBuilder(1, 96).track(inConductor.endOfTrack())
                                                           .track(notes(1, 2, 96).endOfTrack()).build()});
        cases.push_back({"SmpteOffsetAloneInAFormat0FilesSecondChunk",
                         FileBuilder(0, 96).track(two.endOfTrack())
                             .track(TrackBuilder().meta(0, 0x54, {0x21, 0, 0, 0, 0}).endOfTrack()).build()});
    }
    {
        // Found by the conversion fuzz target. A format 1 file's one track of one channel, named
        // as the song, stays whole in a format 1 result, which took a single chunk for it; read
        // as a format 0 file that chunk is split by channel, and its other events (an empty
        // channel prefix, a text, a system exclusive message, a prefix of a channel without
        // messages) go to a track "Special" of their own.
        const auto songTrack = [](TrackBuilder beside) {
            TrackBuilder conductor;
            conductor.trackName(0, "Large song");
            return FileBuilder(1, 480).track(conductor.endOfTrack())
                .track(beside.endOfTrack()).build();
        };
        TrackBuilder emptyPrefix, text, sysex, otherPrefix;
        emptyPrefix.trackName(0, "Large song").control(0, 0, 3, 0).meta(0, 0x20, {});
        cases.push_back({"AnEmptyPrefixInTheSongsOneTrack", songTrack(emptyPrefix)});
        text.trackName(0, "Large song").noteOn(0, 2, 60).text(48, 0x01, "words").noteOff(48, 2, 60);
        cases.push_back({"ATextInTheSongsOneTrack", songTrack(text)});
        sysex.trackName(0, "Large song").sysex(0, {0x43, 0x10, 0x4C, 0xF7}).noteOn(0, 2, 60).noteOff(96, 2, 60);
        cases.push_back({"ASystemExclusiveMessageInTheSongsOneTrack", songTrack(sysex)});
        otherPrefix.trackName(0, "Large song").noteOn(0, 2, 60).channelPrefix(48, 5).noteOff(48, 2, 60);
        cases.push_back({"APrefixOfAnotherChannelInTheSongsOneTrack", songTrack(otherPrefix)});
    }
    {
        // Bends of one value one source tick apart in two tracks of one channel, with another
        // value between them: all on one result tick.
        TrackBuilder a, b;
        a.pitchBend(0, 4, 0x45, 0x23).noteOn(0, 4, 60).pitchBend(2, 4, 0x45, 0x23).noteOff(100, 4, 60);
        b.pitchBend(1, 4, 0x00, 0x10).noteOn(0, 4, 64).noteOff(100, 4, 64);
        cases.push_back({"BendsOneSourceTickApart",
                         FileBuilder(1, 960).track(TrackBuilder().endOfTrack()).track(a.endOfTrack())
                             .track(b.endOfTrack()).build()});
    }
    {
        // A hanging note, an orphan note-off, duplicates within a track, and a far end.
        TrackBuilder t;
        t.noteOff(0, 2, 50).noteOn(0, 2, 52).noteOn(0, 2, 52).noteOn(10, 3, 70).noteOn(5, 2, 55).noteOff(40, 2, 55);
        t.text(0, 0x01, "words").text(0, 0x01, "words").endOfTrack(960);
        cases.push_back({"Repaired", FileBuilder(0, 120).track(t).build()});
    }
    {
        // A fast tempo (792 BPM) whose microseconds, held in hundredths of BPM, used to come
        // back a microsecond shorter on every conversion.
        TrackBuilder t;
        t.tempo(0, 75712).noteOn(0, 0, 60).noteOff(96, 0, 60).tempo(0, 999950).noteOn(0, 0, 62).noteOff(96, 0, 62);
        cases.push_back({"TempoHeldInHundredths", FileBuilder(0, 480).track(t.endOfTrack()).build()});
    }
    {
        // An orphan note-off between a note-on and the note-off of an earlier note of its key:
        // once the orphan is gone, that note-off goes in front of the note-on.
        TrackBuilder t;
        t.noteOn(0, 0, 61).noteOn(5, 0, 61).noteOff(0, 0, 60).noteOff(0, 0, 61).noteOff(0, 0, 61);
        cases.push_back({"OrphanBetween", FileBuilder(0, 96).track(t.endOfTrack()).build()});
    }
    {
        // Hanging notes closed at an instant where their key starts again and ends several
        // notes: the added note-offs change how many of its notes sound there.
        TrackBuilder t;
        t.noteOn(0, 9, 0).noteOn(10, 9, 0).noteOn(10, 9, 0).noteOn(10, 9, 0).noteOff(10, 9, 0);
        t.noteOn(10, 9, 0).noteOn(10, 9, 0).noteOn(0, 9, 0).noteOff(0, 9, 0).noteOff(0, 9, 0).noteOff(0, 9, 0);
        cases.push_back({"HangingClosedAtAnInstant", FileBuilder(0, 96).track(t.endOfTrack()).build()});
    }
    for (std::uint32_t seed = 1; seed <= 6; ++seed) {
        LargeSongOptions o;
        o.format = std::uint16_t(seed % 2);
        o.division = std::uint16_t(seed % 3 == 0 ? 1000 : 96 * seed);
        o.notesPerChannel = 60;
        o.seed = seed;
        o.maxStep = 3;  // dense: many events share an instant once rescaled
        o.maxLength = 40;
        cases.push_back({"Generated" + std::to_string(seed), largeSong(o)});
    }
    return cases;
}

TEST_F(Lossless, ConvertingAResultAgainGivesTheSameBytes) {
    for (const auto& [name, bytes] : secondConversionCases()) {
        for (const MidiLayout layout : kLayouts) {
            SCOPED_TRACE(name + (layout == MidiLayout::Format0 ? " format 0" : " format 1"));
            TempFile source(bytes);
            ASSERT_TRUE(engine->readMidiFile(source.ref()));
            ASSERT_TRUE(test_write::writeMidiFile(*engine, dir.file("first.mid"), layout));
            const Bytes first = readFileBytes(dir.file("first.mid"));
            ASSERT_TRUE(engine->readMidiFile(FileRef{dir.file("first.mid")}));
            ASSERT_TRUE(test_write::writeMidiFile(*engine, dir.file("second.mid"), layout));
            EXPECT_EQ(readFileBytes(dir.file("second.mid")), first);
        }
    }
}

// ---- Notes as every track plays at once --------------------------------------------------------

TEST_F(Lossless, ANoteOffInAnotherTrackOfTheChannelEndsTheNote) {
    // Key 60 struck in track A, released in track B at 48: the note lasts 48 ticks (96 of the
    // result); track A's own later note-off then ends nothing, as a synthesiser hears it.
    // Key 64 struck in A and never ended there is struck again in B at 96.
    TrackBuilder a, b;
    a.trackName(0, "A").noteOn(0, 0, 60).noteOn(0, 0, 64).noteOff(192, 0, 60).endOfTrack();
    b.trackName(0, "B").noteOff(48, 0, 60).noteOn(48, 0, 64).noteOff(48, 0, 64).endOfTrack();
    const Bytes file = FileBuilder(1, 96).track(TrackBuilder().endOfTrack()).track(a).track(b).build();
    for (const MidiLayout layout : kLayouts) {
        SCOPED_TRACE(layout == MidiLayout::Format0 ? "format 0" : "format 1");
        const smf_parse::File out = convert(file, layout);
        ASSERT_EQ(out.error, "");
        // Every note event of the result as (tick, on or off, key), all tracks together.
        std::vector<std::tuple<std::uint32_t, bool, int>> heard;
        for (const smf_parse::Track& t : out.tracks)
            for (const smf_parse::Event& e : t.events)
                if ((e.status & 0xE0) == 0x80)
                    heard.push_back({e.tick, (e.status & 0xF0) == 0x90 && e.data[1] != 0, e.data[0]});
        std::sort(heard.begin(), heard.end());
        if (layout == MidiLayout::Format1) {
            // The tracks as they were: nothing closed, nothing removed.
            EXPECT_EQ(heard, (std::vector<std::tuple<std::uint32_t, bool, int>>{
                                 {0, true, 60}, {0, true, 64}, {96, false, 60}, {192, true, 64}, {288, false, 64},
                                 {384, false, 60}}));
            EXPECT_TRUE(engine->lastReport().empty());
        } else {
            // One track: key 64 ends at its strike again, and A's note-off of key 60 ends nothing.
            EXPECT_EQ(heard, (std::vector<std::tuple<std::uint32_t, bool, int>>{
                                 {0, true, 60}, {0, true, 64}, {96, false, 60}, {192, false, 64}, {192, true, 64},
                                 {288, false, 64}}));
        }
    }
}

TEST_F(Lossless, OneTickOfTheMergeKeepsTheSourceTimesOrder) {
    // At 480 ticks a quarter, source ticks 100 and 101 land on one result tick (40). Track B's
    // program change at 100 comes before track A's at 101, so A's stays in force. At 200 and
    // 201 (80) B bends to 0x30 twice, A to 0x50 at 201: B's two of one value at one result tick
    // are one bend, the later, which at 201 follows A's as the tracks' order has it.
    TrackBuilder a, b;
    a.trackName(0, "A").program(101, 0, 5).pitchBend(100, 0, 0, 0x50).noteOn(99, 0, 60).noteOff(240, 0, 60).endOfTrack();
    b.trackName(0, "B").program(100, 0, 7).pitchBend(100, 0, 0, 0x30).pitchBend(1, 0, 0, 0x30).endOfTrack();
    const Bytes file = FileBuilder(1, 480).track(TrackBuilder().endOfTrack()).track(a).track(b).build();
    const smf_parse::File out = convert(file, MidiLayout::Format0);
    ASSERT_EQ(out.error, "");
    ASSERT_EQ(out.tracks.size(), 1u);
    std::vector<std::pair<std::uint32_t, std::vector<std::uint8_t>>> seen;
    for (const smf_parse::Event& e : out.tracks[0].events)
        if ((e.status & 0xF0) == 0xC0 || (e.status & 0xF0) == 0xE0) seen.push_back({e.tick, e.data});
    EXPECT_EQ(seen, (std::vector<std::pair<std::uint32_t, std::vector<std::uint8_t>>>{
                        {40, {7}}, {40, {5}}, {80, {0, 0x50}}, {80, {0, 0x30}}}));
}

// ---- Names ------------------------------------------------------------------------------------

TEST_F(Lossless, AOneTrackSongKeepsItsTracksNameAtItsTime) {
    // A game chart: the song "Chart", its one note track "PART GUITAR", a name later on.
    TrackBuilder conductor, part;
    conductor.trackName(0, "Chart").tempo(0, 500000).endOfTrack();
    part.trackName(0, "PART GUITAR");
    for (int i = 0; i < 4; ++i) part.noteOn(i == 0 ? 0 : 48, 0, 60 + i).noteOff(48, 0, 60 + i);
    part.trackName(0, "Verse").endOfTrack();
    const Bytes file = FileBuilder(1, 96).track(conductor).track(part).build();
    for (const MidiLayout layout : kLayouts) {
        SCOPED_TRACE(layout == MidiLayout::Format0 ? "format 0" : "format 1");
        const smf_parse::File out = convert(file, layout);
        ASSERT_EQ(out.error, "");
        std::vector<MetaEvent> names;
        for (const smf_parse::Track& t : out.tracks)
            for (const MetaEvent& m : metasOf(t, true))
                if (m.type == 0x03) names.push_back(m);
        if (layout == MidiLayout::Format1) {
            // The track as it was, under its own name, beside the song's.
            ASSERT_EQ(out.tracks.size(), 2u);
            EXPECT_EQ(names, (std::vector<MetaEvent>{{0, 0x03, "Chart"}, {0, 0x03, "PART GUITAR"}, {672, 0x03, "Verse"}}));
        } else {
            ASSERT_EQ(out.tracks.size(), 1u);
            EXPECT_EQ(names, (std::vector<MetaEvent>{{0, 0x03, "Chart"}, {0, 0x03, "PART GUITAR"}, {672, 0x03, "Verse"}}));
        }
    }
}

TEST_F(Lossless, ASongsOneTrackNamedAsTheSongKeepsItsTextsBesideItsNotes) {
    // A format 1 song "Ballad" whose one track, "Ballad" too, holds notes of one channel, a
    // text and a system exclusive message: a format 1 result keeps that track whole, in a chunk
    // of its own behind the conductor's, as the source has it (one chunk would be split by
    // channel when read again); a format 0 result is the one chunk.
    TrackBuilder conductor, track;
    conductor.trackName(0, "Ballad").endOfTrack();
    track.trackName(0, "Ballad").noteOn(0, 2, 60).text(48, 0x01, "words").sysex(0, {0x43, 0x10, 0xF7});
    track.noteOff(48, 2, 60).endOfTrack();
    const Bytes file = FileBuilder(1, 96).track(conductor).track(track).build();
    for (const MidiLayout layout : kLayouts) {
        SCOPED_TRACE(layout == MidiLayout::Format0 ? "format 0" : "format 1");
        const smf_parse::File out = convert(file, layout);
        ASSERT_EQ(out.error, "");
        ASSERT_EQ(out.tracks.size(), layout == MidiLayout::Format0 ? 1u : 2u);
        const smf_parse::Track& kept = out.tracks.back();
        EXPECT_EQ(metasOf(out.tracks[0], true).front(), (MetaEvent{0, 0x03, "Ballad"}));
        EXPECT_EQ(metasOf(kept, true).back(), (MetaEvent{96, 0x01, "words"}));
        std::vector<std::pair<std::uint32_t, std::uint8_t>> rest;
        for (const smf_parse::Event& e : kept.events)
            if (e.status != 0xFF) rest.push_back({e.tick, e.status});
        EXPECT_EQ(rest, (std::vector<std::pair<std::uint32_t, std::uint8_t>>{{0, 0x92}, {96, 0xF0}, {192, 0x82}}));
        if (layout == MidiLayout::Format1) {
            EXPECT_EQ(metasOf(kept, true).front(), (MetaEvent{0, 0x03, "Ballad"}));
            EXPECT_TRUE(metasOf(out.tracks[0]).empty());
        }
    }
}

TEST_F(Lossless, AnEmptySongNameStaysEmptyInOneChunk) {
    // A format 0 song whose name is empty: its one chunk keeps the empty name, neither the
    // engine's stand-in for an unnamed track nor the instrument name after it; that stays.
    TrackBuilder t;
    t.trackName(0, "").instrumentName(0, "Organ").noteOn(0, 0, 60).noteOff(96, 0, 60).endOfTrack();
    const smf_parse::File out = convert(FileBuilder(0, 96).track(t).build(), MidiLayout::Format0);
    ASSERT_EQ(out.error, "");
    ASSERT_EQ(out.tracks.size(), 1u);
    EXPECT_EQ(metasOf(out.tracks[0], true), (std::vector<MetaEvent>{{0, 0x03, ""}, {0, 0x04, "Organ"}}));
    // Nor does a song whose events all stand in its conductor chunk take a name.
    TrackBuilder conductor;
    conductor.trackName(0, "").lyric(96, "la").endOfTrack();
    const smf_parse::File texts = convert(FileBuilder(1, 96).track(conductor).build(), MidiLayout::Format0);
    ASSERT_EQ(texts.error, "");
    ASSERT_EQ(texts.tracks.size(), 1u);
    EXPECT_EQ(metasOf(texts.tracks[0], true), (std::vector<MetaEvent>{{0, 0x03, ""}, {192, 0x05, "la"}}));
}

// ---- The conductor as the source wrote it -------------------------------------------------------

TEST_F(Lossless, TemposAndTimeSignaturesKeepTheSourcesBytes) {
    // Microseconds that hundredths of a beat per minute do not hold (500,001 reads as 12000.00
    // and comes back as 500,000), and time signatures with their own clocks and thirty-seconds.
    TrackBuilder conductor;
    conductor.tempo(0, 500001).timeSignature(0, 7, 3, 36, 8).tempo(96, 333331).timeSignature(0, 5, 2, 12, 16);
    conductor.tempo(96, 1000003).timeSignature(0, 4, 2, 96, 32).meta(0, 0x58, {3, 2}).endOfTrack();
    const Bytes file = FileBuilder(1, 96).track(conductor).track(notes(0, 8, 48, "Tune").endOfTrack()).build();
    for (const MidiLayout layout : kLayouts) {
        SCOPED_TRACE(layout == MidiLayout::Format0 ? "format 0" : "format 1");
        const smf_parse::File out = convert(file, layout);
        ASSERT_EQ(out.error, "");
        std::vector<std::pair<std::uint32_t, std::uint32_t>> tempos;
        std::vector<std::pair<std::uint32_t, Bytes>> meters;
        for (const smf_parse::Event& e : out.tracks[0].events) {
            if (e.isMeta(0x51) && e.data.size() == 3)
                tempos.push_back({e.tick, (std::uint32_t(e.data[0]) << 16) | (std::uint32_t(e.data[1]) << 8) | e.data[2]});
            if (e.isMeta(0x58)) meters.push_back({e.tick, Bytes(e.data.begin(), e.data.end())});
        }
        EXPECT_EQ(tempos, (std::vector<std::pair<std::uint32_t, std::uint32_t>>{{0, 500001}, {192, 333331}, {384, 1000003}}));
        // A time signature of two bytes gets the usual 24 clocks and 8 thirty-seconds.
        EXPECT_EQ(meters, (std::vector<std::pair<std::uint32_t, Bytes>>{
                              {0, {7, 3, 36, 8}}, {192, {5, 2, 12, 16}}, {384, {4, 2, 96, 32}}, {384, {3, 2, 24, 8}}}));
    }
}

// ---- The account of what changed --------------------------------------------------------------

TEST_F(Lossless, TheReportCountsWhatTheRepairsChanged) {
    TrackBuilder a;
    a.trackName(0, "A").noteOff(0, 0, 50)                       // ends no note
        .noteOn(0, 0, 60).noteOn(0, 0, 60).noteOff(10, 0, 60).noteOff(0, 0, 60)  // twice at one instant
        .noteOn(5, 1, 62).noteOn(0, 2, 64)                      // never end
        .program(0, 3, 7).program(0, 3, 7)                      // twice at one instant
        .sysex(0, {0x41, 0x90, 0xF7})                           // cannot be stored
        .endOfTrack();
    TrackBuilder b = notes(3, 2, 96, "B");
    b.program(0, 3, 9).raw({0x00, 0x90, 0x40});                 // the last event cut off by the length
    const Bytes file = FileBuilder(1, 96).track(TrackBuilder().endOfTrack()).track(a).track(b).build();

    ConversionReport read;
    read.hangingNotesClosed = 2;
    // The doubled note is kept once with the first note-off; the second then ends nothing.
    read.doubledNotesMerged = 1;
    read.orphanNoteOffsRemoved = 2;
    read.duplicatesRemoved = 1;
    read.sysExLeftOut = 1;
    read.eventsCutOff = 1;
    ASSERT_EQ(convert(file, MidiLayout::Format1).error, "");
    EXPECT_EQ(engine->lastReport(), read);

    // The merge finds what meets from different tracks: the program change of channel 4 at
    // the first instant of both.
    const TrackBuilder twice = TrackBuilder().program(0, 3, 1).noteOn(0, 3, 60).noteOff(48, 3, 60).endOfTrack();
    const Bytes both = FileBuilder(1, 96).track(TrackBuilder().endOfTrack()).track(twice).track(twice).build();
    ASSERT_EQ(convert(both, MidiLayout::Format1).error, "");
    EXPECT_TRUE(engine->lastReport().empty());
    ASSERT_EQ(convert(both, MidiLayout::Format0).error, "");
    ConversionReport merged;
    merged.duplicatesRemoved = 1;   // the program change
    merged.doubledNotesMerged = 1;  // the note, ended by the first note-off of its key
    merged.orphanNoteOffsRemoved = 1;  // the other note-off then ends nothing
    EXPECT_EQ(engine->lastReport(), merged);
}

TEST_F(Lossless, TheReportSaysWhereASplitTracksNameWent) {
    const TrackBuilder two = TrackBuilder().trackName(0, "Piano").noteOn(0, 0, 60).noteOn(0, 1, 62)
                                 .noteOff(96, 0, 60).noteOff(0, 1, 62).endOfTrack();
    const struct {
        const char* name;
        Bytes file;
        MidiLayout layout;
        std::string trackName;  // empty: the report names no track
        bool onSong;
        std::string songName;
    } cases[] = {
        {"Format0", FileBuilder(0, 96).track(two).build(), MidiLayout::Format1, "Piano", true, "Piano"},
        {"SongUnnamed", FileBuilder(1, 96).track(TrackBuilder().endOfTrack()).track(two).build(), MidiLayout::Format1,
         "Piano", true, "Piano"},
        {"SongNamed", FileBuilder(1, 96).track(TrackBuilder().trackName(0, "Song").endOfTrack()).track(two).build(),
         MidiLayout::Format1, "Piano", false, "Song"},
        // Not split: the merge keeps the name on the song and on its track.
        {"Merged", FileBuilder(0, 96).track(two).build(), MidiLayout::Format0, "", false, "Piano"},
        {"Unnamed", FileBuilder(0, 96).track(TrackBuilder().noteOn(0, 0, 60).noteOn(0, 1, 62).noteOff(96, 0, 60)
                                                 .noteOff(0, 1, 62).endOfTrack()).build(),
         MidiLayout::Format1, "", false, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const smf_parse::File result = convert(c.file, c.layout);
        ASSERT_EQ(result.error, "");
        EXPECT_EQ(engine->lastReport().splitTrackName, c.trackName);
        EXPECT_EQ(engine->lastReport().splitTrackNameOnSong, c.onSong);
        const smf_parse::Event* song = result.tracks.empty() ? nullptr : result.tracks[0].firstMeta(0x03);
        if (!c.songName.empty()) {
            ASSERT_NE(song, nullptr);
            EXPECT_EQ(song->text(), c.songName);
        }
    }
}

// ---- Hostile input ------------------------------------------------------------------------------

TEST_F(Lossless, ASongThatFillsMostOfThePoolConverts) {
    // Four chunks hold 1280 blocks; 25,000 events need 782 of them. Reading, repair and both
    // layouts give a track's blocks back before they write its new list.
    TrackBuilder t;
    for (int i = 0; i < 12500; ++i) t.noteOn(i == 0 ? 0 : 1, i % 16, 40 + i % 50).noteOff(1, i % 16, 40 + i % 50);
    const Bytes file = FileBuilder(0, 96).track(t.endOfTrack()).build();
    engine->setPoolChunkLimit(4);
    for (const MidiLayout layout : kLayouts) {
        const smf_parse::File out = convert(file, layout);
        ASSERT_EQ(out.error, "");
        std::size_t notes = 0;
        for (const smf_parse::Track& track : out.tracks)
            for (const smf_parse::Event& e : track.events) notes += (e.status & 0xF0) == 0x90;
        EXPECT_EQ(notes, 12500u);
    }
    EXPECT_TRUE(engine.alerts.empty());
}

TEST_F(Lossless, AHugeChunkIsTooLongNotWrapped) {
    // Five-byte deltas of nearly 2^35 each: the tick count is kept in 64 bits and ends in
    // "song too long", never in a time that wrapped into the song.
    TrackBuilder t;
    for (int i = 0; i < 20; ++i) t.raw({0x8F, 0xFF, 0xFF, 0xFF, 0x7F, 0x90, 60, 100});
    const smf_parse::File out = convert(FileBuilder(0, 1).track(t.endOfTrack()).build(), MidiLayout::Format0);
    EXPECT_EQ(out.error, "not read");
    EXPECT_EQ(engine.alerts, std::vector<std::string>{kSongTooLongMessage});
}

}  // namespace

namespace {

TEST_F(Lossless, TickCountsThatWouldWrapIn32BitsAreTooLong) {
    // Each source would land inside the song if its tick count or the tick product (ticks * 192
    // / division) were kept in 32 bits; kept whole, each is far past the last time the song can
    // hold and is refused as too long.
    const std::uint64_t kLimit = std::uint64_t(kSongStart) + kEndOfTime;
    const struct {
        const char* name;
        std::uint16_t division;
        std::vector<std::uint32_t> deltas;  // of note-ons, in order
    } cases[] = {
        // 2^26 ticks at division 1: the product 3 * 2^32 wraps to 0.
        {"ProductWraps", 1, {1u << 26}},
        // Sixteen of the largest four-byte deltas and 20 more: 2^32 + 4 ticks wrap to 4.
        {"TickCountWraps", 96,
         {0x0FFFFFFF, 0x0FFFFFFF, 0x0FFFFFFF, 0x0FFFFFFF, 0x0FFFFFFF, 0x0FFFFFFF, 0x0FFFFFFF, 0x0FFFFFFF,
          0x0FFFFFFF, 0x0FFFFFFF, 0x0FFFFFFF, 0x0FFFFFFF, 0x0FFFFFFF, 0x0FFFFFFF, 0x0FFFFFFF, 0x0FFFFFFF, 20}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::uint64_t ticks = 0;
        std::uint32_t wrapped = 0;
        TrackBuilder t;
        for (const std::uint32_t d : c.deltas) {
            ticks += d;
            wrapped += d;
            t.noteOn(d, 0, 60).noteOff(0, 0, 60);
        }
        // The wrap the check keeps out: in 32 bits the last note would fall inside the song.
        const std::uint32_t wrappedTime = std::uint32_t(wrapped * 192u) / c.division + kSongStart;
        ASSERT_LT(wrappedTime, kLimit);
        ASSERT_GE(ticks * 192 / c.division + kSongStart, kLimit);
        engine.alerts.clear();
        const smf_parse::File out = convert(FileBuilder(0, c.division).track(t.endOfTrack()).build(), MidiLayout::Format0);
        EXPECT_EQ(out.error, "not read");
        EXPECT_EQ(engine.alerts, std::vector<std::string>{kSongTooLongMessage});
    }
}

TEST_F(Lossless, ControlChangesBeyondThePoolsOldBoundConvertInAFewChunks) {
    // The six-million-controller song made small: 40,000 control changes in running status
    // fill 1,250 blocks, four chunks hold 1,280. In two chunks the song does not fit and fails
    // with the engine's out-of-memory report; reading, repair and both layouts give blocks
    // back before they write, so it converts within four.
    TrackBuilder t;
    t.control(0, 3, 7, 0);
    for (int i = 1; i < 40000; ++i) t.raw({1, 7, std::uint8_t(i % 128)});
    const Bytes file = FileBuilder(0, 9600).track(t.endOfTrack()).build();
    engine->setPoolChunkLimit(2);
    EXPECT_EQ(convert(file, MidiLayout::Format0).error, "not read");
    EXPECT_EQ(engine.alerts, (std::vector<std::string>{"Fatal error! Out of memory!", "Application will quit!"}));
    engine->clearQuitRequest();
    engine->allocateEmergencyReserve();
    engine.alerts.clear();

    engine->setPoolChunkLimit(4);
    for (const MidiLayout layout : kLayouts) {
        SCOPED_TRACE(layout == MidiLayout::Format0 ? "format 0" : "format 1");
        const smf_parse::File out = convert(file, layout);
        ASSERT_EQ(out.error, "");
        std::size_t controls = 0, last = 0;
        for (const smf_parse::Track& track : out.tracks)
            for (const smf_parse::Event& e : track.events)
                if (e.status == 0xB3) {
                    ++controls;
                    last = e.data[1];
                }
        EXPECT_EQ(controls, 40000u);
        EXPECT_EQ(last, 39999u % 128);
    }
    EXPECT_TRUE(engine.alerts.empty());
}

TEST_F(Lossless, TheMergesNoteOffFirstPassCountsAcrossInstants) {
    // Two tracks play key 48 on one channel. The second strikes it at tick 10 while the first
    // one's note sounds, which ends that note. At tick 50 the first track ends the sounding
    // note and strikes the key again while the second ends its own: both note-offs of that
    // instant are for the note that sounded before, so the new note sounds on until tick 70; the
    // second note-off then ends nothing (a controller at tick 30 stands between the instants).
    const Bytes file = FileBuilder(1, 192)
                           .track(TrackBuilder()
                                      .noteOn(0, 0, 48)
                                      .control(30, 0, 7, 90)
                                      .noteOff(20, 0, 48)
                                      .noteOn(0, 0, 48)
                                      .noteOff(20, 0, 48)
                                      .endOfTrack())
                           .track(TrackBuilder().noteOn(10, 0, 48).noteOff(40, 0, 48).endOfTrack())
                           .build();
    const smf_parse::File out = convert(file, MidiLayout::Format0);
    ASSERT_EQ(out.error, "");
    ASSERT_EQ(out.tracks.size(), 1u);
    std::vector<std::string> at50;
    for (const smf_parse::Event& e : out.tracks[0].events) {
        if (e.tick != 50 || (e.status & 0xE0) != 0x80) continue;
        const bool on = (e.status & 0xF0) == 0x90 && e.data[1] != 0;
        at50.push_back(on ? "on" : "off");
    }
    EXPECT_EQ(at50, (std::vector<std::string>{"off", "on"}));
    std::vector<std::uint32_t> offs;
    for (const smf_parse::Event& e : out.tracks[0].events)
        if ((e.status & 0xF0) == 0x80 || ((e.status & 0xF0) == 0x90 && e.data[1] == 0)) offs.push_back(e.tick);
    EXPECT_EQ(offs, (std::vector<std::uint32_t>{10, 50, 70}));
}

}  // namespace
