#pragma once
// Reads a Standard MIDI File (format 0 or 1) into the song, replacing what it held.
#include <string>

#include "platform/paths.h"

namespace kv {

struct EngineState;
class MidiByteStream;

// True when the engine's song now holds the file. Shows its own messages through engineAlert
// (a refused time code or format names the file and says why); after false the song may be
// partly filled or empty. Every chunk is read within its declared length, tempo and time
// signatures of every chunk make the conductor lists, a format 1 file's first chunk gives the
// conductor track its meta events, and every meta event is kept with its type and bytes.
bool readMidiFile(EngineState& engine, const FileRef& file);
// The same from a read stream standing at the start of the file; fileName names it in messages.
bool readMidiFile(EngineState& engine, MidiByteStream& stream, const std::string& fileName);

// The name the reader gives a track without one of its own (no name event or an empty one,
// and no text that names it).
inline constexpr char kUnnamedTrack[] = " Midifile ";

// Messages of the reader.
inline constexpr char kMissingTrackHeaderMessage[] = "Invalid MIDI file! Missing MTrk header.";
inline constexpr char kSongTooLongMessage[] = "Can't load this MIDI file! The song is too long.";

}  // namespace kv
