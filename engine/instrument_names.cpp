/*
 * Turns a MIDI program number into a short name by indexing a fixed table of string literals, so
 * the returned pointer stays valid for the whole run and must not be freed.
 */
#include "engine/instrument_names.h"

#include <iterator>

namespace kv {

namespace {

// The position in the table is the program number, counted from 0, in sixteen groups of eight:
// entry 0 is "Ac Gr Piano", entry 40 is "Violin". Adding or dropping a string shifts the names
// after it.
constexpr const char* kGeneralMidiNames[] = {
    "Ac Gr Piano", "Br Ac Piano", "El Gr Piano", "Honky Piano", "El Piano 1", "El Piano 2",
    "Harpsichord", "Clavinet",
    "Celesta", "Glockenspiel", "Music Box", "Vibraphone", "Marimba", "Xylophone", "Tubular Bells",
    "Dulcimer",
    "Draw Organ", "Perc Organ", "Rock Organ", "Church Organ", "Reed Organ", "Accordion", "Harmonica",
    "Tango Acordion",
    "Ac Guit Nyl", "Ac Guit Steel", "El Guit Jazz", "El Guit Clean", "El Guit Mute", "Overdr Guit",
    "Dist Guit", "Guit Harmonics",
    "Ac Bass", "El Bass Fing", "El Bass Pick", "Fretless Bass", "Slap Bass 1", "Slap Bass 2",
    "Synth Bass 1", "Synth Bass 2",
    "Violin", "Viola", "Cello", "Contrabass", "Trem Strings", "Pizz Strings", "Orch Harp", "Timpani",
    "String Ens 1", "String Ens 2", "Syn String 1", "Syn String 2", "Choir Aahs", "Voice Oohs",
    "Synth Voice", "Orch Hit",
    "Trumpet", "Trombone", "Tuba", "Muted Trpt", "French Horn", "Brass Section", "SynthBrass 1",
    "SynthBrass 2",
    "Soprano Sax", "Alto Sax", "Tenor Sax", "Baritone Sax", "Oboe", "English Horn", "Bassoon",
    "Clarinet",
    "Piccolo", "Flute", "Recorder", "Pan Flute", "Blown Bottle", "Shakuhachi", "Whistle", "Ocarina",
    "Lead 1 square", "Lead 2 sawtooth", "Lead 3 calliope", "Lead 4 chiff", "Lead 5 charang",
    "Lead 6 voice", "Lead 7 fifths", "Lead 8 bass+lead",
    "Pad 1 new age", "Pad 2 warm", "Pad 3 polysynth", "Pad 4 choir", "Pad 5 bowed", "Pad 6 metallic",
    "Pad 7 halo", "Pad 8 sweep",
    "FX 1 rain", "FX 2 soundtrack", "FX 3 crystal", "FX 4 atmosphere", "FX 5 brightness",
    "FX 6 goblins", "FX 7 echoes", "FX 8 sci-fi",
    "Sitar", "Banjo", "Shamisen", "Koto", "Kalimba", "Bag pipe", "Fiddle", "Shanai",
    "Tinkle Bell", "Agogo", "Steel Drums", "Woodblock", "Taiko Drum", "Melodic Tom", "Synth Drum",
    "Reverse Cymbal",
    "Guit Fret Noise", "Breath Noise", "Seashore", "Bird Tweet", "Telephone Ring", "Helicopter",
    "Applause", "Gunshot",
};

// The mask in instrumentName can yield 0 to 127, so a shorter table would be read past its end.
// This checks the count, not the order.
static_assert(std::size(kGeneralMidiNames) == kInstrumentNameCount);

}  // namespace

// Masking keeps the index in range for any int: 200 gives 72, "Piccolo", and -1 gives 127,
// "Gunshot".
const char* instrumentName(int program) { return kGeneralMidiNames[program & 0x7F]; }

}  // namespace kv
