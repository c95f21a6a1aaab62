#pragma once
// Reads a Standard MIDI File (format 0 or 1) into the song, replacing what it held.
#include "platform/paths.h"

// True when the song now holds the file. Shows its own messages through engineAlert;
// after false the song may be partly filled or empty.
bool readMidiFile(const FileRef& file);

// Messages of the reader.
inline constexpr char kMissingTrackHeaderMessage[] = "Invalid MIDI file! Missing MTrk header.";
inline constexpr char kSongTooLongMessage[] = "Can't load this MIDI file! The song is too long.";
inline constexpr char kTooManyTracksMessage[] = "Can't load more than 64 tracks!";
