#pragma once
// Writes the song (sequence 0, conductor set 0) as a Standard MIDI File.
#include <cstdint>
#include <vector>

#include "platform/file_access.h"
#include "platform/paths.h"

namespace kv {

struct EngineState;

// Reshapes the engine's song and writes it into a file opened elsewhere for writing, standing at
// its start; the file stays open for its owner. Anything behind the new end is cut off through
// the descriptor. format0 merges all tracks into one; otherwise a single-track song is split by
// channel first. The song stays reshaped afterwards.
//
// The file is format 0 when one track is written and the conductor track has no events of its
// own, format 1 (conductor track first: tempo, time signatures and its own events) otherwise;
// division 192, no running status. Every chunk ends where its track ends, the first where the
// song ends.
//
// False when no track has an event, when any write, seek or length change of the file failed
// (a full disk, an I/O error), or after an engine error (the message has then been shown). With
// syncToDisk the data is forced to the disk before returning, so that a failure the disk
// reports late still turns into false; a caller that is about to replace an existing file with
// this one should ask for it.
bool reshapeAndWriteMidiFile(EngineState& engine, FileHandle file, bool format0, bool syncToDisk = false);

// The same into memory: out holds the whole file afterwards (its earlier content is dropped).
// Running out of memory for it fails as the song's own memory does.
bool reshapeAndWriteMidiBytes(EngineState& engine, bool format0, std::vector<std::uint8_t>& out);

// A song with more tracks than a file's header can count.
inline constexpr char kTooManyTracksMessage[] =
    "Can't save this song as a MIDI file! It has more tracks than a MIDI file can hold (65535).";

}  // namespace kv
