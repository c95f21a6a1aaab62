#pragma once
// Repairs imported tracks: hanging notes closed, orphan note-offs and same-instant duplicates
// removed, same-instant note-off/note-on pairs put in order.
#include "engine/event_cell.h"

// Moves a note-off in front of a same-time note-on of its key when an earlier note of that
// key is still sounding (the note-off belongs to the earlier note).
void noteOffFirstPass(EventCell* first);
// Repairs the track in slot `slot` of sequence `seq`; a free slot is left alone.
void repairTrack(int seq, int slot);
// repairTrack over every used track slot of the song, in slot order.
void repairSong();
