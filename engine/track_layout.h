#pragma once
// Reshaping the song's tracks before they are written: one merged track for format 0, one
// track per MIDI channel for format 1, and the track operations both are built from.
//
// Every operation that builds a list can raise MyFatalErrorException when the pool runs dry;
// the lists finished before the failure stay as they are.
#include <cstdint>

#include "engine/instrument_names.h"

namespace kv {

// The selection that filterTrack applies.
struct TrackFilter {
    std::uint8_t mode = 1;         // 1 = keep the selected events; 0 = remove them
    std::uint16_t kind = 1;        // 1 = channel messages (the only kind)
    std::uint8_t statusLow = 0x90; // inclusive status range; note-offs travel with their note-ons
    std::uint8_t statusHigh = 0xEF;
    std::int16_t channelLow = 0;   // inclusive range of the status's channel nibble
    std::int16_t channelHigh = 15;
    std::int16_t data1Low = 0, data1High = 127;  // not consulted for channel messages
    std::int16_t data2Low = 0, data2High = 127;
};

constexpr std::uint8_t kFilterRemove = 0;
constexpr std::uint8_t kFilterKeep = 1;

// Format 0: folds the conductor track's own events and every track that takes part (used, not
// excluded, with events or a name of its own) into the last of them, in one pass merged by
// time (at equal times the conductor's first, then slot order). With several tracks the slot
// gets channel 16 and the name "Format 0", each track's own name comes along as a name event,
// and what reading the result would repair is repaired (duplicates that meet from different
// tracks, a note-off of an instant in front of its note-on). A single track keeps its name and
// channel. Each track's blocks go back to the pool as they are read.
void mergeTracks(int seq);

// Format 1: when the song has a single track with events, spreads its channel messages over
// one new track per channel (free slots in ascending order) in one pass, each named after its
// first program change, "Drums" for channel 10 or "Channel  n"; a note-on takes the note-off
// that closes it (nested per channel and key). What is left in the source (system exclusive,
// meta events) is named "Special"; its SMPTE offsets go to the conductor track; an emptied
// source is freed. `src` is the track to split when no track has events.
void splitTrackByChannel(int seq, int src);

// Name <- 10 spaces, then the first min(length, 10) characters of text.
void setTrackName(int seq, int slot, const char* text);

// Slot b gets a copy of slot a's list, name, channel, excluded flag and endTime; used <- 1.
void copyTrack(int seqA, int a, int seqB, int b);

// Replaces the slot's list by the events that the filter keeps (or does not remove) within
// the engine-time range [from, to); the result is sorted by time. Name, channel and endTime stay.
void filterTrack(const TrackFilter& filter, std::uint32_t from, std::uint32_t to, int seq, int slot);

// Slot b gets the time-merge of both lists (a's events first at equal times); slot a is freed.
void mergeTrackPair(int seqA, int a, int seqB, int b);

// The slot's blocks go back to the pool and used <- 0; name and excluded flag stay.
void releaseTrackList(int seq, int slot);

}  // namespace kv
