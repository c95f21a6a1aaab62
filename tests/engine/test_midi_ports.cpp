// MIDI ports (FF 21): every message of a conversion stays on its (port, channel) as a reader
// that applies a port event to the events after it in its track takes it.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <tuple>
#include <vector>

#include "engine/midi_reader.h"
#include "engine/midi_writer.h"
#include "support/conversion_fixture.h"
#include "support/engine_fixture.h"
#include "support/midi_builder.h"
#include "support/smf_parse.h"

using namespace kv;
using namespace midi_builder;

namespace {

// tick, port, status, data 1, data 2
using Message = std::tuple<std::uint32_t, int, int, int, int>;

// Every channel message of a file on the port its track's last port event named, sorted.
// `scale` turns the file's ticks into the result's.
std::vector<Message> messagesOf(const smf_parse::File& f, std::uint32_t scale = 1) {
    std::vector<Message> out;
    for (const smf_parse::Track& t : f.tracks) {
        int port = 0;
        for (const smf_parse::Event& e : t.events) {
            if (e.isMeta(0x21) && e.data.size() == 1) port = e.data[0];
            if (e.status < 0x80 || e.status > 0xEF) continue;
            out.emplace_back(e.tick * scale, port, e.status, e.data.at(0), e.data.size() > 1 ? e.data[1] : 0);
        }
    }
    std::sort(out.begin(), out.end());
    return out;
}

// The port events of a track: tick and port.
std::vector<std::pair<std::uint32_t, int>> portEventsOf(const smf_parse::Track& t) {
    std::vector<std::pair<std::uint32_t, int>> out;
    for (const smf_parse::Event& e : t.events)
        if (e.isMeta(0x21) && e.data.size() == 1) out.emplace_back(e.tick, e.data[0]);
    return out;
}

using Ports = ConversionTest;

// One part of the two-port song: channel 0 with its own program and the same notes, at the
// same times, as the other port's part; a controller and a pitch bend that also meet.
TrackBuilder& part(TrackBuilder& t, int program) {
    t.program(0, 0, program).control(0, 0, 7, 100 + program % 20).pitchBend(0, 0, 0, 0x40);
    t.noteOn(0, 9, 36).noteOff(0, 9, 36);
    for (int k = 0; k < 3; ++k) t.noteOn(k == 0 ? 0 : 48, 0, 60 + k).noteOff(48, 0, 60 + k);
    return t;
}

// The two-port song as a format 1 file: the parts in tracks of their own.
Bytes twoPortFormat1() {
    TrackBuilder first, second;
    first.trackName(0, "Piano").meta(0, 0x21, {0});
    second.trackName(0, "Violin").meta(0, 0x21, {1});
    part(first, 0);
    part(second, 40);
    return FileBuilder(1, 96)
        .track(TrackBuilder().tempo(0, 500000).endOfTrack())
        .track(first.endOfTrack())
        .track(second.endOfTrack())
        .build();
}

// The same song in one track: each instant's messages of one port behind its port event.
Bytes twoPortFormat0(bool namePortZero) {
    TrackBuilder t;
    t.tempo(0, 500000);
    if (namePortZero) t.meta(0, 0x21, {0});
    t.program(0, 0, 0).control(0, 0, 7, 100).pitchBend(0, 0, 0, 0x40).noteOn(0, 9, 36).noteOff(0, 9, 36);
    t.meta(0, 0x21, {1}).program(0, 0, 40).control(0, 0, 7, 100).pitchBend(0, 0, 0, 0x40).noteOn(0, 9, 36).noteOff(0, 9, 36);
    for (int k = 0; k < 3; ++k) {
        t.meta(k == 0 ? 0 : 48, 0x21, {0}).noteOn(0, 0, 60 + k).meta(0, 0x21, {1}).noteOn(0, 0, 60 + k);
        t.meta(48, 0x21, {0}).noteOff(0, 0, 60 + k).meta(0, 0x21, {1}).noteOff(0, 0, 60 + k);
    }
    return FileBuilder(0, 96).track(t.endOfTrack()).build();
}

TEST_F(Ports, EveryMessageStaysOnItsPortAndChannelInBothLayouts) {
    const struct {
        const char* name;
        Bytes file;
    } sources[] = {
        {"format 1", twoPortFormat1()},
        {"format 0", twoPortFormat0(true)},
        {"format 0, port 0 unnamed", twoPortFormat0(false)},
    };
    for (const auto& s : sources) {
        // Division 96: the result has two ticks for each source tick.
        const std::vector<Message> expected = messagesOf(smf_parse::parse(s.file), 2);
        // The program changes, controllers, bends and notes of the two ports meet at one
        // instant on one channel: none of them is a duplicate of the other.
        ASSERT_EQ(expected.size(), 2u * 11);
        for (const MidiLayout layout : kLayouts) {
            SCOPED_TRACE(std::string(s.name) + (layout == MidiLayout::Format0 ? " to format 0" : " to format 1"));
            const smf_parse::File out = convert(s.file, layout);
            ASSERT_EQ(out.error, "");
            EXPECT_EQ(messagesOf(out), expected);
            EXPECT_EQ(engine->lastReport().duplicatesRemoved, 0u);
            EXPECT_EQ(engine->lastReport().orphanNoteOffsRemoved, 0u);
        }
    }
}

TEST_F(Ports, AFormat1ResultKeepsEachTracksPortEvent) {
    const smf_parse::File out = convert(twoPortFormat1(), MidiLayout::Format1);
    ASSERT_EQ(out.error, "");
    ASSERT_EQ(out.tracks.size(), 3u);
    EXPECT_EQ(portEventsOf(out.tracks[1]), (std::vector<std::pair<std::uint32_t, int>>{{0, 0}}));
    EXPECT_EQ(portEventsOf(out.tracks[2]), (std::vector<std::pair<std::uint32_t, int>>{{0, 1}}));
}

TEST_F(Ports, TheFormat0MergeWritesAPortEventOnlyWhereThePortChanges) {
    const smf_parse::File out = convert(twoPortFormat1(), MidiLayout::Format0);
    ASSERT_EQ(out.error, "");
    ASSERT_EQ(out.tracks.size(), 1u);
    int port = 0, changes = 0;
    bool redundant = false;
    for (const smf_parse::Event& e : out.tracks[0].events) {
        if (!e.isMeta(0x21)) continue;
        // The tracks' own port events stand at the start; after them a port event only moves
        // the track to another port.
        if (e.tick > 0) redundant = redundant || e.data.at(0) == port;
        port = e.data.at(0);
        ++changes;
    }
    EXPECT_FALSE(redundant);
    // Two at the start (one of each track), then each instant of notes goes 0, 1 (after the
    // first instant's messages, which end on port 1): a return to port 0 and a move to port 1
    // per note-on instant and per note-off instant.
    EXPECT_GT(changes, 2);

    // A song without port events is written as before: no port event appears.
    TrackBuilder a, b;
    part(a, 0);
    part(b, 40);
    const Bytes plain = FileBuilder(1, 96).track(a.endOfTrack()).track(b.endOfTrack()).build();
    const smf_parse::File merged = convert(plain, MidiLayout::Format0);
    ASSERT_EQ(merged.error, "");
    EXPECT_TRUE(merged.tracks.at(0).metas(0x21).empty());
}

TEST_F(Ports, TheSplitOfOneTrackGoesByPortAndChannel) {
    for (const bool namePortZero : {true, false}) {
        SCOPED_TRACE(namePortZero ? "port 0 named" : "port 0 unnamed");
        const smf_parse::File out = convert(twoPortFormat0(namePortZero), MidiLayout::Format1);
        ASSERT_EQ(out.error, "");
        // The conductor, "Special" with the source's port events, then (0, 0), (0, 9), (1, 0)
        // and (1, 9).
        ASSERT_EQ(out.tracks.size(), 6u);
        EXPECT_EQ(out.tracks[1].firstMeta(0x03)->text().rfind("Special", 0), 0u);
        const std::pair<int, int> expectedParts[] = {{0, 0}, {0, 9}, {1, 0}, {1, 9}};
        for (int k = 0; k < 4; ++k) {
            const smf_parse::Track& t = out.tracks[std::size_t(k) + 2];
            SCOPED_TRACE("track " + std::to_string(k + 2));
            // The source names its ports: each part starts on its own (behind its name and
            // channel prefix).
            std::size_t first = 0;
            while (first < t.events.size() && (t.events[first].isMeta(0x03) || t.events[first].isMeta(0x20))) ++first;
            ASSERT_LT(first, t.events.size());
            EXPECT_TRUE(t.events[first].isMeta(0x21));
            EXPECT_EQ(portEventsOf(t), (std::vector<std::pair<std::uint32_t, int>>{{0, expectedParts[k].first}}));
            int messages = 0;
            for (const smf_parse::Event& e : t.events) {
                if (e.status < 0x80 || e.status > 0xEF) continue;
                EXPECT_EQ(e.status & 0x0F, expectedParts[k].second);
                ++messages;
            }
            EXPECT_GT(messages, 0);
        }
        // Each port's channel 0 is named after its own program.
        EXPECT_NE(out.tracks[2].firstMeta(0x03)->text(), out.tracks[4].firstMeta(0x03)->text());
        EXPECT_NE(out.tracks[4].firstMeta(0x03)->text().find("Violin"), std::string::npos);
    }

    // A single-port song split by channel gets no port events.
    TrackBuilder t;
    t.program(0, 0, 0).noteOn(0, 0, 60).noteOn(0, 1, 62).noteOff(96, 0, 60).noteOff(0, 1, 62);
    const smf_parse::File plain = convert(FileBuilder(0, 96).track(t.endOfTrack()).build(), MidiLayout::Format1);
    ASSERT_EQ(plain.error, "");
    for (const smf_parse::Track& track : plain.tracks) EXPECT_TRUE(track.metas(0x21).empty());
}

TEST_F(Ports, RepairsTakePortAndChannelAsTheUnit) {
    // Ports 1 and 255 (the highest a port event names; 0x80 and above are escaped in a cell).
    for (const std::uint8_t port : {std::uint8_t(1), std::uint8_t(255)}) {
        SCOPED_TRACE("a note-off of another port ends nothing: port " + std::to_string(port));
        // The port holds a note from 0 to 100; a note-off of its key and channel on port 0 at 10.
        TrackBuilder t;
        t.meta(0, 0x21, {port}).noteOn(0, 0, 60).meta(10, 0x21, {0}).noteOff(0, 0, 60).meta(90, 0x21, {port}).noteOff(0, 0, 60);
        const Bytes file = FileBuilder(0, 96).track(t.endOfTrack()).build();
        for (const MidiLayout layout : kLayouts) {
            const smf_parse::File out = convert(file, layout);
            ASSERT_EQ(out.error, "");
            EXPECT_EQ(messagesOf(out), (std::vector<Message>{{0, port, 0x90, 60, 100}, {200, port, 0x80, 60, 64}}));
            EXPECT_EQ(engine->lastReport().orphanNoteOffsRemoved, 1u);
        }
    }
    {
        SCOPED_TRACE("a note-on of another port strikes no key of this one");
        // Port 0 holds a note from 0 to 200; port 1 strikes the same key and channel at 50.
        TrackBuilder a, b;
        a.meta(0, 0x21, {0}).noteOn(0, 0, 60).noteOff(200, 0, 60);
        b.meta(0, 0x21, {1}).noteOn(50, 0, 60).noteOff(50, 0, 60);
        const Bytes file = FileBuilder(1, 96).track(a.endOfTrack()).track(b.endOfTrack()).build();
        const std::vector<Message> expected = messagesOf(smf_parse::parse(file), 2);
        for (const MidiLayout layout : kLayouts) {
            const smf_parse::File out = convert(file, layout);
            ASSERT_EQ(out.error, "");
            EXPECT_EQ(messagesOf(out), expected);
            EXPECT_EQ(engine->lastReport().restruckNotesEnded, 0u);
        }
    }
    {
        SCOPED_TRACE("a note hanging on one port ends at that port's next note");
        // Port 1's note never ends; port 0 plays the channel's next note at 48, port 1 at 96.
        TrackBuilder t;
        t.meta(0, 0x21, {1}).noteOn(0, 0, 60).meta(0, 0x21, {0}).noteOn(48, 0, 64).noteOff(24, 0, 64);
        t.meta(24, 0x21, {1}).noteOn(0, 0, 67).noteOff(24, 0, 67);
        const Bytes file = FileBuilder(0, 96).track(t.endOfTrack()).build();
        const smf_parse::File out = convert(file, MidiLayout::Format0);
        ASSERT_EQ(out.error, "");
        const std::vector<Message> got = messagesOf(out);
        EXPECT_NE(std::find(got.begin(), got.end(), Message{192, 1, 0x80, 60, 64}), got.end())
            << ::testing::PrintToString(got);
        EXPECT_EQ(engine->lastReport().hangingNotesClosed, 1u);
    }
}

}  // namespace
