// Whole conversions (read, repair, layout, write) that must keep what the source says: every
// track, its events, its names and texts, and the song's timing and length. Results are read
// back with a parser of their own (support/smf_parse.h).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/midi_reader.h"
#include "engine/midi_writer.h"
#include "support/engine_fixture.h"
#include "support/midi_builder.h"
#include "support/smf_parse.h"

using namespace midi_builder;

namespace {

class Lossless : public ::testing::Test {
protected:
    // Reads the bytes and writes them in the layout; the parsed result (error set on failure).
    smf_parse::File convert(const Bytes& source, MidiLayout layout) {
        TempFile in(source);
        smf_parse::File failed;
        if (!engine->readMidiFile(in.ref())) {
            failed.error = "not read";
            return failed;
        }
        if (!engine->reshapeAndWriteMidiFile(dir.ref(), "out.mid", layout)) {
            failed.error = "not written";
            return failed;
        }
        return smf_parse::parse(readFileBytes(dir.file("out.mid")));
    }

    TestEngine engine;
    TempDir dir;
};

constexpr MidiLayout kLayouts[] = {MidiLayout::format0, MidiLayout::format1};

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
            SCOPED_TRACE(std::string(c.name) + (layout == MidiLayout::format0 ? " format 0" : " format 1"));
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
    const smf_parse::File out = convert(file, MidiLayout::format1);
    ASSERT_EQ(out.error, "");
    ASSERT_EQ(out.tracks.size(), 3u);
    EXPECT_EQ(out.tracks[0].endTick, 96u * 40 * 2);
    EXPECT_EQ(out.tracks[1].endTick, (336u + 96 * 16) * 2);
    EXPECT_EQ(out.tracks[2].endTick, (336u + 96 * 4) * 2);

    // The tracks of a split end where their source did.
    TrackBuilder both = notes(0, 3, 96);
    both.noteOn(0, 1, 50).noteOff(48, 1, 50).endOfTrack(96 * 10);
    const smf_parse::File split = convert(FileBuilder(0, 96).track(both).build(), MidiLayout::format1);
    ASSERT_EQ(split.error, "");
    ASSERT_EQ(split.tracks.size(), 3u);
    for (const smf_parse::Track& t : split.tracks) EXPECT_EQ(t.endTick, (288u + 96 * 10) * 2);
}

}  // namespace
