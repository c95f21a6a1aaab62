#pragma once
// Reads a Standard MIDI File (format 0 or 1) into the song, replacing what it held.
#include "platform/paths.h"

struct EngineState;

// True when the engine's song now holds the file. Shows its own messages through engineAlert;
// after false the song may be partly filled or empty. The engine must be bound to the calling
// thread (Engine::readMidiFile does both).
bool readMidiFile(EngineState& engine, const FileRef& file);

// Messages of the reader.
inline constexpr char kMissingTrackHeaderMessage[] = "Invalid MIDI file! Missing MTrk header.";
inline constexpr char kSongTooLongMessage[] = "Can't load this MIDI file! The song is too long.";
