#pragma once
// Reshaping the song's tracks before they are written: one merged track for format 0, one
// track per MIDI channel for format 1.
//
// Every operation that builds a list can raise MyFatalErrorException when the pool runs dry;
// the lists finished before the failure stay as they are.
#include <cstdint>

#include "engine/instrument_names.h"
#include "engine/sequence.h"

namespace kv {

// Format 0: folds the conductor track's own events and every track that takes part (used, with
// events or a name of its own) into the last of them, in one pass merged by
// time (at equal times the conductor's first, then slot order). With several tracks the slot
// gets channel 16 and the name "Format 0", each track's own name comes along as a name event,
// and what reading the result would repair is repaired (duplicates that meet from different
// tracks, a note-off of an instant in front of its note-on). A single track keeps its name and
// channel. Each track's blocks go back to the pool as they are read.
void mergeTracks(Song& song, int seq);

// Format 1: when the song has a single track with events, spreads its channel messages over
// one new track per channel (free slots in ascending order) in one pass, each named after its
// first program change, "Drums" for channel 10 or "Channel  n"; a note-on takes the note-off
// that closes it (nested per channel and key). What is left in the source (system exclusive,
// meta events) is named "Special"; its SMPTE offsets go to the conductor track; an emptied
// source is freed. `src` is the track to split when no track has events.
void splitTrackByChannel(Song& song, int seq, int src);

// True when the track, as the one track of a format 0 file, is split into itself alone: its
// channel messages are of one channel and everything else goes with them (a channel prefix
// naming that channel), or it holds no channel message and goes whole to the conductor track.
bool splitKeepsWhole(const TrackSlot& track);

// Name <- 10 spaces, then the first min(length, 10) characters of text.
void setTrackName(Song& song, int seq, int slot, const char* text);

}  // namespace kv
