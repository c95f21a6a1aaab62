// Writes small valid Standard MIDI Files that seed the fuzzers: make_midi_corpus <folder>.
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "support/midi_builder.h"

using namespace midi_builder;

namespace {

// Binary mode keeps the MIDI bytes unchanged on every platform. The folder must already exist,
// since ofstream creates only the file; a file of the same name is replaced.
void save(const std::string& folder, const std::string& name, const Bytes& bytes) {
    std::ofstream out(folder + "/" + name, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <folder>\n", argv[0]);
        return 2;
    }
    const std::string dir = argv[1];

    TrackBuilder conductor;
    conductor.trackName(0, "Seed song").tempo(0, 500000).timeSignature(0, 4, 2).tempo(384, 400000)
        .timeSignature(384, 3, 3).meta(0, 0x59, {0, 0}).endOfTrack();

    // The bare {62, 90} has no status byte, so it runs under the note-on before it; {62, 0} runs
    // under the 0x80 event and is therefore a note-off. Key 64 gets no note-off and is left
    // hanging at the end of the track.
    TrackBuilder piano;
    piano.trackName(0, "Piano").channelPrefix(0, 0).program(0, 0, 1).control(0, 0, 7, 100)
        .noteOn(0, 0, 60).event(96, {62, 90}).event(0, {0x80, 60, 0}).event(96, {62, 0})
        .pitchBend(0, 0, 0, 64).noteOn(10, 0, 64).endOfTrack(20);

    // Key 38 starts twice at one instant, and the last note-off, for key 40, ends no note.
    TrackBuilder drums;
    drums.instrumentName(0, "Kit").noteOn(0, 9, 36).noteOff(48, 9, 36).noteOn(0, 9, 38).noteOn(0, 9, 38)
        .noteOff(48, 9, 38).noteOff(0, 9, 38).noteOff(0, 9, 40).endOfTrack();

    TrackBuilder words;
    words.text(0, 0x01, "@KMIDI KARAOKE FILE").text(0, 0x01, "@TSeed").lyric(96, "\\Hel").lyric(48, "lo")
        .text(0, 0x06, "Verse").text(0, 0x07, "cue").endOfTrack();

    // The second message lacks the closing 0xF7; the packet after it supplies the rest, so one
    // message is split over two events.
    TrackBuilder sysex;
    sysex.sysex(0, {0x7E, 0x7F, 0x09, 0x01, 0xF7}).sysex(10, {0x43, 0x12, 0x00}).sysexPacket(5, {0x01, 0xF7})
        .noteOn(0, 2, 70).noteOff(10, 2, 70).endOfTrack();

    save(dir, "format1.mid", FileBuilder(1, 96).track(conductor).track(piano).track(drums).track(words).build());

    // {0x91, 67, 0} is a note-on with velocity 0, which MIDI treats as a note-off, so it ends key
    // 67 on channel 1.
    TrackBuilder single;
    single.trackName(0, "All in one").tempo(0, 600000).timeSignature(0, 6, 3).program(0, 0, 5).program(0, 1, 40)
        .noteOn(0, 0, 60).noteOn(5, 1, 67).noteOff(90, 0, 60).event(0, {0x91, 67, 0}).lyric(0, "la").endOfTrack();
    save(dir, "format0.mid", FileBuilder(0, 480).track(single).build());

    save(dir, "sysex.mid", FileBuilder(0, 192).track(sysex).build());
    save(dir, "riff_wrapped.mid", FileBuilder(1, 120).prefix(bytesOf("RIFF\x40\0\0\0RMIDdata")).headerLength(8)
                                      .track(conductor).track(piano).build());
    save(dir, "no_end_of_track.mid", FileBuilder(1, 96).track(TrackBuilder().noteOn(0, 3, 50).noteOff(10, 3, 50))
                                         .build());
    save(dir, "empty_song.mid", FileBuilder(1, 96).build());

    FileBuilder many(1, 48);
    for (int i = 0; i < 8; ++i) many.track(TrackBuilder().noteOn(std::uint32_t(i), i, 40 + i).noteOff(12, i, 40 + i).endOfTrack());
    save(dir, "eight_tracks.mid", many.build());

    LargeSongOptions o;
    o.notesPerChannel = 6;
    save(dir, "sixteen_channels_f1.mid", largeSong(o));
    // Options not set again carry over, so this song also has 6 notes per channel.
    o.format = 0;
    o.runningStatus = false;
    save(dir, "sixteen_channels_f0.mid", largeSong(o));
    return 0;
}
